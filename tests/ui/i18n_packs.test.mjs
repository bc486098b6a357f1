// The page's translations without a browser: the three packs against the English table of i18n.js,
// the markup lint for texts that data-i18n inserts, `t`'s substitution rules, the language choice
// (saved mirror, system languages, fall-backs) and `apply`/`use` over a small stand-in document.
// Run: node --test tests/ui/i18n_packs.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui');
const PACK_FILES = { tr: 'i18n/tr.js', nl: 'i18n/nl.js', es: 'i18n/es.js' };
const SOURCES = Object.fromEntries(
  [...Object.values(PACK_FILES), 'i18n.js'].map((name) => [name, fs.readFileSync(path.join(UI, name), 'utf8')]));

// Just enough of an element for i18n.js: attributes, markup content and a selector for [attr].
class FakeElement {
  constructor(attrs = {}, html = '') {
    this.attrs = new Map(Object.entries(attrs));
    this.innerHTML = html;
  }
  hasAttribute(name) { return this.attrs.has(name); }
  getAttribute(name) { return this.attrs.has(name) ? this.attrs.get(name) : null; }
  setAttribute(name, value) { this.attrs.set(name, String(value)); }
}

function fakeDocument(elements) {
  const doc = {
    documentElement: new FakeElement({ lang: 'en' }),
    queries: 0,
    querySelectorAll(selector) {
      doc.queries += 1;
      const name = /^\[([\w-]+)\]$/.exec(selector)[1];
      return elements.filter((element) => element.hasAttribute(name));
    },
  };
  return doc;
}

function fakeStorage(mirror, { readFails = false, writeFails = false } = {}) {
  const items = new Map(mirror === undefined ? [] : [['dmr_lang', mirror]]);
  const guard = (fails) => { if (fails) throw new Error('storage unavailable'); };
  return {
    items,
    getItem(key) { guard(readFails); return items.has(key) ? items.get(key) : null; },
    setItem(key, value) { guard(writeFails); items.set(key, String(value)); },
    removeItem(key) { guard(writeFails); items.delete(key); },
  };
}

// Loads the packs and the translation script in document order into a fresh context.
function loadPage({ mirror, languages, language, elements = [], packs = ['tr', 'nl', 'es'], storage = {},
  noStorage = false, presetPacks } = {}) {
  const store = fakeStorage(mirror, storage);
  const doc = fakeDocument(elements);
  const context = { navigator: { languages, language }, document: doc };
  Object.defineProperty(context, 'localStorage', {
    get() { if (noStorage) throw new Error('SecurityError'); return store; },
  });
  context.window = context;
  if (presetPacks) context.DMR_LANGS = presetPacks;
  vm.createContext(context);
  for (const code of packs) vm.runInContext(SOURCES[PACK_FILES[code]], context, { filename: PACK_FILES[code] });
  vm.runInContext(SOURCES['i18n.js'], context, { filename: 'i18n.js' });
  return { I18N: context.DMR_I18N, packs: context.DMR_LANGS, store, doc };
}

const { I18N: REFERENCE, packs: PACKS } = loadPage({ languages: ['en-US'] });
const ENGLISH = { ...REFERENCE.english };
const KEYS = Object.keys(ENGLISH);
const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

