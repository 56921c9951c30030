#!/usr/bin/env python3
"""Measures Quorvel beside the tools users know and beside the limit, and writes the table.

Run by bench/run inside a private X server (and with a Wine server running where the Windows
build is ready); it is not meant to be started by hand. It asserts nothing: it measures and
reports, to bench/results.md and standard output.

Each row of a table is one function below, registered with @row: it makes one measurement
(one run of one program) on the workload of its section, and returns a Sample. Runs of the
rows of a section take turns, so that every program meets the same machine, loaded or not.
Adding a row is adding one such function.
"""

import argparse
import dataclasses
import json
import os
import platform
import re
import signal
import shutil
import socket
import statistics
import string
import struct
import subprocess
import sys
import tempfile
import threading
import time
from typing import Callable, Dict, List, Optional, Tuple

from stretch_rows import stretch_table

RUNS = 5  # runs of each row at each size
MIN_RUNS = 3  # a slow row stops after these once it has spent its budget
BUDGET_SECONDS = 20.0
LOADS_PER_RUN = 3  # list loads timed in each run of Quorvel
START_UP_RUNS = 15
CLEAN_KILLS = 3
WINDOW_COUNTS = (100, 500, 2000, 5000)
PROCESS_COUNTS = (500, 3000)
# Wine takes over a minute to create a thousand windows here; its rows stop below that.
WINE_WINDOW_COUNTS = (100, 500)
# The Wayland compositors' sessions hold X11 windows of the bench's own on their XWayland; the
# compositor lists them as any other window.
WAYLAND_WINDOW_COUNTS = (20, 200)
# How long one compositor's session may take with all its rows before it is given up.
WAYLAND_SESSION_SECONDS = 1800
# xdotool reads every window's name in a round trip of its own: many seconds a run beyond this.
XDOTOOL_MAX_WINDOWS = 500
# The goals the targets list checks: Quorvel's time against the limit's (the lists), and
# against a Qt window with one line of text (start-up and memory).
WINDOW_LIST_GOAL = 1.1
PROCESS_LIST_GOAL = 1.3
START_UP_GOAL = 1.2
MEMORY_GOAL = 1.1
# Linear: one more entry costs no more at the largest sizes than at the smallest, within half
# again either way, since the measurements are noisy on a shared machine.
LINEAR_TOLERANCE = 1.5


@dataclasses.dataclass
class Sample:
    ms: float  # what the row's ratio compares
    entries: Optional[int] = None
    whole_ms: Optional[float] = None  # the whole command or process, where it differs
    rss_kb: Optional[int] = None
    cpu_ms: Optional[float] = None  # the process's CPU during what ms times
    bare_ms: Optional[float] = None  # the provider's walk alone, without the list
    stretch_ms: Optional[float] = None  # the window's longest unanswered stretch in a load
    owner_ms: Optional[float] = None  # Terminate's question: one window's owner


class Bench:
    """Paths, the session and the workloads' lifetimes."""

    def __init__(self, args):
        self.repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        self.build = os.path.abspath(args.build)
        self.bin = os.path.join(self.build, "bench")
        self.wine_arch = args.wine_arch
        self.windows_state = args.windows_state
        self.windows_build = os.path.join(args.build, "windows-" + (args.wine_arch or "none"))
        self.session_pids = [int(p) for p in args.session_pids.split()]
        # Where the program runs from: the installed copy in a GNOME Shell session, whose
        # extension answers no other.
        self.quorvel = args.quorvel or self.tool("quorvel_bench")
        self.wayland_notes: Dict[str, str] = {}
        self.began = time.monotonic()
        self.started: List[subprocess.Popen] = []

    def say(self, text):
        print("bench: [%d s] %s" % (time.monotonic() - self.began, text), file=sys.stderr)

    def tool(self, name):
        return os.path.join(self.bin, name)

    def wine_loader(self):
        return "/usr/lib/wine/wine" if self.wine_arch == "win32" else "/usr/lib/wine/wine64"

    def exe(self, relative):
        return os.path.join(self.windows_build, relative)

    # ---- The session's servers ----

    def session_cpu_ticks(self):
        total = 0
        for pid in self.session_pids:
            try:
                with open("/proc/%d/stat" % pid) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                total += int(fields[11]) + int(fields[12])
            except (OSError, IndexError, ValueError):
                pass
        return total

    def settle(self):
        """Waits until the X server and the window manager are idle (under a tenth of a core
        for a quarter of a second): a new crowd keeps them busy for a while after its windows
        are managed, and what is timed should not pay for that."""
        for _ in range(240):
            before = self.session_cpu_ticks()
            time.sleep(0.25)
            if self.session_cpu_ticks() - before <= 2:
                return
        self.say("the X server did not settle")

    # ---- Starting and ending only what the bench starts ----

    def start(self, argv, **kwargs) -> subprocess.Popen:
        process = subprocess.Popen(argv, **kwargs)
        self.started.append(process)
        return process

    def end(self, process: subprocess.Popen, group=False):
        if process.poll() is None:
            if group:
                os.killpg(process.pid, signal.SIGTERM)
            else:
                process.terminate()
        process.wait()

    def end_all(self):
        for process in self.started:
            if process.poll() is None:
                process.terminate()
                process.wait()


def run_command(argv, env=None) -> Optional[subprocess.CompletedProcess]:
    try:
        return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              env=env, text=True, errors="replace")
    except OSError:
        return None


def wall_command(argv) -> Optional[Sample]:
    """The wall time of a whole command as a user meets it; entries: the lines it printed."""
    start = time.monotonic()
    done = run_command(argv)
    ms = (time.monotonic() - start) * 1000
    if done is None or done.returncode != 0:
        return None
    return Sample(ms=ms, entries=len(done.stdout.splitlines()), whole_ms=ms)


def report_values(text, key) -> List[float]:
    return [float(line.split()[1]) for line in text.splitlines()
            if line.startswith(key + " ") and len(line.split()) == 2]


def probed(argv) -> Optional[Dict[str, List[float]]]:
    """Runs a program that reports "key value" lines; the moment of its start is start_us."""
    start_us = time.time_ns() / 1000
    done = run_command(argv)
    if done is None or done.returncode != 0:
        return None
    values: Dict[str, List[float]] = {"start_us": [start_us]}
    for line in done.stdout.splitlines():
        words = line.split()
        if len(words) == 2:
            try:
                values.setdefault(words[0], []).append(float(words[1]))
            except ValueError:
                pass
    return values


def longest_stretch_ms(values) -> Optional[float]:
    """The longest the window answered nothing in any of the run's probed loads."""
    return max(values["stretch_ms"]) if values.get("stretch_ms") else None


def since_start_ms(values, key) -> Optional[float]:
    if key not in values:
        return None
    return (values[key][0] - values["start_us"][0]) / 1000


# ---- Rows ----

@dataclasses.dataclass
class Row:
    section: str
    key: str
    label: str
    measure: Callable[[Bench, int], Optional[Sample]]
    sizes: Optional[Callable[[int], bool]] = None  # the sizes it runs at; all when None


ROWS: List[Row] = []


