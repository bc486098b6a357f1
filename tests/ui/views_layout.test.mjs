// The board's tabs and the settings pages at the window's start size and at its minimum, in English,
// Turkish and Dutch (the longest texts): no text cut or overlapping, nothing spilling out of its
// box, shop cards never squeezed. Each state leaves a screenshot in build/<config>/artifacts/ui.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { INFO, openPage, startBench } from './harness.mjs';
import { CHANGELOG, NEWS, PROMO, boardShown, gameSettings } from './fixtures.mjs';

let bench;
before(async () => { bench = await startBench(); });
after(() => bench.close());

const SIZES = [{ width: 1000, height: 640 }, { width: 880, height: 580 }];
const LANGS = ['en', 'tr', 'nl'];
const TABS = ['highlights', 'shop', 'news'];
const PAGES = ['game', 'display', 'graphics', 'effects', 'sound', 'controls'];

// Geometry problems of what the views built, as text.
function viewProblems() {
  for (const animation of document.getAnimations()) animation.cancel();
  const problems = [];
  const shown = (selector) => [...document.querySelectorAll(selector)].filter((element) => element.getClientRects().length > 0);
  const box = (element) => element.getBoundingClientRect();
  const label = (element) => `${element.className} "${element.textContent.trim().slice(0, 40)}"`;
  const overlap = (a, b) => {
    const x = box(a);
    const y = box(b);
    return x.left < y.right - 0.5 && y.left < x.right - 0.5 && x.top < y.bottom - 0.5 && y.top < x.bottom - 0.5;
  };
  const inside = (element, outer) => {
    const a = box(element);
    const b = box(outer);
    return a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
  };
  // Texts kept on one line that must show whole (names that may run long end in an ellipsis by design).
  const single = '.tab, .pane__link, .banner__tag, .notes__date, .item__buy, .news__more, .seg button, .side-tab span, '
    + '.dialog__foot .btn, .key kbd, .lang__menu button, .select select, .range output';
  for (const element of shown(single)) {
    if (element.scrollWidth > element.clientWidth + 1) problems.push(`${label(element)} is cut`);
  }
  for (const scroller of shown('.pages, .shop, .news, .notes')) {
    if (scroller.scrollWidth > scroller.clientWidth + 1) problems.push(`${scroller.className} scrolls sideways`);
  }
  for (const row of shown('.row')) {
    const [text, control] = row.children;
    if (overlap(text, control)) problems.push(`${label(row.querySelector('.row__name'))} overlaps its control`);
    if (!inside(control, row)) problems.push(`the control of ${label(row.querySelector('.row__name'))} leaves its row`);
  }
  for (const tab of shown('.side-tab')) {
    if (!inside(tab.querySelector('span'), tab)) problems.push(`${label(tab)} leaves its tab`);
  }
  for (const key of shown('.key')) {
    if (overlap(key.children[0], key.children[1])) problems.push(`${label(key)} overlaps`);
  }
  const foot = shown('.dialog__foot > *');
  for (let i = 0; i + 1 < foot.length; ++i) if (overlap(foot[i], foot[i + 1])) problems.push(`${label(foot[i])} overlaps the next`);
  for (const card of shown('.item')) {
    if (card.scrollHeight > card.clientHeight + 1) problems.push(`${label(card)} is squeezed`);
    for (const part of card.children) if (box(part).height < 1) problems.push(`${label(part)} has no height`);
  }
  for (const item of shown('.news__item')) {
    const more = item.querySelector('.news__more');
    for (const text of item.querySelectorAll('.news__title, .news__body')) {
      if (more && overlap(text, more)) problems.push(`${label(text)} overlaps its link`);
    }
  }
  const head = document.querySelector('.notes__head');
  if (head && head.getClientRects().length) {
    const parts = [...head.children];
    for (let i = 0; i + 1 < parts.length; ++i) if (overlap(parts[i], parts[i + 1])) problems.push(`${label(parts[i])} overlaps`);
  }
  return problems;
}

for (const lang of LANGS) {
  for (const size of SIZES) {
    test(`${lang} at ${size.width} x ${size.height}: every tab and settings page fits`, async () => {
      const page = await openPage(bench, {
        viewport: size,
        storage: { dmr_lang: lang },
        replies: {
          get_info: { reply: { ...INFO, language: lang } },
          get_changelog: { reply: CHANGELOG },
          get_promo: { reply: PROMO },
          get_store_items: { reject: 'Network error: down' },
          get_news: { reply: NEWS },
          get_game_settings: { reply: gameSettings({ fpsLimit: 144, musicVolume: 55 }) },
        },
      });
      await page.untilStarted();
      await page.until(() => document.querySelector('.news__item') && document.querySelector('.banner--notes'), undefined, 'the views');
      await boardShown(page);
      const tag = `${lang}-${size.width}x${size.height}`;
      for (const tab of TABS) {
        await page.page.click(`.tab[data-tab="${tab}"]`);
        await page.shot(`tab-${tab}-${tag}`);
        assert.deepEqual(await page.evaluate(viewProblems), [], `${tab} (${tag})`);
      }
      await page.page.click('#lang-btn');
      await page.shot(`language-menu-${tag}`);
      assert.deepEqual(await page.evaluate(viewProblems), [], `language menu (${tag})`);
      await page.page.keyboard.press('Escape');

      await page.page.click('#option');
      await page.until(() => document.querySelector('#settings-pages .page'), undefined, 'the dialog');
      for (const name of PAGES) {
        await page.page.click(`.side-tab[data-page="${name}"]`);
        await page.shot(`settings-${name}-${tag}`);
        assert.deepEqual(await page.evaluate(viewProblems), [], `settings ${name} (${tag})`);
      }
      await page.close();
    });
  }
}
