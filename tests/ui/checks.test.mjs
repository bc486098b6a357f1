// The start-up checklist: the outcomes of the five checks with the panel, Start and Retry; the
// 20-second realm re-check; a failed game update with and without an installed version; update
// results; the progress display of every phase; the launcher check; the tips.
// The outcomes leave screenshots in build/<config>/artifacts/ui.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { INFO, openPage, startBench } from './harness.mjs';
import { OFFLINE, UPDATED, screen, startedPage } from './flows.mjs';

let bench;
before(async () => { bench = await startBench(); });
after(() => bench.close());

const ALL_OK_ROWS = {
  launcher: ['ok', 'Up to date'],
  files: ['ok', 'v4.12.4'],
  accounts: ['ok', 'Online'],
  login: ['ok', 'Ready'],
  world: ['ok', 'Ready · 1234 playing'],
};
const REALM_DOWN = ['The realm is not answering', 'Checking again in 20 seconds'];

// name, replies over the healthy realm, then what the player sees once the start-up checks ended.
const OUTCOMES = [
  ['all-ok', {}, {
    panel: ['ok', 'All set, ready to play', '5/5'], rows: ALL_OK_ROWS, start: ['Start', 'enabled', true], retry: 'hidden',
    phase: ['Ready to play!', 'v4.12.4'], bar: '100%', pill: ['is-online', 'Online · 1234 playing'], recheck: false,
  }],
  ['accounts-failing', { server_status: { reject: 'the bridge went away' } }, {
    panel: ['ok', 'Ready to play', '4/5'],
    rows: { ...ALL_OK_ROWS, accounts: ['fail', 'Website unreachable'], world: ['ok', 'Ready'] },
    start: ['Start', 'enabled', true], retry: 'hidden', phase: ['Ready to play!', 'v4.12.4'], bar: '100%',
    pill: ['', 'Status unknown'], recheck: false,
  }],
  ['login-failing', { check_servers: { reply: { login: false, game: true } } }, {
    panel: ['fail', 'The login service is not answering', '4/5'], rows: { ...ALL_OK_ROWS, login: ['fail', 'Not answering'] },
    start: ['Start', 'disabled', false], retry: 'shown', phase: REALM_DOWN, bar: '0%',
    pill: ['is-online', 'Online · 1234 playing'], recheck: true,
  }],
  ['both-failing', { check_servers: { reply: { login: false, game: false } } }, {
    panel: ['fail', 'The login service is not answering', '3/5'],
    rows: { ...ALL_OK_ROWS, login: ['fail', 'Not answering'], world: ['fail', 'Not answering'] },
    start: ['Start', 'disabled', false], retry: 'shown', phase: REALM_DOWN, bar: '0%',
    pill: ['is-online', 'Online · 1234 playing'], recheck: true,
  }],
  ['opens-soon', { server_status: { reply: { state: 'soon', players: null } }, check_servers: { reply: { login: false, game: false } } }, {
    panel: ['fail', 'The login service is not answering', '3/5'],
    rows: { ...ALL_OK_ROWS, login: ['fail', 'Not answering'], world: ['fail', 'Not answering'] },
    start: ['Start', 'disabled', false], retry: 'shown', phase: ['The realm opens soon', 'Checking again in 20 seconds'],
    bar: '0%', pill: ['is-soon', 'Opening soon'], recheck: true,
  }],
  ['server-check-rejected', { check_servers: { reject: 'The server address is not known yet. Update the game first.' } }, {
    panel: ['fail', 'The login service is not answering', '3/5'],
    rows: { ...ALL_OK_ROWS, login: ['fail', 'Unknown server'], world: ['fail', 'Unknown server'] },
    start: ['Start', 'disabled', false], retry: 'shown', phase: REALM_DOWN, bar: '0%',
    pill: ['is-online', 'Online · 1234 playing'], recheck: true,
  }],
];

