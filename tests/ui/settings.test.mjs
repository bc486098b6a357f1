// The settings dialog and the language picker: reading get_game_settings, each page's controls, the
// model's rules (screen mode and resolution, FPS choices, quality presets, the sound switches and
// sliders, the renderer), Save, restore defaults and cancel; the language menu, its saved choice and
// the reload that waits for an idle launcher.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { INFO, openPage, startBench } from './harness.mjs';
import { gameSettings } from './fixtures.mjs';

let bench;
before(async () => { bench = await startBench(); });
after(() => bench.close());

// A started page whose dialog is open on `pageName`, reading `reply`.
async function dialogPage(reply, pageName = 'game', options = {}) {
  const page = await openPage(bench, {
    ...options,
    replies: { get_game_settings: { reply }, save_game_settings: { reply: null }, ...(options.replies || {}) },
  });
  await page.untilStarted();
  await page.page.click('#option');
  await page.until(() => !$('settings').hidden && document.querySelector('#settings-pages .page'), undefined, 'the dialog');
  await page.page.click(`.side-tab[data-page="${pageName}"]`);
  return page;
}

// Opens the dialog again on `pageName`, this time reading `reply` (closing it first when it is open).
async function reopen(page, reply, pageName) {
  if (!(await page.evaluate(() => $('settings').hidden))) await page.page.keyboard.press('Escape');
  await page.persistReply('get_game_settings', { reply });
  const asked = (await page.commandNames()).filter((name) => name === 'get_game_settings').length;
  await page.page.click('#option');
  await page.untilCalled('get_game_settings', asked + 1);
  await page.until(() => !$('settings').hidden && document.querySelector('#settings-pages .page'), undefined, 'the dialog');
  await page.page.click(`.side-tab[data-page="${pageName}"]`);
}

// The row of the shown page whose name is `name`.
const row = (page, name) => page.page.locator('#settings-pages .row')
  .filter({ has: page.page.locator('.row__name', { hasText: new RegExp(`^${name}$`) }) });

// The shown page as text: its title, then each row's name and control (* marks the chosen entry).
function shownPage(page) {
  return page.evaluate(() => {
    const section = document.querySelector('#settings-pages .page');
    const control = (line) => {
      const seg = line.querySelector('.seg');
      if (seg) return [...seg.children].map((button) => (button.classList.contains('is-on') ? '*' : '') + button.textContent).join(' | ');
      const toggle = line.querySelector('.switch');
      if (toggle) return `switch ${toggle.getAttribute('aria-checked')}`;
      const range = line.querySelector('input[type=range]');
      if (range) return `${range.min}..${range.max} by ${range.step}: ${line.querySelector('output').textContent}`;
      const select = line.querySelector('select');
      return [...select.options].map((entry) => (entry.selected ? '*' : '') + entry.textContent).join(' | ')
        + (select.disabled ? ' (disabled)' : '');
    };
    const rows = [...section.querySelectorAll('.row')].map((line) => [line.querySelector('.row__name').textContent,
      control(line), line.classList.contains('is-disabled') ? 'greyed' : '']);
    const keys = [...section.querySelectorAll('.key')].map((key) => `${key.children[0].textContent} ${key.children[1].textContent}`);
    const title = section.querySelector('.page__title').textContent;
    return keys.length ? { title, rows, keys } : { title, rows };
  });
}

// The arguments of every save_game_settings and set_after_start call so far.
async function writes(page) {
  return (await page.calls()).filter((call) => ['save_game_settings', 'set_after_start'].includes(call.name));
}

