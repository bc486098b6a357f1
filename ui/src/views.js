// The board's tabs, the Shop tab and the News tab. The shop shows the website's live catalog when
// it can be read, else the promotion's showcase, else a built-in list; it sells nothing itself. Text
// from the network (names, categories, badges, prices, news) is set as plain text only, pictures
// load only from the website's picture folder, and links open only through open_url.

const STORE_URL = SITE + '/store';
// The only prefix a shop picture may have: anything else is never requested.
const SHOP_PICTURES = SITE + '/img/';
const SHOP_CARDS = 12;
// The game's own store's name, not translated.
const SHOP_TITLE = 'Crown Bazaar';
const SHOP_PICTURE_PX = 45;

// The names are the game's own and stay in English.
const DEFAULT_SHOP_ITEMS = Object.freeze([
  { name: 'Bronze Premium', art: 'it-gem' },
  { name: 'Gold Premium', art: 'it-gem' },
  { name: 'Platinum Premium', art: 'it-gem' },
  { name: 'Power-up Scrolls', art: 'it-scroll' },
  { name: 'Speed-Up Potion', art: 'it-potion' },
  { name: 'Name Change', art: 'it-clover' },
]);

// The shop glyphs of the sprite; a promotion's art must name one of them.
const ARTS = new Set(['it-sword', 'it-chest', 'it-gem', 'it-clover', 'it-potion', 'it-scroll']);

// The catalog's icon keywords and their glyphs. A Map, so inherited names ("constructor") are no keyword.
const CATALOG_ARTS = new Map([
  ...['crown', 'premium', 'vip', 'gem', 'jewel'].map((key) => [key, 'it-gem']),
  ...['scroll', 'quill', 'name'].map((key) => [key, 'it-scroll']),
  ['potion', 'it-potion'],
  ...['sword', 'weapon', 'hammer', 'upgrade', 'anvil'].map((key) => [key, 'it-sword']),
  ['star', 'it-clover'],
]);

// What the Shop tab knows; it only grows more specific while the page lives.
const shop = {
  title: '',          // the promotion's shop title, "" until one arrives
  catalog: null,      // the catalog's products, null until a usable list arrives
  promoItems: null,   // the promotion's showcase, null until a usable one arrives
};

function selectTab(name) {
  for (const tab of document.querySelectorAll('.tab')) {
    const active = tab.dataset.tab === name;
    tab.classList.toggle('is-active', active);
    tab.setAttribute('aria-selected', active ? 'true' : 'false');
  }
  for (const pane of document.querySelectorAll('.pane')) {
    pane.classList.toggle('is-active', pane.dataset.pane === name);
  }
}

// A remote value as text: nothing for null or a missing value.
function remoteText(value) {
  return value === null || value === undefined ? '' : String(value);
}

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function catalogArt(key) {
  const keyword = String(key);
  if (keyword.startsWith('premium-')) return 'it-gem';
  return CATALOG_ARTS.get(keyword) || 'it-chest';
}

// The largest price a card shows. A negative price, or one beyond any the store asks, comes from a
// broken promotion file: it is left out rather than struck through or written out in full
// ("1e308" would be a row of 309 digits).
const PRICE_MAX = 1e9;

// A price as the card shows it: a number, or a text that reads as one, finite and from 0 to
// PRICE_MAX; anything else is no price (null).
function shownPrice(value) {
  let number = NaN;
  if (typeof value === 'number') number = value;
  else if (typeof value === 'string' && value.trim() !== '') number = Number(value);
  return Number.isFinite(number) && number >= 0 && number <= PRICE_MAX ? number : null;
}

// Prices use the web view's default number format (the system's locale), like the game's store.
function priceLine(item) {
  const price = shownPrice(item.price);
  if (price === null || price === 0) return null;
  const line = el('div', 'item__price');
  line.append(icon('i-coin'), el('span', '', price.toLocaleString()));
  const oldPrice = shownPrice(item.oldPrice);
  if (oldPrice !== null && oldPrice !== 0) line.appendChild(el('s', '', oldPrice.toLocaleString()));
  return line;
}

function hasBadge(badge) {
  return badge !== undefined && badge !== null && badge !== '' && badge !== 0 && badge !== false;
}