for (const [name, replies, expected] of OUTCOMES) {
  test(`start-up checks: ${name}`, async () => {
    const page = await startedPage(bench, replies);
    await page.shot(`checks-${name}`);
    const { recheck, ...shown } = expected;
    const seen = await screen(page);
    for (const key of Object.keys(shown)) assert.deepEqual(seen[key], shown[key], key);
    assert.equal(await page.evaluate(() => state.recheckTimer !== 0), recheck, 'a realm re-check is set');
    // The panel folds 900 ms after "Ready to play!", and stays open while a required check fails.
    assert.equal(seen.open, true);
    await page.tick(899);
    assert.equal((await screen(page)).open, true);
    await page.tick(1);
    assert.equal((await screen(page)).open, expected.start[1] === 'disabled');
    await page.close();
  });
}

test('the 20-second realm re-check runs again, and once it passes the ready state replaces the stale line', async () => {
  const page = await startedPage(bench, {
    check_servers: [{ reply: { login: false, game: true } }, { reply: { login: false, game: true } }, { reply: { login: true, game: true } }],
  });
  const serverChecks = async () => (await page.commandNames()).filter((name) => name === 'check_servers').length;
  await page.tick(19999);
  assert.equal(await serverChecks(), 1);
  await page.tick(1);
  await page.until(() => !state.recheckTimer === false, undefined, 'the next re-check');
  assert.equal(await serverChecks(), 2);
  assert.deepEqual((await screen(page)).phase, REALM_DOWN);

  await page.tick(20000);
  await page.until(() => ui.phase.textContent === 'Ready to play!', undefined, 'the ready state');
  const seen = await screen(page);
  assert.deepEqual([seen.panel, seen.phase, seen.start, seen.retry, await serverChecks()],
    [['ok', 'All set, ready to play', '5/5'], ['Ready to play!', 'v4.12.4'], ['Start', 'enabled', true], 'hidden', 3]);
  await page.tick(900);
  assert.equal((await screen(page)).open, false);
  await page.tick(60000);
  assert.equal(await serverChecks(), 3, 'no re-check once the servers answer');
  await page.close();
});

test('a re-check that falls due while the game runs does nothing and is not set again', async () => {
  const page = await startedPage(bench, {
    get_info: { reply: { ...INFO, gameRunning: true } },
    check_servers: { reply: { login: false, game: true } },
  });
  assert.deepEqual((await screen(page)).start, ['Playing', 'disabled', false]);
  await page.tick(20000);
  assert.equal((await page.commandNames()).filter((name) => name === 'check_servers').length, 1);
  assert.equal(await page.evaluate(() => state.recheckTimer), 0);
  await page.close();
});

test('the answers of an older realm check that arrive after a newer one began change nothing', async () => {
  const page = await openPage(bench, { replies: { check_servers: { hold: true } } });
  await page.untilCalled('check_servers');
  await page.evaluate(() => { retryChecks(); });  // Retry while the start-up's realm check still waits
  await page.untilCalled('check_servers', 2);
  await page.settle('check_servers', { reply: { login: true, game: true } }, { newest: true });
  await page.until(() => checkState.login === 'ok', undefined, 'the newer answer');
  await page.settle('check_servers', { reply: { login: false, game: false } });
  await page.until(() => state.startup === 0, undefined, 'the start-up checks');
  const seen = await screen(page);
  assert.deepEqual([seen.rows.login, seen.rows.world, seen.panel, seen.retry, seen.phase],
    [['ok', 'Ready'], ['ok', 'Ready · 1234 playing'], ['ok', 'All set, ready to play', '5/5'], 'hidden',
      ['Ready to play!', 'v4.12.4']]);
  assert.equal(await page.evaluate(() => state.recheckTimer), 0);
  await page.close();
});

// installed version, then what the files row, the panel, Start and the message line show.
const FAILED_UPDATES = [
  ['installed', '4.12.4', {
    files: ['ok', 'v4.12.4 (could not update)'], panel: ['ok', 'All set, ready to play', '5/5'], start: 'enabled',
  }],
  ['not-installed', null, {
    files: ['fail', 'Not installed'], panel: ['fail', 'The game files need attention', '4/5'], start: 'disabled',
  }],
];

