// The Shop and News tabs: the shop's three sources in their order whatever reply comes first, the
// card limit, promotion cards (prices, badges, glyphs), catalog cards with their pictures and the
// fall-backs, remote text only as text, and news items with and without links.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { INFO, openPage, startBench } from './harness.mjs';
import { CHANGELOG, NEWS, PROMO, SITE, boardShown } from './fixtures.mjs';

let bench;
before(async () => { bench = await startBench(); });
after(() => bench.close());

const BUILT_IN = ['Bronze Premium', 'Gold Premium', 'Platinum Premium', 'Power-up Scrolls', 'Speed-Up Potion', 'Name Change'];
const PROMO_NAMES = PROMO.shop.items.map((item) => item.name);
const product = (name, extra = {}) => ({ name, category: 'Premium', icon: 'gem', picture: '', medal: '', ...extra });
const CATALOG = [product('Bronze'), product('Silver', { category: '' })];

// Polls `read` until it gives `expected` (the failed loads of pictures arrive in their own time).
async function eventually(read, expected, what) {
  const deadline = Date.now() + 15000;
  for (;;) {
    const value = await read();
    if (JSON.stringify(value) === JSON.stringify(expected) || Date.now() > deadline) {
      assert.deepEqual(value, expected, what);
      return;
    }
    await new Promise((done) => setTimeout(done, 20));
  }
}

// The shop's title and the names on its cards.
function shown(page) {
  return page.evaluate(() => ({
    title: $('shop-title').textContent,
    names: [...document.querySelectorAll('#shop .item__name')].map((name) => name.textContent),
  }));
}

test('the shop shows the catalog first, the promotion next, the built-in list last, whichever answers first', async () => {
  // [what, replies in the order they arrive, the title and cards shown at the end]
  const cases = [
    ['promotion then catalog', [['get_promo', { reply: PROMO }], ['get_store_items', { reply: CATALOG }]],
      { title: 'Winter Sale', names: ['Bronze', 'Silver'] }],
    ['catalog then promotion', [['get_store_items', { reply: CATALOG }], ['get_promo', { reply: PROMO }]],
      { title: 'Winter Sale', names: ['Bronze', 'Silver'] }],
    ['the catalog fails', [['get_store_items', { reject: 'Network error: down' }], ['get_promo', { reply: PROMO }]],
      { title: 'Winter Sale', names: PROMO_NAMES }],
    ['no catalog product has a name', [['get_promo', { reply: PROMO }], ['get_store_items', { reply: [{ name: 5 }, 'Gold', null] }]],
      { title: 'Winter Sale', names: PROMO_NAMES }],
    ['an empty catalog, a promotion with a blank title and no items',
      [['get_store_items', { reply: [] }], ['get_promo', { reply: { shop: { title: '   ', items: ['x', null] } } }]],
      { title: 'Crown Bazaar', names: BUILT_IN }],
    ['both fail', [['get_promo', { reject: '{"args":{},"code":"offline","message":"offline"}' }],
      ['get_store_items', { reject: 'Network error: down' }]], { title: 'Crown Bazaar', names: BUILT_IN }],
  ];
  for (const [what, replies, expected] of cases) {
    const page = await openPage(bench);
    await page.untilStarted();
    assert.deepEqual(await shown(page), { title: 'Crown Bazaar', names: BUILT_IN }, `${what}: at first`);
    await page.untilCalled('get_store_items');
    for (const [name, outcome] of replies) await page.settle(name, outcome);
    assert.deepEqual(await shown(page), expected, what);
    await page.close();
  }
});

test('at most twelve cards; a promotion of three shows three', async () => {
  const cases = [
    [{ get_store_items: { reply: Array.from({ length: 30 }, (_, i) => product(`Product ${i + 1}`)) } }, 12, 'Product 12'],
    [{ get_store_items: { reply: [] }, get_promo: { reply: { shop: { items: PROMO.shop.items.slice(0, 3) } } } }, 3, 'Speed-Up Potion'],
  ];
  for (const [replies, count, last] of cases) {
    const page = await openPage(bench, { replies });
    await page.untilStarted();
    await page.until((n) => document.querySelectorAll('#shop .item').length === n && document.querySelector('#shop .item__name')
      .textContent !== 'Bronze Premium', count, `${count} cards`);
    assert.equal((await shown(page)).names.at(-1), last);
    await page.close();
  }
});

