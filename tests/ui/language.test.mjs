// The page's language: chosen before the first paint from the mirror or the system's languages,
// settled by the launcher's saved choice, switched back to English without losing a text, and the
// translation function's substitution rules. The expectations read the packs the page carries, so
// they hold for any translator's texts.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { INFO, openPage, startBench } from './harness.mjs';

let bench;
before(async () => { bench = await startBench(); });
after(() => bench.close());

// The translation script this suite describes offers apply(); an older one does not.
const translationScriptReady = (page) => page.evaluate(() => typeof DMR_I18N.apply === 'function');

// Every marked text and attribute of the document, as the player sees it.
function markedTexts() {
  const texts = {};
  document.querySelectorAll('[data-i18n]').forEach((element, i) => { texts[`${i}:${element.dataset.i18n}`] = element.innerHTML; });
  document.querySelectorAll('[data-i18n-attr]').forEach((element, i) => {
    for (const pair of element.dataset.i18nAttr.split(';')) {
      const attribute = pair.split(':')[0].trim();
      texts[`${i}@${attribute}`] = element.getAttribute(attribute);
    }
  });
  return texts;
}

test('the first paint takes the mirror, else the first system language the page speaks', async (t) => {
  const cases = [
    [{}, ['de-DE', 'nl-NL'], 'nl'],
    [{}, ['de-DE', 'fr-FR'], 'en'],
    [{}, ['fr-FR', 'es-ES'], 'es'],
    [{}, ['EN-us'], 'en'],
    [{}, ['nl-BE'], 'nl'],
    [{ dmr_lang: 'tr' }, ['es-ES'], 'tr'],
    [{ dmr_lang: 'xx' }, ['nl-NL'], 'nl'],
  ];
  for (const [storage, languages, expected] of cases) {
    // get_info stays pending: what shows is the first paint alone.
    const page = await openPage(bench, { storage, languages, replies: { get_info: { hold: true } } });
    if (!(await translationScriptReady(page))) {
      await page.close();
      t.skip('the translation script has no apply() yet');
      return;
    }
    assert.deepEqual(await page.evaluate(() => [DMR_I18N.lang, document.documentElement.lang]), [expected, expected],
      `${JSON.stringify(storage)} ${languages}`);
    await page.close();
  }
});

test("the launcher's saved choice settles the language, and an empty one means the system's", async (t) => {
  const cases = [
    ['', 'es', null],
    ['nl', 'nl', 'nl'],
  ];
  for (const [saved, expected, mirror] of cases) {
    const page = await openPage(bench, {
      storage: { dmr_lang: 'tr' },
      languages: ['es-ES'],
      replies: { get_info: { reply: { ...INFO, language: saved } } },
    });
    if (!(await translationScriptReady(page))) {
      await page.close();
      t.skip('the translation script has no apply() yet');
      return;
    }
    await page.untilStarted();
    assert.deepEqual(await page.evaluate(() => [DMR_I18N.lang, document.documentElement.lang, localStorage.getItem('dmr_lang')]),
      [expected, expected, mirror], `saved "${saved}"`);
    await page.close();
  }
});

test('switching a translated page back to English restores every text and attribute', async (t) => {
  const english = await openPage(bench, { replies: { get_info: { hold: true } } });
  const englishTexts = await english.evaluate(markedTexts);
  await english.close();

  for (const lang of ['tr', 'nl', 'es']) {
    const page = await openPage(bench, { storage: { dmr_lang: lang }, replies: { get_info: { hold: true } } });
    if (!(await translationScriptReady(page))) {
      await page.close();
      t.skip('the translation script has no apply() yet');
      return;
    }
    const translated = await page.evaluate(markedTexts);
    await page.shot(`start-${lang}-1000x640`);
    const packHasTexts = await page.evaluate((code) => Object.keys((window.DMR_LANGS || {})[code] || {}).length > 0, lang);
    if (packHasTexts) assert.notDeepEqual(translated, englishTexts, `${lang} translates the document`);
    await page.evaluate(() => DMR_I18N.use('en'));
    assert.deepEqual(await page.evaluate(markedTexts), englishTexts, lang);
    await page.close();
  }
});

test('t fills the placeholders it has values for, once, and keeps the others', async (t) => {
  const page = await openPage(bench, { replies: { get_info: { hold: true } } });
  if (!(await translationScriptReady(page))) {
    await page.close();
    t.skip('the translation script has no apply() yet');
    return;
  }
  const shown = await page.evaluate(() => {
    const t = DMR_I18N.t;
    return [
      t('files.count', '{done} / {total} files', { done: 3, total: 10 }),
      t('files.count', '{done} / {total} files'),
      t('files.count', '{done} / {total} files', null),
      t('files.count', '{done} / {total} files', { done: 0 }),
      t('files.count', '{done} / {total} files', { done: '{total}', total: 7 }),
      t('no.such.key', 'Keep {toString} and {name}', { other: 1 }),
    ];
  });
  assert.deepEqual(shown, ['3 / 10 files', '{done} / {total} files', '{done} / {total} files', '0 / {total} files',
    '{total} / 7 files', 'Keep {toString} and {name}']);
  await page.close();
});

test('t uses the pack of the language shown, and the English where the pack has no text', async () => {
  const page = await openPage(bench, { storage: { dmr_lang: 'tr' }, replies: { get_info: { hold: true } } });
  const [shown, expected] = await page.evaluate(() => {
    const pack = (window.DMR_LANGS || window.DMR_I18N_PACKS || {}).tr || {};
    const pattern = typeof pack['files.count'] === 'string' ? pack['files.count'] : '{done} / {total} files';
    return [
      [DMR_I18N.t('files.count', '{done} / {total} files', { done: 3, total: 10 }), DMR_I18N.t('no.such.key', 'English')],
      [pattern.replace('{done}', '3').replace('{total}', '10'), 'English'],
    ];
  });
  assert.deepEqual(shown, expected);
  await page.close();
});

test('the pack texts that become markup hold no tags and no ampersand but &amp;', async () => {
  const page = await openPage(bench, { replies: { get_info: { hold: true } } });
  const offending = await page.evaluate(() => {
    const packs = window.DMR_LANGS || window.DMR_I18N_PACKS || {};
    const markupKeys = new Set([...document.querySelectorAll('[data-i18n]')].map((element) => element.dataset.i18n));
    const found = [];
    for (const [lang, pack] of Object.entries(packs)) {
      for (const key of markupKeys) {
        const text = pack[key];
        if (typeof text === 'string' && (text.includes('<') || /&(?!amp;)/.test(text))) found.push(`${lang} ${key}: ${text}`);
      }
    }
    return found;
  });
  assert.deepEqual(offending, []);
  await page.close();
});
