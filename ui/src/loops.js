// The page's endless decorative loops: the scene's rays, fog, lit windows and pennants, the crest's
// float and halo, the title's sheen, the online dot's ping, the bar's shimmer and Start's breathing.
// Their keyframes are the style sheet's, but the page steps them itself. Left to the engine, every
// loop asks for a new frame as often as one can be painted, and where the window is painted in
// software (no GPU, or a virtual display) each frame repaints large parts of the window: the shown
// launcher kept two to three cores busy. None of them moves more than a few pixels a second, except
// the sheen and the shimmer, so stepping them 20 times a second (the slow ones less often) shows the
// same picture at the same moment of each loop; each step of the shown page repaints most of the
// window in software (the embers' canvas covers it), so the rate is what the page costs. Their
// steps fall on the same ticks, so one repaint serves all the loops that moved.
//
// The bar's shimmer is the exception: it crosses the bar at up to 600 px a second, so at 20 steps a
// second it visibly jumped 30 px at a time. It is one small element, whose own frames repaint only
// the bar, so while the page is looked at the engine runs it at its own frame rate.
//
// They rest while nobody looks at the page: while the window is hidden (minimised) or has lost the
// focus (the player is in another window, or in the game), and go on from where they stopped as
// soon as it is looked at again. What informs (a running check's spinner, the indeterminate bar,
// the toast) is not decorative and always moves.

const LOOP_TICK_MS = 1000 / 20;
// Ticks between two steps of each loop: a loop that moves a pixel or less in a few ticks steps less often.
const LOOP_TICKS = Object.freeze({
  rays: 3, fog: 3, flicker: 2, wave: 2, float: 2, halo: 2, ping: 2, breathe: 2, sheen: 1,
});
// Loops the engine runs at its own frame rate while the page is looked at, paused while it rests.
const SMOOTH_LOOPS = new Set(['shimmer']);

const looks = {
  listeners: [],
  // The loops' own clock: the milliseconds they have run while looked at; `since` is the
  // performance.now() it last caught up at, null while they rest.
  clock: 0,
  since: null,
  loops: new Map(),   // each stepped animation -> the loops' clock when its own time was 0
  smooth: new Set(),
  timer: 0,
};

// Whether anyone looks at the page: the window is shown and has the focus.
function pageLooked() {
  return !document.hidden && document.hasFocus();
}

// `listener(looked)` runs whenever the page starts or stops being looked at.
function onLookedChange(listener) {
  looks.listeners.push(listener);
}

function loopClock() {
  if (looks.since !== null) {
    const now = performance.now();
    looks.clock += now - looks.since;
    looks.since = now;
  }
  return looks.clock;
}

function isDecorativeLoop(animation) {
  return Object.hasOwn(LOOP_TICKS, animation.animationName || '')
    && animation.effect && animation.effect.getTiming().iterations === Infinity;
}

// Takes over the decorative loops the engine runs: paused where they are, stepped from now on.
function adoptLoops() {
  const clock = loopClock();
  for (const animation of document.getAnimations()) {
    if (SMOOTH_LOOPS.has(animation.animationName || '')) {
      looks.smooth.add(animation);
      if (looks.since === null && animation.playState === 'running') animation.pause();
      continue;
    }
    if (looks.loops.has(animation) || !isDecorativeLoop(animation) || animation.playState !== 'running') continue;
    const own = animation.currentTime || 0;
    animation.pause();
    looks.loops.set(animation, clock - own);
  }
}

// Milliseconds from now to the next tick of the loops' clock: the embers step on the same ticks.
function untilNextLoopTick() {
  const wait = LOOP_TICK_MS - (loopClock() % LOOP_TICK_MS);
  return wait < 1 ? wait + LOOP_TICK_MS : wait;
}

// Shows every loop as it was at the last tick of its rate; returns when the next step is due. The
// ticks are shared, so the loops (and the embers) that move at a tick are painted in one frame.
function stepLoops() {
  const clock = loopClock();
  let next = Infinity;
  for (const [animation, start] of looks.loops) {
    // Cancelled (its element lost the class) or finished by someone else: no longer ours to step.
    if (animation.playState !== 'paused') {
      looks.loops.delete(animation);
      continue;
    }
    const every = LOOP_TICKS[animation.animationName] * LOOP_TICK_MS;
    const tick = Math.floor(clock / every) * every;
    const shown = Math.max(0, tick - start);
    if (animation.currentTime !== shown) animation.currentTime = shown;
    next = Math.min(next, tick + every - clock);
  }
  return next;
}

function scheduleLoops() {
  clearTimeout(looks.timer);
  looks.timer = 0;
  if (looks.since === null) return;
  const next = stepLoops();
  if (next !== Infinity) looks.timer = setTimeout(scheduleLoops, Math.max(1, next));
}

function lookedChanged() {
  const looked = pageLooked();
  if (looked === (looks.since !== null)) return;
  loopClock();
  looks.since = looked ? performance.now() : null;
  scheduleLoops();
  for (const animation of looks.smooth) {
    if (animation.playState === 'idle') looks.smooth.delete(animation);
    else if (looked) animation.play();
    else animation.pause();
  }
  for (const listener of looks.listeners) listener(looked);
}

function startLoops() {
  looks.since = pageLooked() ? performance.now() : null;
  adoptLoops();
  scheduleLoops();
  // A loop starts whenever its element gets its class (the online dot, Start when ready, the bar):
  // it is taken over at its first frame, looked at or not.
  document.addEventListener('animationstart', (event) => {
    if (!Object.hasOwn(LOOP_TICKS, event.animationName) && !SMOOTH_LOOPS.has(event.animationName)) return;
    adoptLoops();
    scheduleLoops();
  });
  window.addEventListener('focus', lookedChanged);
  window.addEventListener('blur', lookedChanged);
  document.addEventListener('visibilitychange', lookedChanged);
}
