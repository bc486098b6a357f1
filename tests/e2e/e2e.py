"""The main road of a player in the real window, against the local demo realm.

The launcher's test build runs on a private Xvfb display (with openbox, so minimizing and raising
work as on a desktop) with a private home and data folder. Its drive hook runs each step's script in
the page; the script acts as the player would (clicks the page's own buttons) and waits for what
the player would see. This runner checks, in order:
  1. the start-up checks pass (all five rows ok, Start enabled), installing the game with progress,
     and the installed files are the manifest's, byte for byte;
  2. Start runs the sample game, told to end without closing (its lock stays), "game-exited"
     arrives and the minimized window comes back; a second Start sends that run's log to the
     realm's report receiver, once, and the game closes cleanly;
  3. after one installed file is damaged, Repair restores it;
  4. the settings dialog, opened from the page, saves a changed value into Option.ini;
  5. a second start of the launcher brings the minimized window forward and exits 0.
A picture of the page after each step goes to the artifacts folder. Every wait polls and ends as soon as its
condition holds; the limits are generous for a loaded 2-core machine."""

import argparse
import hashlib
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import time
import urllib.error
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "xvfb"))
from xvfb_display import start_xvfb  # noqa: E402

# Upper bounds of the waits; none of them is waited out on a run that passes.
STEP_LIMIT = 180.0
WINDOW_LIMIT = 30.0
SECOND_START_LIMIT = 30.0
POLL = 0.05

# Recorded from the page's start (the hook runs this at the start of the load), so no event of the
# start-up checks is missed. It subscribes once the document is parsed: a call made while the load
# has only just begun finds the bridge's relay not listening yet and is never answered. The page's
# own start-up reaches its first sync several answers later.
RECORDER = """
window.__e2e = { progress: [], exited: 0 };
document.addEventListener('DOMContentLoaded', () => {
  window.__DUNMARRA__.event.listen('progress', (event) => window.__e2e.progress.push(event.payload));
  window.__DUNMARRA__.event.listen('game-exited', () => { window.__e2e.exited += 1; });
});
"""

# Put before every step's script: waits for a condition in the page, and lets two frames paint
# before the step answers (so the picture after it shows what the step left).
PRELUDE = """
const byId = (id) => document.getElementById(id);
const until = async (what, condition, seconds) => {
  const deadline = Date.now() + seconds * 1000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((done) => setTimeout(done, 50));
  }
};
const painted = async () => {
  // Entrances, folds and fades end first (at most a few seconds); the scene's endless ones go on.
  const ending = document.getAnimations().filter((animation) => animation.effect.getTiming().iterations !== Infinity);
  await Promise.race([Promise.all(ending.map((animation) => animation.finished.catch(() => {}))),
                      new Promise((done) => setTimeout(done, 5000))]);
  for (let frame = 0; frame < 2; ++frame) await new Promise((done) => requestAnimationFrame(done));
};
const rows = () => Object.fromEntries([...document.querySelectorAll('#checks-list [data-check]')]
  .map((row) => [row.dataset.check, row.dataset.state || 'pending']));
const allOk = () => { const r = rows(); return Object.keys(r).length === 5 && Object.values(r).every((s) => s === 'ok'); };
const startEnabled = () => !byId('play').disabled;
"""

STARTUP_CHECKS = """
await until('the start-up checks', () => allOk() && startEnabled(), LIMIT);
const info = await window.__DUNMARRA__.core.invoke('get_info');
await painted();
return JSON.stringify({ rows: rows(), start: startEnabled(), installed: info.installedVersion,
                        phases: [...new Set(window.__e2e.progress.map((p) => p.phase))],
                        last: window.__e2e.progress.at(-1) });
"""

PLAY = """
const before = window.__e2e.exited;
byId('play').click();
await until('game-exited', () => window.__e2e.exited > before, LIMIT);
// The page's own follow-up (launcher information, realm, one background check) settles.
await until('Start enabled again', () => startEnabled() && allOk(), LIMIT);
await painted();
return JSON.stringify({ exited: window.__e2e.exited - before, start: startEnabled(), phase: byId('phase').textContent });
"""

REPAIR = """
await until('Start enabled', startEnabled, LIMIT);
const from = window.__e2e.progress.length;
byId('repair').click();
const seen = () => window.__e2e.progress.slice(from);
// The sample game is hashed within one progress period, so the reports may show only the
// download of the damaged file and the end.
await until('the repair to end', () => seen().some((p) => p.phase === 'done'), LIMIT);
await until('Start enabled after the repair', () => startEnabled() && allOk(), LIMIT);
await painted();
const events = seen();
return JSON.stringify({ phases: [...new Set(events.map((p) => p.phase))], last: events.at(-1),
                        files: byId('checks-list').querySelector('[data-check="files"]').textContent.trim() });
"""

