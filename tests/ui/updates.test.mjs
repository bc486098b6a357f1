// The background update checks: their cadence by outcome, the focus, visibility and wake triggers,
// the waiting notes and the install after the game's exit, the background game and launcher
// updates, and the launcher's download display.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { INFO, startBench } from './harness.mjs';
import { MINUTE, NOTHING_NEW, OFFLINE, UPDATED, flowNames, nextCheckIn, screen, startedPage, untilIdle } from './flows.mjs';

let bench;
before(async () => { bench = await startBench(); });
after(() => bench.close());

const TICK = 15000;
const GAME_UPDATE = { ...NOTHING_NEW, gameVersion: '4.13.0', gameUpdate: true };
const WAIT_GAME = 'Update 4.13.0 available, it will install when you close the game.';

const count = async (page, name) => (await page.commandNames()).filter((called) => called === name).length;

async function untilChecked(page, times) {
  await page.untilCalled('check_updates', times);
  await untilIdle(page);
}

// The first background check, 5 minutes after the start-up checks ended.
async function firstCheck(page) {
  assert.equal(await nextCheckIn(page), 5 * MINUTE);
  await page.tick(5 * MINUTE - TICK);
  assert.equal(await count(page, 'check_updates'), 0);
  await page.tick(TICK);
  await untilChecked(page, 1);
}

// name, check_updates' outcome, get_info, whether the settings dialog is open, then the time to the
// next check, the update note, and whether the launcher's install was tried.
const CADENCE = [
  ['nothing new', { reply: NOTHING_NEW }, INFO, false, 5 * MINUTE, ''],
  ['offline', { reply: { ...NOTHING_NEW, gameVersion: null, gameError: "Can't reach the Dunmarra download server." } },
    INFO, false, 2 * MINUTE, ''],
  ['core busy', { reply: null }, INFO, false, 2 * MINUTE, ''],
  ['call failed', { reject: 'the bridge went away' }, INFO, false, 2 * MINUTE, ''],
  ['another channel', { reply: { ...GAME_UPDATE, channel: 'test' } }, INFO, false, 0, ''],
  ['game update, game started here', { reply: { ...GAME_UPDATE, gameRunning: true } }, { ...INFO, gameRunning: true }, false,
    5 * MINUTE, WAIT_GAME],
  ['game update, game started elsewhere', { reply: { ...GAME_UPDATE, gameRunning: true } }, INFO, false, MINUTE, WAIT_GAME],
  ['both, game started elsewhere', { reply: { ...GAME_UPDATE, launcherUpdate: '0.2.27', gameRunning: true } }, INFO, false,
    MINUTE, 'Update 4.13.0 and launcher 0.2.27 available, they will install when you close the game.'],
  ['launcher, game started here', { reply: { ...NOTHING_NEW, launcherUpdate: '0.2.27', gameRunning: true } },
    { ...INFO, gameRunning: true }, false, 5 * MINUTE, 'Launcher 0.2.27 available, it will install when you close the game.'],
  ['launcher, settings dialog open', { reply: { ...NOTHING_NEW, launcherUpdate: '0.2.27' } }, INFO, true, MINUTE, ''],
];

for (const [name, outcome, info, dialogOpen, next, note] of CADENCE) {
  test(`background check cadence: ${name}`, async () => {
    const page = await startedPage(bench, { get_info: { reply: info }, check_updates: outcome });
    if (dialogOpen) await page.evaluate(() => { $('settings').hidden = false; });
    await firstCheck(page);
    assert.equal(await nextCheckIn(page), next);
    const seen = await screen(page);
    assert.equal(seen.note, note);
    assert.equal(await count(page, 'check_launcher_update'), 1, 'only the start-up run checked the launcher');
    assert.equal(await count(page, 'update_game'), 1, 'nothing installed');

    // The tick keeps that time: no check before it, one at it.
    if (next > TICK) {
      await page.tick(next - TICK);
      assert.equal(await count(page, 'check_updates'), 1);
    }
    await page.tick(TICK);
    await untilChecked(page, 2);
    await page.close();
  });
}

test('a launcher update waits for the settings dialog and installs once it is closed', async () => {
  const page = await startedPage(bench, {
    check_updates: { reply: { ...NOTHING_NEW, launcherUpdate: '0.2.27' } },
    check_launcher_update: [{ reply: null }, { hold: true }],  // a successful install ends the launcher: no answer
  });
  await page.evaluate(() => { $('settings').hidden = false; });
  await firstCheck(page);
  await page.evaluate(() => { $('settings').hidden = true; });
  await page.tick(MINUTE);
  await page.untilCalled('check_launcher_update', 2);
  const seen = await screen(page);
  assert.deepEqual([seen.open, seen.rows.launcher, seen.start[1]], [true, ['run', 'Looking for updates…'], 'disabled']);
  await page.close();
});

