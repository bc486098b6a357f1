// The release notes: the changelog's checks and cuts, the version comparison, dates in the page's
// language, notes as plain text, one request per channel and version, and the line effect on the
// fake clock (its order, its limits, its waits and what ends it).

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { INFO, openPage, setFocused, startBench } from './harness.mjs';
import { CHANGELOG, boardShown } from './fixtures.mjs';

let bench;
before(async () => { bench = await startBench(); });
after(() => bench.close());

const notes = (count, prefix = 'note') => Array.from({ length: count }, (_, i) => `${prefix} ${i + 1}`);
const release = (version, sectionNotes, extra = {}) => ({ version, sections: [{ title: 'New', notes: sectionNotes }], ...extra });

test('the changelog keeps what the slide can show and cuts the rest', async () => {
  const page = await openPage(bench, { replies: { get_changelog: { reply: null } } });
  await page.untilStarted();
  const long = 'x'.repeat(400);
  const cases = [
    ['a sections list wins over flat notes, even when empty',
      { releases: [{ version: '2', sections: [], notes: ['flat'] }, { version: '1', notes: ['only flat'] }] },
      [{ version: '1', date: '', sections: [{ title: '', notes: ['only flat'] }] }]],
    ['only the first eight sections are looked at',
      { releases: [{ version: '1', sections: [...Array(8).fill({ title: 'empty', notes: [] }), { title: 'late', notes: ['late'] }] }] },
      null],
    ['empty notes are dropped before the twenty are counted, a long note is cut',
      { releases: [release('1', [...notes(10), '', '  ', 7, null, '', long, ...notes(14, 'more')])] },
      [{ version: '1', date: '', sections: [{ title: 'New', notes: [...notes(10), 'x'.repeat(300), ...notes(9, 'more')] }] }]],
    ['versions are trimmed and cut; a number or a blank is no version',
      { releases: [release(' ' + 'v'.repeat(40), ['a']), release(1.2, ['b']), release('  ', ['c'])] },
      [{ version: 'v'.repeat(32), date: '', sections: [{ title: 'New', notes: ['a'] }] }]],
    ['titles are trimmed and cut; a title that is no text is none',
      { releases: [{ version: '1', sections: [{ title: ` ${'t'.repeat(50)} `, notes: ['a'] }, { title: 5, notes: ['b'] }] }] },
      [{ version: '1', date: '', sections: [{ title: 't'.repeat(40), notes: ['a'] }, { title: '', notes: ['b'] }] }]],
    ['no releases list, or nothing usable, is no notes', { releases: {} }, null],
    ['not even an object', 'releases', null],
  ];
  for (const [what, file, expected] of cases) {
    assert.deepEqual(await page.evaluate((value) => checkedChangelog(value), file), expected, what);
  }
  const twelve = { releases: Array.from({ length: 12 }, (_, i) => release(`1.${12 - i}`, ['a'])) };
  assert.deepEqual(await page.evaluate((value) => checkedChangelog(value).map((r) => r.version), twelve),
    ['1.12', '1.11', '1.10', '1.9', '1.8', '1.7', '1.6', '1.5']);
  await page.close();
});

test('versions compare part by part, read leniently', async () => {
  const page = await openPage(bench);
  const cases = [
    ['0.1.10', '0.1.9', true], ['0.1.9', '0.1.10', false], ['1.0', '1', false], ['1', '1.0', false],
    ['0.2.5', '0.2.4', true], ['0.2.4', '0.2.5', false], ['2.0-beta', '1.9', true], [' 3x.1', '3.0', true],
    ['1.a', '1.0', false], ['1.0.1', '1', true],
  ];
  const results = await page.evaluate((list) => list.map(([a, b]) => newerVersion(a, b)), cases);
  assert.deepEqual(results, cases.map(([, , newer]) => newer));
  await page.close();
});

test('dates show in the page language; anything but year-month-day shows none', async () => {
  const expected = { en: 'Nov 10, 2026', tr: '10 Kas 2026', nl: '10 nov 2026', es: '10 nov 2026' };
  for (const [lang, shown] of Object.entries(expected)) {
    const page = await openPage(bench, { storage: { dmr_lang: lang }, replies: { get_info: { reply: { ...INFO, language: lang } } } });
    await page.untilStarted();
    const dates = await page.evaluate(() => ['2026-11-10', '10.11.2026', '2026-02-30', '2026-1-10', 20261110, null]
      .map((value) => noteDate(value)));
    assert.deepEqual(dates, [shown, '', '', '', '', ''], lang);
    await page.close();
  }
});