def row(section, key, label, sizes=None):
    def register(measure):
        ROWS.append(Row(section, key, label, measure, sizes))
        return measure
    return register


def rows_of(section) -> List[Row]:
    return [r for r in ROWS if r.section == section]


# Window list: the crowd of N windows is on the server.

def window_load_sample(values, **more) -> Optional[Sample]:
    """The window list's loads as `quorvel_bench windows` reports them; `more` maps further
    fields of the sample to how each is read from the report."""
    if values is None or "load_ms" not in values:
        return None
    return Sample(ms=statistics.median(values["load_ms"]),
                  entries=int(values.get("entries", [0])[0]),
                  whole_ms=since_start_ms(values, "loaded_at_us"),
                  cpu_ms=statistics.median(values.get("load_cpu_ms", [float("nan")])),
                  bare_ms=values.get("walk_ms", [None])[0],
                  **{field: read(values) for field, read in more.items()})


@row("windows", "quorvel", "Quorvel list load")
def quorvel_window_list(bench: Bench, n: int):
    values = probed([bench.quorvel, "windows", str(LOADS_PER_RUN)])
    # Until the window manager has let go of Quorvel's window: a window that vanishes while
    # a peer walks the tree ends xdotool with an X error.
    bench.settle()
    return window_load_sample(values, stretch_ms=longest_stretch_ms)


@row("windows", "limit", "limit: pipelined XCB walk (`limit_window_titles`)")
def limit_window_list(bench: Bench, n: int):
    whole = wall_command([bench.tool("limit_window_titles")])
    if whole is None:
        return None
    values = probed([bench.tool("limit_window_titles")])
    if values is None:
        return None
    return Sample(ms=values["walk_ms"][0], entries=int(values["titled"][0]),
                  whole_ms=whole.ms)


@row("windows", "wmctrl", "`wmctrl -l`")
def wmctrl_window_list(bench: Bench, n: int):
    return wall_command(["wmctrl", "-l"])


@row("windows", "xdotool", "`xdotool search --name .`", sizes=lambda n: n <= XDOTOOL_MAX_WINDOWS)
def xdotool_window_list(bench: Bench, n: int):
    return wall_command(["xdotool", "search", "--name", "."])


# Process list: about N processes on the machine.

@row("processes", "quorvel", "Quorvel list load")
def quorvel_process_list(bench: Bench, n: int):
    values = probed([bench.tool("quorvel_bench"), "processes", str(LOADS_PER_RUN)])
    if values is None or "load_ms" not in values:
        return None
    return Sample(ms=statistics.median(values["load_ms"]),
                  entries=int(values.get("entries", [0])[0]),
                  whole_ms=since_start_ms(values, "exe_mode_at_us"),
                  stretch_ms=longest_stretch_ms(values),
                  cpu_ms=statistics.median(values.get("load_cpu_ms", [float("nan")])))


@row("processes", "limit", "limit: bare /proc walk (`limit_processes`)")
def limit_process_list(bench: Bench, n: int):
    return limit_processes_walk(bench)


@row("processes", "limit-reads",
     "limit: the reads Quorvel must make (`limit_processes --same-reads`)")
def limit_reads_process_list(bench: Bench, n: int):
    """The bare walk with the reads the program cannot leave out: each exe link a second time,
    for the module snapshot. Quorvel's time above this row is the program's own."""
    return limit_processes_walk(bench, "--same-reads")


def limit_processes_walk(bench: Bench, *options: str):
    """One run of `limit_processes`: its walk's wall and CPU time, and the processes it listed."""
    start = time.monotonic()
    done = subprocess.run([bench.tool("limit_processes"), *options], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, errors="replace")
    whole = (time.monotonic() - start) * 1000
    walk = report_values(done.stderr, "walk_ms")
    cpu = report_values(done.stderr, "walk_cpu_ms")
    if done.returncode != 0 or not walk:
        return None
    return Sample(ms=walk[0], entries=len(done.stdout.splitlines()), whole_ms=whole,
                  cpu_ms=cpu[0] if cpu else None)


@row("processes", "ps", "`ps -e -o pid=,exe=`")
def ps_process_list(bench: Bench, n: int):
    return wall_command(["ps", "-e", "-o", "pid=,exe="])


# Start-up: only the session's own windows on the server.

def probed_start_up(command) -> Optional[Sample]:
    """A start to the window's first exposure, with the resident set then."""
    values = probed(command)
    if values is None or "shown_at_us" not in values:
        return None
    return Sample(ms=since_start_ms(values, "shown_at_us"), rss_kb=int(values["rss_kb"][0]))


@row("start-up", "quorvel", "Quorvel (list loaded)")
def quorvel_start_up(bench: Bench, n: int):
    return probed_start_up([bench.tool("quorvel_bench"), "start-up"])


@row("start-up", "empty", "empty Qt window")
def empty_qt_start_up(bench: Bench, n: int):
    return probed_start_up([bench.tool("empty_qt_window")])


@row("start-up", "label", "Qt window with one label")
def label_qt_start_up(bench: Bench, n: int):
    return probed_start_up([bench.tool("empty_qt_window"), "label"])


# Windows build under Wine: N windows of a Windows program on the server.

def wine_start_ms(bench: Bench, title, program, *arguments) -> Optional[float]:
    done = run_command([bench.tool("window_watch"), "launch", title, bench.wine_loader(),
                        program] + list(arguments))
    found = report_values(done.stdout, "shown_ms") if done else []
    return found[0] if found else None


@row("wine", "quorvel", "quorvel.exe, whole start")
def quorvel_exe_window_list(bench: Bench, n: int):
    ms = wine_start_ms(bench, "Quorvel", bench.exe("platform/win32/quorvel.exe"))
    return Sample(ms=ms) if ms is not None else None


# Measured at every size: a start among many windows costs any program more (Wine's own start
# and the watch for the window both grow with them), and that is no part of Quorvel's list.
@row("wine", "empty", "empty Windows program, whole start")
def empty_exe_start_up(bench: Bench, n: int):
    ms = wine_start_ms(bench, "Empty window 0001", bench.exe("bench/window_crowd_win32.exe"), "1",
                       "Empty window")
    return Sample(ms=ms) if ms is not None else None


# The same empty window, made topmost and activated as Quorvel's is: under Wine both cost more
# the more windows there are, and that is Wine's cost, not the list's.
@row("wine", "front", "empty Windows program, topmost and activated, whole start")
def front_exe_start_up(bench: Bench, n: int):
    ms = wine_start_ms(bench, "Front window 0001", bench.exe("bench/window_crowd_win32.exe"), "1",
                       "Front window", "front")
    return Sample(ms=ms) if ms is not None else None


@row("wine", "limit", "limit: GetWindow and GetWindowTextW (`limit_window_titles_win32.exe`)",
     sizes=lambda n: n > 0)
def limit_exe_window_list(bench: Bench, n: int):
    start = time.monotonic()
    done = run_command([bench.wine_loader(), bench.exe("bench/limit_window_titles_win32.exe")])
    whole = (time.monotonic() - start) * 1000
    if done is None or done.returncode != 0:
        return None
    walk = report_values(done.stdout, "walk_ms")
    titled = report_values(done.stdout, "titled")
    if not walk:
        return None
    return Sample(ms=walk[0], entries=int(titled[0]) if titled else None, whole_ms=whole)


