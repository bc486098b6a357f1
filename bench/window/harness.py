"""The whole launcher's costs beside the bare limit, on a private Xvfb display with openbox.

Two programs show the same embedded page in a window of the same toolkit:
  - the launcher (its test build, dunmarra-launcher-test, for the timing hooks), built against the
    local demo realm, with the demo game installed by a warm-up run;
  - the bare window (bench_bare_window): the page with a stand-in bridge, no launcher behind it.
Both run the same timing marks (marks.js) and probe (probe.js). Figures:
  - start to the first paint of the page, and to get_info's answer on screen (median of the runs);
  - peak memory: the sum of the peak resident sets (VmHWM) of the process and every descendant
    (the web and network processes), read at the end of the idle phases;
  - CPU over the idle window with the page shown and focused, shown behind another window (the
    page's decorative loops rest), then minimized (percent of one core), of the process tree and,
    apart, of the X server that composites what it paints;
  - the CPU one step of the page's loops costs: what focused costs beyond unfocused, per step, at
    the loops' 20 steps a second.
"""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "xvfb"))
from xvfb_display import start_xvfb  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from readme_section import write_section  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent
BUILD = Path(os.environ.get("BENCH_WINDOW_BUILD", ROOT / "build" / "bench-window"))
LAUNCHER = BUILD / "src" / "shell" / "dunmarra-launcher-test"
BARE = BUILD / "bench" / "bench_bare_window"
OUT = ROOT / "bench" / "out"
README = ROOT / "bench" / "README.md"
SECTION_START = "<!-- whole launcher: written by bench/window/run -->"
SECTION_END = "<!-- end of the whole launcher -->"

RUNS = int(os.environ.get("BENCH_WINDOW_RUNS", "9"))
IDLE_SECONDS = float(os.environ.get("BENCH_IDLE_SECONDS", "60"))
SETTLE_SECONDS = float(os.environ.get("BENCH_SETTLE_SECONDS", "10"))
# The bare window's engine setting, to compare the two (default: the launcher's own).
BARE_ACCELERATION = os.environ.get("BENCH_BARE_ACCELERATION", "")
LOOP_STEPS_PER_SECOND = 20
# The shown, focused page repaints the whole window at each step of its embers (they rise over all of
# it), in software: what a step costs is what can be cut, not the repaint itself.
FOCUSED_TARGET = 65.0
REPORT_LIMIT = 60.0
TICKS = os.sysconf("SC_CLK_TCK")


# --- processes ------------------------------------------------------------------------------------

def children_map():
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry.name))
    return children


def tree(pid):
    children = children_map()
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        queue.extend(children.get(current, []))
    return found


def cpu_ticks(pids):
    ticks = {}
    for pid in pids:
        try:
            stat = Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        ticks[pid] = int(fields[11]) + int(fields[12])  # utime, stime
    return ticks