test('each page shows its rows and controls from the file', async () => {
  const page = await dialogPage(gameSettings({ fpsLimit: 144, cameraDistance: 6, musicVolume: 55, effects: false, effectsVolume: 0 }));
  const fullscreenSizes = '*1920 × 1080 | 1600 × 900 | 1364 × 768';
  const fps = 'Display refresh rate | 60 | 75 | 90 | 120 | *144 | 165 | 240 | Unlimited';
  const expected = {
    game: { title: 'Game', rows: [['Cursor', '*System | Game', ''], ['Camera distance', '1..14 by 1: 6', ''],
      ['Show FPS', 'switch true', ''], ['When the game starts', '*Minimize | Keep open | Close', '']] },
    display: { title: 'Screen', rows: [['Screen mode', '*Fullscreen | Window', ''], ['Exclusive fullscreen', 'switch false', ''],
      ['Resolution', fullscreenSizes, ''], ['V-Sync', 'switch false', ''], ['FPS limit', fps, '']] },
    graphics: { title: 'Graphics', rows: [['Renderer', '*Modern (Direct3D 11) | Compatible (Direct3D 9)', ''],
      ['Quality', 'Low | Medium | *High | Ultra', '']] },
    effects: { title: 'Effects', rows: [['Skill & spell effects', 'switch true', ''], ['Weather', 'switch true', ''],
      ['Birds', 'switch true', '']] },
    sound: { title: 'Sound', rows: [['Music', 'switch true', ''], ['Music volume', '0..100 by 5: 55%', ''],
      ['Sound effects', 'switch false', ''], ['Effects volume', '0..100 by 5: 0%', '']] },
  };
  for (const [name, shown] of Object.entries(expected)) {
    await page.page.click(`.side-tab[data-page="${name}"]`);
    assert.deepEqual(await shownPage(page), shown, name);
    assert.equal(await page.evaluate(() => document.querySelector('.side-tab.is-active').dataset.page), name);
  }
  await page.page.click('.side-tab[data-page="controls"]');
  const keys = await shownPage(page);
  assert.equal(keys.title, 'Keyboard');
  assert.equal(keys.keys.length, 22);
  assert.deepEqual([keys.keys[0], keys.keys[11], keys.keys[21]], ['W / S Move forward / back', '1 – 8 Hotbar slot', 'Wheel Zoom the camera']);
  await page.close();
});

test('opening reads the file every time; a refused read shows on the message line; a running game is noted', async () => {
  let page = await openPage(bench, { replies: { get_game_settings: { reject: 'invalid args `x` for command `get_game_settings`: nope' } } });
  await page.untilStarted();
  await page.page.click('#option');
  await page.until(() => !ui.message.hidden, undefined, 'the error line');
  assert.deepEqual(await page.evaluate(() => [$('settings').hidden, ui.message.textContent, ui.message.className]),
    [true, 'invalid args `x` for command `get_game_settings`: nope', 'message is-error']);
  await page.close();

  page = await dialogPage(gameSettings(), 'sound', { replies: { get_info: { reply: { ...INFO, gameRunning: true } } } });
  assert.deepEqual(await page.evaluate(() => [$('settings-note').textContent, $('settings-note').className]),
    ['The game is running: changes apply the next time you start it.', 'dialog__note is-warn']);
  await page.page.click(`#settings [data-close].btn`);
  await page.page.click('#option');
  await page.until(() => !$('settings').hidden, undefined, 'the dialog again');
  assert.equal((await page.commandNames()).filter((name) => name === 'get_game_settings').length, 2);
  assert.equal(await page.evaluate(() => document.querySelector('#settings-pages .page__title').textContent), 'Sound',
    'the last page chosen');
  await page.close();
});

test('a change of screen mode keeps the size when the new list has it, else fits it', async () => {
  const noWindowSizes = { windowResolutions: [] };
  // [what, settings, lists, the choice clicked (or none), the resolution row, the size saved]
  const cases = [
    ['window to fullscreen, the size listed', { windowMode: true, width: 1920, height: 1080 }, {}, 'Fullscreen',
      '*1920 × 1080 | 1600 × 900 | 1364 × 768', [1920, 1080]],
    ['window to fullscreen, the size not listed', { windowMode: true, width: 1280, height: 720 }, { defaultResolution: [1600, 900] },
      'Fullscreen', '1920 × 1080 | *1600 × 900 | 1364 × 768', [1600, 900]],
    ['fullscreen to window, the size not listed', {}, {}, 'Window',
      '*1680 × 1050 | 1600 × 900 | 1440 × 900 | 1366 × 768 | 1280 × 1024 | 1280 × 800 | 1280 × 720 | 1152 × 864 | 1024 × 768',
      [1680, 1050]],
    ['fullscreen to window with no window size', {}, noWindowSizes, 'Window', '*1920 × 1080 (disabled)', [1920, 1080]],
    ['a size in neither list stays until one is picked (the select shows its first entry)', { width: 1000, height: 700 }, {},
      null, '*1920 × 1080 | 1600 × 900 | 1364 × 768', [1000, 700]],
  ];
  const page = await dialogPage(gameSettings(), 'display');
  for (const [what, changes, lists, choice, shown, saved] of cases) {
    await reopen(page, gameSettings(changes, lists), 'display');
    if (choice) await row(page, 'Screen mode').getByRole('button', { name: choice, exact: true }).click();
    const resolution = (await shownPage(page)).rows.find(([name]) => name === 'Resolution')[1];
    assert.equal(resolution, shown, what);
    await page.page.click('#settings-save');
    const save = (await writes(page)).at(-1);
    assert.deepEqual([save.args.settings.width, save.args.settings.height], saved, what);
  }
  await page.close();
});