for (const [name, installedVersion, expected] of FAILED_UPDATES) {
  test(`a failed game update, ${name}`, async () => {
    const page = await startedPage(bench, {
      get_info: { reply: { ...INFO, installedVersion } },
      update_game: { reject: OFFLINE },
    });
    await page.shot(`checks-update-failed-${name}`);
    const seen = await screen(page);
    assert.deepEqual([seen.rows.files, seen.panel, seen.start[1], seen.message],
      [expected.files, expected.panel, expected.start,
        "is-error: Can't reach the Dunmarra download server. Check your internet connection and try again."]);
    assert.equal(await page.evaluate(() => state.filesReady), Boolean(installedVersion));
    await page.close();
  });
}

// The realm was stopped at the start-up (no download server, no servers) and is back when the player
// presses Retry. Retry runs the game update again only when the files row failed; its start clears
// the message line, and an update that downloaded nothing leaves the line empty. An installed version
// already passed as "(could not update)": Retry does not update it, so its error stays beside the row
// that names it, until Start, Repair or the next background update.
// installed version, then update_game's calls, the files row and the message line after Retry
const RETRIES = [
  ['installed', '4.12.4', 1, ['ok', 'v4.12.4 (could not update)'],
    "is-error: Can't reach the Dunmarra download server. Check your internet connection and try again."],
  ['not-installed', null, 2, ['ok', 'v4.12.4'], ''],
];

for (const [name, installedVersion, updates, files, message] of RETRIES) {
  test(`a failed start-up, then a Retry that succeeds: ${name}`, async () => {
    const page = await startedPage(bench, {
      get_info: { reply: { ...INFO, installedVersion } },
      check_launcher_update: { reject: OFFLINE },
      update_game: { reject: OFFLINE },
      server_status: { reject: OFFLINE },
      check_servers: { reply: { login: false, game: false } },
    });
    assert.deepEqual((await screen(page)).retry, 'shown');
    await page.reply('get_info', { reply: INFO });
    await page.reply('update_game', { hold: true });
    await page.reply('server_status', { reply: { state: 'online', players: 1234 } });
    await page.reply('check_servers', { reply: { login: true, game: true } });
    await page.page.click('#retry');
    if (updates === 2) {
      await page.untilCalled('update_game', 2);
      assert.equal((await screen(page)).message, '', 'the update clears the message line when it begins');
      await page.settle('update_game', { reply: UPDATED });
    }
    await page.until(() => ui.phase.textContent === 'Ready to play!', undefined, 'the ready state');
    await page.shot(`checks-retried-${name}`);
    const seen = await screen(page);
    assert.deepEqual([seen.rows.files, seen.panel, seen.start[1], seen.retry, seen.phase, seen.bar, seen.message],
      [files, ['ok', 'All set, ready to play', '5/5'], 'enabled', 'hidden', ['Ready to play!', 'v4.12.4'], '100%', message]);
    assert.equal((await page.commandNames()).filter((command) => command === 'update_game').length, updates);
    await page.close();
  });
}

test('update results: the files row and the message line, with counts in the system number format', async () => {
  // The system speaks German (grouping with a dot); the page stays English, the first it speaks.
  const results = [[true, 0], [false, 0], [false, 1], [true, 1234]];
  const page = await startedPage(bench, {
    update_game: [{ reply: UPDATED }, ...results.map(([, downloaded]) => ({ reply: { ...UPDATED, downloaded } }))],
  }, { languages: ['de-DE', 'en'] });
  const shown = [];
  for (const [repair] of results) {
    await page.evaluate((flag) => checkFiles(flag), repair);
    const seen = await screen(page);
    shown.push([seen.rows.files[1], seen.message]);
  }
  assert.deepEqual(shown, [
    ['v4.12.4', 'info: All files are intact.'],
    ['v4.12.4', ''],
    ['v4.12.4 · 1 updated', 'info: Updated 1 file.'],
    ['v4.12.4 · 1.234 updated', 'info: Updated 1.234 files.'],
  ]);
  assert.deepEqual((await page.calls()).filter((call) => call.name === 'update_game').map((call) => call.args.repair),
    [false, true, false, false, true]);
  await page.close();
});