test('the slide shows the newest release at its head, older ones below, and notes only as text', async () => {
  const markup = '<b>bold</b><img src="x" onerror="alert(1)">';
  const changelog = { releases: [...CHANGELOG.releases, release('4.12.2', [markup])] };
  const page = await openPage(bench, { replies: { get_changelog: { reply: changelog } } });
  await page.untilStarted();
  await page.until(() => document.querySelector('.banner--notes'), undefined, 'the notes slide');
  const slide = await page.evaluate(() => ({
    head: [...document.querySelector('.notes__head').children].map((child) => [child.className, child.textContent]),
    versions: [...document.querySelectorAll('.notes__version')].map((heading) => heading.textContent),
    sections: [...document.querySelectorAll('.notes__section')].map((section) => section.textContent),
    last: document.querySelector('.notes__list:last-child li').textContent,
    markupElements: document.querySelectorAll('.notes b, .notes img').length,
    list: [document.querySelector('.notes').tabIndex, document.querySelector('.notes').getAttribute('aria-label')],
  }));
  assert.deepEqual(slide, {
    head: [['banner__tag', "What's new"], ['banner__title', 'Version 4.12.5'], ['notes__date', 'Nov 10, 2026']],
    versions: ['Version 4.12.4Oct 2, 2026', 'Version 4.12.3', 'Version 4.12.2'],
    sections: ['New', 'Fixes', 'Balance', 'New'],
    last: markup,
    markupElements: 0,
    list: [0, "What's new in the game"],
  });
  await page.close();
});

test('the notes are asked for once per channel and version; a failure is not retried until either changes', async () => {
  const page = await openPage(bench, {
    replies: { get_changelog: [{ reject: 'Network error: nope' }, { reply: CHANGELOG }, { hold: true }] },
  });
  await page.untilStarted();
  await page.until(() => document.querySelector('.banner--empty'), undefined, 'the empty slide');
  assert.equal(await page.evaluate(() => document.querySelector('.banner--empty .banner__text').textContent),
    'No release notes right now.');
  const asked = async () => (await page.commandNames()).filter((name) => name === 'get_changelog').length;
  await page.evaluate(() => renderInfo(state.info));
  assert.equal(await asked(), 1, 'the same key is not asked again, not even after a failure');

  await page.evaluate(() => renderInfo({ ...state.info, installedVersion: '4.12.5' }));
  await page.until(() => document.querySelector('.banner--notes'), undefined, 'the notes of the new version');
  await page.evaluate(() => { document.querySelector('.banner--notes').seenBefore = true; });

  // A reply for a key that was left meanwhile is dropped; an unchanged reply keeps the slide.
  await page.evaluate(() => renderInfo({ ...state.info, channel: 'test' }));
  await page.evaluate(() => renderInfo({ ...state.info, channel: 'stable' }));
  await page.settle('get_changelog', { reply: { releases: [release('9.9', ['stale'])] } });
  await page.settle('get_changelog', { reply: CHANGELOG });
  await page.until(() => !window.__bench.held.some((call) => call.name === 'get_changelog'), undefined, 'both replies');
  assert.equal(await asked(), 4);
  assert.equal(await page.evaluate(() => document.querySelector('.banner--notes').seenBefore), true, 'the slide is not rebuilt');
  assert.equal(await page.evaluate(() => document.querySelector('.banner__title').textContent), 'Version 4.12.5');
  await page.close();

  function release(version, lines) { return { version, notes: lines }; }
});

// A page with the notes shown and the effect waiting for its first step (motion on, unless asked).
// The window has no focus: the line effect goes on without it (it waits only for another tab and
// a hidden window), while the scene's loops and embers rest, so the page's clock steps only the
// effect instead of repainting the whole window twenty times for every simulated second.
async function effectPage(changelog, options = {}) {
  const page = await openPage(bench, { reducedMotion: false, ...options, replies: { get_changelog: { reply: changelog }, ...(options.replies || {}) } });
  await page.untilStarted();
  await page.until(() => document.querySelector('.banner--notes'), undefined, 'the notes slide');
  await boardShown(page);
  await setFocused(page, false);
  // The effect starts afresh from here, as when the slide is first shown, so every test counts
  // from the same moment however long the start-up took.
  await page.evaluate(() => {
    noteFx.version = '';
    renderNotes();
    return pageSettled;
  });
  return page;
}

