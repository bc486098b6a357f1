"""Pictures of the real launcher's page as WebKitGTK paints it, for a person to look at (not a
test): the launcher's test build from build/bench-window on a private Xvfb display with openbox,
its page driven step by step (DUNMARRA_TEST_DRIVE) and each step's picture rendered by WebKit.

  1. focused at 1000 x 640, once the still layers are painted: the pennants with their glow;
  2. after another window took the focus and the launcher's window was made 880 x 580: the embers
     still shown where they were, the still layers painted anew for the new size.

Pictures: bench/out/look/1-focused.png, 2-resized-unfocused.png and pennants.png (both pennants of
the first picture, four times enlarged). No realm is needed: the launcher's addresses point at a
closed loopback port, so its start-up checks fail and the scene is shown all the same."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

OUT = harness.OUT / "look"
STEP_LIMIT = 120.0
CLOSED_PORT = "http://127.0.0.1:9"

# Waits for the page to be settled as a player sees it: fonts and crest ready, the still layers
# painted, the entrance over; answers what the picture should show.
SETTLED = """
const until = async (test) => {
  for (let i = 0; i < 600 && !test(); ++i) await new Promise((done) => setTimeout(done, 50));
  return test();
};
await document.fonts.ready;
await Promise.all([...document.images].map((image) => image.decode().catch(() => {})));
const width = %d;
await until(() => document.querySelector('.scene__embers').width === width
  && document.querySelector('.scene').classList.contains('has-card-shadows')
  && document.querySelectorAll('.is-still').length === 4);
for (const animation of document.getAnimations()) {
  if (animation.effect.getTiming().iterations !== Infinity) animation.finish();
}
// A finished easing may have changed the cards' layout: their shadows are painted anew.
await new Promise((done) => setTimeout(done, 300));
await until(() => document.querySelector('.scene').classList.contains('has-card-shadows'));
const canvas = document.querySelector('.scene__embers');
const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let lit = 0;
for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) ++lit;
const box = (selector) => {
  const r = document.querySelector(selector).getBoundingClientRect();
  return [r.left, r.top, r.width, r.height].map(Math.round);
};
return JSON.stringify({
  size: [innerWidth, innerHeight], focused: document.hasFocus(), emberPixels: lit,
  still: document.querySelectorAll('.is-still').length,
  cardShadows: document.querySelector('.scene').classList.contains('has-card-shadows'),
  pennants: { varkesh: box('.flag--varkesh'), ilvaran: box('.flag--ilvaran') },
});
"""


def run_step(folder: Path, number: int, script: str):
    (folder / f"step-{number}.js").write_text(script)
    answer = folder / f"step-{number}.json"
    deadline = time.monotonic() + STEP_LIMIT
    while not answer.exists():
        if time.monotonic() > deadline:
            raise SystemExit(f"look: step {number} gave no answer")
        time.sleep(0.1)
    return json.loads(answer.read_text()), folder / f"step-{number}.png"


def pennant_crop(picture: Path, boxes, target: Path):
    crops = []
    for name, (left, top, width, height) in boxes.items():
        crop = target.parent / f"pennant-{name}.png"
        margin = 14
        subprocess.run(["convert", str(picture), "-crop",
                        f"{width + 2 * margin}x{height + 2 * margin}+{left - margin}+{top - margin}", "+repage",
                        "-scale", "400%", str(crop)], check=True)
        crops.append(str(crop))
    subprocess.run(["convert", *crops, "+append", str(target)], check=True)
    for crop in crops:
        Path(crop).unlink()


def main():
    if not harness.LAUNCHER.exists():
        raise SystemExit(f"look: {harness.LAUNCHER} is missing (bench/window/run builds it)")
    work = Path(tempfile.mkdtemp(prefix="dunmarra-window-look-"))
    display = harness.Display(work)
    launcher = other = None
    try:
        steps = work / "steps"
        steps.mkdir()
        runtime = work / "runtime"
        runtime.mkdir(mode=0o700)
        env = dict(display.env, XDG_DATA_HOME=str(work / "data"), XDG_RUNTIME_DIR=str(runtime),
                   DUNMARRA_TEST_DRIVE=str(steps), DUNMARRA_TEST_DOWNLOAD_BASE=CLOSED_PORT,
                   DUNMARRA_TEST_WEBSITE_BASE=CLOSED_PORT)
        launcher = subprocess.Popen([str(harness.LAUNCHER)], env=env, stdout=open(work / "output.log", "wb"),
                                    stderr=subprocess.STDOUT)
        window = None
        for _ in range(int(STEP_LIMIT * 10)):
            window = harness.window_of(display, launcher.pid)
            if window:
                break
            time.sleep(0.1)
        if window is None:
            raise SystemExit("look: the launcher showed no window")
        subprocess.run(["xdotool", "windowactivate", "--sync", window], env=display.env, check=True)
        OUT.mkdir(parents=True, exist_ok=True)

        first, picture = run_step(steps, 1, SETTLED % 1000)
        shutil.copy(picture, OUT / "1-focused.png")
        pennant_crop(picture, first["pennants"], OUT / "pennants.png")
        print("look: focused:", json.dumps(first), flush=True)

        other = subprocess.Popen(["xmessage", "-geometry", "240x60+0+0", "elsewhere"], env=display.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        elsewhere = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Xmessage"], env=display.env,
                                   capture_output=True, text=True).stdout.split()
        if elsewhere:
            subprocess.run(["xdotool", "windowactivate", "--sync", elsewhere[0]], env=display.env, timeout=10)
        subprocess.run(["xdotool", "windowsize", window, "880", "580"], env=display.env, check=True)
        second, picture = run_step(steps, 2, SETTLED % 880)
        shutil.copy(picture, OUT / "2-resized-unfocused.png")
        print("look: resized while unfocused:", json.dumps(second), flush=True)
        if second["focused"] or not second["emberPixels"]:
            raise SystemExit("look: the resized page " + ("had the focus" if second["focused"] else "showed no embers"))
        print(f"look: pictures in {OUT}")
    finally:
        for process in (other, launcher):
            if process is not None:
                harness.stop(process)
        display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