@row("wine", "wmctrl", "`wmctrl -l`", sizes=lambda n: n > 0)
def wmctrl_wine_window_list(bench: Bench, n: int):
    return wall_command(["wmctrl", "-l"])


# Wayland window sources: a compositor's session (section "wayland-COMPOSITOR"), N X11 windows
# of the bench's own on its XWayland.

WAYLAND_COMPOSITORS = ("sway", "kwin", "gnome")
WAYLAND_NAMES = {"sway": "sway", "kwin": "KWin", "gnome": "GNOME Shell"}


def quorvel_wayland_list(bench: Bench, n: int):
    """The core's list load through the compositor's window source, and the owner of the first
    entry's window, asked as Terminate asks it."""
    values = probed([bench.quorvel, "windows", str(LOADS_PER_RUN)])
    bench.settle()
    return window_load_sample(values, owner_ms=lambda read: read.get("owner_ms", [None])[0])


def limit_round_trip(mode):
    """One run of `limit_round_trips MODE`: a bare round trip on a fresh connection."""
    def measure(bench: Bench, n: int):
        start = time.monotonic()
        done = run_command([bench.tool("limit_round_trips"), mode])
        whole = (time.monotonic() - start) * 1000
        if done is None or done.returncode != 0:
            return None
        trip = report_values(done.stdout, "round_trip_ms")
        return Sample(ms=trip[0], whole_ms=whole) if trip else None
    return measure


ROUND_TRIP = "limit: bare `wl_display_roundtrip` on a fresh connection"
for compositor in WAYLAND_COMPOSITORS:
    ROWS.append(Row("wayland-" + compositor, "quorvel", "Quorvel list load",
                    quorvel_wayland_list))
for compositor, key, label, mode in (
        ("sway", "round-trip", ROUND_TRIP, "wayland"),
        ("sway", "get-tree", "limit: IPC `GET_TREE`, read and thrown away", "sway-tree"),
        ("sway", "get-version", "limit: IPC `GET_VERSION`", "sway-version"),
        ("kwin", "round-trip", ROUND_TRIP, "wayland"),
        ("gnome", "round-trip", ROUND_TRIP, "wayland"),
        ("gnome", "ping", "limit: D-Bus `Peer.Ping` to the shell", "dbus-ping"),
        ("gnome", "property", "limit: D-Bus property read (`ShellVersion`)", "dbus-property")):
    ROWS.append(Row("wayland-" + compositor, key, label, limit_round_trip(mode)))


# ---- Measuring in turns ----

class Series:
    """The samples of one row at one size, with the budget that stops a slow row."""

    def __init__(self):
        self.samples: List[Sample] = []
        self.failed = 0
        self.spent = 0.0

    def wants_more(self):
        runs = len(self.samples) + self.failed
        if runs >= MIN_RUNS or runs == 1:
            return self.spent <= BUDGET_SECONDS
        return True

    def median(self, field="ms") -> Optional[float]:
        values = [getattr(s, field) for s in self.samples if getattr(s, field) is not None]
        return statistics.median(values) if values else None


Results = Dict[str, Dict[int, Dict[str, Series]]]


def measure_in_turns(bench: Bench, section: str, n: int, results: Results, runs=RUNS):
    series = results.setdefault(section, {}).setdefault(n, {})
    rows = [r for r in rows_of(section) if r.sizes is None or r.sizes(n)]
    for _ in range(runs):
        for r in rows:
            one = series.setdefault(r.key, Series())
            if not one.wants_more():
                continue
            start = time.monotonic()
            sample = r.measure(bench, n)
            one.spent += time.monotonic() - start
            if sample is None:
                one.failed += 1
            else:
                one.samples.append(sample)


# ---- Workloads ----

def managed_count():
    done = run_command(["wmctrl", "-l"])
    return len(done.stdout.splitlines()) if done else 0


def with_window_crowd(bench: Bench, n: int, measure: Callable[[], None]):
    crowd = bench.start([bench.tool("window_crowd"), str(n)], stdout=subprocess.PIPE, text=True)
    if crowd.stdout.readline().strip() != "ready":
        bench.say("the window manager did not take the %d windows" % n)
    else:
        bench.settle()
        measure()
    bench.end(crowd)
    # The window manager lets go of the windows once their client is gone.
    for _ in range(100):
        if managed_count() < 10:
            break
        time.sleep(0.1)
    bench.settle()


def process_count():
    return sum(1 for name in os.listdir("/proc") if name.isdigit())


def with_process_crowd(bench: Bench, total: int, measure: Callable[[], None]):
    """Sleeping children in a session and process group of their own (process_crowd), so
    that they are ended together, and nothing else with them."""
    extra = max(total - process_count(), 0)
    crowd = bench.start([bench.tool("process_crowd"), str(extra)], stdout=subprocess.PIPE,
                        text=True)
    if crowd.stdout.readline().strip() != "ready" or os.getpgid(crowd.pid) != crowd.pid:
        bench.say("could not start the process crowd")
    else:
        measure()
    bench.end(crowd, group=os.getpgid(crowd.pid) == crowd.pid if crowd.poll() is None else False)


def with_wine_crowd(bench: Bench, n: int, measure: Callable[[], None]):
    crowd = bench.start([bench.wine_loader(), bench.exe("bench/window_crowd_win32.exe"), str(n)],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    watched = run_command([bench.tool("window_watch"), "managed", "Crowd window", str(n)])
    if watched is None or watched.returncode != 0:
        bench.say("Wine did not make the %d windows" % n)
    else:
        bench.settle()
        measure()
    bench.end(crowd)
    bench.settle()


# ---- The Wayland window sources, each in a compositor's session of its own ----

# The program each session starts, which must be installed for its rows to run.
COMPOSITOR_PROGRAMS = {"sway": "sway", "kwin": "kwin_wayland", "gnome": "gnome-shell"}


def compositor_pids() -> List[int]:
    """The compositor of this session, as its Wayland socket's peer credentials name it, and
    the programs it started (XWayland): the processes settle() waits on."""
    path = os.path.join(os.environ.get("XDG_RUNTIME_DIR", ""),
                        os.environ.get("WAYLAND_DISPLAY", ""))
    credentials = struct.Struct("3i")
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.connect(path)
            pid = credentials.unpack(connection.getsockopt(
                socket.SOL_SOCKET, socket.SO_PEERCRED, credentials.size))[0]
    except OSError:
        return []
    children = run_command(["pgrep", "-P", str(pid)])
    return [pid] + ([int(p) for p in children.stdout.split()] if children else [])


def measure_in_wayland_session(bench: Bench, compositor: str, path: str):
    """Inside the compositor's session: its rows at each size, written to path as JSON."""
    bench.session_pids = compositor_pids()
    section = "wayland-" + compositor
    results: Results = {}
    try:
        for n in WAYLAND_WINDOW_COUNTS:
            bench.say("%s, %d windows" % (WAYLAND_NAMES[compositor], n))
            with_window_crowd(bench, n, lambda: measure_in_turns(bench, section, n, results))
    finally:
        bench.end_all()
    with open(path, "w") as out:
        json.dump({"results": results_as_json(results)}, out, indent=1)


def wayland_session_command(bench: Bench, compositor: str, inner: List[str]) -> List[str]:
    """The session as the tests start it. KWin grants its protocol to the program measured,
    not to the driver; GNOME Shell's extension answers only the installed program, so the
    build is installed in the session's own prefix with the program in quorvel's place."""
    sessions = os.path.join(bench.repo, "tests", "linux")
    program = bench.tool("quorvel_bench")
    if compositor == "sway":
        return [os.path.join(sessions, "with-sway-session")] + inner
    if compositor == "kwin":
        return [os.path.join(sessions, "with-kwin-session"), "--grant-to", program] + inner
    return ([os.path.join(sessions, "with-gnome-session"), "--install", bench.build,
             "--as-installed", program] + inner + ["--quorvel", "@INSTALLED@"])


def why_not_run(compositor: str) -> Optional[str]:
    program = COMPOSITOR_PROGRAMS[compositor]
    if shutil.which(program) is None:
        return "%s is not installed" % program
    if os.geteuid() != 0:
        return "its session (tests/linux/with-%s-session) starts as root" % compositor
    return None


def run_session(command: List[str]) -> Tuple[Optional[int], List[str]]:
    """Runs a session, passing on what it says on standard error; its status (None where it
    outlived its time and was ended) and its last lines."""
    session = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True, errors="replace")
    said: List[str] = []

    def pass_on():
        for line in session.stderr:
            print(line, end="", file=sys.stderr)
            said.append(line.strip())

    reader = threading.Thread(target=pass_on)
    reader.start()
    try:
        status = session.wait(timeout=WAYLAND_SESSION_SECONDS)
    except subprocess.TimeoutExpired:
        # The session script takes its compositor down when it is ended.
        session.terminate()
        session.wait()
        status = None
    reader.join()
    return status, said[-3:]