def status_kib(pid, key):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(key + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def stop(process):
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Display:
    """A private Xvfb display with openbox, so that minimizing works as on a desktop."""

    def __init__(self, folder: Path):
        self.xvfb, self.name = start_xvfb()
        if self.name is None:
            raise SystemExit("bench: Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=open(folder / "openbox.log", "wb"))
        time.sleep(0.5)

    def close(self):
        stop(self.wm)
        stop(self.xvfb)


# --- the two programs -----------------------------------------------------------------------------

class Program:
    def __init__(self, kind, display, work: Path, replies: Path):
        self.kind = kind
        self.display = display
        self.work = work
        self.replies = replies
        self.runtime = work / "runtime"
        self.runtime.mkdir(mode=0o700, parents=True, exist_ok=True)
        self.data = work / "data"

    def start(self, probe: Path):
        report = self.work / "report.json"
        report.unlink(missing_ok=True)
        log = open(self.work / "output.log", "ab")
        if self.kind == "launcher":
            argv = [str(LAUNCHER)]
            env = dict(self.display.env, XDG_DATA_HOME=str(self.data), XDG_RUNTIME_DIR=str(self.runtime),
                       DUNMARRA_TEST_START_SCRIPT=str(HERE / "marks.js"), DUNMARRA_TEST_PROBE=str(probe),
                       DUNMARRA_TEST_REPORT=str(report))
        else:
            argv = [str(BARE), "--replies", str(self.replies), "--data", str(self.data / "webview"),
                    "--start-script", str(HERE / "marks.js"),
                    "--probe", str(probe), "--report", str(report)]
            if BARE_ACCELERATION:
                argv += ["--acceleration", BARE_ACCELERATION]
            env = dict(self.display.env, XDG_RUNTIME_DIR=str(self.runtime))
        started = time.time()
        process = subprocess.Popen(argv, env=env, stdout=log, stderr=log)
        deadline = time.monotonic() + REPORT_LIMIT
        while not report.exists():
            if time.monotonic() > deadline or process.poll() is not None:
                stop(process)
                raise SystemExit(f"bench: {self.kind} gave no report; see {self.work}/output.log")
            time.sleep(0.02)
        # The work of the start, whatever the machine's load: CPU time of the whole tree so far.
        cpu_ms = 1000.0 * sum(cpu_ticks(tree(process.pid)).values()) / TICKS
        return process, started, dict(json.loads(report.read_text()), startCpuMs=cpu_ms)


def start_figures(marks, started):
    """(ms to first paint, ms to get_info shown, ms to the page's navigation start) from the spawn
    time and the page's marks (their clock starts at the navigation, performance.timeOrigin)."""
    def since_start(value):
        return None if value is None else marks["timeOrigin"] + value - started * 1000.0
    return (since_start(marks.get("paint")), since_start(marks.get("getInfoShown")), since_start(0.0),
            marks.get("startCpuMs"))


def window_of(display, pid):
    for candidate in tree(pid):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(candidate)], env=display.env,
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
    return None


def idle_with_x(program, display):
    """The idle phases, measuring the program's tree and the X server over the same windows: shown
    with the focus, shown while another window has the focus, minimized."""
    process, _, _ = program.start(HERE / "probe.js")
    try:
        window = window_of(display, process.pid)
        if window is None:
            raise SystemExit(f"bench: no window of the {program.kind} to measure")
        subprocess.run(["xdotool", "windowactivate", "--sync", window], env=display.env, check=True)
        time.sleep(SETTLE_SECONDS)
        shown, shown_x = measure_together([process.pid], [display.xvfb.pid], IDLE_SECONDS)
        # Another window takes the focus, as when the player works elsewhere with the launcher open.
        other = subprocess.Popen(["xmessage", "-geometry", "240x60+0+0", "elsewhere"], env=display.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1)
            elsewhere = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Xmessage"],
                                       env=display.env, capture_output=True, text=True, timeout=10).stdout.split()
            if elsewhere:
                subprocess.run(["xdotool", "windowactivate", "--sync", elsewhere[0]], env=display.env, timeout=10)
            focused = subprocess.run(["xdotool", "getwindowfocus"], env=display.env, capture_output=True,
                                     text=True).stdout.strip()
            if focused == window:
                raise SystemExit(f"bench: the {program.kind} kept the focus")
            unfocused, unfocused_x = measure_together([process.pid], [display.xvfb.pid], IDLE_SECONDS)
        finally:
            stop(other)
        subprocess.run(["xdotool", "windowminimize", window], env=display.env, check=True)
        time.sleep(2)
        minimized, minimized_x = measure_together([process.pid], [display.xvfb.pid], IDLE_SECONDS)
        pids = tree(process.pid)
        peak = sum(status_kib(pid, "VmHWM") for pid in pids) / 1024
        # What one step of the loops costs: the shown page's CPU beyond its resting cost, per step.
        step_ms = max(0.0, shown - unfocused) / 100.0 * 1000.0 / LOOP_STEPS_PER_SECOND
        return {"shown": shown, "shown_x": shown_x, "unfocused": unfocused, "unfocused_x": unfocused_x,
                "minimized": minimized, "minimized_x": minimized_x, "step_ms": step_ms,
                "peak_mib": peak, "processes": len(pids)}
    finally:
        stop(process)