// The index of the lit line after each step of `ms` (-1: none lit, 'ended': no run any more).
async function litLines(page, steps, ms = 1600) {
  const seen = [];
  for (let i = 0; i < steps; ++i) {
    await page.tick(ms);
    seen.push(await page.evaluate(() => {
      const lines = [...document.querySelectorAll('.banner--notes .notes__list')].flatMap((list) => [...list.children]);
      if (!lines.some((line) => line.className)) return 'ended';
      return lines.findIndex((line) => line.classList.contains('is-on'));
    }));
  }
  return seen;
}

test('the line effect lights the newest lines one by one after the entrance, at most eight', async () => {
  const cases = [
    [{ releases: [release('1', notes(3)), release('0.9', notes(2))] }, [0, 1, 2, 'ended']],
    [{ releases: [{ version: '1', sections: [{ notes: notes(5) }, { notes: notes(7) }] }] }, [0, 1, 2, 3, 4, 5, 6, 7, 'ended']],
  ];
  for (const [changelog, expected] of cases) {
    const page = await effectPage(changelog);
    const waiting = await page.evaluate(() => [...document.querySelectorAll('.notes__list li')].map((line) => line.className));
    assert.ok(waiting.slice(0, expected.length - 1).every((name) => name === 'is-next'), 'no line lit before the first step');
    assert.deepEqual(await litLines(page, 1, 1399), [-1], 'the entrance and the lead come first');
    assert.deepEqual(await litLines(page, 1, 1), [0]);
    assert.deepEqual(await litLines(page, expected.length - 1), expected.slice(1));
    const glint = await page.evaluate(() => [document.querySelectorAll('.notes__glint').length,
      document.querySelector('.notes__list li').style.getPropertyValue('--note-run')]);
    assert.deepEqual(glint, [0, '']);
    await page.close();
  }
});

test('the effect ends at a line that is not wholly in view, and when the player scrolls', async () => {
  let page = await effectPage({ releases: [release('1', notes(6, 'a somewhat longer line of notes'))] });
  await page.evaluate(() => {
    const list = document.querySelector('.notes');
    const fourth = list.querySelectorAll('li')[3];
    list.style.flex = 'none';
    list.style.height = `${fourth.offsetTop + fourth.offsetHeight / 2}px`;
  });
  assert.deepEqual(await litLines(page, 4), [0, 1, 2, 'ended']);
  await page.close();

  page = await effectPage({ releases: [release('1', notes(20))] });
  await litLines(page, 1, 1400);
  await page.page.hover('.notes');
  await page.page.mouse.wheel(0, 120);
  await page.until(() => !noteFx.running && document.querySelector('.notes').scrollTop > 0, undefined, 'the effect to end');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.notes__list li[class]:not([class=""])').length), 0,
    'the lines are plain again');
  await litLines(page, 2);
  assert.ok(await page.evaluate(() => document.querySelector('.notes').scrollTop > 0), 'the list stays where the player put it');
  await page.close();
});

test('the effect waits while another tab is shown and while the launcher works, then rests 2 s', async () => {
  const page = await effectPage({ releases: [release('1', notes(4))] });
  await page.evaluate(() => selectTab('shop'));
  assert.deepEqual(await litLines(page, 3, 1400), [-1, -1, -1]);
  await page.evaluate(() => selectTab('highlights'));
  assert.deepEqual(await litLines(page, 1, 250), [0]);

  await page.evaluate(() => { state.busy = true; });
  assert.deepEqual(await litLines(page, 3, 1500), [0, 0, 0], 'held at its line while an update runs');
  await page.evaluate(() => { state.busy = false; });
  assert.deepEqual(await litLines(page, 1, 2000), [0], 'resting after the update');
  assert.deepEqual(await litLines(page, 1, 100), [1]);
  await page.close();
});

test('the effect plays once per page load for a release, again only for a newer one, never with reduced motion', async () => {
  const page = await effectPage({ releases: [release('0.2.4', notes(2))] });
  await litLines(page, 4);
  const replay = async (version, lines) => {
    await page.evaluate(([v, l]) => {
      changelog = [{ version: v, date: '', sections: [{ title: '', notes: l }] }];
      renderNotes();
    }, [version, lines]);
    return page.evaluate(() => noteFx.running);
  };
  assert.equal(await replay('0.2.4', notes(3)), false, 'the same release again');
  assert.equal(await replay('0.2.5', notes(3)), true, 'a newer release');
  assert.equal(await replay('0.2.4', notes(3)), false, 'an older release after a newer one');
  await page.close();

  const calm = await effectPage({ releases: [release('1', notes(3))] }, { reducedMotion: true });
  assert.deepEqual(await litLines(calm, 3), ['ended', 'ended', 'ended']);
  assert.equal(await calm.evaluate(() => noteFx.version), '');
  await calm.close();
});