def wayland_section(bench: Bench, results: Results):
    for compositor in WAYLAND_COMPOSITORS:
        name = WAYLAND_NAMES[compositor]
        why = why_not_run(compositor)
        if why:
            bench.wayland_notes[compositor] = "not run: " + why
            bench.say("Wayland, %s: %s" % (name, bench.wayland_notes[compositor]))
            continue
        bench.say("Wayland, %s's session" % name)
        with tempfile.TemporaryDirectory() as scratch:
            part = os.path.join(scratch, "part.json")
            inner = [sys.executable, os.path.abspath(__file__), "--build", bench.build,
                     "--wayland-session", compositor, "--record", part]
            status, last = run_session(wayland_session_command(bench, compositor, inner))
            if status == 0 and os.path.exists(part):
                with open(part) as measured:
                    results.update(results_from_json(json.load(measured)["results"]))
                bench.wayland_notes[compositor] = "ran"
            elif status is None:
                bench.wayland_notes[compositor] = (
                    "not run: the session took longer than %d s and was ended"
                    % WAYLAND_SESSION_SECONDS)
            else:
                bench.wayland_notes[compositor] = (
                    "not run: the session ended with status %d (%s)"
                    % (status, " / ".join(last) or "it said nothing"))


def wayland_tables(bench, results) -> str:
    lines = ["| compositor | N windows | row | time | whole command | entries | Quorvel / row |",
             "|---|---:|---|---:|---:|---:|---:|"]
    notes = []
    for compositor in WAYLAND_COMPOSITORS:
        name = WAYLAND_NAMES[compositor]
        section = "wayland-" + compositor
        sizes = results.get(section, {})
        if not sizes:
            notes.append("- %s: %s." % (name, bench.wayland_notes.get(
                compositor, "not run: the section was not chosen (--only)")))
            continue
        for n in sorted(sizes):
            series = sizes[n]
            quorvel = series.get("quorvel")
            load = quorvel.median() if quorvel else None
            for r in rows_of(section):
                one = series.get(r.key)
                if one is None:
                    continue
                lines.append("| %s | %d | %s | %s | %s | %s | %s |" % (
                    name, n, r.label, fmt(one.median(), 2, " ms"),
                    fmt(one.median("whole_ms"), 1, " ms"), fmt(one.median("entries"), 0),
                    "" if r.key == "quorvel" else fmt(ratio(load, one.median()), 2)))
                if r.key == "quorvel":
                    lines.append("| %s | %d | Quorvel: the first entry's owner, as Terminate "
                                 "asks | %s | | | |" % (name, n,
                                                        fmt(one.median("owner_ms"), 2, " ms")))
        notes.append("- %s: %s" % (name, runs_note(results, section, sorted(sizes))))
    return "\n".join(lines + [""] + notes)


# ---- The clean kill ----

def measure_clean_kill(bench: Bench) -> Dict[str, Optional[float]]:
    children = [bench.start(["sleep", "600"]) for _ in range(CLEAN_KILLS)]
    values = probed([bench.tool("quorvel_bench"), "clean-kill"] + [str(c.pid) for c in children])
    ended = 0
    for child in children:
        if child.poll() is not None:
            ended += 1
        bench.end(child)
    values = values or {}
    waits = values.get("wait_ms", [])
    cpus = values.get("wait_cpu_ms", [])
    shares = [100 * c / w for w, c in zip(waits, cpus) if w > 0]
    return {"measured": len(waits), "ended": ended,
            "wait_ms": statistics.median(waits) if waits else None,
            "cpu_ms": statistics.median(cpus) if cpus else None,
            "percent": statistics.median(shares) if shares else None}


# ---- The tables ----

def fmt(value, decimals=1, unit=""):
    return "n/a" if value is None else ("%.*f" % (decimals, value)) + unit


def ratio(a, b):
    return a / b if a is not None and b else None


def per_entry_us(ms, entries):
    return 1000 * ms / entries if ms is not None and entries else None


def slope_us(results, section, key, a, b):
    """The cost of one more entry between two sizes, in microseconds."""
    try:
        first, second = results[section][a][key], results[section][b][key]
    except KeyError:
        return None
    t1, t2 = first.median(), second.median()
    n1, n2 = first.median("entries"), second.median("entries")
    if None in (t1, t2, n1, n2) or n2 == n1:
        return None
    return 1000 * (t2 - t1) / (n2 - n1)


def verdict(value, limit, below=False):
    if value is None:
        return "not measured"
    return "met" if (value < limit if below else value <= limit) else "missed"


def machine_table(load_at_start, load_at_end):
    def first_line(argv, default="unknown"):
        done = run_command(argv)
        return done.stdout.splitlines()[0].strip() if done and done.stdout else default

    cpu = "unknown"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as info:
        memory_kb = int(info.readline().split()[1])
    openbox = first_line(["openbox", "--version"]).split()
    return "\n".join([
        "| | |", "|---|---|",
        "| date | %s |" % time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
        "| CPU | %s, %d cores |" % (cpu, os.cpu_count()),
        "| memory | %.1f GiB |" % (memory_kb / 1048576),
        "| kernel | %s %s |" % (platform.system(), platform.release()),
        "| Qt | %s |" % first_line(["pkg-config", "--modversion", "Qt6Core"]),
        "| X server | Xvfb %s, openbox %s |" % (
            first_line(["dpkg-query", "-W", "-f=${Version}", "xvfb"]),
            openbox[1] if len(openbox) > 1 else "?"),
        "| peers | wmctrl %s, %s, %s |" % (first_line(["wmctrl", "--version"], "?"),
                                        first_line(["xdotool", "version"], "?"),
                                        first_line(["ps", "--version"], "?")),
        "| load average | %s at the start, %s at the end (1, 5, 15 minutes; other work was "
        "running on the machine) |" % (load_at_start, load_at_end),
    ])


