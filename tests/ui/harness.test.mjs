// The bench itself: a page fault of every kind it watches for fails the session, and the markup
// the translations may write does not.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage, startBench } from './harness.mjs';

let bench;
before(async () => { bench = await startBench(); });
after(() => bench.close());

test('the bench serves the page with the build policy and fails a session on every fault it watches for', async () => {
  const page = await openPage(bench);
  await page.untilStarted();
  assert.match(bench.policy, /^default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/=]{44}'){5}; style-src 'self' 'unsafe-inline'; /);

  // A pack text and the element's own English may be written as markup; nothing else may.
  await page.evaluate(() => {
    const label = document.querySelector('[data-i18n="check.accounts"]');
    label.innerHTML = label.innerHTML;
  });
  assert.deepEqual(page.faults, []);

  const faults = [
    [() => { const s = document.createElement('script'); s.textContent = 'window.ran = 1'; document.body.append(s); }, /policy violation: script-src/],
    [() => { document.querySelector('[data-i18n="check.accounts"]').innerHTML = '<b>news</b>'; }, /no pack text: innerHTML of <span data-i18n="check.accounts">/],
    [() => { ui.news.innerHTML = '<li>x</li>'; }, /no pack text: innerHTML of <ul>/],
    [() => { ui.news.insertAdjacentHTML('beforeend', '<li>x</li>'); }, /through insertAdjacentHTML/],
    [() => { ui.news.firstElementChild.outerHTML = '<li>y</li>'; }, /through outerHTML/],
    [() => { console.error('broken'); }, /console error: broken/],
    [() => { ui.play.addEventListener('focus', () => { throw new Error('thrown by a handler'); }); ui.play.dispatchEvent(new Event('focus')); },
      /uncaught: thrown by a handler/],
    [() => { Promise.reject(new Error('rejected unhandled')); }, /uncaught: rejected unhandled/],
  ];
  for (const [action, expected] of faults) {
    const before = page.faults.length;
    await page.evaluate(action);
    await page.tick(1);
    await page.until(() => true);  // a round trip for the console and binding messages
    assert.ok(page.faults.slice(before).some((fault) => expected.test(fault)), `${expected} in ${page.faults.slice(before)}`);
  }
  await assert.rejects(page.close(), /the page showed faults/);
});