// A price or old price shows only as a finite number from 0 to 10^9: a broken promotion file
// neither strikes through a negative old price nor writes out a number of hundreds of digits.
test('promotion cards show only prices from 0 to a billion', async () => {
  // [price, oldPrice, the price row's text (null: no row), the struck old price]
  const table = [
    [1e9, 5, '1,000,000,0005', '5'],
    [1e9 + 1, 5, null, null],
    ['1e308', 5, null, null],
    [1e308, 5, null, null],
    [-5, 5, null, null],
    ['-0', 5, null, null],
    [7, -100, '7', null],
    [7, '1e308', '7', null],
    [7, 1e9 + 0.5, '7', null],
    [7, '1e9', '71,000,000,000', '1,000,000,000'],
    [0.5, 0.25, '0.50.25', '0.25'],
    [' 42 ', Number.MAX_VALUE, '42', null],
  ];
  const items = table.map(([price, oldPrice], index) => ({ name: `Item ${index}`, art: 'it-gem', price, oldPrice }));
  const page = await openPage(bench, { replies: { get_store_items: { reply: [] }, get_promo: { reply: { shop: { items } } } } });
  await page.untilStarted();
  await page.until(() => document.querySelector('#shop .item__name')?.textContent === 'Item 0');
  const shownPrices = await page.evaluate(() => [...document.querySelectorAll('#shop .item')].map((card) => [
    card.querySelector('.item__price')?.textContent ?? null,
    card.querySelector('.item__price s')?.textContent ?? null,
  ]));
  assert.deepEqual(shownPrices, table.map(([, , row, old]) => [row, old]));
  await page.close();
});