def measure_together(first_roots, second_roots, seconds):
    """Percent of one core used by the process trees of each list of roots over the same `seconds`
    (a process that appears meanwhile counts from zero)."""
    first = [pid for root in first_roots for pid in tree(root)]
    second = [pid for root in second_roots for pid in tree(root)]
    before_first, before_second = cpu_ticks(first), cpu_ticks(second)
    time.sleep(seconds)
    after_first = cpu_ticks([pid for root in first_roots for pid in tree(root)])
    after_second = cpu_ticks(second)
    used = lambda after, before: sum(t - before.get(pid, 0) for pid, t in after.items())  # noqa: E731
    return (100.0 * used(after_first, before_first) / TICKS / seconds,
            100.0 * used(after_second, before_second) / TICKS / seconds)


# --- the stand-in's replies -----------------------------------------------------------------------

def stand_in_replies(realm_env):
    """What the launcher would answer the page on the demo realm with the game installed, taken from
    the realm's own files, so that both windows show the same content."""
    download = Path(realm_env["DOWNLOAD_ROOT"])
    site = realm_env["WEBSITE_BASE"]
    version = realm_env["STABLE_VERSION"]

    def ok(value):
        return {"ok": True, "value": json.dumps(value, separators=(",", ":"))}

    news = []
    for item in json.loads((download / "news.json").read_text())[:20]:
        if isinstance(item, list):
            item = dict(zip(["date", "title", "body", "url"], item))
        news.append({"date": item.get("date", ""), "title": item.get("title", ""), "body": item.get("body", ""),
                     "url": item.get("url")})
    info = {"launcherVersion": "0.2.26", "channel": "stable", "afterStart": "minimize", "language": "",
            "platform": "win-x64", "gameDir": "/tmp/Dunmarra/game", "logDir": "/tmp/Dunmarra/logs",
            "installedVersion": version, "gameRunning": False}
    store = [
        {"name": "Gold Premium", "category": "Premium", "icon": "premium-gold",
         "picture": f"{site}/img/items/700001.webp", "medal": f"{site}/img/premium/gold.svg?v=2"},
        {"name": "Platinum Premium", "category": "Premium", "icon": "premium-platinum",
         "picture": f"{site}/img/premium/platinum.svg?v=2", "medal": None},
        {"name": "Power-up Scroll", "category": "Scrolls", "icon": "scroll",
         "picture": f"{site}/img/items/700010.webp", "medal": None},
        {"name": "Speed-Up Potion", "category": "Potions", "icon": "potion",
         "picture": f"{site}/img/items/700020.webp", "medal": None},
    ]
    return {
        "get_info": ok(info),
        "check_launcher_update": ok(None),
        "update_game": ok({"version": version, "serverName": "Dunmarra Demo", "downloaded": 0, "removed": 0}),
        "check_updates": ok({"channel": "stable", "installedVersion": version, "gameVersion": version,
                             "gameUpdate": False, "gameError": None, "launcherUpdate": None, "gameRunning": False}),
        "server_status": ok({"state": "online", "players": 57}),
        "check_servers": ok({"host": realm_env["SERVER_HOST"], "login": True, "game": True}),
        "get_news": ok(news),
        "get_promo": ok(json.loads((download / "promo.json").read_text())),
        "get_changelog": ok(json.loads((download / "stable" / "changelog.json").read_text())),
        "get_store_items": ok(store),
        "set_language": ok(info),
        "set_channel": ok(info),
        "set_after_start": ok(info),
    }


# --- the run --------------------------------------------------------------------------------------

def median(values):
    values = [value for value in values if value is not None]
    return statistics.median(values) if values else None


def ratio(ours, bare):
    if ours is None or bare is None or bare == 0:
        return None
    return ours / bare


def fmt(value, digits=0):
    return "—" if value is None else f"{value:.{digits}f}"


