// The page's start-up: the language first, the events subscribed before any command that makes the
// core emit, the launcher information shown, and every control wired to its command.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { INFO, openPage, startBench } from './harness.mjs';

let bench;
before(async () => { bench = await startBench(); });
after(() => bench.close());

test('the start-up settles the language first and subscribes to the events before any other command', async () => {
  const page = await openPage(bench, { replies: { get_info: { reply: { ...INFO, language: 'nl' } } } });
  await page.untilStarted();
  const calls = await page.calls();
  assert.deepEqual(calls[0], { name: 'get_info', args: undefined });
  const listens = calls.filter((call) => call.listen).map((call) => call.listen);
  assert.deepEqual(listens, ['progress', 'game-exited', 'launcher-update']);
  const subscribed = calls.findIndex((call) => call.listen === 'launcher-update');
  assert.ok(calls.slice(1, subscribed).every((call) => call.listen), 'no command before the subscriptions');
  assert.deepEqual(await page.evaluate(() => [I18N.lang, document.documentElement.lang, localStorage.getItem('dmr_lang')]),
    ['nl', 'nl', 'nl']);
  await page.close();
});

test('a failed get_info leaves the language of the first paint and the start-up goes on', async () => {
  const page = await openPage(bench, {
    storage: { dmr_lang: 'tr' },
    replies: { get_info: [{ reject: 'Settings are unavailable' }, { reply: INFO }] },
  });
  await page.untilStarted();
  assert.equal(await page.evaluate(() => I18N.lang), 'tr');
  assert.equal(await page.evaluate(() => $('launcher-version').textContent), 'v0.2.26');
  await page.close();
});

test('the hero shows the launcher information', async () => {
  const cases = [
    [INFO, ['v4.12.4', 'v0.2.26', true]],
    [{ ...INFO, installedVersion: null, channel: 'test' }, ['not installed', 'v0.2.26', false]],
  ];
  for (const [info, expected] of cases) {
    const page = await openPage(bench, { replies: { get_info: { reply: info } } });
    await page.untilStarted();
    assert.deepEqual(await page.evaluate(() => [ui.gameVersion.textContent, ui.launcherVersion.textContent,
      ui.channelBadge.hidden]), expected);
    await page.close();
  }
});

test('the links and folder buttons call the launcher; a failure shows in the message line', async () => {
  const site = 'https://dunmarra.example';  // the build's WEBSITE_BASE
  const page = await openPage(bench, {
    replies: {
      open_url: { reply: null },
      open_game_folder: { reply: null },
      open_logs: { reject: 'Could not open /home/player/logs: No such file or directory' },
    },
  });
  await page.untilStarted();
  const clicks = [
    ['#home', { name: 'open_url', args: { url: site } }],
    ['.hero__links [data-i18n="hero.website"]', { name: 'open_url', args: { url: site } }],
    ['.hero__links [data-i18n="hero.register"]', { name: 'open_url', args: { url: `${site}/register` } }],
    ['.hero__links [data-i18n="hero.rankings"]', { name: 'open_url', args: { url: `${site}/#rankings` } }],
    ['#shop-open', { name: 'open_url', args: { url: `${site}/store` } }, '.tab[data-tab="shop"]'],
    ['#open-folder', { name: 'open_game_folder', args: undefined }],
    ['#open-logs', { name: 'open_logs', args: undefined }],
  ];
  for (const [selector, expected, first] of clicks) {
    if (first) await page.page.click(first);
    const before = (await page.calls()).length;
    await page.page.click(selector);
    const calls = await page.calls();
    assert.deepEqual(calls.slice(before), [expected], selector);
  }
  await page.until(() => !ui.message.hidden, undefined, 'the message line');
  assert.deepEqual(await page.evaluate(() => [ui.message.textContent, ui.message.className]),
    ['Could not open /home/player/logs: No such file or directory', 'message is-error']);
  await page.close();
});

test('the checks summary opens and folds the panel, and Escape closes the settings dialog', async () => {
  const page = await openPage(bench);
  await page.untilStarted();
  const panel = () => page.evaluate(() => [ui.checks.dataset.open, ui.checksSummary.getAttribute('aria-expanded'),
    ui.side.classList.contains('is-checking')]);
  await page.page.click('#checks-summary');
  assert.deepEqual(await panel(), ['true', 'true', true]);
  await page.page.click('#checks-summary');
  assert.deepEqual(await panel(), ['false', 'false', false]);

  await page.evaluate(() => { $('settings').hidden = false; });
  await page.page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => $('settings').hidden), true);
  await page.close();
});

test('before the script runs the checks list is closed, and the summary says so to screen readers', async () => {
  const page = await openPage(bench, { replies: { get_info: { hold: true } } });
  await page.untilCalled('get_info');
  assert.deepEqual(await page.evaluate(() => [ui.checks.dataset.open ?? null, ui.checksSummary.getAttribute('aria-expanded')]),
    [null, 'false']);
  await page.close();
});

test('replies the page did not expect fail their checks; Retry shows and the background checks still start', async () => {
  const page = await openPage(bench, {
    replies: { update_game: { reply: null }, check_servers: { reply: null }, check_updates: { reply: null } },
  });
  await page.until(() => state.startup === 0 && state.lastCheckAt > 0, undefined, 'the start-up');
  const seen = await page.evaluate(() => ({
    rows: [...document.querySelectorAll('.check')].map((row) => [row.dataset.check, row.dataset.state]),
    start: ui.play.disabled,
    retry: $('retry').hidden,
  }));
  assert.deepEqual(seen, {
    rows: [['launcher', 'ok'], ['files', 'ok'], ['accounts', 'ok'], ['login', 'fail'], ['world', 'fail']],
    start: true,
    retry: false,
  });
  await page.tick(300000);
  await page.untilCalled('check_updates');
  await page.close();
});