OPEN_SETTINGS = """
byId('option').click();
await until('the settings dialog', () => !byId('settings').hidden, LIMIT);
document.querySelector('.side-tab[data-page="effects"]').click();
const birds = () => document.querySelector('#settings-pages .switch[data-field="birds"]');
await until('the Birds switch', () => birds() !== null, LIMIT);
const was = birds().getAttribute('aria-checked');
birds().click();
await until('the Birds switch to turn', () => birds().getAttribute('aria-checked') !== was, LIMIT);
await painted();
return JSON.stringify({ was, now: birds().getAttribute('aria-checked') });
"""

SAVE_SETTINGS = """
byId('settings-save').click();
await until('the dialog to close after Save', () => byId('settings').hidden, LIMIT);
await until('the toast', () => byId('toast').textContent !== '', LIMIT);
await painted();
return JSON.stringify({ toast: byId('toast').textContent });
"""

SETTLED = """
await painted();
return JSON.stringify({ start: startEnabled(), rows: rows() });
"""


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_until(condition, limit):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(POLL)
    return True


def stop(process, grace=10):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def sha256_of(path: Path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


class Run:
    def __init__(self, options):
        self.launcher = Path(options.launcher).resolve()
        self.realm = dict(line.split("=", 1) for line in Path(options.realm_env).read_text().splitlines() if "=" in line)
        self.work = Path(options.work).resolve()
        self.artifacts = Path(options.artifacts).resolve()
        shutil.rmtree(self.work, ignore_errors=True)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        for folder in (self.work / "drive", self.work / "home", self.artifacts):
            folder.mkdir(parents=True)
        (self.work / "runtime").mkdir(mode=0o700)
        self.game = self.work / "data" / "Dunmarra" / "game"
        self.manifest = json.loads((Path(self.realm["DOWNLOAD_ROOT"]) / "stable" / "win-x64" / "manifest.json").read_text())
        self.next_step = 1
        self.xvfb = self.window_manager = self.first = None
        self.window = None

    # --- the display and the launcher ------------------------------------------------------------

    def start_display(self):
        self.xvfb, display = start_xvfb(["-noreset"], stderr=open(self.work / "xvfb.log", "wb"))
        if display is None:
            raise Failure("Xvfb did not start; see xvfb.log")
        self.env = {key: value for key, value in os.environ.items() if key not in ("WAYLAND_DISPLAY",)}
        self.env.update(DISPLAY=display, HOME=str(self.work / "home"),
                        XDG_DATA_HOME=str(self.work / "data"), XDG_CONFIG_HOME=str(self.work / "config"),
                        XDG_CACHE_HOME=str(self.work / "cache"), XDG_RUNTIME_DIR=str(self.work / "runtime"),
                        NO_AT_BRIDGE="1", DEMO_GAME_SECONDS="1")
        # The desktop asks for reduced motion (GTK's animations off, which WebKit reports to the page as
        # the reduced-motion preference): the run looks at the checks, the controls and the files, not at
        # the scene, whose loops would otherwise keep the software-painted window busy between the steps.
        settings = self.work / "config" / "gtk-3.0" / "settings.ini"
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_text("[Settings]\ngtk-enable-animations=false\n")
        self.window_manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                               stderr=open(self.work / "openbox.log", "wb"))

    def start_launcher(self):
        (self.work / "recorder.js").write_text(RECORDER)
        env = dict(self.env, DUNMARRA_TEST_DRIVE=str(self.work / "drive"),
                   DUNMARRA_TEST_START_SCRIPT=str(self.work / "recorder.js"))
        self.first = subprocess.Popen([str(self.launcher)], env=env, stdout=open(self.work / "launcher.out", "wb"),
                                      stderr=subprocess.STDOUT)
        check(wait_until(lambda: self.find_window() is not None or self.first.poll() is not None, WINDOW_LIMIT),
              "the launcher's window did not show")
        check(self.first.poll() is None, f"the launcher ended with {self.first.returncode}; see launcher.out")
        self.window = self.find_window()

    def close(self):
        stop(self.first)
        stop(self.window_manager)
        stop(self.xvfb)

    def x(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30).stdout.strip()

    def find_window(self):
        found = self.x("xdotool", "search", "--onlyvisible", "--name", "^Dunmarra$").split()
        return found[0] if found else None

    def window_state(self):
        return self.x("xprop", "-id", self.window, "WM_STATE")

    def wait_window_state(self, word):
        return wait_until(lambda: word in self.window_state(), WINDOW_LIMIT)

    def screenshot(self, name):
        """The page as the last step left it, rendered by WebKit (a shot of the X screen can lag
        seconds behind the page on a loaded machine); the whole screen when there is none."""
        picture = self.work / "drive" / f"step-{self.next_step - 1}.png"
        if picture.exists():
            shutil.copyfile(picture, self.artifacts / f"{name}.png")
        else:
            self.x("import", "-window", "root", str(self.artifacts / f"{name}.png"))
        print(f"e2e: screenshot {name}.png")

    # --- steps in the page -----------------------------------------------------------------------

    def step(self, name, script):
        """Runs `script` in the page through the drive hook and answers its JSON result."""
        number = self.next_step
        self.next_step += 1
        drive = self.work / "drive"
        body = f"const LIMIT = {STEP_LIMIT - 10};\n" + PRELUDE + script
        (drive / f"step-{number}.js.tmp").write_text(body)
        (drive / f"step-{number}.js.tmp").rename(drive / f"step-{number}.js")
        answer = drive / f"step-{number}.json"
        check(wait_until(lambda: answer.exists() or self.first.poll() is not None, STEP_LIMIT),
              f"{name}: the page gave no answer")
        check(answer.exists(), f"{name}: the launcher ended with {self.first.returncode}; see launcher.out")
        result = json.loads(answer.read_text())
        check("stepError" not in result, f"{name}: {result.get('stepError')}")
        print(f"e2e: {name}: {json.dumps(result)}")
        return result

    # --- the checks ------------------------------------------------------------------------------

    def installed_files_match(self):
        for record in self.manifest["files"]:
            path = self.game / record["path"]
            check(path.is_file(), f"{record['path']} is not installed")
            check(path.stat().st_size == record["size"] and sha256_of(path) == record["sha256"],
                  f"{record['path']} differs from the manifest")
            if record.get("exec"):
                check(os.access(path, os.X_OK), f"{record['path']} is not executable")

    def check_realm_tooling(self, reports, report):
        """The demo realm keeps its keys and the players' logs private, refuses a report body over
        nginx's limit, and never leaves nginx's workers running as root."""
        for path, mode in ((Path(self.realm["KEYS_DIR"]), 0o700), (reports, 0o700), (report, 0o600)):
            check(stat.S_IMODE(path.stat().st_mode) == mode, f"{path} is {oct(stat.S_IMODE(path.stat().st_mode))}")
        request = urllib.request.Request(f"{self.realm['WEBSITE_BASE']}/api/client-log", data=b" " * (1024 * 1024 + 1),
                                         headers={"content-type": "application/json"}, method="POST")
        try:
            # Straight to the loopback website, whatever proxy the environment names.
            status = urllib.request.build_opener(urllib.request.ProxyHandler({})).open(request, timeout=30).status
        except urllib.error.HTTPError as refusal:
            status = refusal.code
        check(status == 413, f"a report body over 1 MiB was answered {status}")
        check(len(list(reports.glob("*.json"))) == 1, "a report body over 1 MiB was kept")
        if os.geteuid() == 0:
            master = (Path(self.realm["STATE_DIR"]) / "nginx" / "nginx.pid").read_text().strip()
            workers = [entry for entry in Path("/proc").iterdir()
                       if entry.name.isdigit() and self.parent_of(entry) == master]
            check(workers and all(entry.stat().st_uid != 0 for entry in workers),
                  f"nginx's workers run as {[entry.stat().st_uid for entry in workers]}")

    @staticmethod
    def parent_of(process):
        try:
            # The parent is the fourth field, after the name in parentheses (which may hold blanks).
            return (process / "stat").read_text().rsplit(")", 1)[1].split()[1]
        except (OSError, IndexError):
            return None

    def run(self):
        self.start_display()
        self.start_launcher()

        # 1. A fresh data folder: the start-up checks install the game, with progress.
        result = self.step("start-up checks", STARTUP_CHECKS)
        check(result["rows"] == {name: "ok" for name in ("launcher", "files", "accounts", "login", "world")},
              f"the checks are {result['rows']}")
        check(result["start"], "Start is not enabled")
        check(result["installed"] == self.manifest["version"], f"installed {result['installed']}")
        check("downloading" in result["phases"] and (result["last"] or {}).get("phase") == "done",
              f"progress phases {result['phases']}, last {result['last']}")
        self.installed_files_match()
        check((self.game / "Option.ini").read_bytes() == (self.game / "Option.ini.default").read_bytes(),
              "Option.ini was not made from Option.ini.default")
        self.screenshot("1-start-up-checks-passed")

        # 2. Start: the window minimizes while the game runs and comes back when it closes. This run
        # ends as a crash would, leaving the game's lock behind.
        reports = Path(self.realm["REPORTS_DIR"])
        (self.game / "demo-unclean-exit").touch()
        result = self.step("start the game", PLAY)
        check(result["exited"] == 1, f"game-exited arrived {result['exited']} times")
        log = (self.game / "Log.txt").read_text()
        check("demo client stopped without closing" in log, f"the game's log: {log}")
        check((self.game / "Log.lock").is_file(), "the unclean run left no Log.lock")
        check(not list(reports.glob("*.json")), "a report arrived before the next start")
        check(self.wait_window_state("Normal"), f"the window did not come back: {self.window_state()}")
        self.step("settled after the game", SETTLED)
        self.screenshot("2-game-exited")

        # The next Start reports the unclean run's log to the website, and this run closes cleanly.
        result = self.step("start the game again", PLAY)
        check(result["exited"] == 1, f"game-exited arrived {result['exited']} times")
        check(wait_until(lambda: list(reports.glob("*.json")), STEP_LIMIT), "the website received no log report")
        self.step("settled after the second game", SETTLED)
        received = sorted(reports.glob("*.json"))
        check(len(received) == 1, f"the website received {len(received)} log reports")
        report = json.loads(received[0].read_text())
        check(report["source"] == "Log.txt" and "demo client stopped without closing" in report["lines"]
              and report["gameVersion"] == self.manifest["version"] and report["platform"] == "win-x64",
              f"the log report: {report}")
        log = (self.game / "Log.txt").read_text()
        check("demo client closed cleanly" in log and not (self.game / "Log.lock").exists(), f"the game's log: {log}")
        check(self.wait_window_state("Normal"), f"the window did not come back: {self.window_state()}")
        print(f"e2e: the website received the unclean run's log ({len(report['lines'])} characters)")
        self.check_realm_tooling(reports, received[0])

        # 3. A damaged file (same size, other bytes): Repair hashes every file and fetches it again.
        damaged = self.game / "Data" / "textures.pak"
        record = next(r for r in self.manifest["files"] if r["path"] == "Data/textures.pak")
        with open(damaged, "r+b") as file:
            file.write(b"\0" * 4096)
        check(sha256_of(damaged) != record["sha256"], "the damage did not change the file")
        result = self.step("repair", REPAIR)
        check(result["phases"][-1] == "done", f"repair progress: {result['phases']}")
        check(sha256_of(damaged) == record["sha256"], "Repair did not restore Data/textures.pak")
        self.installed_files_match()
        self.screenshot("3-repaired")

        # 4. The settings dialog: Birds off, Save, and Option.ini says so.
        result = self.step("open the settings", OPEN_SETTINGS)
        check(result == {"was": "true", "now": "false"}, f"the Birds switch: {result}")
        self.screenshot("4-settings-changed")
        result = self.step("save the settings", SAVE_SETTINGS)
        lines = (self.game / "Option.ini").read_text().splitlines()
        check("Birds=0" in lines and "Birds=1" not in lines, "Option.ini has no Birds=0 line")
        check(lines.index("Birds=0") > lines.index("[Effects]"), "Birds=0 is not under [Effects]")
        self.step("settled after saving", SETTLED)
        self.screenshot("5-settings-saved")

        # 5. A second start: the minimized window comes forward, the second process ends with 0.
        self.x("xdotool", "windowminimize", self.window)
        check(self.wait_window_state("Iconic"), "the window did not minimize")
        second = subprocess.run([str(self.launcher)], env=self.env, capture_output=True, text=True,
                                timeout=SECOND_START_LIMIT)
        check(second.returncode == 0, f"the second start ended with {second.returncode}: {second.stdout}{second.stderr}")
        check(self.wait_window_state("Normal"), "the second start did not bring the window back")
        check(wait_until(lambda: self.x("xdotool", "getwindowfocus") == self.window, WINDOW_LIMIT),
              "the window did not get the focus")
        self.step("settled after the second start", SETTLED)
        self.screenshot("6-second-start")
        check(self.first.poll() is None, "the first launcher ended")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--realm-env", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--artifacts", required=True)
    run = Run(parser.parse_args())
    started = time.monotonic()
    try:
        run.run()
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"e2e: FAILED: {failure}", file=sys.stderr)
        try:
            run.x("import", "-window", "root", str(run.artifacts / "failure.png"))
        except Exception:  # the display may be gone already
            pass
        print(f"e2e: the launcher's output and logs are in {run.work}", file=sys.stderr)
        sys.exit(1)
    finally:
        run.close()
    print(f"e2e: passed in {time.monotonic() - started:.0f} s; screenshots in {run.artifacts}")


if __name__ == "__main__":
    main()