test('progress events of every phase; one after the reply changes nothing', async () => {
  const MB = 1048576;
  // update_game stays pending: the start-up sits in the files check, showing progress. The system
  // speaks German (counts grouped with a dot), the page English (sizes with a decimal point).
  const held = await openPage(bench, {
    languages: ['de-DE', 'en'],
    replies: { check_launcher_update: { reply: null }, update_game: { hold: true }, check_servers: { hold: true } },
  });
  await held.until(() => state.syncing, undefined, 'the files check');
  const progress = (phase, message, fields = {}) => ({
    phase, message, filesDone: 0, filesTotal: 0, bytesDone: 0, bytesTotal: 0, speed: 0, ...fields });
  const download = { filesDone: 12, filesTotal: 40, bytesDone: 50 * MB, bytesTotal: 1536 * MB };
  // event, then phase line, detail, bar, files row
  const rows = [
    [progress('manifest', 'Checking for updates…'), 'Checking for updates…', '', 'indeterminate', 'Reading the file list…'],
    [progress('checking', 'Checking game files…'), 'Checking game files…', '', '0%', 'Checking…'],
    [progress('checking', 'Checking game files…', { filesDone: 1234, filesTotal: 5678, bytesDone: 1, bytesTotal: 4 }),
      'Checking game files…', '1.234 / 5.678 files', '25%', 'Checking 1.234 / 5.678 files'],
    [progress('downloading', 'Downloading updates…', download),
      'Downloading updates…', '12 / 40 files · 50.0 MB / 1.50 GB', '3%', 'Downloading 50.0 MB / 1.50 GB'],
    [progress('downloading', 'Downloading updates…', { ...download, speed: 8.4 * MB }),
      'Downloading updates…', '12 / 40 files · 50.0 MB / 1.50 GB · 8.4 MB/s', '3%', 'Downloading 50.0 MB / 1.50 GB'],
    [progress('downloading', 'Downloading updates…', { ...download, filesTotal: 0, filesDone: 0, bytesTotal: 0 }),
      'Downloading updates…', '0 / 0 files · 50.0 MB / 0.0 MB', '0%', 'Downloading 50.0 MB / 0.0 MB'],
    [progress('finishing', 'Finishing…'), 'Finishing…', '', '100%', 'Downloading 50.0 MB / 0.0 MB'],
    [progress('done', 'Ready to play'), 'Finishing…', '', '100%', 'Downloading 50.0 MB / 0.0 MB'],
  ];
  for (const [event, ...expected] of rows) {
    await held.emit('progress', event);
    const seen = await screen(held);
    assert.deepEqual([...seen.phase, seen.bar, seen.rows.files[1]], expected, event.phase);
    if (event.phase === 'downloading' && event.speed) await held.shot('checks-downloading');
  }

  // The run ends in the middle of a download line: that line gives way to what the files came to,
  // and it stays while the realm's check (held here) has not answered.
  await held.emit('progress', rows[3][0]);
  await held.settle('update_game', { reply: { ...UPDATED, downloaded: 9 } });
  await held.until(() => !state.syncing && !state.busy, undefined, 'the reply');
  const settled = await screen(held);
  assert.deepEqual([settled.phase, settled.bar, settled.message],
    [['Game files', 'v4.12.4 · 9 updated'], '100%', 'info: Updated 9 files.']);
  await held.emit('progress', rows[3][0]);
  assert.deepEqual(await screen(held), settled, 'a late event changes nothing');
  await held.settle('check_servers', { reply: { login: true, game: true } });
  await held.until(() => ui.phase.textContent === 'Ready to play!', undefined, 'the ready state');
  await held.close();
});