def table(results):
    launcher, bare = results["launcher"], results["bare"]
    rows = [
        ("start to first paint of the page, ms (median)", launcher["paint_ms"], bare["paint_ms"], 0, "≤ 1.2×"),
        ("start to get_info's answer shown, ms (median)", launcher["info_ms"], bare["info_ms"], 0, "≤ 1.2×"),
        ("of which before the page's navigation began, ms", launcher["navigation_ms"], bare["navigation_ms"], 0, "—"),
        ("CPU time of the start (all processes, until the probe answered), ms", launcher["start_cpu_ms"],
         bare["start_cpu_ms"], 0, "—"),
        ("peak memory with the web processes, MiB", launcher["peak_mib"], bare["peak_mib"], 1, "≤ 1.2×"),
        (f"CPU over {IDLE_SECONDS:g} s idle, page shown and focused, % of one core", launcher["shown"], bare["shown"],
         2, f"≤ {FOCUSED_TARGET:g}%"),
        (f"CPU over {IDLE_SECONDS:g} s idle, page shown, another window focused, % of one core", launcher["unfocused"],
         bare["unfocused"], 2, "≤ 2%"),
        (f"CPU over {IDLE_SECONDS:g} s idle, minimized, % of one core", launcher["minimized"], bare["minimized"], 2,
         "near 0"),
        (f"CPU per step of the page's loops (focused beyond unfocused, {LOOP_STEPS_PER_SECOND} steps a second), ms",
         launcher["step_ms"], bare["step_ms"], 1, "—"),
        ("X server CPU meanwhile, page shown and focused, %", launcher["shown_x"], bare["shown_x"], 2, "—"),
        ("X server CPU meanwhile, another window focused, %", launcher["unfocused_x"], bare["unfocused_x"], 2, "—"),
        ("X server CPU meanwhile, minimized, %", launcher["minimized_x"], bare["minimized_x"], 2, "—"),
    ]
    lines = ["| figure | launcher | bare window | launcher ÷ bare | target |", "|---|---:|---:|---:|---|"]
    for name, ours, theirs, digits, target in rows:
        lines.append(f"| {name} | {fmt(ours, digits)} | {fmt(theirs, digits)} | {fmt(ratio(ours, theirs), 2)} | {target} |")
    return "\n".join(lines)


def machine(load):
    cores = os.cpu_count()
    memory = int(Path("/proc/meminfo").read_text().split()[1]) / 2**20
    webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True, text=True).stdout.strip()
    return (f"{time.strftime('%Y-%m-%d', time.gmtime())}, {cores} cores, {memory:.1f} GiB memory, WebKitGTK "
            f"{webkit or '?'}, load average {load[0]:.1f} at the start and {load[1]:.1f} at the end")


def losses(results):
    """Where the launcher misses a target, with what it does there that the bare window does not."""
    launcher, bare = results["launcher"], results["bare"]
    found = []
    for key, name in (("paint_ms", "first paint"), ("info_ms", "get_info shown")):
        share = ratio(launcher[key], bare[key])
        if share is not None and share > 1.2:
            found.append(
                f"- **Start to {name}: {share:.2f}× the bare window** ({fmt(launcher[key])} against "
                f"{fmt(bare[key])} ms; before the page's navigation began: {fmt(launcher['navigation_ms'])} "
                f"against {fmt(bare['navigation_ms'])} ms). Before its window exists the launcher claims its one instance "
                f"(runtime folder, lock, socket), opens its log, reads launcher.json, builds the shared HTTP "
                f"client (libcurl and OpenSSL initialisation) and its task pool, and its bridge runs in a "
                f"second script world; get_info then goes through the command queue. The bare window does none "
                f"of this. Start times move by tens of milliseconds with the machine's load (see the load "
                f"above); each figure is the median of the runs, in alternating order.")
    share = ratio(launcher["peak_mib"], bare["peak_mib"])
    if share is not None and share > 1.2:
        found.append(f"- **Peak memory: {share:.2f}× the bare window**: the launcher's own heap (HTTP client, "
                     f"task pool threads' stacks, log) on top of the same web processes.")
    if launcher["shown"] is not None and launcher["shown"] > FOCUSED_TARGET:
        found.append(f"- **Idle with the page shown and focused: {launcher['shown']:.2f}% of one core** (target "
                     f"{FOCUSED_TARGET:g}%); the bare window showing the same page uses {bare['shown']:.2f}%, so the "
                     f"page's own animation is the cost where both are high.")
    if launcher["unfocused"] is not None and launcher["unfocused"] > 2.0:
        found.append(f"- **Idle behind another window: {launcher['unfocused']:.2f}% of one core** (target 2%); "
                     f"the bare window uses {bare['unfocused']:.2f}%.")
    if launcher["minimized"] is not None and launcher["minimized"] > 0.2:
        found.append(f"- **Idle while minimized: {launcher['minimized']:.2f}% of one core** (target near 0); "
                     f"the bare window uses {bare['minimized']:.2f}%.")
    return "\n".join(found) if found else "Nowhere in this run: every figure meets its target."