// The keys whose text the document's data-i18n marks insert as markup (the page's layout), together
// with whatever the current index.html marks.
const LAYOUT_MARKUP_KEYS = [
  'top.repair', 'top.logs', 'top.folder', 'hero.eyebrow', 'hero.tagline', 'status.checking', 'hero.game',
  'hero.launcher', 'hero.testBuilds', 'hero.website', 'hero.register', 'hero.rankings', 'checks.gettingReady',
  'check.launcher', 'check.files', 'check.accounts', 'check.login', 'check.world', 'check.waiting', 'checks.tip',
  'checks.retry', 'notes.tag', 'tab.shop', 'tab.news', 'shop.open', 'news.loading', 'phase.starting', 'btn.start',
  'btn.home', 'btn.option', 'settings.title', 'settings.tab.game', 'settings.tab.display', 'settings.tab.graphics',
  'settings.tab.effects', 'settings.tab.sound', 'settings.tab.controls', 'settings.defaults', 'settings.note',
  'settings.cancel', 'settings.save',
];
const INDEX_HTML = fs.readFileSync(path.join(UI, 'index.html'), 'utf8');
const DOCUMENT_MARKUP_KEYS = [...INDEX_HTML.matchAll(/data-i18n="([^"]*)"/g)].map((m) => m[1].trim());
const DOCUMENT_ATTR_KEYS = [...INDEX_HTML.matchAll(/data-i18n-attr="([^"]*)"/g)]
  .flatMap((m) => m[1].split(';').map((pair) => (pair.split(':')[1] || '').trim()).filter(Boolean));

test('every pack holds the 222 English keys in the same order, each with the English placeholders', () => {
  assert.equal(KEYS.length, 222);
  assert.deepEqual(Object.keys(PACKS).sort(), ['es', 'nl', 'tr']);
  for (const [code, pack] of Object.entries(PACKS)) {
    assert.deepEqual(Object.keys(pack), KEYS, `${code}: keys or their order differ from the English`);
    for (const key of KEYS) {
      assert.equal(typeof pack[key], 'string', `${code} ${key}`);
      assert.notEqual(pack[key].trim(), '', `${code} ${key} is blank`);
      assert.deepEqual(placeholders(pack[key]), placeholders(ENGLISH[key]), `${code} ${key}: placeholders`);
    }
  }
});

test('names, numbers and the website host stay as they are in every pack', () => {
  const kept = [
    ['err.offline', ['Dunmarra']],
    ['err.badSignature', ['Dunmarra']],
    ['hero.eyebrow', ['2.417']],
    ['tip.camera', ['F9', 'Home', 'End']],
    ['tip.hollow', ['Cinder Hollow', 'Marchlands', 'Varkesh', 'Ilvaran']],
    ['shop.howTo', ['Crown Bazaar', '/bazaar']],
    ['set.cursor.desc', ['Ashen Crown']],
    ['set.exclusive.desc', ['V-Sync', 'Alt+Tab']],
    ['set.renderer.modern', ['Direct3D 11']],
    ['set.renderer.compatible', ['Direct3D 9']],
    ['realm.contacting', [/^Contacting (\S+)…$/.exec(ENGLISH['realm.contacting'])[1]]],
  ];
  for (const [key, names] of kept) {
    for (const [code, text] of [['en', ENGLISH[key]], ...Object.entries(PACKS).map(([c, p]) => [c, p[key]])]) {
      for (const name of names) assert.ok(text.includes(name), `${code} ${key} lost "${name}": ${text}`);
    }
  }
  // The Dutch keep the ampersand (written as markup); the others say "and" in their own words.
  assert.equal(PACKS.nl['check.accounts'], ENGLISH['check.accounts']);
  assert.ok(!PACKS.tr['check.accounts'].includes('&') && !PACKS.es['check.accounts'].includes('&'));
});