// Fills a catalog card's picture slot: the picture, then the medal, then the glyph.
function fillPicture(slot, it) {
  const glyph = () => icon(catalogArt(remoteText(it.icon)), 'item__glyph');
  const candidates = [it.picture, it.medal]
    .filter((address) => typeof address === 'string' && address.startsWith(SHOP_PICTURES));
  if (!candidates.length) {
    slot.appendChild(glyph());
    return;
  }
  const picture = el('img', 'item__pic');
  picture.alt = '';
  picture.width = SHOP_PICTURE_PX;
  picture.height = SHOP_PICTURE_PX;
  picture.decoding = 'async';
  picture.draggable = false;
  let shown = 0;
  picture.addEventListener('error', () => {
    if (!picture.isConnected) return;  // a card of an earlier rendering
    shown += 1;
    if (shown < candidates.length) picture.src = candidates[shown];
    else picture.replaceWith(glyph());
  });
  picture.src = candidates[0];
  slot.appendChild(picture);
}

function shopCard(it, fromCatalog) {
  const card = el('div', 'item');
  const slot = el('div', 'item__art');
  if (fromCatalog) {
    fillPicture(slot, it);
  } else {
    slot.appendChild(icon(ARTS.has(it.art) ? it.art : 'it-chest', 'item__glyph'));
    if (hasBadge(it.badge)) slot.appendChild(remoteEl('span', 'item__badge', remoteText(it.badge)));
  }
  const name = remoteEl('div', 'item__name', remoteText(it.name));
  name.title = name.textContent;
  card.append(slot, name);
  if (fromCatalog && remoteText(it.category)) card.appendChild(remoteEl('div', 'item__cat', remoteText(it.category)));
  const price = fromCatalog ? null : priceLine(it);
  if (price) card.appendChild(price);
  const buy = el('button', 'item__buy', t('shop.inGame', 'In game'));
  buy.type = 'button';
  buy.addEventListener('click', () => toast(t('shop.howTo', 'Open the Crown Bazaar in game: type /bazaar or press the P button.')));
  card.appendChild(buy);
  return card;
}

function renderShop() {
  const title = $('shop-title');
  title.textContent = shop.title || SHOP_TITLE;
  // The store's own name is English; a promotion's title is in a language the page cannot know.
  title.setAttribute('lang', shop.title ? '' : 'en');
  const fromCatalog = Array.isArray(shop.catalog) && shop.catalog.length > 0;
  const source = fromCatalog ? shop.catalog : shop.promoItems || DEFAULT_SHOP_ITEMS;
  $('shop').replaceChildren(...source.slice(0, SHOP_CARDS).map((it) => shopCard(it, fromCatalog)));
}

function takePromo(reply) {
  if (!reply || !isRecord(reply.shop)) return;
  const { title, items } = reply.shop;
  if (typeof title === 'string' && title.trim()) shop.title = title.trim();
  const showcase = Array.isArray(items) ? items.filter(isRecord) : [];
  if (showcase.length) shop.promoItems = showcase;
  renderShop();
}

// Shows the built-in list at once; the promotion and the catalog replace it as they answer, in
// whichever order: the source rule of renderShop makes the result the same.
async function loadShop() {
  renderShop();
  invoke('get_promo').then(takePromo, () => {});
  let items;
  try {
    items = await invoke('get_store_items');
  } catch (failure) {
    console.warn('store catalog:', failure);
    return;
  }
  if (!Array.isArray(items) || !items.length) return;
  shop.catalog = items.filter((it) => isRecord(it) && typeof it.name === 'string');
  renderShop();
}

function newsItem(item) {
  const row = el('li', 'news__item');
  if (remoteText(item.date)) row.appendChild(remoteEl('div', 'news__date', remoteText(item.date)));
  row.appendChild(remoteEl('h3', 'news__title', remoteText(item.title)));
  if (remoteText(item.body)) row.appendChild(remoteEl('p', 'news__body', remoteText(item.body)));
  const url = remoteText(item.url);
  if (url) {
    const more = el('button', 'news__more');
    more.type = 'button';
    more.append(el('span', '', t('board.readMore', 'Read more')), icon('i-arrow'));
    more.addEventListener('click', () => openUrl(url));
    row.appendChild(more);
  }
  return row;
}

async function loadNews() {
  let items = [];
  try {
    const reply = await invoke('get_news');
    if (Array.isArray(reply)) items = reply.filter(isRecord);
  } catch (failure) {
    console.warn('news:', failure);
  }
  if (!items.length) {
    ui.news.replaceChildren(el('li', 'news__empty', t('news.none', 'No news right now.')));
    return;
  }
  ui.news.replaceChildren(...items.map(newsItem));
}