def write_readme(text):
    write_section(README, SECTION_START, SECTION_END, text)


LAUNCHER_POLICY = "never"
BARE_POLICY_NOTE = (f"; this run gave the bare window `{BARE_ACCELERATION}`" if BARE_ACCELERATION else "")


def section_text(results, info):
    launcher, bare = results["launcher"], results["bare"]
    return f"""## The whole launcher, beside a bare window

`bench/window/run` (not part of `scripts/test`) builds the launcher's test build against the local demo
realm (`tools/local-realm`) and `bench_bare_window` (`bench/bare_window.cpp`: the same embedded page in
a GTK 3 + WebKitGTK window with the launcher's page-side bridge and a stand-in relay answering from a
table, nothing of the launcher behind it) into `build/bench-window`, installs the demo game with a
warm-up run, and measures both on a private Xvfb display with openbox. Both run the same timing marks
(`bench/window/marks.js`, at document start) and probe. Raw figures: `bench/out/window.json`.
Settings (environment): `BENCH_WINDOW_RUNS` (starts per program, default 9), `BENCH_IDLE_SECONDS`
(default 60), `BENCH_SETTLE_SECONDS` (after the start, before the idle window, so the page's start-up checks are over; default 10).

{info}. Page: the {results['page_bytes']:,} bytes of `ui/` the build embeds (the figures hold for that
page: run the bench again when it changes); paint mark: {launcher['paint_source']}.

{table(results)}

- Start: from the spawn of the process to the page's first paint, and to the end of the first frame
  after get_info's answer reached the page; the part before the page's navigation began (process
  start, toolkit, the launcher's own set-up, the web process) is given apart, and so is the CPU time
  the whole process tree had used when the probe answered, which the machine's load moves far less
  than the wall times. Peak memory: the sum of VmHWM of the process and every
  descendant (web process, network process) at the end of the idle phases; a sum of peaks, so a
  little above the true peak of the sum. CPU: utime + stime of the same trees over the idle window,
  shown with the focus, then shown while another window (`xmessage`) has the focus, then minimized
  with `xdotool windowminimize`; the X server's own share is given apart, since on Xvfb it does the
  compositing a desktop's compositor would do. The CPU per step is what the focused page costs beyond
  the resting one, divided by the loops' 20 steps a second.
- Engine: both windows draw with WebKit's hardware-acceleration policy `{LAUNCHER_POLICY}`
  (`src/shell/rendering.h` says why){BARE_POLICY_NOTE}.
- Processes at the end: launcher {launcher['processes']}, bare window {bare['processes']}.

Before the page stepped its loops itself (2026-12-13, the same machine, WebKitGTK 2.50.6, every loop
left to the engine and never resting while shown, the cards blurring the scene behind them): idle
with the page shown 301.53% of one core for the launcher and 233.33% for the bare window (the window
was focused; unfocused was not measured apart, and cost the same, since nothing rested); minimized
0.13% and 0.10%; a frame cost about 0.5 s of CPU in software painting; start to first paint 573 and
516 ms, to get_info shown 986 and 937 ms; peak memory 734.3 and 699.9 MiB.

Before the scene's still layers and the cards' shadows were painted once into canvases and the bar's
shimmer left to the engine's frames (2026-12-14, run just before this one in the same hour, load
average 28 to 20, 60 s idle, 5 starts; the machine was shared with builds, so both runs carry that
load): focused 97.47% of one core for the launcher and 101.98% for the bare window (a step 48.0 and
50.4 ms), another window focused 1.48% and 1.15%, minimized 1.13% and 0.60%; start to first paint
3296 and 3123 ms, to get_info shown 3619 and 3603 ms; peak memory 449.8 and 431.0 MiB. Earlier, on the
quiet machine: focused 110.27% and 108.60%, another window focused 0.67% and 0.57%, minimized 0.25%
and 0.22%.

### Where the launcher loses, and why

{losses(results)}
"""


