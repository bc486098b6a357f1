// The page core: failures and core texts in the page language, sizes, the bar, the message line and
// the toast.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { INFO, openPage, startBench } from './harness.mjs';

let bench;
before(async () => { bench = await startBench(); });
after(() => bench.close());

// A page shown in `lang` (the saved choice and the mirror agree), started.
async function pageIn(lang) {
  const page = await openPage(bench, {
    storage: { dmr_lang: lang },
    replies: { get_info: { reply: { ...INFO, language: lang } } },
  });
  await page.untilStarted();
  return page;
}

const OFFLINE = "Can't reach the Dunmarra download server. Check your internet connection and try again.";
const INCOMPLETE = 'The game files are incomplete. Press Repair files.';
const errorValue = (code, message, args = {}) => JSON.stringify({ args, code, message });

// failure, then the key with its values that translate it (none: shown as it came), then the English.
const ERROR_CASES = [
  [errorValue('busy', 'An update is already running.'), 'err.busy', {}, 'An update is already running.'],
  [{ args: {}, code: 'offline', message: OFFLINE }, 'err.offline', {}, OFFLINE],
  [errorValue('http5xx', 'The download server is having trouble (error 503). Try again in a few minutes.', { status: 503 }),
    'err.http5xx', { status: 503 }, 'The download server is having trouble (error 503). Try again in a few minutes.'],
  [errorValue('io', 'File error on /g/a.dat: Input/output error', { path: '/g/a.dat', err: 'Input/output error' }),
    'err.io', { path: '/g/a.dat', err: 'Input/output error' }, 'File error on /g/a.dat: Input/output error'],
  [errorValue('other', INCOMPLETE), 'err.incomplete', undefined, INCOMPLETE],
  [errorValue('other', 'The manifest server sent nonsense'), null, undefined, 'The manifest server sent nonsense'],
  [errorValue('fresh', 'A code no pack knows yet'), 'err.fresh', {}, 'A code no pack knows yet'],
  ['Not a web link', 'err.notLink', undefined, 'Not a web link'],
  ['Could not open the link: no handler', 'err.openLink', { err: 'no handler' }, 'Could not open the link: no handler'],
  ['Could not open the link: first line\nsecond line', 'err.openLink', { err: 'first line\nsecond line' },
    'Could not open the link: first line\nsecond line'],
  ['Could not open /home/p/logs: No such file: really', 'err.open', { path: '/home/p/logs', err: 'No such file: really' },
    'Could not open /home/p/logs: No such file: really'],
  ['Could not open : x', null, undefined, 'Could not open : x'],
  ['Checking game files…', 'phase.checkingFiles', undefined, 'Checking game files…'],
  ['Unknown channel nope', null, undefined, 'Unknown channel nope'],
  ['{"code": "busy"', null, undefined, '{"code": "busy"'],
  ['{"code": "busy"}', null, undefined, '{"code": "busy"}'],
  ['{"code": "busy", "message": 7}', null, undefined, '{"code": "busy", "message": 7}'],
  [{ code: 'fresh' }, 'err.fresh', undefined, ''],
];

for (const lang of ['en', 'tr']) {
  test(`errorText translates error values, the core's known sentences and its patterns (${lang})`, async () => {
    const page = await pageIn(lang);
    const results = await page.evaluate((cases) => {
      // The pack's text for a key filled with the values, or the English when the pack has none.
      const pack = (window.DMR_LANGS || window.DMR_I18N_PACKS || {})[I18N.lang] || {};
      const fill = (text, values) => (values
        ? text.replace(/\{(\w+)\}/g, (whole, name) => (Object.hasOwn(values, name) ? String(values[name]) : whole))
        : text);
      return cases.map(([failure, key, values, english]) => ({
        shown: errorText(failure),
        expected: key && typeof pack[key] === 'string' ? fill(pack[key], values) : english,
      }));
    }, ERROR_CASES);
    results.forEach(({ shown, expected }, i) => assert.equal(shown, expected, `case ${i}: ${JSON.stringify(ERROR_CASES[i][0])}`));
    await page.close();
  });
}