def list_table(results, section, sizes, what):
    lines = ["| N %s | row | time | whole command | per entry | entries | Quorvel / row |" % what,
             "|---:|---|---:|---:|---:|---:|---:|"]
    for n in sizes:
        series = results.get(section, {}).get(n, {})
        quorvel = series.get("quorvel")
        for r in rows_of(section):
            one = series.get(r.key)
            if one is None:
                continue
            ms, entries = one.median(), one.median("entries")
            share = "" if r.key == "quorvel" else fmt(ratio(quorvel and quorvel.median(), ms), 2)
            lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
                n, r.label, fmt(ms, 1, " ms"), fmt(one.median("whole_ms"), 1, " ms"),
                fmt(per_entry_us(ms, entries), 1, " µs"), fmt(entries, 0), share))
    return "\n".join(lines)


def quorvel_cost_table(results):
    """Where Quorvel's time goes: its own CPU, and the provider's walk without the list."""
    lines = ["| N windows | list load | CPU of the process during the load | CPU per entry | "
             "provider walk alone (no list, no yield) |", "|---:|---:|---:|---:|---:|"]
    for n in sorted(results.get("windows", {})):
        one = results["windows"][n].get("quorvel")
        if one is None:
            continue
        cpu, entries = one.median("cpu_ms"), one.median("entries")
        lines.append("| %d | %s | %s | %s | %s |" % (
            n, fmt(one.median(), 1, " ms"), fmt(cpu, 1, " ms"),
            fmt(per_entry_us(cpu, entries), 1, " µs"), fmt(one.median("bare_ms"), 1, " ms")))
    return "\n".join(lines)


def runs_note(results, section, sizes):
    notes = []
    for n in sizes:
        series = results.get(section, {}).get(n, {})
        counts = ", ".join("%s %d" % (key, len(s.samples)) for key, s in series.items())
        failed = ", ".join("%s %d" % (key, s.failed) for key, s in series.items() if s.failed)
        notes.append("N = %d: %s%s" % (n, counts, "; failed runs, left out: " + failed
                                       if failed else ""))
    return "Runs: " + "; ".join(notes) + "."


def growth_table(results):
    lines = ["| list | sizes | " + " | ".join(["Quorvel", "limit"]) + " |",
             "|---|---|---:|---:|"]
    for section, sizes, name in (("windows", WINDOW_COUNTS, "window list"),
                                 ("processes", PROCESS_COUNTS, "process list")):
        for a, b in zip(sizes, sizes[1:]):
            lines.append("| %s | %d → %d | %s | %s |" % (
                name, a, b, fmt(slope_us(results, section, "quorvel", a, b), 1, " µs"),
                fmt(slope_us(results, section, "limit", a, b), 1, " µs")))
    return "\n".join(lines)


def linearity(results, section, sizes):
    """With three sizes or more: one more entry between the largest sizes against one more
    between the smallest. With two: an entry's cost at the larger size against the smaller."""
    if len(sizes) >= 3:
        growth = ratio(slope_us(results, section, "quorvel", sizes[-2], sizes[-1]),
                       slope_us(results, section, "quorvel", sizes[0], sizes[1]))
        what = "one more entry costs %s× as much between N = %d and %d as between %d and %d" % (
            fmt(growth, 2), sizes[-2], sizes[-1], sizes[0], sizes[1])
    else:
        def cost(n):
            one = results.get(section, {}).get(n, {}).get("quorvel")
            return one and per_entry_us(one.median(), one.median("entries"))
        growth = ratio(cost(sizes[-1]), cost(sizes[0]))
        what = "an entry costs %s× as much at N = %d as at N = %d" % (
            fmt(growth, 2), sizes[-1], sizes[0])
    return "%s (%s)" % (verdict(growth, LINEAR_TOLERANCE), what)


def start_up_table(results):
    series = results.get("start-up", {}).get(0, {})
    medians = lambda one: (one.median(), one.median("rss_kb")) if one else (None, None)  # noqa: E731
    q, e, t = (medians(series.get(name)) for name in ("quorvel", "empty", "label"))
    mib = lambda kb: kb / 1024 if kb is not None else None  # noqa: E731
    return "\n".join([
        "| program | start → window shown | VmRSS when shown |", "|---|---:|---:|",
        "| Quorvel (list loaded) | %s | %s |" % (fmt(q[0], 1, " ms"), fmt(mib(q[1]), 1, " MiB")),
        "| empty Qt window | %s | %s |" % (fmt(e[0], 1, " ms"), fmt(mib(e[1]), 1, " MiB")),
        "| Qt window with one label | %s | %s |" % (fmt(t[0], 1, " ms"),
                                                   fmt(mib(t[1]), 1, " MiB")),
        "| Quorvel / empty window | %s | %s |" % (fmt(ratio(q[0], e[0]), 2),
                                                 fmt(ratio(q[1], e[1]), 2)),
        "| Quorvel / window with a label | %s | %s |" % (fmt(ratio(q[0], t[0]), 2),
                                                        fmt(ratio(q[1], t[1]), 2)),
    ])


def wine_own_cost(results, n, floor="empty"):
    """Quorvel's whole start less the floor's among the same windows: the empty program shown
    as any window is ("empty"), or made topmost and activated as Quorvel's is ("front")."""
    series = results.get("wine", {})
    whole = series.get(n, {}).get("quorvel")
    empty = series.get(n, {}).get(floor)
    if not whole or not empty or whole.median() is None or empty.median() is None:
        return None
    return whole.median() - empty.median()


def wine_list_cost(results, n):
    """The list's own cost under Wine, with Wine's cost of a topmost, activated window apart
    where that was measured."""
    own = wine_own_cost(results, n, "front")
    return own if own is not None else wine_own_cost(results, n)


