// The page's shared core: the bridge to the launcher, the translation of the core's texts and
// failures, the element map `ui`, the state record `state` every flow shares, and the small display
// helpers. The flows (checks, updates, controls, views, settings, scene) and the start-up `main`
// live in their own files and use only what is defined here.

// The shell's global API object: `core.invoke` calls one of the launcher's commands, `event.listen`
// subscribes to one of its events. The page never reaches the launcher any other way.
const BRIDGE = window.__DUNMARRA__;
const invoke = (name, args) => BRIDGE.core.invoke(name, args);
const listen = (name, handler) => BRIDGE.event.listen(name, handler);

// The website's base address, filled in by the build from its one WEBSITE_BASE setting.
const SITE = '@WEBSITE_BASE@';

const $ = (id) => document.getElementById(id);

const I18N = window.DMR_I18N;
const t = I18N.t;

// The English the core sends as plain text (progress messages, texts of the error code "other",
// a few command failures), each with the key that replaces it. Matched as a whole text only.
const CORE_TEXTS = {
  'Checking for updates…': 'phase.checkingUpdates',
  'Checking game files…': 'phase.checkingFiles',
  'Verifying all game files…': 'phase.verifying',
  'Downloading updates…': 'phase.downloading',
  'Finishing…': 'phase.finishing',
  'Ready to play': 'phase.readyShort',
  'The game files are incomplete. Press Repair files.': 'err.incomplete',
  'This platform is not supported.': 'err.platform',
  'Not a web link': 'err.notLink',
  'The server address is not known yet. Update the game first.': 'err.noServer',
};

// The core's texts with a value inside, tried in this order: the link failure first, because the
// folder failure's pattern matches it too. `s` lets a reason that spans lines still match.
const CORE_PATTERNS = [
  { re: /^Could not open the link: (.*)$/s, key: 'err.openLink', english: 'Could not open the link: {err}',
    values: (m) => ({ err: m[1] }) },
  { re: /^Could not open (.+?): (.*)$/s, key: 'err.open', english: 'Could not open {path}: {err}',
    values: (m) => ({ path: m[1], err: m[2] }) },
];

// The core's English text in the page language; a text the page does not know is shown as it came.
function coreText(value) {
  const text = value === null || value === undefined ? '' : String(value);
  if (Object.prototype.hasOwnProperty.call(CORE_TEXTS, text)) return t(CORE_TEXTS[text], text);
  for (const pattern of CORE_PATTERNS) {
    const match = pattern.re.exec(text);
    if (match) return t(pattern.key, pattern.english, pattern.values(match));
  }
  return text;
}

// The error value {args, code, message} inside a command's failure, or null when there is none.
function errorValue(failure) {
  if (failure && typeof failure === 'object' && typeof failure.code === 'string') return failure;
  const text = typeof failure === 'string' ? failure : String(failure);
  if (!text.startsWith('{')) return null;
  try {
    const value = JSON.parse(text);
    if (value && typeof value === 'object' && typeof value.code === 'string' && typeof value.message === 'string') {
      return value;
    }
  } catch (notJson) {
    // Text that only looks like JSON is shown as text.
  }
  return null;
}

// A command's failure as one text in the page language. Never fails.
function errorText(failure) {
  const value = errorValue(failure);
  if (!value) return coreText(typeof failure === 'string' ? failure : String(failure));
  if (value.code === 'other') return coreText(value.message);
  const args = value.args && typeof value.args === 'object' ? value.args : undefined;
  // An error value given as an object may lack its message: the English is then empty, never "undefined".
  const english = value.message === null || value.message === undefined ? '' : String(value.message);
  return t('err.' + value.code, english, args);
}

// The element map, looked up once.
const ui = {
  play: $('play'),
  repair: $('repair'),
  phase: $('phase'),
  detail: $('detail'),
  pct: $('pct'),
  bar: $('bar'),
  fill: $('bar-fill'),
  message: $('message'),
  status: $('status'),
  statusText: $('status-text'),
  news: $('news-list'),
  gameVersion: $('game-version'),
  launcherVersion: $('launcher-version'),
  channelBadge: $('channel-badge'),
  checks: $('checks'),
  checksTitle: $('checks-title'),
  checksCount: $('checks-count'),
  checksSummary: $('checks-summary'),
  side: document.querySelector('.side'),
  toast: $('toast'),
  updateNote: $('update-note'),
};

