// The realm status pill: its looks for every state, the 30-second refresh, and an answer that
// arrives after a newer one.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage, startBench } from './harness.mjs';
import { screen, startedPage } from './flows.mjs';

let bench;
before(async () => { bench = await startBench(); });
after(() => bench.close());

test('the pill shows each state, and an unknown one clears the colour of the last', async () => {
  const page = await startedPage(bench);
  // server_status reply, then the pill's class and text; one after the other on the same pill.
  const rows = [
    [{ state: 'online', players: 0 }, 'is-online', 'Online · 0 playing'],
    [{ state: 'offline', players: 5 }, 'is-offline', 'Realm offline'],
    [{ state: 'online', players: null }, 'is-online', 'Online'],
    [{ state: 'unknown' }, '', 'Status unknown'],
    [{ state: 'soon' }, 'is-soon', 'Opening soon'],
    [{ state: 'constructor' }, '', 'Status unknown'],
    [{ state: 'online' }, 'is-online', 'Online'],
    [null, '', 'Status unknown'],
  ];
  for (const [reply, look, text] of rows) {
    await page.evaluate((s) => renderStatus(s), reply);
    assert.deepEqual((await screen(page)).pill, [look, text], JSON.stringify(reply));
  }
  await page.close();
});

test('the pill refreshes every 30 seconds, a failed call shows "Status unknown", and the checklist stays', async () => {
  const page = await startedPage(bench, {
    server_status: [{ reply: { state: 'online', players: 1234 } }, { reject: 'the bridge went away' }, { reply: { state: 'soon' } }],
  });
  const statusCalls = async () => (await page.commandNames()).filter((name) => name === 'server_status').length;
  const before = await screen(page);
  await page.tick(29999);
  assert.equal(await statusCalls(), 1);
  await page.tick(1);
  await page.until(() => ui.statusText.textContent === 'Status unknown', undefined, 'the refresh');
  assert.deepEqual((await screen(page)).pill, ['', 'Status unknown']);
  await page.tick(30000);
  await page.until(() => ui.status.classList.contains('is-soon'), undefined, 'the second refresh');
  const after = await screen(page);
  assert.deepEqual([after.pill, after.rows, after.panel], [['is-soon', 'Opening soon'], before.rows, before.panel]);
  await page.close();
});

test('the pill keeps "Checking realm…" until the first status, and an older answer never replaces a newer one', async () => {
  const page = await openPage(bench, { replies: { server_status: { hold: true } } });
  await page.until(() => checkState.accounts === 'run', undefined, 'the realm checks');
  assert.deepEqual((await screen(page)).pill, ['', 'Checking realm…']);
  // The refresh asks again while the start-up's question is still open, and is answered first.
  await page.tick(30000);
  await page.untilCalled('server_status', 2);
  await page.settle('server_status', { reply: { state: 'offline' } }, { newest: true });
  await page.until(() => ui.status.classList.contains('is-offline'), undefined, 'the newer answer');
  await page.settle('server_status', { reply: { state: 'online', players: 1234 } });
  await page.until(() => state.startup === 0, undefined, 'the start-up checks');
  const seen = await screen(page);
  // The checklist still takes its own answer.
  assert.deepEqual([seen.pill, seen.rows.accounts, seen.rows.world],
    [['is-offline', 'Realm offline'], ['ok', 'Online'], ['ok', 'Ready · 1234 playing']]);
  await page.close();
});