def wine_tables(bench, results):
    if bench.windows_state != "ready":
        return "Not measured: the Windows build is not ready (%s)." % bench.windows_state
    if bench.wine_arch == "win64":
        head = ("This kernel runs no 32-bit code (`/usr/lib/wine/wine --version` fails), so the "
                "shipped 32-bit quorvel.exe cannot run here; the rows are of the same sources "
                "built for 64-bit Windows, under 64-bit Wine (wine64).")
    else:
        head = "The shipped 32-bit quorvel.exe under 32-bit Wine."
    start = results.get("wine", {}).get(0, {})
    lines = [head, "",
             "Whole starts are timed from outside the program (window_watch), to its window "
             "shown with its list loaded; the Wine server was already running. The list's own "
             "cost is Quorvel's whole start less the empty program's among the same windows; "
             "beside Wine's cost of a window made topmost and activated, it is Quorvel's whole "
             "start less that of the empty program shown so (what is left is the program's "
             "own). The ratios divide the latter where it was measured. The limit's time is its "
             "walk, timed inside it; its whole command is beside it.", "",
             "| N windows | row | time | whole command | Quorvel's list own cost / row |",
             "|---:|---|---:|---:|---:|"]
    for key in ("quorvel", "empty", "front"):
        one = start.get(key)
        if one:
            lines.append("| 0 | %s | %s | | |" % (
                next(r.label for r in rows_of("wine") if r.key == key), fmt(one.median(), 1, " ms")))
    for n in WINE_WINDOW_COUNTS:
        series = results.get("wine", {}).get(n, {})
        own = wine_list_cost(results, n)
        lines.append("| %d | Quorvel's list own cost | %s | | |" % (
            n, fmt(wine_own_cost(results, n), 1, " ms")))
        lines.append("| %d | Quorvel's list own cost, Wine's topmost and activation apart | %s | | |"
                     % (n, fmt(wine_own_cost(results, n, "front"), 1, " ms")))
        for r in rows_of("wine"):
            one = series.get(r.key)
            if one is None:
                continue
            share = fmt(ratio(own, one.median()), 2) if r.key in ("limit", "wmctrl") else ""
            lines.append("| %d | %s | %s | %s | %s |" % (
                n, r.label, fmt(one.median(), 1, " ms"), fmt(one.median("whole_ms"), 1, " ms"),
                share))
    return "\n".join(lines)


def targets(bench, results, kill):
    out = []
    windows = results.get("windows", {})
    for n in (500, 2000, 5000):
        one = windows.get(n, {})
        r = ratio(one.get("quorvel") and one["quorvel"].median(),
                  one.get("limit") and one["limit"].median())
        out.append("- Window list load ≤ %s× the pipelined limit at N = %d: %s (%s×)" % (
            fmt(WINDOW_LIST_GOAL, 1), n, verdict(r, WINDOW_LIST_GOAL), fmt(r, 2)))
    out.append("- Window list cost linear in N: " + linearity(results, "windows", WINDOW_COUNTS))
    for n in PROCESS_COUNTS:
        one = results.get("processes", {}).get(n, {})
        r = ratio(one.get("quorvel") and one["quorvel"].median(),
                  one.get("limit") and one["limit"].median())
        out.append("- Process list load ≤ %s× the bare /proc walk at N = %d: %s (%s×)" % (
            fmt(PROCESS_LIST_GOAL, 1), n, verdict(r, PROCESS_LIST_GOAL), fmt(r, 2)))
    out.append("- Process list cost linear in N: " + linearity(results, "processes",
                                                               PROCESS_COUNTS))
    start = results.get("start-up", {}).get(0, {})
    q, t = start.get("quorvel"), start.get("label")
    r = ratio(q and q.median(), t and t.median())
    out.append("- Start-up ≤ %s× the Qt window with one label: %s (%s×)" % (
        fmt(START_UP_GOAL, 1), verdict(r, START_UP_GOAL), fmt(r, 2)))
    r = ratio(q and q.median("rss_kb"), t and t.median("rss_kb"))
    out.append("- Resident memory ≤ %s× the Qt window with one label: %s (%s×)" % (
        fmt(MEMORY_GOAL, 1), verdict(r, MEMORY_GOAL), fmt(r, 2)))
    if bench.windows_state == "ready":
        series = results.get("wine", {}).get(500, {})
        limit = series.get("limit")
        r = ratio(wine_list_cost(results, 500), limit and limit.median())
        out.append("- Under Wine, the list's own cost ≤ %s× the limit at N = 500: %s (%s×)" % (
            fmt(WINDOW_LIST_GOAL, 1), verdict(r, WINDOW_LIST_GOAL), fmt(r, 2)))
        whole, wmctrl = series.get("quorvel"), series.get("wmctrl")
        r = ratio(whole and whole.median(), wmctrl and wmctrl.median())
        out.append("- Under Wine, a whole start with 500 windows below `wmctrl -l`: %s (%s×)" % (
            verdict(r, 1.0, below=True), fmt(r, 2)))
    out.append("- Clean kill's wait under 5 %% of one core: %s (%s %%)" % (
        verdict(kill.get("percent"), 5.0, below=True), fmt(kill.get("percent"), 2)))
    return "\n".join(out)