test('a picked resolution and FPS limit are what Save writes; the FPS list holds the file\'s own rate', async () => {
  const cases = [
    [100, 'Display refresh rate | 60 | 75 | 90 | *100 | 120 | 144 | 165 | 240 | Unlimited'],
    [0, 'Display refresh rate | 60 | 75 | 90 | 120 | 144 | 165 | 240 | *Unlimited'],
    [-1, '*Display refresh rate | 60 | 75 | 90 | 120 | 144 | 165 | 240 | Unlimited'],
  ];
  const page = await dialogPage(gameSettings(), 'display');
  for (const [limit, shown] of cases) {
    await reopen(page, gameSettings({ fpsLimit: limit }), 'display');
    assert.equal((await shownPage(page)).rows.find(([name]) => name === 'FPS limit')[1], shown, `fpsLimit ${limit}`);
  }
  await reopen(page, gameSettings(), 'display');
  await row(page, 'Resolution').locator('select').selectOption('1364x768');
  await row(page, 'FPS limit').locator('select').selectOption({ label: '165' });
  await page.page.click('#settings-save');
  const [save] = await writes(page);
  assert.deepEqual([save.args.settings.width, save.args.settings.height, save.args.settings.fpsLimit], [1364, 768, 165]);
  await page.close();
});

test('quality applies its preset, also when the choice already shown is picked for a mix of values', async () => {
  const page = await dialogPage(gameSettings({ antiAlias: 8 }), 'graphics');  // High with Ultra's anti-aliasing
  const quality = () => page.evaluate(() => {
    const { textureLow, textureFilter, antiAlias, characterDetail, shadows, viewDistance, graphicsPreset } = settings.model;
    return { graphicsPreset, textureLow, textureFilter, antiAlias, characterDetail, shadows, viewDistance };
  });
  await row(page, 'Quality').getByRole('button', { name: 'High', exact: true }).click();
  assert.deepEqual(await quality(),
    { graphicsPreset: 2, textureLow: false, textureFilter: 3, antiAlias: 4, characterDetail: 2, shadows: true, viewDistance: 512 });
  await row(page, 'Quality').getByRole('button', { name: 'Low', exact: true }).click();
  assert.deepEqual(await quality(),
    { graphicsPreset: 0, textureLow: true, textureFilter: 0, antiAlias: 0, characterDetail: 0, shadows: false, viewDistance: 256 });
  assert.equal((await shownPage(page)).rows[1][1], '*Low | Medium | High | Ultra');
  await page.close();
});

test('a renderer the dialog does not offer shows as Compatible and is saved unchanged until one is picked', async () => {
  const page = await dialogPage(gameSettings({ renderer: 'vulkan' }), 'graphics');
  assert.equal((await shownPage(page)).rows[0][1], 'Modern (Direct3D 11) | *Compatible (Direct3D 9)');
  await page.page.click('#settings-save');
  assert.equal((await writes(page))[0].args.settings.renderer, 'vulkan');
  await page.close();
});

test('exclusive fullscreen is greyed in a window but its switch still works', async () => {
  const page = await dialogPage(gameSettings({ windowMode: true, width: 1680, height: 1050 }), 'display');
  assert.deepEqual((await shownPage(page)).rows[1], ['Exclusive fullscreen', 'switch false', 'greyed']);
  await row(page, 'Exclusive fullscreen').locator('.switch').focus();
  await page.page.keyboard.press('Space');
  assert.deepEqual((await shownPage(page)).rows[1], ['Exclusive fullscreen', 'switch true', 'greyed']);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Exclusive fullscreen',
    'the keyboard stays on the control it used, though the page was built anew');
  await row(page, 'Screen mode').getByRole('button', { name: 'Fullscreen', exact: true }).click();
  assert.equal((await shownPage(page)).rows[1][2], '');
  await page.close();
});

