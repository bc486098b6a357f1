// Start, Repair and the test-channel switch: the launcher update before play, play's outcomes with
// its warning line, the waits for a running background check, the repair, and the channel switch
// with its toasts.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { INFO, openPage, setHidden, startBench } from './harness.mjs';
import {
  BUSY, MINUTE, NOTHING_NEW, OFFLINE, UPDATED, flowCalls, flowNames, screen, startedPage, untilIdle,
} from './flows.mjs';

let bench;
before(async () => { bench = await startBench(); });
after(() => bench.close());

const OFFLINE_TEXT = "Can't reach the Dunmarra download server. Check your internet connection and try again.";
const played = (version, warning = null, warningError = null) => ({ reply: { version, warning, warningError } });
const toastShown = (page) => page.evaluate(() => (ui.toast.classList.contains('is-on') ? ui.toast.textContent : ''));

// Presses Start on a settled page and waits until the start is over.
async function pressStart(page) {
  const from = (await page.calls()).length;
  await page.page.click('#play');
  await page.until(() => !state.starting, undefined, 'the start to end');
  await untilIdle(page);
  return flowCalls(page, from);
}

// name, the installed version, play's outcome, the page language, then the phase line, the message
// line and the toast.
const STARTS = [
  ['with an update', '4.12.4', played('4.13.0'), 'en', ['The game is running', 'v4.13.0'], '', 'Update 4.13.0 downloaded'],
  ['a first install', null, played('4.13.0'), 'en', ['The game is running', 'v4.13.0'], '', ''],
  ['up to date', '4.12.4', played('4.12.4'), 'en', ['The game is running', 'v4.12.4'], '', ''],
  ['offline, the installed version', '4.12.4', played('4.12.4', OFFLINE_TEXT, JSON.parse(OFFLINE)), 'en',
    ['The game is running', 'v4.12.4'], `is-warn: ${OFFLINE_TEXT} Starting the installed version.`, ''],
  ['offline, in Turkish', '4.12.4', played('4.12.4', OFFLINE_TEXT, JSON.parse(OFFLINE)), 'tr',
    ['Oyun çalışıyor', 'v4.12.4'],
    'is-warn: Dunmarra indirme sunucusuna ulaşılamıyor. İnternet bağlantını kontrol edip yeniden dene. Kurulu sürüm başlatılıyor.', ''],
  ['a warning without its error value', '4.12.4', played('4.12.4', 'The manifest could not be read.'), 'en',
    ['The game is running', 'v4.12.4'], 'is-warn: The manifest could not be read. Starting the installed version.', ''],
  ['busy', '4.12.4', { reject: BUSY }, 'en', ['Could not start the game', ''], 'is-error: An update is already running.', ''],
];

for (const [name, installedVersion, outcome, lang, phase, message, toastText] of STARTS) {
  test(`Start: ${name}`, async () => {
    const info = { ...INFO, installedVersion, language: lang };
    const page = await startedPage(bench, { get_info: { reply: info }, check_updates: { reply: NOTHING_NEW }, play: outcome },
      { storage: { dmr_lang: lang } });
    const started = !('reject' in outcome);
    // The core answers with the game running from now on when play started it.
    if (started) await page.reply('get_info', { reply: { ...info, installedVersion: outcome.reply.version, gameRunning: true } });
    const calls = await pressStart(page);
    assert.deepEqual(calls, [{ name: 'check_updates', args: undefined }, { name: 'play', args: { language: lang } },
      { name: 'get_info', args: undefined }]);
    const seen = await screen(page);
    assert.deepEqual([seen.phase, seen.message, await toastShown(page)], [phase, message, toastText]);
    assert.deepEqual([seen.start[1], seen.repair, seen.bar], started ? ['disabled', 'disabled', '100%'] : ['enabled', 'enabled', '0%']);
    if (started) assert.deepEqual(seen.rows.files, ['ok', phase[1]]);
    if (name === 'offline, the installed version') await page.shot('controls-playing-offline');
    await page.close();
  });
}

// check_launcher_update's outcome before play, then whether play is called.
const LAUNCHER_BEFORE_PLAY = [
  ['installs and ends the launcher', { hold: true }, false],
  ['fails, and Start goes on', { reject: 'The launcher update failed: signature mismatch' }, true],
];