test('promotion cards: price and struck old price, no price from zero or a value that is no number, badges, glyphs', async () => {
  const markup = '<img src=x onerror=alert(1)>';
  const items = [
    { name: 'Sale', art: 'it-gem', badge: '-25%', price: 1500, oldPrice: 2000 },
    { name: 'Free', art: 'it-sword', price: 0, oldPrice: 900, badge: 0 },
    { name: 'Text price', art: 'it-potion', price: '250', oldPrice: 'soon', badge: false },
    { name: 'Broken', art: 'dragon', price: 'NaN', badge: '' },
    { name: 'Endless', art: 'constructor', price: 'Infinity' },
    { name: markup, art: 'it-scroll', price: 12.5, oldPrice: '' },
  ];
  const page = await openPage(bench, { replies: { get_store_items: { reply: [] }, get_promo: { reply: { shop: { items } } } } });
  await page.untilStarted();
  await page.until(() => document.querySelectorAll('#shop .item').length === 6 && !document.querySelector('[title="Bronze Premium"]'));
  const cards = await page.evaluate(() => [...document.querySelectorAll('#shop .item')].map((card) => ({
    glyph: card.querySelector('.item__art use').getAttribute('href'),
    badge: card.querySelector('.item__badge')?.textContent ?? null,
    name: [card.querySelector('.item__name').textContent, card.querySelector('.item__name').title],
    price: card.querySelector('.item__price')?.textContent ?? null,
    old: card.querySelector('.item__price s')?.textContent ?? null,
  })));
  assert.deepEqual(cards, [
    { glyph: '#it-gem', badge: '-25%', name: ['Sale', 'Sale'], price: '1,5002,000', old: '2,000' },
    { glyph: '#it-sword', badge: null, name: ['Free', 'Free'], price: null, old: null },
    { glyph: '#it-potion', badge: null, name: ['Text price', 'Text price'], price: '250', old: null },
    { glyph: '#it-chest', badge: null, name: ['Broken', 'Broken'], price: null, old: null },
    { glyph: '#it-chest', badge: null, name: ['Endless', 'Endless'], price: null, old: null },
    { glyph: '#it-scroll', badge: null, name: [markup, markup], price: '12.5', old: null },
  ]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#shop img').length), 0, 'no markup from a name');

  await boardShown(page);
  await page.page.click('.tab[data-tab="shop"]');
  await page.page.click('#shop .item__buy');
  const howTo = 'Open the Crown Bazaar in game: type /bazaar or press the P button.';
  assert.deepEqual(await page.evaluate(() => [ui.toast.textContent, ui.toast.classList.contains('is-on')]), [howTo, true]);
  await page.tick(3199);
  assert.equal(await page.evaluate(() => ui.toast.classList.contains('is-on')), true);
  await page.tick(1);
  assert.equal(await page.evaluate(() => ui.toast.classList.contains('is-on')), false);
  await page.close();
});

test('catalog icons choose their glyph; anything unknown shows the chest', async () => {
  const page = await openPage(bench);
  const cases = [['premium-gold', 'it-gem'], ['crown', 'it-gem'], ['vip', 'it-gem'], ['quill', 'it-scroll'], ['potion', 'it-potion'],
    ['anvil', 'it-sword'], ['star', 'it-clover'], ['constructor', 'it-chest'], ['__proto__', 'it-chest'], ['', 'it-chest'],
    ['Crown', 'it-chest']];
  assert.deepEqual(await page.evaluate((list) => list.map(([key]) => catalogArt(key)), cases), cases.map(([, glyph]) => glyph));
  await page.close();
});

test('catalog pictures: the picture, then the medal, then the glyph; an address off the picture folder is never asked for', async () => {
  const img = (name) => `${SITE}/img/${name}.png`;
  const elsewhere = 'https://cdn.example.org/img/a.png';
  const catalog = [
    product('Picture', { picture: img('p1'), medal: img('m1') }),
    product('Medal', { picture: img('broken1'), medal: img('m2') }),
    product('Glyph', { picture: img('broken2'), medal: img('broken3'), icon: 'potion' }),
    product('Off site', { picture: elsewhere, medal: img('m3') }),
    product('Look-alike', { picture: `${SITE}.evil.example/img/a.png`, medal: `${SITE}/imgs/a.png`, icon: 'anvil' }),
    product('No pictures', { icon: 'star', category: 'Scrolls & more' }),
  ];
  const page = await openPage(bench, {
    brokenUrls: [img('broken1'), img('broken2'), img('broken3')],
    replies: { get_store_items: { reply: catalog } },
  });
  await page.untilStarted();
  const slots = () => page.evaluate(() => [...document.querySelectorAll('#shop .item__art')].map((slot) => {
    const picture = slot.querySelector('img');
    return picture ? picture.getAttribute('src') : slot.querySelector('use').getAttribute('href');
  }));
  await eventually(slots, [img('p1'), img('m2'), '#it-potion', img('m3'), '#it-sword', '#it-clover'],
    'the pictures and their fall-backs');
  const picture = await page.evaluate(() => {
    const image = document.querySelector('#shop img');
    return [image.className, image.alt, image.width, image.height, image.decoding, image.draggable];
  });
  assert.deepEqual(picture, ['item__pic', '', 45, 45, 'async', false]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#shop .item__cat')].map((cat) => cat.textContent)),
    [...Array(5).fill('Premium'), 'Scrolls & more']);
  assert.deepEqual(page.externalRequests.filter((url) => !url.startsWith(`${SITE}/img/`)), []);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#shop .item__badge, #shop .item__price').length), 0);
  await page.close();
});

test('news items show their date as given, keep line breaks, and open links only through open_url', async () => {
  const page = await openPage(bench, { replies: { get_news: { reply: NEWS }, open_url: { reply: null } } });
  await page.untilStarted();
  await page.until(() => document.querySelector('.news__item'), undefined, 'the news');
  await boardShown(page);
  await page.page.click('.tab[data-tab="news"]');
  const items = await page.evaluate(() => [...document.querySelectorAll('#news-list > li')].map((item) => [...item.children]
    .map((child) => [child.className, child.textContent])));
  assert.deepEqual(items, [
    [['news__date', '10 Nov 2026'], ['news__title', 'Lantern race every Saturday'],
      ['news__body', 'The boats are back on the river.\nThe race starts at the old mill at 20:00.'], ['news__more', 'Read more']],
    [['news__title', 'Server maintenance'], ['news__body', 'Thursday 06:00 to 08:00.']],
    [['news__date', '1 Nov 2026'], ['news__title', 'Winter sale in the shop'], ['news__more', 'Read more']],
  ]);
  const looks = await page.evaluate(() => {
    const body = document.querySelector('.news__body');
    return [getComputedStyle(document.querySelector('.news__date')).textTransform, getComputedStyle(body).whiteSpace,
      body.getBoundingClientRect().height > 30, document.querySelectorAll('#news-list a').length];
  });
  assert.deepEqual(looks, ['uppercase', 'pre-line', true, 0]);
  const before = (await page.calls()).length;
  await page.page.click('.news__item:nth-child(3) .news__more');
  assert.deepEqual((await page.calls()).slice(before), [{ name: 'open_url', args: { url: `${SITE}/store` } }]);
  await page.close();
});

test('no news, or a failed request, says so', async () => {
  for (const outcome of [{ reply: [] }, { reject: '{"args":{},"code":"offline","message":"offline"}' }]) {
    const page = await openPage(bench, { replies: { get_news: outcome } });
    await page.untilStarted();
    await page.until(() => $('news-list').textContent === 'No news right now.', undefined, 'the empty news');
    assert.equal(await page.evaluate(() => $('news-list').firstElementChild.className), 'news__empty');
    await page.close();
  }
});

test('remote text in capitals keeps its own casing on a Turkish page; the page\'s own words take Turkish casing', async () => {
  const page = await openPage(bench, {
    storage: { dmr_lang: 'tr' },
    replies: {
      get_info: { reply: { ...INFO, language: 'tr' } }, get_changelog: { reply: CHANGELOG },
      get_news: { reply: [{ ...NEWS[0], date: 'Friday 1 Nov' }] }, get_promo: { reply: { shop: { title: 'Winter prizes' } } },
      get_store_items: { reply: [] },
    },
  });
  await boardShown(page);
  const capitals = (selector) => page.evaluate((found) => {
    const shown = [...document.querySelectorAll(found)].find((element) => element.offsetParent !== null);
    return shown.innerText;
  }, selector);
  const seen = { section: await capitals('.notes__section:nth-of-type(2)') };
  await page.evaluate(() => selectTab('news'));
  seen.date = await capitals('.news__date');
  await page.evaluate(() => selectTab('shop'));
  seen.shop = await capitals('#shop-title');
  seen.tab = await capitals('.tab[data-tab="highlights"]');
  assert.deepEqual(seen, { section: 'FIXES', date: 'FRIDAY 1 NOV', shop: 'WINTER PRIZES', tab: 'YENİLİKLER' });
  await page.close();
});
