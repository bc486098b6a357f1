// The animated scene behind the frame. The style sheet paints the glow, rays, skyline, windows,
// pennants and fog, and loops.js steps their loops; this file adds the rising embers on the canvas,
// the skyline's parallax, and the still layers painted once into canvases (at the end). It is decoration only: with the reduced-motion preference no ember is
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
  let particles = [];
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
  // All drawing is in CSS pixels; the buffer follows the displayed size and the pixel ratio. A new
  // buffer is empty: the embers are drawn again where they are, so a window resized while the page
  // rests still shows them.
  const fit = () => {
    width = canvas.clientWidth;
    height = canvas.clientHeight;
    const ratio = Math.min(EMBER_MAX_PIXEL_RATIO, window.devicePixelRatio || 1);
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    if (!reducedMotion()) draw(0);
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
  fit();
  particles = Array.from({ length: EMBER_COUNT }, () => newEmber(width, Math.random() * height));
  // Shown where they are from the start, also when the page starts without the focus.
  if (!reducedMotion()) draw(0);
  window.addEventListener('resize', fit);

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

// ---- the still layers, painted once ----
// Where the window is painted in software, each step of the embers repaints the whole window and
// with it every layer below them, so the glow's three gradients, the rays' conic gradient under its
// mask, the fog's soft clouds and the cards' wide shadows were most of what a step cost. What each of
// them shows never changes (the rays turn and the fog drifts, but by their layer's transform), so it
// is painted once into a canvas inside its layer, which then shows the canvas instead of its
// gradients and keeps its own motion; the cards' shadows go into one canvas behind the frame. The
// style sheet's gradients stay what the page shows at first (painting waits for the first paint,
// so the start is not later) and whenever the window's size or the cards' layout changes, until the
// canvases have been painted anew for it. The gradients below are the style sheet's, stop for stop:
// change them together. A canvas mixes its stops without premultiplying, the style sheet with, so a
// stop that fades out keeps its colour at alpha 0 to give the same fade.

const STILL_SETTLE_MS = 200;   // a size or layout that has held this long is painted anew
const STILL_MAX_PIXEL_RATIO = 2;

// `.scene__glow`: the gold and blue glows over the vertical fall from #05070c to --bg.
function paintGlow(context, width, height) {
  const fall = context.createLinearGradient(0, 0, 0, height);
  fall.addColorStop(0, '#05070c');
  fall.addColorStop(1, '#07090f');
  context.fillStyle = fall;
  context.fillRect(0, 0, width, height);
  // The style sheet lists the gold glow first, so it lies on top.
  paintEllipse(context, width, height, { x: 0.92 * width, y: 0, rx: 700, ry: 420 },
    [[0, 'rgba(74, 146, 255, 0.07)'], [0.6, 'rgba(74, 146, 255, 0)']]);
  paintEllipse(context, width, height, { x: 0.26 * width, y: 0.3 * height, rx: 900, ry: 520 },
    [[0, 'rgba(231, 181, 94, 0.13)'], [0.62, 'rgba(231, 181, 94, 0)']]);
}

// `.scene__rays`: a ray of 3 degrees every 11 from the top middle, starting straight down, masked
// by an ellipse of 55% x 70% of the box at the top middle that fades out by 75% of its radii.
function paintRays(context, width, height) {
  const RAY = 'rgba(246, 213, 138, 0.05)';
  const GAP = 'rgba(246, 213, 138, 0)';
  // The style sheet's angles run clockwise from straight up, the canvas's from the right.
  const rays = context.createConicGradient(Math.PI / 2, width / 2, 0);
  for (let start = 0; start < 360; start += 11) {
    const end = Math.min(360, start + 3);
    rays.addColorStop(start / 360, RAY);
    rays.addColorStop(end / 360, RAY);
    rays.addColorStop(end / 360, GAP);
    rays.addColorStop(Math.min(360, start + 11) / 360, GAP);
  }
  context.fillStyle = rays;
  context.fillRect(0, 0, width, height);
  context.globalCompositeOperation = 'destination-in';
  paintEllipse(context, width, height, { x: width / 2, y: 0, rx: 0.55 * width, ry: 0.7 * height },
    [[0, 'rgba(0, 0, 0, 1)'], [0.75, 'rgba(0, 0, 0, 0)']]);
  context.globalCompositeOperation = 'source-over';
}

// The fog bands' clouds, as `.scene__fog--a` and `--b` list them (the first on top): the centre and
// radii as fractions of the band, and the colour's alpha at 0, 28%, 56% and 78% of the radii.
const FOG_CLOUDS = Object.freeze({
  a: [
    { x: 0.3, y: 0.5, rx: 0.46, ry: 0.62, rgb: '150, 165, 190', alphas: [0.14, 0.1, 0.045, 0.012] },
    { x: 0.75, y: 0.55, rx: 0.41, ry: 0.57, rgb: '150, 165, 190', alphas: [0.105, 0.075, 0.034, 0.009] },
  ],
  b: [
    { x: 0.6, y: 0.5, rx: 0.46, ry: 0.62, rgb: '231, 181, 94', alphas: [0.079, 0.056, 0.025, 0.007] },
    { x: 0.15, y: 0.5, rx: 0.41, ry: 0.57, rgb: '150, 165, 190', alphas: [0.088, 0.062, 0.028, 0.008] },
  ],
});

function paintFog(clouds) {
  return (context, width, height) => {
    for (const cloud of [...clouds].reverse()) {
      const stops = cloud.alphas.map((alpha, index) => [[0, 0.28, 0.56, 0.78][index], `rgba(${cloud.rgb}, ${alpha})`]);
      stops.push([1, `rgba(${cloud.rgb}, 0)`]);
      paintEllipse(context, width, height,
        { x: cloud.x * width, y: cloud.y * height, rx: cloud.rx * width, ry: cloud.ry * height }, stops);
    }
  };
}

// Fills the canvas with an elliptical radial gradient: `stops` as [offset along the radii, colour].
function paintEllipse(context, width, height, { x, y, rx, ry }, stops) {
  const squash = ry / rx;
  context.save();
  context.translate(x, y);
  context.scale(1, squash);
  const gradient = context.createRadialGradient(0, 0, 0, 0, 0, rx);
  for (const [offset, colour] of stops) gradient.addColorStop(offset, colour);
  context.fillStyle = gradient;
  context.fillRect(-x, -y / squash, width, height / squash);
  context.restore();
}

// The box shadow `0 20px 60px -20px rgba(0, 0, 0, 0.7)` (--shadow) as its parts, in CSS pixels.
function parseShadow(text) {
  const match = /^\s*(-?[\d.]+)(?:px)?\s+(-?[\d.]+)(?:px)?\s+([\d.]+)(?:px)?\s+(-?[\d.]+)(?:px)?\s+(.+?)\s*$/.exec(text);
  if (!match) return null;
  return { x: Number(match[1]), y: Number(match[2]), blur: Number(match[3]), spread: Number(match[4]), colour: match[5] };
}

function roundedRect(context, left, top, width, height, radius) {
  context.roundRect(left, top, width, height, Math.max(0, Math.min(radius, width / 2, height / 2)));
}

// Each card's outer shadow, as the style sheet draws it: the card's box shrunk by the spread, moved
// by the offset and blurred, shown only outside the card itself. The shape is drawn far to the left
// of the canvas and only its shadow is moved onto it. Shadow offsets and blur are in the canvas's
// pixels, whatever its scale.
function paintCardShadows(context, cards, shadow, ratio) {
  const FAR = 100000;
  for (const card of cards) {
    const box = card.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    const radius = parseFloat(getComputedStyle(card).borderTopLeftRadius) || 0;
    context.save();
    context.beginPath();
    context.rect(0, 0, context.canvas.width, context.canvas.height);
    roundedRect(context, box.left, box.top, box.width, box.height, radius);
    context.clip('evenodd');
    context.shadowColor = shadow.colour;
    context.shadowBlur = shadow.blur * ratio;
    context.shadowOffsetX = (shadow.x + FAR) * ratio;
    context.shadowOffsetY = shadow.y * ratio;
    context.fillStyle = '#000';
    context.beginPath();
    roundedRect(context, box.left - shadow.spread - FAR, box.top - shadow.spread, box.width + 2 * shadow.spread,
      box.height + 2 * shadow.spread, radius + shadow.spread);
    context.fill();
    context.restore();
  }
}

// A canvas of the still scene, hidden by the style sheet until its picture is painted.
function stillCanvas(parent, className) {
  const canvas = document.createElement('canvas');
  canvas.className = className;
  parent.appendChild(canvas);
  return canvas;
}

// Sizes the canvas's buffer to its displayed size and the pixel ratio; drawing is in CSS pixels.
function fitStill(canvas, width, height) {
  const ratio = Math.min(STILL_MAX_PIXEL_RATIO, window.devicePixelRatio || 1);
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const context = canvas.getContext('2d');
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { context, ratio };
}

function stillScene() {
  const scene = document.querySelector('.scene');
  if (!scene || !document.createElement('canvas').getContext('2d')) return;
  const layers = [
    ['.scene__glow', paintGlow], ['.scene__rays', paintRays],
    ['.scene__fog--a', paintFog(FOG_CLOUDS.a)], ['.scene__fog--b', paintFog(FOG_CLOUDS.b)],
  ].map(([selector, paint]) => ({ element: scene.querySelector(selector), paint }))
    .filter((layer) => layer.element)
    .map((layer) => ({ ...layer, canvas: stillCanvas(layer.element, 'scene__still') }));
  const cards = [...document.querySelectorAll('.card')];
  const shadows = stillCanvas(scene, 'scene__shadows');

  let layersDue = true;
  let shadowsDue = true;
  let timer = 0;
  const paint = () => {
    timer = 0;
    if (layersDue) {
      for (const layer of layers) {
        // The layer's own box, whatever its transform: its motion moves the canvas with it.
        const { context } = fitStill(layer.canvas, layer.element.offsetWidth, layer.element.offsetHeight);
        layer.paint(context, layer.element.offsetWidth, layer.element.offsetHeight);
        layer.element.classList.add('is-still');
      }
      layersDue = false;
    }
    if (shadowsDue) {
      const shadow = parseShadow(getComputedStyle(document.documentElement).getPropertyValue('--shadow'));
      if (shadow) {
        const { context, ratio } = fitStill(shadows, window.innerWidth, window.innerHeight);
        paintCardShadows(context, cards, shadow, ratio);
        scene.classList.add('has-card-shadows');
      }
      shadowsDue = false;
    }
  };
  // Back to the style sheet's painting at once, and painted anew once the change has settled.
  const changed = (layersToo) => {
    if (layersToo) {
      layersDue = true;
      for (const layer of layers) layer.element.classList.remove('is-still');
    }
    shadowsDue = true;
    scene.classList.remove('has-card-shadows');
    clearTimeout(timer);
    timer = setTimeout(paint, STILL_SETTLE_MS);
  };
  window.addEventListener('resize', () => changed(true));
  // Its first report comes with the first layout, so the first painting waits for the page's first paint.
  const layout = new ResizeObserver(() => changed(false));
  for (const element of [document.querySelector('.app'), ...cards]) if (element) layout.observe(element);
}