# The report. A string.Template: its text may say "57 % of its time" as it is, and a placeholder
# it names that report() does not give stops the report with the placeholder's name.
REPORT = string.Template("""# Quorvel benchmarks

Measured by `bench/run` on one private virtual X server (Xvfb with openbox). Times are medians
of ${runs} runs (fewer for a slow row; the counts are below each table), the rows of a table
taking turns. Quorvel's list load is the core's real load (`qRVL::LoadWindowList`,
`qRVL_EXE::LoadProcessList`) through the real Linux providers and the real Qt list box, timed
inside the running program after its window is shown (the median of ${loads} loads a run).
A limit is a minimal program doing only the necessary work; its time is its walk, timed inside
it, the same span as Quorvel's list load. A peer's time is its whole command, as a user meets
it. "Quorvel / row" divides Quorvel's list load by the row's time.

## Machine

${machine}

## Window list

${windows}

${windows_runs}

Where Quorvel's list load goes (medians of the same runs):

${quorvel_cost}

Quorvel's entries include the few windows of the session itself (its own among them).
`wmctrl -l` reads at most 1,024 windows of the window manager's client list, so beyond that it
lists fewer and does less work than the others. xdotool reads each name in a round trip of its
own and runs only up to ${xdotool} windows.

Quorvel's whole command is its whole process, from its start to the start-up's window list
loaded (before its window is first shown).

## Where the window list's time goes, and why it grew faster than the list

These findings come from separate measurements on the same machine (2026-12-13), with
`quorvel_bench windows N` and `perf record`, before and after the walk sent its requests ahead
of their replies.

- The time that grew with the list was spent waiting for the X server. The walk used to make a
  round trip for every window's title and one for every client's parent, one after the other,
  each waiting for a server that other programs keep busy. Its CPU was 36 µs a window at 500 and
  at 2,000 windows; now it is 8 to 10 µs, and the walk waits about once a step, as the limit
  does.
- The list box does not grow faster than the list. It keeps uniform item sizes and lays its
  rows out once a frame while the list grows; a profile of a 5,000-window load shows no layout
  function among its top forty symbols, and the provider's walk alone takes about as long as
  the whole load (the table above).
- Where a run still shows one more window costing more at 5,000 windows than at 500, the limit
  shows it too: its walk does the same work for every window, so the extra time is the X
  server's and the window manager's, busy with the crowd it has just taken on. Measured again
  on a quiet machine right after the run above, five loads each, Quorvel took 9 to 15 ms at
  500 windows and 100 to 117 ms at 5,000: about 20 µs a window at both sizes, with profiles
  alike at both and no function whose share grew with the list.
- What Quorvel adds to the limit is the list box's items (each entry is added and given its data
  three times, each a signal to the view) and the yields that repaint the growing list once a
  frame.
- What grew between 2,000 and 5,000 windows (measured 2026-12-14 with `quorvel_bench windows 3`
  and `perf record`, load average about 20): not the process's own work, whose CPU was 13 µs an
  entry at 500 windows and 7 µs at 5,000, but the server's. The walk used to send the title
  requests of every window at once, while a reply serves it for 100 ms only: a load of 5,000
  windows that took longer asked again for every window it had not reached yet (seen once a
  load, past the 3,700th window), and the server answered for those windows twice, the first
  requests still being in its queue. Now at most 1,024 windows' requests are out ahead of the
  walk, and the next 512 go out when half of them are left: the server always has the next
  ones in hand, every reply is taken within moments of its request, and no window is asked
  twice. Up to 1,024 windows the walk sends its requests as before.

## Process list

${processes}

${processes_runs}

Quorvel lists the processes whose executable it can read, as the limit does, so not the
kernel's own threads, which `ps -e` lists too.

Why the process list stays above the bare walk: the bare walk reads each executable's link,
one call a process. Quorvel reads it twice: once for the process record, whose module
identifier comes from the link's text (the path), beside the executable's name, and once for
the module snapshot, so that a process that ended after its record was read is left out. The
second limit row makes exactly those reads; what Quorvel takes above it is its own, the list
box (Qt) among it.

## The window answers during a load

${stretch}

The longest stretch in which the window's thread handled no event while it loaded the list
again (an event kept posted, its handlings timed), beside the whole load: without the load's
yields the window would answer nothing for the whole load. The worst run is the largest of
${loads} probed loads in each run.

## How the cost grows (one more entry, between successive sizes)

${growth}

## Start-up and memory

${start_up}

Medians of ${starts} starts of each, taken in turns, with only the session's own windows on the
server. All are measured by the same probe: the first exposure of the window, and VmRSS read
at that moment. The empty window draws no text, so it never sets up the fonts (fontconfig's
configuration and caches, FreeType, HarfBuzz) that the first line of text costs any Qt
program; the window with one label shows what that costs.

What Quorvel adds to the window with a label (looked at on 2026-12-15 with `strace`,
`/proc/PID/smaps`, `perf record -e page-faults` and heaptrack of `quorvel_bench`):

- Qt's own code: the list view, the line edits, the buttons, the menu and the frame bring
  about 1.1 MiB more of Qt Widgets' pages than one label does, and the program's own code is
  about 0.55 MiB resident (the kernel maps a file's pages 64 KiB at a time around each one
  touched).
- Fonts: the label draws in Qt's default face (DejaVu Sans); Quorvel draws in that one too, and
  in Nimbus Sans regular and bold (the installed stand-in for Arial and MS Sans Serif) and
  DejaVu Sans Condensed (the small labels). The Nimbus Sans faces Qt picks are Type 1 files,
  which FreeType reads whole into the heap: about 280 KiB of heap more than the label's one
  face. The isolate marks (U+2068, U+2069) around the selected title, which no face here but
  Symbola has, no longer send Qt through the fallback faces: the Window box draws from its own
  face wherever that face has every other character of the title (the marks still order the
  text, and are drawn as nothing either way), so neither Symbola nor fontconfig's sorted list
  of every face is loaded at start.
- X connections: beside Qt's, two of its own: the providers' (Xlib), which is also the check
  that the display can be opened, and the window manager's watcher, which must be watching
  before the window is made topmost. The watcher's is XCB's alone, without an Xlib display
  (about 40 KiB of heap less), its event selection and atoms taken in one round trip; the
  providers' atoms are interned together in one round trip, where a start used to wait for
  the X server once for each of seven.
- Images: none is decoded at start. The pictures are embedded as pixels made from the PNG
  files at build time; read through Qt's image reader, even a PNG named as such made Qt look
  through the image-format plugins installed (GIF, ICO, JPEG) and decode with libpng. The
  picture's contrast check takes the sRGB curve from a table made at compile time: its calls
  to pow had brought in about 270 KiB of the maths library's pages.
- The first list: the window list is loaded before the window is shown, and its first entry is
  selected, which fills the details boxes.
- Libraries: libXRes and libXext (the windows' owners), and libwayland-client with libffi
  (about 100 KiB resident), linked for the Wayland window sources, which are loaded also in an
  X11 session, as is the sources' own code (about 180 KB of the program's text).

## The clean kill's one-second wait

| clean kills measured | processes ended | wait (wall) | CPU during the wait | share of one core |
|---:|---:|---:|---:|---:|
${kill}

CPU is the whole process's (every thread), from the end of the yield before the wait to the
start of the reload after it.

## Windows build under Wine

${wine}

On Wine's own cost: the empty program made topmost and shown activated, as Quorvel's window is,
is measured beside the rest: what it costs more among more windows is Wine's, and what is left
above it is Quorvel's own.

Earlier findings, from single runs of variants of the program under the same Wine
(separate experiments, noisy): with the walk taken out of the program altogether, its start
among 500 windows was still about 150 ms above the empty program's among the same windows,
against 65 ms with no windows. Leaving out what the program must do at start, making its window
topmost or activating it, each took a large part of that away: under Wine both cost more the
more windows there are. The walk itself now costs the window server two calls a window, as the
limit's does: one reading of a title serves both its length and its copy, and a title shorter
than 255 UTF-16 units takes one call (it took four before).

## Wayland window sources

${wayland}

Each compositor runs headless, started as the tests start it (`tests/linux/with-sway-session`,
`with-kwin-session`, `with-gnome-session`), with ${wayland_counts} X11 windows of the bench's
own on its XWayland, which it lists as any other window. Quorvel's list load is the core's
load through the compositor's window source, timed as above: sway's through the wlroots
foreign-toplevel protocol and KWin's through its window-management protocol (one round trip,
then the titles the compositor has sent), GNOME Shell's through Quorvel's extension over D-Bus
(one `ListWindows` call, off the window's thread). Beside it, one bare round trip of the same
protocol on a fresh connection, timed inside a minimal C program (`limit_round_trips`); its
whole command holds the connection too. The list load asks no owners; Terminate does, for one
window, and that row is timed in the same runs: through sway's IPC tree (`GET_TREE`, beside a
bare `GET_TREE` read and thrown away, and `GET_VERSION`), through KWin's protocol (a round
trip) and through the extension (`ListWindows` again). A compositor that is not installed, or
whose session did not start, is said so with the reason.

## Targets

${targets}
""")


def report(bench, results, kill, machine):
    """The report's text: bench gives windows_state and wine_arch, machine the machine table."""
    kill_row = "| %s of %d | %s | %s | %s | %s |" % (
        kill.get("measured"), CLEAN_KILLS, kill.get("ended"), fmt(kill.get("wait_ms"), 1, " ms"),
        fmt(kill.get("cpu_ms"), 2, " ms"), fmt(kill.get("percent"), 2, " %"))
    return REPORT.substitute({
        "runs": RUNS, "loads": LOADS_PER_RUN, "starts": START_UP_RUNS,
        "xdotool": XDOTOOL_MAX_WINDOWS,
        "machine": machine,
        "windows": list_table(results, "windows", WINDOW_COUNTS, "windows"),
        "windows_runs": runs_note(results, "windows", WINDOW_COUNTS),
        "quorvel_cost": quorvel_cost_table(results),
        "processes": list_table(results, "processes", PROCESS_COUNTS, "processes"),
        "processes_runs": runs_note(results, "processes", PROCESS_COUNTS),
        "growth": growth_table(results),
        "stretch": stretch_table(results, {"windows": (max(WINDOW_COUNTS),),
                                           "processes": (max(PROCESS_COUNTS),)}),
        "start_up": start_up_table(results),
        "kill": kill_row,
        "wine": wine_tables(bench, results),
        "wayland": wayland_tables(bench, results),
        "wayland_counts": " and ".join(map(str, WAYLAND_WINDOW_COUNTS)),
        "targets": targets(bench, results, kill),
    })


