// The scene behind the frame: the skyline's parallax, the embers on their canvas (drawn, paused while
// the window is hidden, re-sized with the window), the still layers painted once into canvases, and
// nothing moving under reduced motion.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage, setFocused, setHidden, startBench } from './harness.mjs';
import { CHANGELOG, PROMO, boardShown, gameSettings } from './fixtures.mjs';
import { pictureDifference } from './pictures.mjs';

let bench;
before(async () => { bench = await startBench(); });
after(() => bench.close());

// A fingerprint of the embers canvas: its buffer size and a sum over its pixels (0: empty).
function canvasPrint(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector('.scene__embers');
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let sum = 0;
    for (let i = 0; i < pixels.length; i += 7) sum += pixels[i];
    return { width: canvas.width, height: canvas.height, sum };
  });
}

// The time and state of each endless loop, by its keyframes' name (the first of a name).
function loopStates(page) {
  return page.evaluate(() => Object.fromEntries(document.getAnimations()
    .filter((animation) => animation.effect.getTiming().iterations === Infinity).reverse()
    .map((animation) => [animation.animationName, { time: animation.currentTime, state: animation.playState }])));
}

test('the skyline follows the pointer from -1 at the left edge to 1 at the right', async () => {
  const page = await openPage(bench, { reducedMotion: false });
  await page.untilStarted();
  const cases = [[0, '-1.000', [6, 12, 20]], [500, '0.000', [0, 0, 0]], [1000, '1.000', [-6, -12, -20]], [250, '-0.500', [3, 6, 10]]];
  for (const [x, px, shifts] of cases) {
    // The pointer cannot stand on the right edge itself (it is outside the page): that move is made up.
    if (x < 1000) await page.page.mouse.move(x, 300);
    else await page.evaluate((clientX) => window.dispatchEvent(new PointerEvent('pointermove', { clientX, clientY: 300 })), x);
    const shown = await page.evaluate(() => {
      for (const layer of document.querySelectorAll(".layer")) layer.getAnimations().forEach((easing) => easing.finish());
      return {
        px: document.querySelector('.scene__skyline').style.getPropertyValue('--px'),
        shifts: ['far', 'mid', 'near'].map((layer) => new DOMMatrix(getComputedStyle(document.querySelector(`.layer--${layer}`)).transform).e + 0),
      };
    });
    assert.deepEqual(shown, { px, shifts }, `pointer at ${x}`);
  }
  await page.close();
});

test('embers rise on the canvas, stand still while the window is hidden, and follow a window resize', async () => {
  const page = await openPage(bench, { viewport: { width: 1000, height: 640 }, reducedMotion: false });
  await page.untilStarted();
  await page.tick(100);
  const first = await canvasPrint(page);
  assert.equal(first.width, 1000);
  assert.equal(first.height, 640);
  assert.ok(first.sum > 0, 'embers are drawn');

  await setHidden(page, true);
  await page.tick(50);
  const hidden = await canvasPrint(page);
  await page.tick(1000);
  assert.deepEqual(await canvasPrint(page), hidden, 'no ember moves while hidden');
  await setHidden(page, false);
  await page.tick(100);
  assert.notDeepEqual(await canvasPrint(page), hidden, 'the embers go on when shown again');

  await page.page.setViewportSize({ width: 880, height: 580 });
  await page.until(() => document.querySelector('.scene__embers').width === 880, undefined, 'the resized buffer');
  await page.tick(50);
  const resized = await canvasPrint(page);
  assert.deepEqual([resized.width, resized.height, resized.sum > 0], [880, 580, true]);
  await page.close();
});

test('with reduced motion no ember is drawn and nothing animates, while the skyline still follows the pointer', async () => {
  const page = await openPage(bench, {
    reducedMotion: true,
    replies: { get_changelog: { reply: CHANGELOG }, get_promo: { reply: PROMO }, get_store_items: { reply: [] },
      get_game_settings: { reply: gameSettings() } },
  });
  await page.untilStarted();
  await page.tick(2000);
  assert.equal((await canvasPrint(page)).sum, 0);

  // The views, the dialog and the menu in every state they take, with the pointer over them.
  await boardShown(page);
  await page.page.click('.tab[data-tab="shop"]');
  await page.page.hover('#shop .item');
  await page.page.click('#option');
  await page.until(() => document.querySelector('#settings-pages .page'), undefined, 'the dialog');
  await page.page.click('.side-tab[data-page="sound"]');
  await page.page.locator('#settings-pages .switch').first().click();
  const moving = await page.evaluate(() => {
    const found = document.getAnimations().map((animation) => `${animation.constructor.name} ${animation.animationName
      || animation.transitionProperty} on ${animation.effect?.target?.className?.baseVal ?? animation.effect?.target?.className}`);
    const eased = [...document.querySelectorAll('.switch, .seg button, .item, .item__buy, .banner, .notes__list li, .lang__btn')]
      .filter((element) => getComputedStyle(element).transitionDuration.split(',').some((duration) => parseFloat(duration) > 0));
    return [...found, ...eased.map((element) => `eases: ${element.className}`)];
  });
  assert.deepEqual(moving, []);

  await page.page.keyboard.press('Escape');
  await page.page.mouse.move(0, 300);
  const layer = await page.evaluate(() => new DOMMatrix(getComputedStyle(document.querySelector('.layer--near')).transform).e);
  assert.equal(layer, 20, 'shifted at once, without easing');
  await page.close();
});

