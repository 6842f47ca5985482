"""Launch and idle figures of korvane beside the floor program, measured from outside.

Run through launch_idle.sh, which gives it an X server and a session bus of its own. Both
programs start with the answer probe preloaded, which notes the time of their first answered
bridge call. Runs alternate between the two programs, the order swapping every round. A round:
  first start   a fresh scratch home (no settings file): launch -> first answer;
  later start   the same home again: launch -> first answer; then, in the first --idle-rounds
                rounds, --settle seconds of waiting and the CPU time of the program's whole
                process tree over --idle-seconds with nothing happening; then the sum of the
                PSS of that tree (its web and network processes among them).
Prints the medians, the ratios korvane/floor (of the medians, and the median of the rounds'
own ratios) and the load average before and after.
Builds nothing, and ends only the processes it started (found by their scratch home).
"""

import argparse
import os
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


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def read_stat(pid):
    """(ppid, cpu seconds of the process and its reaped children) or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    ppid = int(fields[1])
    ticks = sum(int(v) for v in fields[11:15])  # utime stime cutime cstime
    return ppid, ticks / CLOCK_TICK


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
        for pid, (ppid, _) in stats.items():
            if pid not in members and ppid in members:
                members.add(pid)
                grew = True
    return {pid: stats[pid][1] for pid in members}


def pss_of(pids):
    """The summed proportional set size of `pids` in bytes; a process gone meanwhile counts 0."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1]) * 1024
                        break
        except OSError:
            pass
    return total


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
            return stat[1] if stat else None
    return None


class Run:
    """One program start in a scratch home."""

    def __init__(self, program, home_root, extra_env):
        self.program = program
        self.root = home_root
        self.env = extra_env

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
        }
        if "XAUTHORITY" in os.environ:
            env["XAUTHORITY"] = os.environ["XAUTHORITY"]
        env.update(self.env)
        return env

    def start(self, log_name):
        probe_file = f"{self.root}/answer-time"
        if os.path.exists(probe_file):
            os.remove(probe_file)
        log = open(f"{self.root}/{log_name}.log", "wb")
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

    def idle_cpu(self):
        time.sleep(ARGS.settle)
        home = f"{self.root}/home"
        x_before = x_server_cpu()
        before = tree_of(self.process.pid, home)
        time.sleep(ARGS.idle_seconds)
        after = tree_of(self.process.pid, home)
        x_after = x_server_cpu()
        # A process that ended meanwhile was reaped into its parent's children's time.
        used = sum(after.values()) - sum(v for pid, v in before.items() if pid in after)
        x_used = None if x_before is None or x_after is None else x_after - x_before
        return used, len(after), x_used, pss_of(after)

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


def one_round(index, programs, scratch, results):
    order = programs if index % 2 == 0 else list(reversed(programs))
    idle = index < ARGS.idle_rounds
    for name, path in order:
        root = fresh_root(scratch, name)
        extra = korvane_env(root) if name == "korvane" else {}
        run = Run(path, root, extra)
        results[name]["first"].append(run.start("first"))
        run.stop()
        results[name]["later"].append(run.start("later"))
        if idle:
            used, count, x_used, pss = run.idle_cpu()
            results[name]["idle"].append(used)
            results[name]["pss"].append(pss)
            results[name]["procs"].append(count)
            if x_used is not None:
                results[name]["x"].append(x_used)
        run.stop()
        line = f"round {index + 1} {name:8} first {results[name]['first'][-1] * 1000:7.1f} ms" \
               f"  later {results[name]['later'][-1] * 1000:7.1f} ms"
        if idle:
            line += f"  idle {results[name]['idle'][-1]:.2f} s cpu over {count} processes"
            line += f", PSS {results[name]['pss'][-1] / 1e6:.1f} MB"
        print(line + f"  (load {load_average()})", flush=True)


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
    results = {name: {"first": [], "later": [], "idle": [], "procs": [], "x": [], "pss": []} for name, _ in programs}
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
    print(f"{'median':24} {'korvane':>10} {'floor':>10} {'ratio':>7} {'rounds':>7}  goal")
    rows = [("launch -> answer, first", "first", 1000, "ms", 1.25),
            ("launch -> answer, later", "later", 1000, "ms", 1.25),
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
        print(f"{label:24} {km * scale:7.1f} {unit} {fm * scale:7.1f} {unit} {ratio} {rounds}  {goal_text}")


if __name__ == "__main__":
    main()
