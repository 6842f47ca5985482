"""Launch and idle figures of korvane beside the floor program, measured from outside.

Run through launch_idle.sh, which gives it an X server and a session bus of its own. Both
programs start with the answer probe preloaded, which notes the time of their first answered
bridge call and of the first contentful paint of their first page, and times bridge round trips
from that page. Runs alternate between the two programs, the order swapping every round. A round:
  first start   a fresh scratch home (no settings file): launch -> first answer, launch -> first
                contentful paint;
  later start   the same home again: the same two; --ipc-after seconds after the page has
                loaded, sequential round trips (korvane: a command the bridge answers itself and
                one the worker pool answers; the floor: its one message), with the CPU time
                the whole process tree spent on each, which load changes less; then, in the first
                --idle-rounds rounds, --settle seconds of waiting and the CPU time of the
                program's whole process tree over --idle-seconds with nothing happening, then
                the summed PSS of that tree (its web and network processes among them), and
                each process's own.
Prints the medians, the ratios korvane/floor (of the medians, and the median of the rounds'
own ratios), the idle CPU of each process and thread name, and the load average before and after.
Builds nothing, and ends only the processes it started (found by their scratch home).
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CLOCK_TICK = os.sysconf("SC_CLK_TCK")
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
DRAWING_SWITCHES = ("LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def stat_fields(path):
    with open(path) as f:
        text = f.read()
    return text[text.rindex(")") + 2:].split() + [text[text.index("(") + 1:text.rindex(")")]]


def thread_name(fields):
    """A thread's name from its stat fields, its number dropped (llvmpipe-3, pool-7)."""
    return re.sub(r"[-:$]?\d+$", "", fields[-1]) or fields[-1]


class Sample:
    """One process's CPU time at one moment."""

    def __init__(self, ppid, threads, ended, reaped, name="", names=None):
        self.ppid = ppid
        self.threads = threads  # the scheduler's seconds of each live thread, by id
        self.name = name        # the process's name
        self.names = names or {}  # each live thread's name, by id
        self.ended = ended      # seconds of its threads that have ended (clock ticks)
        self.reaped = reaped    # seconds of its reaped children (clock ticks)

    def total(self):
        return sum(self.threads.values()) + self.ended + self.reaped


def read_stat(pid):
    """The process's Sample, or None once it is gone.

    The scheduler's nanoseconds of each live thread, since clock ticks (10 ms) are too coarse
    for an idle minute; ticks only for threads that have ended and for reaped children.
    """
    try:
        fields = stat_fields(f"/proc/{pid}/stat")
        threads, names, live_ticks = {}, {}, 0
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    ns = int(f.read().split()[0])
                thread = stat_fields(f"/proc/{pid}/task/{tid}/stat")
            except OSError:
                continue
            threads[int(tid)] = ns / 1e9
            names[int(tid)] = thread_name(thread)
            live_ticks += int(thread[11]) + int(thread[12])
    except OSError:
        return None
    ended_ticks = max(0, int(fields[11]) + int(fields[12]) - live_ticks)  # utime stime
    reaped_ticks = int(fields[13]) + int(fields[14])  # cutime cstime
    return Sample(int(fields[1]), threads, ended_ticks / CLOCK_TICK, reaped_ticks / CLOCK_TICK,
                  process_name(pid), names)


def used_between(before, after):
    """CPU seconds a process used between two Samples (before: None for one started since)."""
    if before is None:
        return after.total()
    used = sum(v - before.threads.get(tid, 0) for tid, v in after.threads.items())
    # A thread that ended meanwhile moved its whole time into the ended ticks.
    gone = sum(v for tid, v in before.threads.items() if tid not in after.threads)
    used += max(0.0, after.ended - before.ended - gone)
    return used + after.reaped - before.reaped


def threads_between(before, after):
    """CPU seconds by process and thread name between two trees (threads of one name summed)."""
    used = {}
    for pid, sample in after.items():
        earlier = before.get(pid)
        for tid, seconds in sample.threads.items():
            spent = seconds - (earlier.threads.get(tid, 0) if earlier else 0)
            key = (sample.name, sample.names.get(tid, "?"))
            used[key] = used.get(key, 0) + spent
    return used


