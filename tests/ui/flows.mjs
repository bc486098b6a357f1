// Helpers of the flow tests (checks, update checks, controls, pill): replies, a page whose
// start-up checks have run, and a reading of what the player sees.

import { STARTUP_REPLIES, openPage } from './harness.mjs';

export const OFFLINE = JSON.stringify({
  args: {}, code: 'offline',
  message: "Can't reach the Dunmarra download server. Check your internet connection and try again.",
});
export const BUSY = JSON.stringify({ args: {}, code: 'busy', message: 'An update is already running.' });

export const UPDATED = STARTUP_REPLIES.update_game.reply;

// check_updates' reply when nothing is new.
export const NOTHING_NEW = Object.freeze({
  channel: 'stable', installedVersion: '4.12.4', gameVersion: '4.12.4', gameUpdate: false, gameError: null,
  launcherUpdate: null, gameRunning: false,
});

export const MINUTE = 60000;

// A page with `replies` laid over the bench's healthy realm, once its start-up checks have ended.
export async function startedPage(bench, replies = {}, options = {}) {
  const page = await openPage(bench, { ...options, replies });
  await untilIdle(page);
  return page;
}

// The start-up run (or a channel switch's run) has ended and no check or command of the page runs.
export function untilIdle(page) {
  return page.until(() => state.startup === 0 && state.lastCheckAt > 0 && !state.busy && !state.starting && !state.checking,
    undefined, 'the page to settle');
}

// Milliseconds from the page's now to its next periodic check.
export function nextCheckIn(page) {
  return page.evaluate(() => state.nextCheckAt - Date.now());
}

// What the player sees of the checklist, the dock and the buttons.
export function screen(page) {
  return page.evaluate(() => {
    const rows = {};
    for (const row of document.querySelectorAll('.check')) {
      rows[row.dataset.check] = [row.dataset.state || 'pending', row.querySelector('.check__detail').textContent];
    }
    return {
      panel: [ui.checks.dataset.state, ui.checksTitle.textContent, ui.checksCount.textContent],
      open: ui.checks.dataset.open === 'true',
      rows,
      start: [ui.play.textContent, ui.play.disabled ? 'disabled' : 'enabled', ui.play.classList.contains('is-ready')],
      repair: ui.repair.disabled ? 'disabled' : 'enabled',
      retry: $('retry').hidden ? 'hidden' : 'shown',
      phase: [ui.phase.textContent, ui.detail.textContent],
      bar: ui.bar.classList.contains('is-indeterminate') ? 'indeterminate' : ui.pct.textContent,
      message: ui.message.hidden ? '' : `${ui.message.className.replace('message', '').trim() || 'info'}: ${ui.message.textContent}`,
      note: ui.updateNote.hidden ? '' : ui.updateNote.textContent,
      pill: [ui.status.className.replace('pill', '').trim(), ui.statusText.textContent],
    };
  });
}

// The commands called since `from` (an index into the call log) as { name, args }, without the feeds
// that the views load on their own schedule (news, shop, release notes).
const FEEDS = new Set(['get_changelog', 'get_news', 'get_promo', 'get_store_items']);

export async function flowCalls(page, from = 0) {
  return (await page.calls()).slice(from).filter((call) => call.name && !FEEDS.has(call.name));
}

export async function flowNames(page, from = 0) {
  return (await flowCalls(page, from)).map((call) => call.name);
}