# ---- What a run measured, kept so that its report can be written again ----

def record(path, bench, results, kill, machine):
    """Writes what was measured as JSON: the report can be written from it again without
    measuring (--render)."""
    recorded = {
        "windows_state": bench.windows_state, "wine_arch": bench.wine_arch,
        "machine": machine, "kill": kill, "wayland": bench.wayland_notes,
        "results": results_as_json(results),
    }
    with open(path, "w") as out:
        json.dump(recorded, out, indent=1)


def results_as_json(results: Results):
    return {section: {str(n): {key: {"samples": [dataclasses.asdict(sample)
                                                 for sample in one.samples],
                                    "failed": one.failed}
                               for key, one in series.items()}
                      for n, series in sizes.items()}
            for section, sizes in results.items()}


def results_from_json(recorded) -> Results:
    results: Results = {}
    for section, sizes in recorded.items():
        for n, series in sizes.items():
            for key, one in series.items():
                kept = results.setdefault(section, {}).setdefault(int(n), {}).setdefault(
                    key, Series())
                kept.samples = [Sample(**sample) for sample in one["samples"]]
                kept.failed = one["failed"]
    return results


class Recorded:
    """A recorded run, in the shapes report() takes."""

    def __init__(self, path):
        with open(path) as recorded_file:
            recorded = json.load(recorded_file)
        self.windows_state = recorded["windows_state"]
        self.wine_arch = recorded["wine_arch"]
        self.machine = recorded["machine"]
        self.kill = recorded["kill"]
        # What became of each compositor's session; runs before the Wayland rows have none.
        self.wayland_notes = recorded.get("wayland", {})
        self.results = results_from_json(recorded["results"])


def load_average():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", help="the bench build (required unless --render)")
    parser.add_argument("--wine-arch", default="")
    parser.add_argument("--windows-state", default="not built")
    parser.add_argument("--session-pids", default="")
    parser.add_argument("--only",
                        default="windows,processes,start-up,clean-kill,wine,terminate-checks,"
                                "wayland",
                        help="sections to measure, comma-separated")
    parser.add_argument("--quorvel", default=None,
                        help="the program measured (quorvel_bench, or its installed copy)")
    parser.add_argument("--wayland-session", choices=WAYLAND_COMPOSITORS, default=None,
                        help="inside a compositor's session: measure its rows into --record")
    parser.add_argument("--window-counts", default=",".join(map(str, WINDOW_COUNTS)))
    parser.add_argument("--output", default=None,
                        help="where the report goes (bench/results.md); - for standard output")
    parser.add_argument("--record", default=None,
                        help="where what was measured goes, as JSON (BUILD/results.json)")
    parser.add_argument("--render", metavar="RECORDED", default=None,
                        help="measure nothing: write the report of a recorded run")
    args = parser.parse_args()
    if args.render:
        recorded = Recorded(args.render)
        write_report(args.output, report(recorded, recorded.results, recorded.kill,
                                         recorded.machine))
        return
    if not args.build:
        parser.error("--build is needed to measure")
    bench = Bench(args)
    if args.wayland_session:
        if not args.record:
            parser.error("--wayland-session needs --record")
        measure_in_wayland_session(bench, args.wayland_session, args.record)
        return
    only = set(args.only.split(","))
    counts = tuple(int(n) for n in args.window_counts.split(",") if n)
    results: Results = {}
    kill: Dict[str, Optional[float]] = {}
    load_at_start = load_average()
    try:
        if "windows" in only:
            for n in counts:
                bench.say("window list, %d windows" % n)
                with_window_crowd(bench, n, lambda: measure_in_turns(bench, "windows", n, results))
        if "processes" in only:
            for n in PROCESS_COUNTS:
                bench.say("process list, about %d processes" % n)
                with_process_crowd(
                    bench, n, lambda: measure_in_turns(bench, "processes", n, results))
        if "start-up" in only:
            bench.say("start-up and memory")
            measure_in_turns(bench, "start-up", 0, results, runs=START_UP_RUNS)
        if "clean-kill" in only:
            bench.say("clean kill's wait")
            kill = measure_clean_kill(bench)
        if "wine" in only and bench.windows_state == "ready":
            bench.say("Windows build under Wine (%s)" % bench.wine_arch)
            for r in rows_of("wine"):  # once each, untimed: Wine's files are read from disk
                if r.sizes is None or r.sizes(0):
                    r.measure(bench, 0)
            measure_in_turns(bench, "wine", 0, results, runs=START_UP_RUNS)
            for n in WINE_WINDOW_COUNTS:
                bench.say("window list under Wine, %d windows" % n)
                with_wine_crowd(bench, n, lambda: measure_in_turns(bench, "wine", n, results))
        if "wayland" in only:
            wayland_section(bench, results)
        terminate = terminate_checks_section(bench) if "terminate-checks" in only else ""
    finally:
        bench.end_all()
    bench.say("done")
    machine = machine_table(load_at_start, load_average())
    record(args.record or os.path.join(args.build, "results.json"), bench, results, kill, machine)
    write_report(args.output or os.path.join(bench.repo, "bench", "results.md"),
                 report(bench, results, kill, machine) + terminate)


# ---- Terminate's checks as the socket table grows (a table of its own) ----

TERMINATE_SYSTEM_SOCKETS = (2000, 20000)
TERMINATE_PROGRAM_SOCKETS = (100, 600)


def terminate_checks_section(bench) -> str:
    """Terminate's checks before the prompt and after OK, through the real providers, beside
    the limit (one walk of the socket table) and the way before (each socket asked by its
    inode); all sizes in one run of bench/terminate_checks."""
    bench.say("Terminate's checks, sockets on the system %s, the program's %s" % (
        TERMINATE_SYSTEM_SOCKETS, TERMINATE_PROGRAM_SOCKETS))
    done = run_command([bench.tool("terminate_checks"),
                        ",".join(map(str, TERMINATE_SYSTEM_SOCKETS)),
                        ",".join(map(str, TERMINATE_PROGRAM_SOCKETS))])
    table = done.stdout if done is not None and done.returncode == 0 else "(the run failed)\n"
    return ("\n## Terminate's checks as the socket table grows\n\n"
            "Medians of 7 runs; the goal is 50 ms for each check with a 600-socket program "
            "among 20,000 sockets.\n\n" + table)


def write_report(path, text):
    if path != "-":
        with open(path, "w") as out:
            out.write(text)
    print(text, end="")


if __name__ == "__main__":
    main()
