// The memory of a running program from outside: the PSS of the program and every process below it
// (its web and network processes, the engine's children), from /proc/PID/smaps_rollup.
// Their CPU time from /proc/PID/stat.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';

// The program and every process below it, by their parents in /proc.
export function instance(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const members = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of parents) {
      if (!members.has(pid) && members.has(ppid)) {
        members.add(pid);
        grew = true;
      }
    }
  }
  return [...members];
}

// The program itself, its web and network processes, the rest.
const kindOf = (root, pid, comm) => pid === root ? 'ui' : comm.startsWith('WebKitWebProces') ? 'web'
  : comm.startsWith('WebKitNetworkPr') ? 'network' : 'other';

// PSS in bytes by kind of process (the program, its web and network processes, the rest), and
// their anonymous memory (`anon`, by kind too): a shared library's pages count in PSS split among
// every process on the machine that maps them, so other programs move PSS; anonymous memory is
// the processes' own.
export function pss(root) {
  const byKind = { ui: 0, web: 0, network: 0, other: 0 };
  const anon = { ui: 0, web: 0, network: 0, other: 0 };
  let count = 0;
  for (const pid of instance(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const value = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]) * 1024;
      const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const kind = kindOf(root, pid, comm);
      byKind[kind] += value;
      anon[kind] += Number(/^Anonymous:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0) * 1024;
      count += 1;
    } catch {
      // A kernel thread or a process gone meanwhile.
    }
  }
  return { total: byKind.ui + byKind.web + byKind.network + byKind.other, ...byKind, count, anon };
}

// The clock ticks of /proc/PID/stat, as the system counts them (getconf CLK_TCK).
let ticksPerSecond = null;
function tickMs() {
  if (ticksPerSecond === null) {
    try {
      ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
    } catch {
      ticksPerSecond = 100;
    }
  }
  return 1000 / ticksPerSecond;
}

// CPU time in ms (user and system, of every thread the process ever ran) by kind of process, and
// of each process by its id.
export function cpu(root) {
  const byKind = { ui: 0, web: 0, network: 0, other: 0 };
  const byPid = new Map();
  for (const pid of instance(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // utime and stime, fields 14 and 15 of the line (the 12th and 13th after the name).
      const used = (Number(fields[11]) + Number(fields[12])) * tickMs();
      const kind = kindOf(root, pid, comm);
      byKind[kind] += used;
      byPid.set(pid, { kind, comm, ms: used });
    } catch {
      // Gone meanwhile.
    }
  }
  return { total: byKind.ui + byKind.web + byKind.network + byKind.other, ...byKind, byPid };
}

// The CPU time in ms that the main thread of each web process has run (from its schedstat, in
// nanoseconds): the page's own thread.
export function pageThreadMs(root) {
  let ms = 0;
  for (const pid of instance(root)) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      ms += Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;
    } catch {
      // Gone meanwhile.
    }
  }
  return ms;
}
