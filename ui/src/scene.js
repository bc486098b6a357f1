// The animated scene behind the frame. The style sheet paints the glow, rays, skyline, windows,
// pennants and fog, and loops.js steps their loops; this file adds the rising embers on the canvas
// and the skyline's parallax. It is decoration only: with the reduced-motion preference no ember is
// drawn, and like the other decorative loops the embers rest while nobody looks at the window
// (hidden, minimised while the game runs, or without the focus), so it then costs nothing.

const EMBER_COUNT = 60;
const EMBER_MAX_PIXEL_RATIO = 2;   // the drawing buffer never exceeds twice the CSS size
const EMBER_SWAY_STEP = 0.012;
const EMBER_SWAY_PX = 0.2;
const EMBER_GONE_Y = -10;          // risen this far above the top, an ember starts anew below the bottom
const EMBER_SPAWN_BELOW_PX = 10;
// The embers' speeds are per 60th of a second; they are drawn on the ticks of the other loops (20 a
// second, loops.js), each step moving them by the time since the last one (at most a
// tenth of a second after a stall, so a busy machine never makes them jump).
const EMBER_UNIT_MS = 1000 / 60;
const EMBER_MAX_STEP_MS = 100;

const REDUCED_MOTION = window.matchMedia('(prefers-reduced-motion: reduce)');

function reducedMotion() {
  return REDUCED_MOTION.matches;
}

// A new ember at height `y` (the first ones anywhere, replacements just below the bottom).
function newEmber(width, y) {
  return {
    x: Math.random() * width,
    y,
    r: 0.6 + 1.7 * Math.random(),
    vy: 0.22 + 0.6 * Math.random(),
    vx: (Math.random() - 0.5) * 0.25,
    sway: Math.random() * Math.PI * 2,
    life: 0.4 + 0.6 * Math.random(),
    hue: 30 + 18 * Math.random(),
  };
}

function drawEmber(context, ember, fade) {
  const radius = ember.r * 5;
  const glow = context.createRadialGradient(ember.x, ember.y, 0, ember.x, ember.y, radius);
  glow.addColorStop(0, `hsla(${ember.hue}, 95%, 70%, ${0.85 * fade})`);
  glow.addColorStop(1, `hsla(${ember.hue}, 95%, 50%, 0)`);
  context.fillStyle = glow;
  context.beginPath();
  context.arc(ember.x, ember.y, radius, 0, Math.PI * 2);
  context.fill();
}

function embers() {
  const canvas = document.querySelector('.scene__embers');
  // Under reduced motion at load the embers are still made, only not started: the preference's
  // change listener below starts them once the player switches it off.
  if (!canvas) return;
  const context = canvas.getContext('2d');
  if (!context) return;

  let width = 0;
  let height = 0;
  // All drawing is in CSS pixels; the buffer follows the displayed size and the pixel ratio.
  const fit = () => {
    width = canvas.clientWidth;
    height = canvas.clientHeight;
    const ratio = Math.min(EMBER_MAX_PIXEL_RATIO, window.devicePixelRatio || 1);
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
  };
  fit();
  window.addEventListener('resize', fit);

  const particles = Array.from({ length: EMBER_COUNT }, () => newEmber(width, Math.random() * height));
  let timer = 0;
  let last = 0;
  const draw = (units) => {
    context.clearRect(0, 0, width, height);
    context.globalCompositeOperation = 'lighter';
    particles.forEach((ember, index) => {
      ember.sway += EMBER_SWAY_STEP * units;
      ember.y -= ember.vy * units;
      ember.x += (ember.vx + EMBER_SWAY_PX * Math.sin(ember.sway)) * units;
      if (ember.y < EMBER_GONE_Y) particles[index] = ember = newEmber(width, height + EMBER_SPAWN_BELOW_PX);
      // Brightest near the bottom, fading out as it rises.
      const fade = Math.min(1, Math.max(0, ember.y / height)) * ember.life;
      drawEmber(context, ember, fade);
    });
  };
  const step = () => {
    timer = 0;
    // Nobody looks, or the player asked for less motion meanwhile: stop until that changes.
    if (!pageLooked()) return;
    if (reducedMotion()) {
      context.clearRect(0, 0, width, height);
      return;
    }
    const now = performance.now();
    draw(Math.min(EMBER_MAX_STEP_MS, now - last) / EMBER_UNIT_MS);
    last = now;
    timer = setTimeout(step, untilNextLoopTick());
  };
  const resume = () => {
    if (timer || !pageLooked() || reducedMotion()) return;
    // Going on from where they stopped: the rest did not move them.
    last = performance.now();
    timer = setTimeout(step, untilNextLoopTick());
  };
  onLookedChange(resume);
  REDUCED_MOTION.addEventListener('change', resume);
  resume();
}

// The skyline's layers follow the pointer: --px runs from -1 at the window's left edge to 1 at its right.
function parallax() {
  const skyline = document.querySelector('.scene__skyline');
  if (!skyline) return;
  window.addEventListener('pointermove', (event) => {
    skyline.style.setProperty('--px', ((event.clientX / window.innerWidth) * 2 - 1).toFixed(3));
  }, { passive: true });
}