for (const [name, outcome, plays] of LAUNCHER_BEFORE_PLAY) {
  test(`Start with a newer launcher published: the install ${name}`, async () => {
    const page = await startedPage(bench, {
      check_updates: { reply: { ...NOTHING_NEW, launcherUpdate: '0.2.27' } },
      check_launcher_update: [{ reply: null }, outcome],
      play: played('4.12.4'),
    });
    await page.page.click('#play');
    await page.untilCalled('check_launcher_update', 2);
    if (plays) {
      await page.until(() => !state.starting, undefined, 'the start to end');
      await untilIdle(page);
      assert.equal(await page.evaluate(() => state.launcherFailed), '0.2.27');
    } else {
      const seen = await screen(page);
      assert.deepEqual([seen.rows.launcher, seen.start[1], seen.repair], [['run', 'Looking for updates…'], 'disabled', 'disabled']);
    }
    const names = await flowNames(page);
    assert.deepEqual(names.slice(names.lastIndexOf('check_updates')), plays
      ? ['check_updates', 'check_launcher_update', 'play', 'get_info']
      : ['check_updates', 'check_launcher_update']);
    await page.close();
  });
}

test('Start waits for a running background check, which leaves the game update to play', async () => {
  const page = await startedPage(bench, { check_updates: { hold: true }, play: played('4.13.0') });
  await page.tick(5 * MINUTE);
  await page.untilCalled('check_updates');
  await page.page.click('#play');
  assert.deepEqual((await screen(page)).start, ['Start', 'disabled', false]);
  assert.equal((await page.commandNames()).filter((name) => name === 'play').length, 0, 'play waits for the check');

  await page.reply('check_updates', { reply: NOTHING_NEW });
  await page.settle('check_updates', { reply: { ...NOTHING_NEW, gameVersion: '4.13.0', gameUpdate: true } });
  await page.untilCalled('play');
  await page.until(() => !state.starting, undefined, 'the start to end');
  const names = await flowNames(page);
  assert.deepEqual(names.slice(names.indexOf('check_updates')), ['check_updates', 'check_updates', 'play', 'get_info']);
  await page.close();
});

test('Repair verifies every file, and waits for a running background check and its update first', async () => {
  const page = await startedPage(bench, {
    check_updates: { hold: true },
    update_game: [{ reply: UPDATED }, { reply: { ...UPDATED, version: '4.13.0', downloaded: 1 } },
      { reply: { ...UPDATED, version: '4.13.0' } }],
  });
  await page.evaluate(() => setChecksOpen(false));
  await page.tick(5 * MINUTE);
  await page.untilCalled('check_updates');
  await page.page.click('#repair');
  await page.settle('check_updates', { reply: { ...NOTHING_NEW, gameVersion: '4.13.0', gameUpdate: true } });
  await page.untilCalled('update_game', 3);
  await untilIdle(page);
  assert.deepEqual((await page.calls()).filter((call) => call.name === 'update_game').map((call) => call.args.repair),
    [false, false, true]);
  const seen = await screen(page);
  assert.deepEqual([seen.open, seen.rows.files, seen.message, seen.phase],
    [true, ['ok', 'v4.13.0'], 'info: All files are intact.', ['Ready to play!', 'v4.12.4']]);
  await page.tick(900);
  assert.equal((await screen(page)).open, false);
  await page.close();
});

test('Ctrl+Shift+T switches to test builds and back where the core allows it', async () => {
  const page = await startedPage(bench, {
    set_channel: [{ reply: { ...INFO, channel: 'test' } }, { reply: INFO }],
  });
  const rows = [];
  for (const channel of ['test', 'stable']) {
    await page.reply('get_info', { reply: { ...INFO, channel } });  // the core's saved channel from now on
    await page.page.keyboard.press('Control+Shift+T');
    await page.until(() => ui.toast.classList.contains('is-on'), undefined, 'the toast');
    await untilIdle(page);
    rows.push([await toastShown(page), await page.evaluate(() => ui.channelBadge.hidden), (await screen(page)).panel[1]]);
    if (channel === 'test') await page.shot('controls-test-builds');
    await page.tick(3200);
  }
  assert.deepEqual(rows, [
    ['Test builds on: this launcher now gets test versions.', false, 'All set, ready to play'],
    ['Test builds off: back to the stable game.', true, 'All set, ready to play'],
  ]);
  const calls = (await page.calls()).filter((call) => call.name === 'set_channel' || call.name === 'check_launcher_update');
  assert.deepEqual(calls.map((call) => [call.name, call.args && call.args.channel]), [
    ['check_launcher_update', undefined],
    ['set_channel', 'test'], ['check_launcher_update', undefined],
    ['set_channel', 'stable'], ['check_launcher_update', undefined],
  ]);
  await page.close();
});

// name, set_channel's outcome (none: the page must not call it), get_info, update_game at start-up,
// then the message line.
const QUIET_SWITCHES = [
  ['refused without the marker file', { reply: INFO }, INFO, { reply: UPDATED }, ''],
  ['failing', { reject: 'Settings are unavailable' }, INFO, { reply: UPDATED }, 'is-error: Settings are unavailable'],
  ['during an update', null, INFO, { hold: true }, ''],
  ['while the game runs', null, { ...INFO, gameRunning: true }, { reply: UPDATED }, ''],
];

