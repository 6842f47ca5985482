// The memory of a running program from outside: the PSS of the program and every process below it
// (its web and network processes, the engine's children), from /proc/PID/smaps_rollup.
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
      const kind = pid === root ? 'ui' : comm.startsWith('WebKitWebProces') ? 'web'
        : comm.startsWith('WebKitNetworkPr') ? 'network' : 'other';
      byKind[kind] += value;
      anon[kind] += Number(/^Anonymous:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0) * 1024;
      count += 1;
    } catch {
      // A kernel thread or a process gone meanwhile.
    }
  }
  return { total: byKind.ui + byKind.web + byKind.network + byKind.other, ...byKind, count, anon };
}