test('window focus and visibility check only when the last check is a minute old; a wake checks within 15 s', async () => {
  const page = await startedPage(bench, { check_updates: { reply: NOTHING_NEW } });
  const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
  const visible = () => page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await page.tick(30000);
  await focus();
  await visible();
  assert.equal(await count(page, 'check_updates'), 0, '30 s after the start-up checks');
  await page.tick(60000);
  await focus();
  await untilChecked(page, 1);
  await page.tick(30000);
  await visible();
  assert.equal(await count(page, 'check_updates'), 1, '30 s after that check');
  await page.tick(30000);
  await visible();
  await untilChecked(page, 2);

  // The computer sleeps far past the next check; the tick catches up after the wake.
  await page.page.clock.fastForward(60 * MINUTE);
  await page.tick(TICK);
  await untilChecked(page, 3);
  assert.equal(await count(page, 'check_updates'), 3);
  await page.close();
});

// The background game update's outcome, then the toast, the message line and the next check.
const BACKGROUND_UPDATES = [
  ['installs', { reply: { ...UPDATED, version: '4.13.0', downloaded: 3 } }, 'Update 4.13.0 downloaded',
    'info: Updated 3 files.', 5 * MINUTE],
  ['fails', { reject: OFFLINE }, '',
    "is-error: Can't reach the Dunmarra download server. Check your internet connection and try again.", 2 * MINUTE],
];

for (const [name, outcome, toastText, message, next] of BACKGROUND_UPDATES) {
  test(`a background game update ${name}`, async () => {
    const page = await startedPage(bench, { check_updates: { reply: GAME_UPDATE }, update_game: [{ reply: UPDATED }, outcome] });
    await page.evaluate(() => setChecksOpen(false));
    await firstCheck(page);
    const seen = await screen(page);
    assert.deepEqual(await page.evaluate(() => [ui.toast.classList.contains('is-on') ? ui.toast.textContent : '']), [toastText]);
    assert.deepEqual([seen.open, seen.message, seen.rows.files[0]], [true, message, 'ok']);
    assert.deepEqual((await page.calls()).filter((call) => call.name === 'update_game').map((call) => call.args), [
      { repair: false }, { repair: false }]);
    assert.equal(await nextCheckIn(page), next);
    await page.close();
  });
}

test('a launcher install that fails is not tried again, and the game update found with it still installs', async () => {
  const page = await startedPage(bench, {
    check_updates: { reply: { ...GAME_UPDATE, launcherUpdate: '0.2.27' } },
    check_launcher_update: [{ reply: null }, { reject: 'The launcher update failed: signature mismatch' }],
    update_game: [{ reply: UPDATED }, { reply: { ...UPDATED, version: '4.13.0', downloaded: 1 } }],
  });
  await firstCheck(page);
  let seen = await screen(page);
  assert.deepEqual([seen.rows.launcher, seen.rows.files, await count(page, 'update_game')],
    [['ok', 'Could not check, skipped'], ['ok', 'v4.13.0 · 1 updated'], 2]);
  assert.equal(await page.evaluate(() => state.launcherFailed), '0.2.27');

  // The failed version is neither installed nor noted again while the page lives.
  await page.reply('check_updates', { reply: { ...NOTHING_NEW, launcherUpdate: '0.2.27', gameRunning: true } });
  await page.tick(5 * MINUTE);
  await untilChecked(page, 2);
  seen = await screen(page);
  assert.deepEqual([seen.note, await count(page, 'check_launcher_update'), await nextCheckIn(page)], ['', 2, 5 * MINUTE]);
  await page.close();
});

test('an update that waits for the game installs after the game exits', async () => {
  const page = await startedPage(bench, {
    get_info: { reply: { ...INFO, gameRunning: true } },
    check_updates: { reply: { ...GAME_UPDATE, gameRunning: true } },
  });
  await firstCheck(page);
  assert.equal((await screen(page)).note, WAIT_GAME);

  await page.reply('get_info', { reply: INFO });
  await page.reply('check_updates', { reply: GAME_UPDATE });
  await page.reply('update_game', { reply: { ...UPDATED, version: '4.13.0', downloaded: 2 } });
  const from = (await page.calls()).length;
  await page.emit('game-exited', { code: 0 });
  await page.until(() => ui.toast.classList.contains('is-on'), undefined, 'the toast');
  await untilIdle(page);
  const seen = await screen(page);
  assert.deepEqual([seen.note, seen.start, await page.evaluate(() => ui.toast.textContent)],
    ['', ['Start', 'enabled', true], 'Update 4.13.0 downloaded']);
  assert.deepEqual(await flowNames(page, from),
    ['get_info', 'server_status', 'check_servers', 'check_updates', 'update_game', 'get_info']);
  await page.close();
});

test('the launcher download shows its progress, indeterminate without a length', async () => {
  const page = await startedPage(bench);
  const MB = 1048576;
  const rows = [
    [{ version: '0.2.27', downloaded: 5 * MB, total: 20 * MB }, ['Updating the launcher to 0.2.27…', '5.0 MB / 20.0 MB'], '25%'],
    [{ version: '0.2.27', downloaded: 7 * MB, total: null }, ['Updating the launcher to 0.2.27…', '7.0 MB'], 'indeterminate'],
  ];
  for (const [payload, phase, bar] of rows) {
    await page.emit('launcher-update', payload);
    const seen = await screen(page);
    assert.deepEqual([seen.rows.launcher, seen.phase, seen.bar], [['run', 'Updating to 0.2.27…'], phase, bar]);
  }
  await page.close();
});