test('embers start when the player switches reduced motion off after the page loaded', async () => {
  const page = await openPage(bench, { reducedMotion: true });
  await page.untilStarted();
  await page.tick(500);
  assert.equal((await canvasPrint(page)).sum, 0);
  await page.page.emulateMedia({ reducedMotion: 'no-preference' });
  // The preference's change reaches the page with its next rendering, and the embers' first frame after it.
  await page.until(() => !matchMedia('(prefers-reduced-motion: reduce)').matches, undefined, 'the preference off');
  for (let frames = 0; frames < 50 && (await canvasPrint(page)).sum === 0; ++frames) await page.tick(100);
  assert.ok((await canvasPrint(page)).sum > 0, 'embers are drawn');
  await page.close();
});

test('the decorative loops and the embers rest while the window has lost the focus; the spinner turns on', async () => {
  // The realm check stays pending: its row shows a spinner, which informs and never rests.
  const page = await openPage(bench, { reducedMotion: false, replies: { check_servers: { hold: true } } });
  await page.until(() => document.querySelector('.check[data-state="run"]'), undefined, 'a running check');
  const decorative = ['rays', 'fog', 'flicker', 'wave', 'float', 'halo', 'sheen'];
  await page.tick(1000);
  const looked = await loopStates(page);
  for (const name of decorative) assert.equal(looked[name]?.state, 'paused', `${name} is stepped by the page`);
  assert.equal(looked.spin.state, 'running');

  await page.tick(500);
  const before = await loopStates(page);
  assert.ok(before.sheen.time > looked.sheen.time && before.rays.time > looked.rays.time, 'the loops go on while looked at');
  await setFocused(page, false);
  const embers = await canvasPrint(page);
  await page.tick(3000);
  const resting = await loopStates(page);
  for (const name of decorative) assert.equal(resting[name].time, before[name].time, `${name} rests`);
  assert.deepEqual(await canvasPrint(page), embers, 'no ember moves');
  assert.equal(resting.spin.state, 'running', 'the spinner turns on');

  await setFocused(page, true);
  await page.tick(100);
  const back = await loopStates(page);
  assert.ok(back.sheen.time > before.sheen.time && back.sheen.time <= before.sheen.time + 100,
    `the sheen goes on from where it stopped: ${before.sheen.time} -> ${back.sheen.time}`);
  assert.notDeepEqual(await canvasPrint(page), embers, 'the embers go on');
  await page.close();
});

test('embers show from a start without the focus, and stay shown when the window is resized while the page rests', async () => {
  const page = await openPage(bench, { viewport: { width: 1000, height: 640 }, reducedMotion: false });
  // The page starts in a window that does not have the focus.
  await page.page.addInitScript(() => { document.hasFocus = () => false; });
  await page.page.reload();
  await page.untilStarted();
  await page.tick(100);
  const resting = await canvasPrint(page);
  assert.ok(resting.sum > 0, 'embers are shown without the focus');
  await page.tick(1000);
  assert.deepEqual(await canvasPrint(page), resting, 'and do not move');

  await page.page.setViewportSize({ width: 880, height: 580 });
  await page.until(() => document.querySelector('.scene__embers').width === 880, undefined, 'the resized buffer');
  const resized = await canvasPrint(page);
  assert.deepEqual([resized.width, resized.height, resized.sum > 0], [880, 580, true], 'the embers are drawn again');
  await page.tick(1000);
  assert.deepEqual(await canvasPrint(page), resized, 'where they were, still resting');
  await page.close();
});

// The still layers' canvases against the style sheet's own painting of them, at one moment: the
// gradients round a little differently (1 or 2 in 255), and a few hundred pixels differ more: at the
// cards' rounded corners, where each draws its own antialiased edge over the shadow, and at a letter
// or two of the title, which the browser smooths a little differently over a layer of its own. A
// layer or a shadow missing or misplaced changes thousands by more than 4 in 255.
async function stillAgainstStyleSheet(page) {
  const shown = () => page.page.screenshot();
  // The entrances over; the shimmer, which runs on the engine's clock, held where it is.
  await page.evaluate(() => window.__bench.holdForPicture());
  const painted = await shown();
  await page.evaluate(() => {
    for (const layer of document.querySelectorAll('.is-still')) layer.classList.replace('is-still', 'was-still');
    document.querySelector('.scene').classList.replace('has-card-shadows', 'had-card-shadows');
  });
  const styled = await shown();
  await page.evaluate(() => {
    for (const layer of document.querySelectorAll('.was-still')) layer.classList.replace('was-still', 'is-still');
    document.querySelector('.scene').classList.replace('had-card-shadows', 'has-card-shadows');
  });
  const difference = await pictureDifference(bench, painted, styled);
  return { ...difference, same: difference.rms < 0.003 && difference.overFour < 400 };
}