test('fmtMB switches to gigabytes at 1024 MB and writes numbers in the page language', async () => {
  const MB = 1048576;
  const cases = {
    en: [[0, '0.0 MB'], [50 * MB, '50.0 MB'], [100 * MB, '100 MB'], [99.96 * MB, '100.0 MB'], [1023.9 * MB, '1,024 MB'],
      [1024 * MB, '1.00 GB'], [1536 * MB, '1.50 GB'], [5 * 1024 * 1024 * MB, '5,120.00 GB']],
    tr: [[50 * MB, '50,0 MB'], [1023.9 * MB, '1.024 MB'], [1536 * MB, '1,50 GB']],
    nl: [[99.94 * MB, '99,9 MB'], [1536 * MB, '1,50 GB']],
    es: [[0.25 * MB, '0,3 MB'], [1536 * MB, '1,50 GB']],
  };
  for (const [lang, table] of Object.entries(cases)) {
    const page = await pageIn(lang);
    const shown = await page.evaluate((rows) => rows.map(([bytes]) => fmtMB(bytes)), table);
    assert.deepEqual(shown, table.map(([, text]) => text), lang);
    await page.close();
  }
});

test('setBar clamps the fraction, and the indeterminate bar shows no percentage', async () => {
  const page = await pageIn('en');
  const rows = await page.evaluate(() => [[0.5, false], [1.7, false], [-0.2, false], [0.456, true], [0.3, false]]
    .map(([fraction, indeterminate]) => {
      setBar(fraction, indeterminate);
      return [ui.fill.style.width, ui.bar.getAttribute('aria-valuenow'), ui.pct.textContent,
        ui.bar.classList.contains('is-indeterminate')];
    }));
  assert.deepEqual(rows, [
    ['50%', '50', '50%', false],
    ['100%', '100', '100%', false],
    ['0%', '0', '0%', false],
    ['', '46', '', true],
    ['30%', '30', '30%', false],
  ]);
  await page.close();
});

test('setMessage shows its kind and hides when empty; setUpdateNote hides when empty', async () => {
  const page = await pageIn('en');
  const rows = await page.evaluate(() => [['Disk full', 'error'], ['Careful', 'warn'], ['Fine', undefined], ['', 'error']]
    .map(([text, kind]) => {
      setMessage(text, kind);
      return [ui.message.hidden, ui.message.className, ui.message.textContent];
    }));
  assert.deepEqual(rows, [
    [false, 'message is-error', 'Disk full'],
    [false, 'message is-warn', 'Careful'],
    [false, 'message', 'Fine'],
    [true, 'message is-error', ''],
  ]);
  assert.deepEqual(await page.evaluate(() => {
    setUpdateNote('Update 1.2 available');
    const shown = [ui.updateNote.hidden, ui.updateNote.textContent];
    setUpdateNote('');
    return [...shown, ui.updateNote.hidden];
  }), [false, 'Update 1.2 available', true]);
  await page.close();
});

test('a second toast replaces the text and stays 3.2 seconds from its own call', async () => {
  const page = await pageIn('en');
  const toast = () => page.evaluate(() => [ui.toast.textContent, ui.toast.classList.contains('is-on')]);
  await page.evaluate(() => toast('First'));
  assert.deepEqual(await toast(), ['First', true]);
  await page.tick(1000);
  await page.evaluate(() => toast('Second'));
  await page.tick(2300);  // past the first toast's own end
  assert.deepEqual(await toast(), ['Second', true]);
  await page.tick(899);
  assert.deepEqual(await toast(), ['Second', true]);
  await page.tick(1);
  assert.deepEqual(await toast(), ['Second', false]);
  await page.close();
});