// Drags the volume slider of row `name` through `values`, as the pointer does: one press, then inputs.
function drag(page, name, values) {
  return row(page, name).locator('input').evaluate((input, list) => {
    input.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    for (const value of list) {
      input.value = String(value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
  }, values);
}

test('the sound switches and sliders are one control: off remembers the level, a slide to 0 remembers where it began', async () => {
  const page = await dialogPage(gameSettings({ musicVolume: 55, musicVolumeLast: 55, effectsVolume: 60, effectsVolumeLast: 60 }), 'sound');
  const sound = async () => {
    const rows = (await shownPage(page)).rows.map(([, control]) => control);
    const model = await page.evaluate(() => [settings.model.musicVolumeLast, settings.model.effectsVolumeLast]);
    return { rows, last: model };
  };
  const music = () => row(page, 'Music').locator('.switch').click();
  await music();
  assert.deepEqual(await sound(), { rows: ['switch false', '0..100 by 5: 0%', 'switch true', '0..100 by 5: 60%'], last: [55, 60] });
  await music();
  assert.deepEqual((await sound()).rows.slice(0, 2), ['switch true', '0..100 by 5: 55%']);

  await drag(page, 'Effects volume', [55, 30, 5, 0]);
  const effectsSwitch = () => row(page, 'Sound effects').locator('.switch').getAttribute('aria-checked');
  assert.equal(await effectsSwitch(), 'false', 'the switch follows the slider at once');
  assert.deepEqual((await sound()).last, [55, 60]);
  await drag(page, 'Effects volume', [20, 35]);
  assert.equal(await effectsSwitch(), 'true');
  assert.deepEqual(await sound(), { rows: ['switch true', '0..100 by 5: 55%', 'switch true', '0..100 by 5: 35%'], last: [55, 35] });
  await page.close();

  const silent = await dialogPage(gameSettings({ music: false, musicVolume: 0, musicVolumeLast: 0 }), 'sound');
  await row(silent, 'Music').locator('.switch').click();
  assert.deepEqual((await shownPage(silent)).rows.slice(0, 2).map(([, control]) => control), ['switch true', '0..100 by 5: 70%']);
  await silent.close();
});

test('Save writes exactly the game settings, and the launcher setting only when it changed', async () => {
  const reply = gameSettings({ unknownKey: 'kept' });
  const game = { ...reply.settings };
  let page = await dialogPage(reply);
  await page.page.click('#settings-save');
  await page.until(() => $('settings').hidden, undefined, 'the dialog to close');
  assert.deepEqual(await writes(page), [{ name: 'save_game_settings', args: { settings: game } }]);
  assert.equal(await page.evaluate(() => ui.toast.textContent), 'Settings saved. They apply when the game starts.');
  await page.close();

  page = await dialogPage(reply, 'game', { replies: { set_after_start: { reply: { ...INFO, afterStart: 'keep' } } } });
  await row(page, 'When the game starts').getByRole('button', { name: 'Keep open', exact: true }).click();
  await row(page, 'Show FPS').locator('.switch').click();
  await page.page.click('#settings-save');
  await page.until(() => $('settings').hidden, undefined, 'the dialog to close');
  assert.deepEqual(await writes(page), [
    { name: 'save_game_settings', args: { settings: { ...game, showFps: false } } },
    { name: 'set_after_start', args: { value: 'keep' } },
  ]);
  assert.equal(await page.evaluate(() => state.info.afterStart), 'keep', 'the launcher information shown anew');
  await page.close();
});

test('a failed save keeps the dialog open with the edits; Save again retries both writes', async () => {
  const diskFull = JSON.stringify({ args: {}, code: 'diskFullIo', message: 'The disk is full. Free some space and try again.' });
  const cases = [
    ['the game settings', { save_game_settings: [{ reject: diskFull }, { reply: null }], set_after_start: { reply: INFO } }, 3],
    ['the launcher setting', { set_after_start: [{ reject: 'Settings are unavailable' }, { reply: INFO }] }, 4],
  ];
  for (const [what, replies, callsAfterRetry] of cases) {
    const page = await dialogPage(gameSettings(), 'game', { replies });
    await row(page, 'When the game starts').getByRole('button', { name: 'Close', exact: true }).click();
    await page.page.click('#settings-save');
    await page.until(() => ui.toast.classList.contains('is-on'), undefined, 'the toast');
    assert.deepEqual(await page.evaluate(() => [$('settings').hidden, settings.model.afterStart]), [false, 'close'], what);
    assert.match(await page.evaluate(() => ui.toast.textContent), /The disk is full|Settings are unavailable/);
    await page.page.click('#settings-save');
    await page.until(() => $('settings').hidden, undefined, 'the dialog to close');
    assert.equal((await writes(page)).length, callsAfterRetry, what);
    await page.close();
  }
});

test('restore defaults keeps the size and minimizes after start, writing nothing; cancel drops the edits', async () => {
  const page = await dialogPage(gameSettings({ windowMode: true, width: 1280, height: 720, vsync: true, showFps: false },
    { windowResolutions: [[1680, 1050], [1280, 720]] }), 'game', { replies: { get_info: { reply: { ...INFO, afterStart: 'close' } } } });
  await page.page.click('#settings-defaults');
  const model = await page.evaluate(() => settings.model);
  assert.deepEqual([model.windowMode, model.width, model.height, model.vsync, model.showFps, model.afterStart],
    [false, 1920, 1080, false, true, 'minimize'], 'the kept size fitted to the default fullscreen');
  assert.equal((await shownPage(page)).rows[3][1], '*Minimize | Keep open | Close');
  assert.deepEqual(await writes(page), []);

  const closers = ['.dialog__foot [data-close]', '.icon-btn--close', 'Escape', '.modal__backdrop'];
  for (const closer of closers) {
    if (closer === 'Escape') await page.page.keyboard.press('Escape');
    else await page.page.click(`#settings ${closer}`, { position: closer === '.modal__backdrop' ? { x: 5, y: 5 } : undefined });
    assert.equal(await page.evaluate(() => $('settings').hidden), true, closer);
    await page.page.click('#option');
    await page.until(() => !$('settings').hidden, undefined, 'the dialog');
    assert.deepEqual(await page.evaluate(() => [settings.model.afterStart, settings.model.showFps]), ['close', false],
      `${closer}: the file's values again`);
    await row(page, 'Show FPS').locator('.switch').click();
  }
  assert.deepEqual(await writes(page), []);
  await page.close();
});

test('the language menu opens and closes, and lists the languages by their own names', async () => {
  const page = await openPage(bench);
  await page.untilStarted();
  const menu = () => page.evaluate(() => [$('lang-menu').hidden, $('lang-btn').getAttribute('aria-expanded')]);
  assert.deepEqual(await page.evaluate(() => [$('lang-flag').className, $('lang-code').textContent]), ['lang-flag lang-flag--en', 'EN']);
  await page.page.click('#lang-btn');
  assert.deepEqual(await menu(), [false, 'true']);
  const entries = await page.evaluate(() => [...$('lang-menu').querySelectorAll('[role=option]')]
    .map((entry) => [entry.lang, entry.textContent, entry.getAttribute('aria-selected'), entry.firstElementChild.className]));
  assert.deepEqual(entries, [['en', 'English', 'true', 'lang-flag lang-flag--en'], ['tr', 'Türkçe', 'false', 'lang-flag lang-flag--tr'],
    ['nl', 'Nederlands', 'false', 'lang-flag lang-flag--nl'], ['es', 'Español', 'false', 'lang-flag lang-flag--es']]);
  await page.page.click('#lang-btn');
  assert.deepEqual(await menu(), [true, 'false']);
  await page.page.click('#lang-btn');
  await page.page.click('.hero__title');
  assert.deepEqual(await menu(), [true, 'false'], 'a click elsewhere closes it');
  await page.page.click('#lang-btn');
  await page.page.keyboard.press('Escape');
  assert.deepEqual(await menu(), [true, 'false'], 'Escape closes it');
  await page.page.click('#lang-btn');
  await page.page.click('#lang-menu [lang="en"]');
  assert.deepEqual(await menu(), [true, 'false']);
  assert.ok(!(await page.commandNames()).includes('set_language'), 'the language shown and saved again does nothing');
  await page.close();
});

// Chooses `code` in the language menu.
async function choose(page, code) {
  await page.page.click('#lang-btn');
  await page.page.click(`#lang-menu [lang="${code}"]`);
}

test('a chosen language is saved, mirrored, and the page reloads into it', async () => {
  const page = await openPage(bench, { replies: { set_language: { reply: { ...INFO, language: 'tr' } } } });
  await page.untilStarted();
  await page.persistReply('get_info', { reply: { ...INFO, language: 'tr' } });  // what the launcher now saves
  const reloaded = page.page.waitForEvent('load');
  await choose(page, 'tr');
  await reloaded;
  await page.untilStarted();
  assert.deepEqual(await page.evaluate(() => [I18N.lang, localStorage.getItem('dmr_lang'), $('lang-code').textContent]),
    ['tr', 'tr', 'TR']);
  await page.close();
});

test('a language saved while the game runs or the dialog is open waits for an idle launcher, then reloads within a second', async () => {
  const page = await openPage(bench, {
    replies: {
      get_info: { reply: { ...INFO, gameRunning: true } },
      set_language: { reply: { ...INFO, gameRunning: true, language: 'nl' } },
      get_game_settings: { reply: gameSettings() },
    },
  });
  await page.untilStarted();
  await page.evaluate(() => { window.notReloaded = true; });
  await page.persistReply('get_info', { reply: { ...INFO, language: 'nl' } });
  await choose(page, 'nl');
  const later = 'Language saved. The launcher switches to it once the game is closed and nothing is running.';
  await page.until(() => ui.toast.classList.contains('is-on'), undefined, 'the toast');
  assert.deepEqual(await page.evaluate(() => [ui.toast.textContent, state.reloadPending, localStorage.getItem('dmr_lang')]),
    [later, true, 'nl']);
  await page.tick(5000);
  assert.equal(await page.evaluate(() => ui.toast.classList.contains('is-on')), false, 'said once');

  await page.page.click('#option');
  await page.until(() => !$('settings').hidden, undefined, 'the dialog');
  await page.evaluate(() => { state.playing = false; });  // the game has closed (the exit handler's part)
  await page.tick(3000);
  assert.equal(await page.evaluate(() => window.notReloaded), true, 'the open dialog holds the reload');

  const reloaded = page.page.waitForEvent('load');
  await page.page.keyboard.press('Escape');
  await page.tick(1000).catch(() => {});  // the page may go away under the clock's feet
  await reloaded;
  await page.untilStarted();
  assert.equal(await page.evaluate(() => I18N.lang), 'nl');
  await page.close();
});

test('a refused language change shows why, keeps the language and does not reload', async () => {
  const page = await openPage(bench, { replies: { set_language: { reject: 'Settings are unavailable' } } });
  await page.untilStarted();
  await page.evaluate(() => { window.notReloaded = true; });
  await choose(page, 'es');
  await page.until(() => ui.toast.classList.contains('is-on'), undefined, 'the toast');
  await page.tick(2000);
  assert.deepEqual(await page.evaluate(() => [ui.toast.textContent, I18N.lang, localStorage.getItem('dmr_lang'), window.notReloaded]),
    ['Settings are unavailable', 'en', null, true]);
  await page.close();
});

test('each settings page opens at its top, wherever the page before it was scrolled', async () => {
  const page = await dialogPage(gameSettings(), 'display', { viewport: { width: 880, height: 480 } });
  const top = () => page.evaluate(() => $('settings-pages').scrollTop);
  for (const next of ['graphics', 'display']) {
    await page.evaluate(() => { $('settings-pages').scrollTop = 10000; });
    assert.ok(await top() > 0, 'the page scrolls at this size');
    await page.page.click(`.side-tab[data-page="${next}"]`);
    assert.equal(await top(), 0, next);
  }
  await page.close();
});

test('a settings reply without every setting is refused like a failed read, never shown as "undefined"', async () => {
  const partial = gameSettings();
  delete partial.settings.musicVolume;
  for (const reply of [partial, { ...gameSettings(), defaults: null }, null]) {
    const page = await openPage(bench, { replies: { get_game_settings: { reply } } });
    await page.untilStarted();
    await page.page.click('#option');
    await page.until(() => !ui.message.hidden, undefined, 'the error line');
    assert.deepEqual(await page.evaluate(() => [$('settings').hidden, ui.message.textContent]), [true, 'Settings are unavailable']);
    await page.close();
  }
});

test('Save is disabled while it writes, so a second press writes nothing twice', async () => {
  const page = await dialogPage(gameSettings(), 'game', { replies: { save_game_settings: { hold: true } } });
  await page.page.click('#settings-save');
  await page.untilCalled('save_game_settings');
  assert.equal(await page.evaluate(() => $('settings-save').disabled), true);
  await page.evaluate(() => saveSettings());
  await page.settle('save_game_settings', { reply: null });
  await page.until(() => $('settings').hidden, undefined, 'the dialog to close');
  assert.deepEqual([(await writes(page)).length, await page.evaluate(() => $('settings-save').disabled)], [1, false]);
  await page.close();
});