// What every flow of the page shares; it lives as long as the page (a reload starts afresh).
const state = {
  busy: false,
  syncing: false,
  filesReady: false,
  playing: false,
  starting: false,
  info: null,
  recheckTimer: 0,
  checking: null,
  startup: 0,
  channelGen: 0,
  lastCheckAt: 0,
  nextCheckAt: 0,
  launcherFailed: '',
  reloadPending: false,
  // The game started with "close": the core hides the window and ends the launcher (controls.js).
  closing: false,
};

// Update-check timing, in milliseconds.
const CHECK_EVERY_MS = 300000;
const CHECK_RETRY_MS = 120000;
const CHECK_WAITING_MS = 60000;
const CHECK_TICK_MS = 15000;
const CHECK_FOCUS_GAP_MS = 60000;

const TOAST_MS = 3200;
let toastTimer = 0;

// A new element; its text is always plain text, never markup.
function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

// An element holding text from the network (news, release notes, the shop's names). Its language is
// unknown, and marked so: the page's language must not rule its casing (a Turkish page would put a
// dotted İ into an English title shown in capitals).
function remoteEl(tag, cls, text) {
  const node = el(tag, cls, text);
  node.setAttribute('lang', '');
  return node;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

// An icon of the page's sprite.
function icon(id, cls) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  if (cls) svg.setAttribute('class', cls);
  const use = document.createElementNS(SVG_NS, 'use');
  use.setAttribute('href', '#' + id);
  svg.appendChild(use);
  return svg;
}

// Number formats of the page language: decimal marks and grouping by locale, rounded half away
// from zero (Intl rounds half-expand by default).
const NUMBER_LOCALES = { en: 'en-US', tr: 'tr-TR', nl: 'nl-NL', es: 'es-ES' };

function formatNumber(value, decimals) {
  const locale = NUMBER_LOCALES[I18N.lang] || 'en-US';
  return new Intl.NumberFormat(locale, {
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
    useGrouping: 'always',
  }).format(value);
}

// A byte count in megabytes, or gigabytes from 1024 MB on.
function fmtMB(bytes) {
  const mb = bytes / 1048576;
  if (mb >= 1024) return formatNumber(mb / 1024, 2) + ' GB';
  return formatNumber(mb, mb >= 100 ? 0 : 1) + ' MB';
}

function toast(text) {
  ui.toast.textContent = text;
  ui.toast.classList.add('is-on');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    ui.toast.classList.remove('is-on');
    toastTimer = 0;
  }, TOAST_MS);
}

// The message line under the bar: hidden when empty. The dock keeps its height, so a long message
// is cut to its lines there; the whole text shows on hover.
function setMessage(text, kind = 'info') {
  ui.message.hidden = !text;
  ui.message.textContent = text || '';
  ui.message.title = text || '';
  ui.message.className = 'message' + (kind === 'error' ? ' is-error' : kind === 'warn' ? ' is-warn' : '');
}

// Opens a link through the launcher (which accepts web addresses only); nothing to await.
function openUrl(url) {
  invoke('open_url', { url }).catch((failure) => setMessage(errorText(failure), 'error'));
}

function setBar(fraction, indeterminate = false) {
  ui.bar.classList.toggle('is-indeterminate', indeterminate);
  const pct = Math.min(1, Math.max(0, Number(fraction) || 0)) * 100;
  if (indeterminate) ui.fill.style.removeProperty('width');
  else ui.fill.style.width = pct + '%';
  ui.bar.setAttribute('aria-valuenow', String(Math.round(pct)));
  ui.pct.textContent = indeterminate ? '' : Math.round(pct) + '%';
}

// Both lines are cut with an ellipsis when the dock is narrow; the whole text shows on hover.
function setPhase(phase, detail = '') {
  ui.phase.textContent = phase;
  ui.phase.title = phase;
  ui.detail.textContent = detail;
  ui.detail.title = detail;
}

function setUpdateNote(text) {
  ui.updateNote.hidden = !text;
  ui.updateNote.textContent = text || '';
  ui.updateNote.title = text || '';
}