for (const [name, outcome, info, update, message] of QUIET_SWITCHES) {
  test(`Ctrl+Shift+T ${name}: no badge, no toast, no new checks`, async () => {
    const replies = { get_info: { reply: info }, update_game: update };
    if (outcome) replies.set_channel = outcome;
    const page = await openPage(bench, { replies });
    await page.until(() => state.lastCheckAt > 0 || state.syncing, undefined, 'the start-up checks');
    await page.page.keyboard.press('Control+Shift+T');
    if (outcome) await page.untilCalled('set_channel');
    await page.until(() => !state.checking, undefined, 'the switch');
    const names = await page.commandNames();
    assert.equal(names.filter((called) => called === 'set_channel').length, outcome ? 1 : 0);
    assert.equal(names.filter((called) => called === 'check_launcher_update').length, 1);
    assert.deepEqual([await toastShown(page), await page.evaluate(() => ui.channelBadge.hidden), (await screen(page)).message],
      ['', true, message]);
    await page.close();
  });
}

test('the installed version\'s warning ends with the game it started', async () => {
  const page = await startedPage(bench, {
    check_updates: { reply: NOTHING_NEW }, play: played('4.12.4', OFFLINE_TEXT, JSON.parse(OFFLINE)),
  });
  await page.reply('get_info', { reply: { ...INFO, gameRunning: true } });
  await pressStart(page);
  assert.equal((await screen(page)).message, `is-warn: ${OFFLINE_TEXT} Starting the installed version.`);
  await page.reply('get_info', { reply: INFO });
  await page.emit('game-exited', { code: 0 });
  await page.until(() => ui.phase.textContent === 'Ready to play!', undefined, 'the ready state');
  await untilIdle(page);
  const seen = await screen(page);
  assert.deepEqual([seen.phase, seen.bar, seen.message, seen.start], [['Ready to play!', 'v4.12.4'], '100%', '',
    ['Start', 'enabled', true]]);
  await page.close();
});

test('a game that ends before play answers: after the reply the ready state, then the check after the game', async () => {
  const page = await startedPage(bench, { check_updates: { reply: NOTHING_NEW }, play: { hold: true } });
  const from = (await page.calls()).length;
  await page.page.click('#play');
  await page.untilCalled('play');
  await page.emit('game-exited', { code: 0 });
  await page.settle('play', played('4.12.4'));
  await page.until(() => !state.starting && ui.phase.textContent === 'Ready to play!', undefined, 'the ready state');
  await untilIdle(page);
  const seen = await screen(page);
  assert.deepEqual([seen.phase, seen.start, await page.evaluate(() => state.playing)],
    [['Ready to play!', 'v4.12.4'], ['Start', 'enabled', true], false]);
  assert.deepEqual(await flowNames(page, from),
    ['check_updates', 'play', 'get_info', 'get_info', 'server_status', 'check_servers', 'check_updates']);
  await page.close();
});

test('with "close" the hidden page asks nothing more; brought back, it goes on and catches up on the game\'s exit', async () => {
  const info = { ...INFO, afterStart: 'close' };
  const page = await startedPage(bench, { get_info: { reply: info }, check_updates: { reply: NOTHING_NEW }, play: played('4.12.4') });
  await page.reply('get_info', { reply: { ...info, gameRunning: true } });
  await pressStart(page);
  await setHidden(page, true);
  const from = (await page.calls()).length;

  // Status refreshes and update-check ticks fall due, and the game exits meanwhile.
  await page.tick(6 * MINUTE);
  await page.reply('get_info', { reply: info });
  await page.emit('game-exited', { code: 0 });
  await page.tick(MINUTE);
  assert.deepEqual(await flowNames(page, from), []);

  await setHidden(page, false);
  await page.until(() => ui.phase.textContent === 'Ready to play!' && !state.playing, undefined, 'the ready state');
  await untilIdle(page);
  const names = await flowNames(page, from);
  for (const name of ['server_status', 'get_info', 'check_servers', 'check_updates']) assert.ok(names.includes(name), names.join());
  assert.equal(await page.evaluate(() => state.closing), false);
  await page.close();
});

test('with "minimize" the page keeps its status refresh while the window is hidden', async () => {
  const page = await startedPage(bench, { check_updates: { reply: NOTHING_NEW }, play: played('4.12.4') });
  await page.reply('get_info', { reply: { ...INFO, gameRunning: true } });
  await pressStart(page);
  await setHidden(page, true);
  const from = (await page.calls()).length;
  await page.tick(30000);
  await page.until((n) => window.__bench.log.slice(n).some((call) => call.name === 'server_status'), from, 'the refresh');
  await page.close();
});