def main():
    realm_env = dict(line.split("=", 1) for line in os.environ["BENCH_REALM_ENV"].splitlines() if "=" in line)
    for binary in (LAUNCHER, BARE):
        if not binary.exists():
            raise SystemExit(f"bench: {binary} is missing (bench/window/run builds it)")
    load_before = os.getloadavg()[0]
    work = Path(tempfile.mkdtemp(prefix="dunmarra-window-bench-"))
    display = Display(work)
    try:
        replies = work / "replies.json"
        replies.write_text(json.dumps(stand_in_replies(realm_env)))
        programs = {kind: Program(kind, display, work / kind, replies) for kind in ("launcher", "bare")}
        for program in programs.values():
            program.work.mkdir(parents=True, exist_ok=True)

        print("bench: warm-up (the launcher installs the demo game)", flush=True)
        process, _, installed = programs["launcher"].start(HERE / "install_probe.js")
        stop(process)
        if not installed.get("installed"):
            raise SystemExit(f"bench: the warm-up did not install the demo game: {installed}")
        process, _, _ = programs["bare"].start(HERE / "probe.js")
        stop(process)

        starts = {kind: [] for kind in programs}
        paint_source = {}
        for run in range(RUNS):
            for kind, program in programs.items():
                process, started, marks = program.start(HERE / "probe.js")
                stop(process)
                starts[kind].append(start_figures(marks, started))
                paint_source[kind] = marks.get("paintSource")
            print(f"bench: start run {run + 1}/{RUNS}: " + ", ".join(
                f"{kind} {fmt(starts[kind][-1][0])}/{fmt(starts[kind][-1][1])} ms" for kind in programs), flush=True)

        results = {"page_bytes": sum(f.stat().st_size for f in (ROOT / "ui").rglob("*") if f.is_file())}
        for kind, program in programs.items():
            print(f"bench: idle {kind} ({IDLE_SECONDS:g} s each shown and focused, behind another window, "
                  f"minimized)", flush=True)
            idle = idle_with_x(program, display)
            results[kind] = dict(idle, paint_ms=median(run[0] for run in starts[kind]),
                                 info_ms=median(run[1] for run in starts[kind]),
                                 navigation_ms=median(run[2] for run in starts[kind]),
                                 start_cpu_ms=median(run[3] for run in starts[kind]), starts=starts[kind],
                                 paint_source=paint_source.get(kind))
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)

    info = machine((load_before, os.getloadavg()[0]))
    print(table(results))
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / "window.json").write_text(json.dumps({"machine": info, "runs": RUNS, "idle_seconds": IDLE_SECONDS,
                                                 "results": results}, indent=2))
    if os.environ.get("BENCH_WINDOW_WRITE_README", "1") == "1" and IDLE_SECONDS >= 60 and RUNS >= 5:
        write_readme(section_text(results, info))
        print(f"bench: wrote {README.relative_to(ROOT)}")


if __name__ == "__main__":
    sys.exit(main())