// Which still layers show their canvas, and the sizes of the canvases' buffers.
function stillState(page) {
  return page.evaluate(() => ({
    still: [...document.querySelectorAll('.scene__glow, .scene__rays, .scene__fog')].map((layer) => layer.classList.contains('is-still')),
    shadows: document.querySelector('.scene').classList.contains('has-card-shadows'),
    buffers: [...document.querySelectorAll('.scene__still, .scene__shadows')].map((canvas) => [canvas.width, canvas.height]),
  }));
}

// The canvases are painted a settle time after the last resize or layout report. Those reports come
// with the engine's own frames, which the page's stopped clock does not drive, and while a card's
// entrance or the panel's fold eases (on the engine's clock) every frame brings one. So: the easings
// finished, one frame of the engine's for the last reports, then the page's clock past the settle
// time. A round more if something began meanwhile; a few rounds at most.
async function paintStill(page) {
  for (let round = 0; round < 5; ++round) {
    await page.evaluate(() => new Promise((done) => {
      window.__bench.finishEasings();
      // A fresh observer reports at the engine's next layout, after the page's own observers had theirs.
      const frame = new ResizeObserver(() => { frame.disconnect(); done(); });
      frame.observe(document.body);
    }));
    await page.tick(250);
    const state = await stillState(page);
    if (state.shadows && state.still.every(Boolean)) return;
  }
  throw new Error(`the still canvases were not painted: ${JSON.stringify(await stillState(page))}`);
}

test('the still layers and the cards\' shadows are painted once into canvases that show the same picture, again after a resize', async () => {
  const page = await openPage(bench, { viewport: { width: 1000, height: 640 }, reducedMotion: false });
  await page.untilStarted();
  await paintStill(page);
  const rays = await page.evaluate(() => [document.querySelector('.scene__rays').offsetWidth, document.querySelector('.scene__rays').offsetHeight]);
  assert.deepEqual(await stillState(page), {
    still: [true, true, true, true], shadows: true,
    buffers: [[1000, 640], rays, [1400, 240], [1400, 240], [1000, 640]],
  });
  const large = await stillAgainstStyleSheet(page);
  assert.ok(large.same, `1000 x 640: ${JSON.stringify(large)}`);

  // A resize shows the style sheet's painting at once, and the canvases painted for the new size once it has held.
  await page.page.setViewportSize({ width: 880, height: 580 });
  await page.until(() => !document.querySelector('.is-still'), undefined, 'the style sheet\'s painting');
  assert.equal((await stillState(page)).shadows, false);
  await paintStill(page);
  const state = await stillState(page);
  assert.deepEqual([state.still, state.shadows, state.buffers[0], state.buffers[4]], [[true, true, true, true], true, [880, 580], [880, 580]]);
  const small = await stillAgainstStyleSheet(page);
  assert.ok(small.same, `880 x 580: ${JSON.stringify(small)}`);

  // The cards' layout changes (the checks panel opens): their shadows follow it.
  await page.evaluate(() => {
    setChecksOpen(true);
    window.__bench.finishEasings();
  });
  await page.until(() => !document.querySelector('.scene').classList.contains('has-card-shadows'), undefined, 'the shadows dropped');
  await paintStill(page);
  const opened = await stillAgainstStyleSheet(page);
  assert.ok(opened.same, `the checks opened: ${JSON.stringify(opened)}`);
  await page.close();
});

test('the bar\'s shimmer moves at the engine\'s own frame rate while the window is looked at, and rests with the other loops', async () => {
  const page = await openPage(bench, { reducedMotion: false });
  await page.untilStarted();
  await page.tick(1000);
  // The full bar of a page that is ready.
  // Its state once a pause or play has taken effect (at the engine's next frame).
  const shimmer = () => page.evaluate(async () => {
    const animation = document.getAnimations().find((each) => each.animationName === 'shimmer');
    await animation.ready;
    return { state: animation.playState, time: animation.currentTime };
  });
  assert.equal((await shimmer()).state, 'running', 'left to the engine, not stepped 20 times a second');
  await setFocused(page, false);
  const resting = await shimmer();
  assert.equal(resting.state, 'paused');
  await new Promise((done) => setTimeout(done, 300));
  await page.tick(1000);
  assert.deepEqual(await shimmer(), resting, 'it rests');
  await setFocused(page, true);
  assert.equal((await shimmer()).state, 'running', 'and goes on');
  await page.close();
});