def has_home(pid, home):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f"HOME={home}".encode() in f.read().split(b"\0")
    except OSError:
        return False


def tree_of(root, home):
    """Every process below `root`, or carrying the run's home (servers in their own session)."""
    stats = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            stat = read_stat(int(name))
            if stat:
                stats[int(name)] = stat
    members = {pid for pid in stats if pid == root or has_home(pid, home)}
    grew = True
    while grew:
        grew = False
        for pid, sample in stats.items():
            if pid not in members and sample.ppid in members:
                members.add(pid)
                grew = True
    return {pid: stats[pid] for pid in members}


def process_name(pid):
    """The process's name: its program file's, or what the first argument says (a script's)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return "?"
    if not args:
        return "?"
    name = os.path.basename(args[0])
    # An interpreter names its script.
    if name.startswith("python") and len(args) > 1:
        script = next((a for a in args[1:] if not a.startswith("-")), args[1])
        name = f"{name} {os.path.basename(script)}"
    return name


def pss_by_process(pids):
    """The proportional set size of each of `pids` in bytes, by (name, pid); one gone meanwhile
    is left out."""
    sizes = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        sizes[(process_name(pid), pid)] = int(line.split()[1]) * 1024
                        break
        except OSError:
            pass
    return sizes


def x_server_cpu():
    display = os.environ.get("DISPLAY", "")
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if args and os.path.basename(args[0]) == b"Xvfb" and display.encode() in args:
            stat = read_stat(int(name))
            return stat.total() if stat else None
    return None


class Run:
    """One program start in a scratch home."""

    def __init__(self, program, home_root, extra_env, ipc_call):
        self.program = program
        self.root = home_root
        self.env = extra_env
        self.ipc_call = ipc_call

    def environment(self, probe_file):
        r = self.root
        env = {
            "PATH": os.environ["PATH"], "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1", "GTK_USE_PORTAL": "0",
            "DISPLAY": os.environ["DISPLAY"],
            "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"],
            "HOME": f"{r}/home", "XDG_CONFIG_HOME": f"{r}/config", "XDG_DATA_HOME": f"{r}/data",
            "XDG_CACHE_HOME": f"{r}/cache", "XDG_STATE_HOME": f"{r}/state",
            "XDG_RUNTIME_DIR": f"{r}/runtime",
            "LD_PRELOAD": ARGS.probe, "KORVANE_ANSWER_PROBE": probe_file,
            "KORVANE_PAINT_PROBE": f"{r}/paint-time", "KORVANE_IPC_PROBE": f"{r}/ipc-times",
            "KORVANE_IPC_CALL": self.ipc_call, "KORVANE_IPC_AFTER": str(ARGS.ipc_after),
        }
        if "XAUTHORITY" in os.environ:
            env["XAUTHORITY"] = os.environ["XAUTHORITY"]
        # WebKit's and Mesa's drawing switches reach both programs, to compare ways of drawing.
        env.update({name: value for name, value in os.environ.items() if name in DRAWING_SWITCHES
                    or name.startswith("WEBKIT_")})
        env.update(self.env)
        return env

    def start(self, log_name):
        probe_file = f"{self.root}/answer-time"
        for name in (probe_file, f"{self.root}/paint-time", f"{self.root}/ipc-times",
                     f"{self.root}/ipc-times.started"):
            if os.path.exists(name):
                os.remove(name)
        log = open(f"{self.root}/{log_name}.log", "wb")
        self.began_wall = time.time()
        began = time.monotonic()
        self.process = subprocess.Popen([self.program], env=self.environment(probe_file),
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        deadline = began + ARGS.timeout
        while time.monotonic() < deadline:
            try:
                with open(probe_file) as f:
                    text = f.read()
                if text.endswith("\n"):
                    return float(text) - began
            except OSError:
                pass
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.program} ended ({self.process.returncode}) before answering")
            time.sleep(0.002)
        raise RuntimeError(f"{self.program} answered nothing within {ARGS.timeout} s")

    def probe_line(self, name, what):
        """The line the probe writes to `name`, waiting for it up to the timeout."""
        deadline = time.monotonic() + ARGS.timeout
        while time.monotonic() < deadline:
            try:
                with open(f"{self.root}/{name}") as f:
                    text = f.read()
                if text.endswith("\n"):
                    return text.strip()
            except OSError:
                pass
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.program} ended ({self.process.returncode}) before its {what}")
            time.sleep(0.01)
        raise RuntimeError(f"{self.program} gave no {what} within {ARGS.timeout} s")

    def first_paint(self):
        """Seconds from launch to the first contentful paint of the first page."""
        text = self.probe_line("paint-time", "first contentful paint")
        try:
            return float(text) / 1000 - self.began_wall
        except ValueError:
            raise RuntimeError(f"{self.program}: no first contentful paint ({text})") from None

    def round_trips(self):
        """Seconds a round trip takes, for each call kind."""
        text = self.probe_line("ipc-times", "round trips")
        try:
            return [float(v) / 1e6 for v in text.split()]
        except ValueError:
            raise RuntimeError(f"{self.program}: round trips failed ({text})") from None

    def idle_cpu(self):
        time.sleep(ARGS.settle)
        home = f"{self.root}/home"
        x_before = x_server_cpu()
        before = tree_of(self.process.pid, home)
        time.sleep(ARGS.idle_seconds)
        after = tree_of(self.process.pid, home)
        x_after = x_server_cpu()
        # A process that ended meanwhile was reaped into its parent's children's time.
        used = sum(used_between(before.get(pid), sample) for pid, sample in after.items())
        self.by_thread = threads_between(before, after)
        x_used = None if x_before is None or x_after is None else x_after - x_before
        return used, len(after), x_used, pss_by_process(after)

    def stop(self):
        home = f"{self.root}/home"
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        deadline = time.monotonic() + 10
        while True:
            left = [pid for pid in tree_of(self.process.pid, home) if pid != self.process.pid]
            if not left:
                break
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL if time.monotonic() > deadline - 8 else signal.SIGTERM)
                except OSError:
                    pass
            if time.monotonic() > deadline:
                raise RuntimeError(f"processes of {self.program} stay: {left}")
            time.sleep(0.1)
        # The single-instance name goes with the process; the next start must not find it.
        time.sleep(ARGS.gap)


def fresh_root(scratch, name):
    root = tempfile.mkdtemp(prefix=f"{name}-", dir=scratch)
    for sub in ("home", "config", "data", "cache", "state", "runtime"):
        os.makedirs(f"{root}/{sub}", mode=0o700)
    return root


def korvane_env(root):
    """What the end-to-end tests give the program: the stand-in engine, no fixed ports."""
    import socket

    def free_port():
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return str(s.getsockname()[1])

    return {
        "VAVAZI_ZIRA_PYTHON": "/usr/bin/python3",
        "VAVAZI_ZIRA_SCRIPT": f"{REPO}/tests/fixtures/engine/fake_engine.py",
        "KORVANE_FAKE_ENGINE_RECORD": f"{root}/engine-record.json",
        "KORVANE_FAKE_BRAIN": f"{root}/brain.json",
        "KORVANE_FAKE_MCP_HTTP_FILE": f"{root}/mcp-http-mode",
        "KORVANE_MCP_HTTP_ROUTE_PROBE": "127.0.0.1",
        "KORVANE_SPEECH_PORT": free_port(), "KORVANE_EMBED_PORT": free_port(),
        "KORVANE_RERANK_PORT": free_port(), "KORVANE_TOOL_OLLAMA": f"{root}/bin/ollama",
    }


# Round trips through each program's bridge, as functions the page calls. korvane: a command its
# bridge answers on the main loop itself (like the floor's), then one its worker pool answers.
IPC_CALLS = {
    "korvane": "[() => window.korvane.invoke('app.version', {}), () => window.korvane.invoke('inbox_path', {})]",
    "floor": "[() => window.webkit.messageHandlers.floor.postMessage(JSON.stringify({ command: 'ping', args: {} }))]",
}


# Calls of each kind the probe makes: 100 to warm up, then 20 batches of 100 (answer_probe.cpp).
IPC_CALLS_PER_KIND = 2100


def one_round(index, programs, scratch, results):
    order = programs if index % 2 == 0 else list(reversed(programs))
    idle = index < ARGS.idle_rounds
    for name, path in order:
        root = fresh_root(scratch, name)
        extra = korvane_env(root) if name == "korvane" else {}
        run = Run(path, root, extra, IPC_CALLS[name])
        results[name]["first"].append(run.start("first"))
        results[name]["paint_first"].append(run.first_paint())
        run.stop()
        results[name]["later"].append(run.start("later"))
        results[name]["paint_later"].append(run.first_paint())
        # The CPU time of the whole tree while the round trips run: unlike their clock time it
        # hardly grows with the machine's load, so it shows the programs' own cost per call.
        home = f"{root}/home"
        run.probe_line("ipc-times.started", "round trips")
        before = tree_of(run.process.pid, home)
        trips = run.round_trips()
        after = tree_of(run.process.pid, home)
        used = sum(used_between(before.get(pid), sample) for pid, sample in after.items())
        results[name]["ipc_cpu"].append(used / (len(trips) * IPC_CALLS_PER_KIND))
        results[name]["ipc"].append(trips[0])
        # The floor has one kind of call: the pool's figure is set against the same one.
        results[name]["ipc_pool"].append(trips[-1])
        if idle:
            used, count, x_used, by_process = run.idle_cpu()
            results[name]["idle"].append(used)
            results[name]["threads"].append(run.by_thread)
            results[name]["pss"].append(sum(by_process.values()))
            results[name]["pss_by"].append(by_process)
            results[name]["procs"].append(count)
            if x_used is not None:
                results[name]["x"].append(x_used)
        run.stop()
        r = results[name]
        line = f"round {index + 1} {name:8} first {r['first'][-1] * 1000:7.1f} ms" \
               f" (paint {r['paint_first'][-1] * 1000:7.1f} ms)" \
               f"  later {r['later'][-1] * 1000:7.1f} ms (paint {r['paint_later'][-1] * 1000:7.1f} ms)" \
               f"  ipc {' '.join(f'{v * 1e6:.0f}' for v in (r['ipc'][-1], r['ipc_pool'][-1]))} µs" \
               f" (cpu {r['ipc_cpu'][-1] * 1e6:.0f} µs)"
        if idle:
            line += f"  idle {results[name]['idle'][-1]:.2f} s cpu over {count} processes"
            line += f", PSS {results[name]['pss'][-1] / 1e6:.1f} MB"
        print(line + f"  (load {load_average()})", flush=True)
        if idle:
            parts = sorted(results[name]["pss_by"][-1].items(), key=lambda item: -item[1])
            print("    PSS by process: " + ", ".join(f"{n} {v / 1e6:.1f}" for (n, _), v in parts) + " MB",
                  flush=True)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("korvane")
    parser.add_argument("floor")
    parser.add_argument("--probe", help="the answer probe (default: libkorvane_answer_probe.so beside the floor)")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--idle-rounds", type=int, default=None, help="rounds that also take idle CPU (default: all)")
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=15, help="seconds after the later start before idle CPU")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--ipc-after", type=float, default=5,
                        help="seconds after the later start's page has loaded before the round trips")
    parser.add_argument("--gap", type=float, default=0.5, help="seconds between a program's end and the next start")
    parser.add_argument("--keep", action="store_true", help="keep the scratch homes and the programs' logs")
    ARGS = parser.parse_args()
    ARGS.korvane = os.path.abspath(ARGS.korvane)
    ARGS.floor = os.path.abspath(ARGS.floor)
    ARGS.probe = os.path.abspath(ARGS.probe or os.path.join(os.path.dirname(ARGS.floor), "libkorvane_answer_probe.so"))
    if ARGS.idle_rounds is None:
        ARGS.idle_rounds = ARGS.rounds
    for path in (ARGS.korvane, ARGS.floor, ARGS.probe):
        if not os.path.exists(path):
            sys.exit(f"launch_idle: {path} is missing (build it first)")

    programs = [("korvane", ARGS.korvane), ("floor", ARGS.floor)]
    results = {name: {"first": [], "later": [], "paint_first": [], "paint_later": [], "ipc": [],
                      "ipc_pool": [], "ipc_cpu": [], "idle": [], "procs": [], "x": [], "pss": [],
                      "pss_by": [], "threads": []} for name, _ in programs}
    load_before = load_average()
    scratch = tempfile.mkdtemp(prefix="launch-idle-")
    try:
        for index in range(ARGS.rounds):
            one_round(index, programs, scratch, results)
    finally:
        if ARGS.keep:
            print(f"scratch homes and logs kept in {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    load_after = load_average()

    k, f = results["korvane"], results["floor"]
    print(f"\n{ARGS.rounds} rounds, idle in {ARGS.idle_rounds}; load before {load_before}, after {load_after}")
    # The rounds pair the two programs under the same load: the median of the rounds' own ratios
    # shifts less with load that changes during the sitting than the ratio of the medians.
    print(f"{'median':28} {'korvane':>10} {'floor':>10} {'ratio':>7} {'rounds':>7}  goal")
    rows = [("first contentful paint, first", "paint_first", 1000, "ms", 1.25),
            ("first contentful paint, later", "paint_later", 1000, "ms", 1.25),
            ("launch -> answer, first", "first", 1000, "ms", 1.25),
            ("launch -> answer, later", "later", 1000, "ms", 1.25),
            ("IPC round trip, settled", "ipc", 1e6, "µs", 1.2),
            ("  through the worker pool", "ipc_pool", 1e6, "µs", 1.2),
            ("  CPU a trip, all processes", "ipc_cpu", 1e6, "µs", None),
            (f"idle CPU over {ARGS.idle_seconds:g} s", "idle", 1000, "ms", 1.2),
            ("  X server CPU meanwhile", "x", 1000, "ms", None),
            ("PSS idle, all processes", "pss", 1e-6, "MB", 1.15)]
    for label, key, scale, unit, goal in rows:
        if not k[key] or not f[key]:
            continue
        km, fm = statistics.median(k[key]), statistics.median(f[key])
        ratio = f"{km / fm:6.2f}x" if fm > 0 else "   n/a"
        paired = [a / b for a, b in zip(k[key], f[key]) if b > 0]
        rounds = f"{statistics.median(paired):6.2f}x" if paired else "   n/a"
        goal_text = f"<= {goal}x" if goal else ""
        print(f"{label:28} {km * scale:7.1f} {unit} {fm * scale:7.1f} {unit} {ratio} {rounds}  {goal_text}")
    # Which processes the PSS is in: each name's sum in a round, the median of the rounds.
    for name in ("korvane", "floor"):
        rounds_by = results[name]["pss_by"]
        if not rounds_by:
            continue
        names = sorted({n for by in rounds_by for (n, _) in by})
        sums = {n: statistics.median(sum(v for (m, _), v in by.items() if m == n) for by in rounds_by)
                for n in names}
        parts = sorted(sums.items(), key=lambda item: -item[1])
        print(f"  PSS idle of {name}: " + ", ".join(f"{n} {v / 1e6:.1f}" for n, v in parts) + " MB")

    # Where the idle time goes: the median of each thread name over the idle rounds (a thread
    # missing in a round counts 0 there), the busiest first.
    for name in ("korvane", "floor"):
        rounds = results[name]["threads"]
        if not rounds:
            continue
        keys = {key for spent in rounds for key in spent}
        medians = sorted(((statistics.median(spent.get(key, 0) for spent in rounds), key) for key in keys),
                         reverse=True)
        print(f"\nidle CPU of {name} by thread (median of {len(rounds)} rounds)")
        for seconds, (process, thread) in medians:
            if seconds >= 0.0002:
                print(f"  {seconds * 1000:7.2f} ms  {process} / {thread}")


if __name__ == "__main__":
    main()