test('the launcher check: an update that waits for the game, and a failed check that only skips', async () => {
  // outcome of check_launcher_update, then checkLauncher's result, the launcher row, the message line
  const cases = [
    [{ reply: '0.2.27' }, true, ['ok', '0.2.27 after the game closes'],
      'is-warn: Launcher 0.2.27 will be installed after the game closes.'],
    [{ reply: null }, true, ['ok', 'Up to date'], ''],
    [{ reject: 'Could not check for a launcher update: timed out' }, false, ['ok', 'Could not check, skipped'], ''],
  ];
  for (const [outcome, result, row, message] of cases) {
    const page = await startedPage(bench, { check_launcher_update: [{ reply: null }, outcome] });
    assert.equal(await page.evaluate(() => checkLauncher()), result);
    const seen = await screen(page);
    assert.deepEqual([seen.rows.launcher, seen.message, seen.start[1]], [row, message, 'enabled']);
    await page.close();
  }
});

test('commands that take the core\'s busy lock wait for each other instead of meeting in the core', async () => {
  const page = await startedPage(bench, {
    update_game: [{ reply: UPDATED }, { hold: true }], play: { hold: true }, check_updates: { hold: true },
  });
  const from = (await page.calls()).length;
  const lockCommands = async () => (await page.calls()).slice(from).map((call) => call.name);
  await page.evaluate(() => {
    window.outcomes = [];
    for (const name of ['update_game', 'play', 'check_updates']) {
      invokeExclusive(name).then(() => outcomes.push(`${name} answered`), () => outcomes.push(`${name} failed`));
    }
  });
  await page.untilCalled('update_game', 2);
  assert.deepEqual(await lockCommands(), ['update_game']);
  await page.settle('update_game', { reject: 'the disk went away' });
  await page.untilCalled('play');
  assert.deepEqual(await lockCommands(), ['update_game', 'play'], 'a failure lets the next one go');
  await page.settle('play', { reply: { version: '4.12.4', warning: null, warningError: null } });
  await page.untilCalled('check_updates');
  await page.settle('check_updates', { reply: null });
  await page.until(() => outcomes.length === 3, undefined, 'the answers');
  assert.deepEqual(await page.evaluate(() => outcomes), ['update_game failed', 'play answered', 'check_updates answered']);
  await page.close();
});

test('the tips: a random first one, then the next every 6.5 seconds in table order', async () => {
  const page = await startedPage(bench);
  const tip = () => page.evaluate(() => [tipIndex, $('tip').textContent]);
  const [first, firstText] = await tip();
  assert.equal(firstText, await page.evaluate((index) => TIPS[index][1], first));
  await page.tick(6499);
  assert.deepEqual(await tip(), [first, firstText]);
  await page.tick(1);
  const [second, secondText] = await tip();
  assert.equal(second, (first + 1) % 8);
  assert.equal(secondText, await page.evaluate((index) => TIPS[index][1], second));
  await page.close();
});

test('a failed first install leaves no progress of its run beside the error', async () => {
  const page = await openPage(bench, {
    replies: { get_info: { reply: { ...INFO, installedVersion: null } }, update_game: { hold: true } },
  });
  await page.until(() => state.syncing, undefined, 'the files check');
  await page.emit('progress', { phase: 'downloading', message: 'Downloading updates…', filesDone: 3, filesTotal: 10,
    bytesDone: 1048576, bytesTotal: 4194304, speed: 0 });
  assert.deepEqual((await screen(page)).phase, ['Downloading updates…', '3 / 10 files · 1.0 MB / 4.0 MB']);
  await page.settle('update_game', { reject: OFFLINE });
  await page.until(() => state.startup === 0, undefined, 'the start-up');
  const seen = await screen(page);
  assert.deepEqual([seen.phase, seen.bar, seen.rows.files, seen.start[1], seen.message],
    [['The game files need attention', ''], '0%', ['fail', 'Not installed'], 'disabled',
      "is-error: Can't reach the Dunmarra download server. Check your internet connection and try again."]);
  await page.close();
});