test('markup lint: texts inserted by data-i18n carry no tags and no ampersand but &amp;', () => {
  const markupKeys = new Set([...LAYOUT_MARKUP_KEYS, ...DOCUMENT_MARKUP_KEYS]);
  for (const key of [...markupKeys, ...DOCUMENT_ATTR_KEYS]) assert.ok(key in ENGLISH, `the document marks unknown key ${key}`);
  for (const [code, texts] of [['en', ENGLISH], ...Object.entries(PACKS)]) {
    for (const key of KEYS) {
      const text = texts[key];
      assert.ok(!text.includes('<'), `${code} ${key} holds "<": ${text}`);
      if (markupKeys.has(key)) assert.ok(!/&(?!amp;)/.test(text), `${code} ${key} holds a bare "&": ${text}`);
      // Plain texts go through textContent or attributes, where an entity would show as written.
      else assert.ok(!/&[#A-Za-z0-9]+;/.test(text), `${code} ${key} holds an entity: ${text}`);
    }
  }
});

test('t: pack text or English, then one pass over the own properties of the values', () => {
  const tr = loadPage({ mirror: 'tr' }).I18N;
  const en = loadPage({ mirror: 'en' }).I18N;
  const count = '{done} / {total} files';
  const cases = [
    [en, 'files.count', count, { done: 3, total: 10 }, '3 / 10 files'],
    [tr, 'files.count', count, { done: 3, total: 10 }, '3 / 10 dosya'],
    [tr, 'files.count', count, undefined, '{done} / {total} dosya'],
    [en, 'files.count', count, null, count],
    [en, 'files.count', count, { done: 0 }, '0 / {total} files'],
    [en, 'files.count', count, { done: '{total}', total: 7 }, '{total} / 7 files'],
    [en, 'any.key', '{constructor} {toString} {a_1}', {}, '{constructor} {toString} {a_1}'],
    [en, 'any.key', '{a_1}{a_1} {b}', { a_1: 'x' }, 'xx {b}'],
    [tr, 'not.in.pack', 'Only {what}', { what: 'English' }, 'Only English'],
    [en, 'err.busy', 'the core said so', undefined, 'the core said so'],
  ];
  for (const [I18N, key, english, values, expected] of cases) {
    assert.equal(I18N.t(key, english, values), expected, `${I18N.lang} ${key} ${JSON.stringify(values)}`);
  }
  assert.equal(tr.has('err.busy'), true);
  assert.equal(tr.has('not.in.pack'), false);
  assert.equal(en.has('err.busy'), false);
  // A pack value that is not a text counts as missing.
  const odd = loadPage({ mirror: 'tr', packs: [], presetPacks: { tr: { 'err.busy': 5 } } }).I18N;
  assert.equal(odd.t('err.busy', 'An update is already running.'), 'An update is already running.');
  assert.equal(odd.has('err.busy'), false);
});

test('the first language: the saved mirror, else the first system language the page speaks, else English', () => {
  const cases = [
    ['no mirror, de-DE then nl-NL', { languages: ['de-DE', 'nl-NL'] }, 'nl'],
    ['no mirror, de-DE then fr-FR', { languages: ['de-DE', 'fr-FR'] }, 'en'],
    ['no mirror, fr-FR then es-ES', { languages: ['fr-FR', 'es-ES'] }, 'es'],
    ['upper-case system entry', { languages: ['EN-us', 'tr-TR'] }, 'en'],
    ['empty list: the single preferred language', { languages: [], language: 'nl-BE' }, 'nl'],
    ['no system language at all', {}, 'en'],
    ['mirror tr beats the system', { mirror: 'tr', languages: ['es-ES'] }, 'tr'],
    ['mirror en beats the system', { mirror: 'en', languages: ['es-ES'] }, 'en'],
    ['a mirror that is no code of ours', { mirror: 'de', languages: ['es-ES'] }, 'es'],
    ['unreadable storage', { mirror: 'tr', languages: ['nl-NL'], storage: { readFails: true } }, 'nl'],
    ['storage that cannot even be reached', { mirror: 'tr', languages: ['es'], noStorage: true }, 'es'],
  ];
  for (const [name, options, expected] of cases) {
    const { I18N, doc } = loadPage(options);
    assert.equal(I18N.lang, expected, name);
    assert.equal(doc.documentElement.getAttribute('lang'), expected, name);
  }
  // A pack that did not load leaves its language choosable, in English.
  const { I18N } = loadPage({ mirror: 'nl', packs: ['tr', 'es'] });
  assert.equal(I18N.lang, 'nl');
  assert.equal(I18N.t('err.busy', 'An update is already running.'), 'An update is already running.');
  assert.deepEqual([...I18N.langs], ['en', 'tr', 'nl', 'es']);
  assert.deepEqual({ ...I18N.names }, { en: 'English', tr: 'Türkçe', nl: 'Nederlands', es: 'Español' });
});

test('use and remember: mirror the choice, switch the document, skip a switch to the language shown', () => {
  const label = new FakeElement({ 'data-i18n': 'top.repair' }, 'Repair');
  const page = loadPage({ mirror: 'tr', languages: ['es-ES'], elements: [label] });
  assert.equal(label.innerHTML, PACKS.tr['top.repair']);

  // The launcher says "" (never chosen): the mirror goes and the system language shows.
  assert.equal(page.I18N.use(''), 'es');
  assert.equal(page.store.items.has('dmr_lang'), false);
  assert.equal(page.doc.documentElement.getAttribute('lang'), 'es');
  assert.equal(label.innerHTML, PACKS.es['top.repair']);

  // Already shown: mirrored again, but the document is not walked a second time.
  const queries = page.doc.queries;
  assert.equal(page.I18N.use('es'), 'es');
  assert.equal(page.store.items.get('dmr_lang'), 'es');
  assert.equal(page.doc.queries, queries);

  // A code that is not ours counts as "".
  page.I18N.use('nl');
  assert.equal(page.I18N.use('fr'), 'es');
  assert.equal(page.store.items.has('dmr_lang'), false);

  assert.equal(page.I18N.remember('tr'), 'tr');
  assert.equal(page.store.items.get('dmr_lang'), 'tr');
  assert.equal(page.I18N.remember('TR'), '');
  assert.equal(page.store.items.has('dmr_lang'), false);
  assert.equal(page.I18N.lang, 'es', 'remember never switches the page');

  // A storage that refuses writes changes nothing but the mirror.
  const refusing = loadPage({ languages: ['en'], storage: { writeFails: true } });
  assert.equal(refusing.I18N.remember('nl'), 'nl');
  assert.equal(refusing.I18N.use('tr'), 'tr');
  assert.equal(refusing.I18N.lang, 'tr');
});

test('apply: a Turkish page switched back to English shows its own text and attributes again', () => {
  const repairTitle = ENGLISH['top.repair.title'];
  const accounts = new FakeElement({ 'data-i18n': 'check.accounts' }, 'Accounts &amp; website');
  const repair = new FakeElement({
    'data-i18n': 'top.repair',
    'data-i18n-attr': ' title : top.repair.title ;aria-label:set.language.name; broken ; :hero.game; alt: ',
    title: repairTitle,
    'aria-label': 'Language',
  }, 'Repair');
  const unknown = new FakeElement({ 'data-i18n': 'no.such.key', 'data-i18n-attr': 'title:no.such.key' }, 'Own <b>text</b>');
  const labelOnly = new FakeElement({ 'data-i18n-attr': 'aria-label:hero.links', 'aria-label': 'Links' }, 'kept');
  const page = loadPage({ mirror: 'tr', elements: [accounts, repair, unknown, labelOnly] });

  const shown = () => [accounts.innerHTML, repair.innerHTML, repair.getAttribute('title'),
    repair.getAttribute('aria-label'), unknown.innerHTML, unknown.getAttribute('title'),
    labelOnly.innerHTML, labelOnly.getAttribute('aria-label')];
  const tr = PACKS.tr;
  assert.deepEqual(shown(), [tr['check.accounts'], tr['top.repair'], tr['top.repair.title'],
    tr['set.language.name'], 'Own <b>text</b>', null, 'kept', tr['hero.links']]);
  assert.ok(!repair.hasAttribute('broken') && !repair.hasAttribute('') && !repair.hasAttribute('alt'));

  page.I18N.use('en');
  assert.deepEqual(shown(), ['Accounts &amp; website', 'Repair', repairTitle, 'Language', 'Own <b>text</b>', null,
    'kept', 'Links']);

  page.I18N.use('nl');
  assert.deepEqual(shown().slice(0, 4), [PACKS.nl['check.accounts'], PACKS.nl['top.repair'],
    PACKS.nl['top.repair.title'], PACKS.nl['set.language.name']]);
});
