// The release notes on the What's new slide: the channel's changelog.json, checked and cut here
// (the core passes it through unchanged), the newest release at the head of one scrolling list, and
// once per page load a light that walks down the newest release's first lines. Every note is set as
// plain text; the page's own words go through `t`.

const CHANGELOG_RELEASES = 8;   // most releases kept (only those with something to show count)
const CHANGELOG_SECTIONS = 8;   // only the first entries of a release's section list are looked at
const CHANGELOG_NOTES = 20;     // most notes kept per section
const NOTE_VERSION_CHARS = 32;
const NOTE_TITLE_CHARS = 40;
const NOTE_CHARS = 300;

// The line effect's timing, in milliseconds.
const NOTE_FX_STEP_MS = 1600;       // how long each line is lit (and its animations last)
const NOTE_FX_MAX_LINES = 8;
const NOTE_FX_LEAD_MS = 500;        // pause after the slide's entrance before the first line
const NOTE_FX_ENTRANCE_MS = 900;    // the slide's entrance (its scale eases over 0.8 s)
const NOTE_FX_REST_MS = 2000;       // extra wait once the launcher's work has ended
const NOTE_FX_LOOK_MS = 250;        // how often a waiting effect looks again
const PAGE_SETTLE_LIMIT_MS = 3000;

// The keys with which the player scrolls a focused list; any of them ends the effect.
const NOTE_SCROLL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ']);
// A press this close to the list's right edge is on its scroll bar (beside or over the content).
const NOTE_SCROLLBAR_PX = 14;

let changelog = null;        // the cleaned releases, newest first, or null
let changelogKey = '';       // "{channel}|{installed version}" last asked for
let changelogShown = false;  // until the slide is first filled it stays empty rather than saying "none"

const noteFx = {
  running: false,
  timer: 0,
  index: -1,
  list: null,
  lines: [],
  glint: null,
  version: '',   // the release the effect last played for
  run: 0,        // identifies the current run, so a stale first step never starts
  held: false,   // waiting for the launcher's work to end
};

// Lines are measured only once the layout stands: the document loaded and the fonts in (a font that
// fails counts as in), or after a few seconds whatever happened. Never rejects.
const pageSettled = new Promise((resolve) => {
  setTimeout(resolve, PAGE_SETTLE_LIMIT_MS);
  const loaded = document.readyState === 'complete'
    ? Promise.resolve()
    : new Promise((done) => window.addEventListener('load', done, { once: true }));
  loaded.then(() => document.fonts.ready).then(resolve, resolve);
});

// A text trimmed and cut to `limit` UTF-16 units, or null when it is not a string.
function cutText(value, limit) {
  return typeof value === 'string' ? value.trim().slice(0, limit) : null;
}

// The changelog as the slide shows it, or null when nothing usable is left. Never fails.
function checkedChangelog(file) {
  const releases = file && Array.isArray(file.releases) ? file.releases : [];
  const kept = [];
  for (const release of releases) {
    if (kept.length >= CHANGELOG_RELEASES) break;
    if (!release || typeof release !== 'object') continue;
    const version = cutText(release.version, NOTE_VERSION_CHARS);
    if (!version) continue;
    let rawSections = [];
    if (Array.isArray(release.sections)) rawSections = release.sections;
    else if (Array.isArray(release.notes)) rawSections = [{ title: '', notes: release.notes }];
    const sections = [];
    for (const raw of rawSections.slice(0, CHANGELOG_SECTIONS)) {
      const rawNotes = raw && Array.isArray(raw.notes) ? raw.notes : [];
      const notes = rawNotes.map((note) => cutText(note, NOTE_CHARS)).filter((note) => note).slice(0, CHANGELOG_NOTES);
      if (notes.length) sections.push({ title: cutText(raw.title, NOTE_TITLE_CHARS) || '', notes });
    }
    if (sections.length) kept.push({ version, date: noteDate(release.date), sections });
  }
  return kept.length ? kept : null;
}

// True when the dotted version `a` is newer than `b`; parts are read leniently (leading digits).
function newerVersion(a, b) {
  const left = String(a).split('.');
  const right = String(b).split('.');
  for (let i = 0; i < Math.max(left.length, right.length); ++i) {
    const x = parseInt(left[i], 10) || 0;
    const y = parseInt(right[i], 10) || 0;
    if (x !== y) return x > y;
  }
  return false;
}

// "2026-11-10" as a short date in the page's language ("Nov 10, 2026" in English); anything else "".
function noteDate(value) {
  const match = typeof value === 'string' ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(value) : null;
  if (!match) return '';
  const [year, month, day] = match.slice(1).map(Number);
  const date = new Date(2000, 0, 1);
  date.setFullYear(year, month - 1, day);
  // A day the calendar does not have (2026-02-30) would roll over into the next month.
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return '';
  return new Intl.DateTimeFormat(NUMBER_LOCALES[I18N.lang] || 'en-US', { year: 'numeric', month: 'short', day: 'numeric' })
    .format(date);
}

// Asks for the notes of the channel and installed version in `key`, once per key.
async function loadChangelog(key) {
  if (key === changelogKey) return;
  changelogKey = key;
  let result = null;
  try {
    result = checkedChangelog(await invoke('get_changelog'));
  } catch (failure) {
    console.warn('changelog skipped:', failure);
  }
  if (changelogKey !== key) return;  // the channel or version changed meanwhile: the newer call decides
  // Unchanged notes are left alone, so a list being read keeps its place.
  if (changelogShown && JSON.stringify(result) === JSON.stringify(changelog)) return;
  changelog = result;
  changelogShown = true;
  renderNotes();
}

// The slide of a non-empty changelog: its head, its scrolling list and the newest release's lines.
function changelogBanner(releases) {
  const slide = el('article', 'banner banner--gold banner--notes');
  const newest = releases[0];
  const head = el('div', 'notes__head');
  head.append(el('span', 'banner__tag', t('notes.tag', "What's new")),
    el('h3', 'banner__title', t('notes.version', 'Version {version}', { version: newest.version })));
  if (newest.date) head.appendChild(el('span', 'notes__date', newest.date));

  const list = el('div', 'notes');
  list.tabIndex = 0;
  list.setAttribute('role', 'region');
  list.setAttribute('aria-label', t('notes.label', 'What\'s new in the game'));
  const lines = [];
  releases.forEach((release, index) => {
    if (index > 0) {
      const heading = el('h4', 'notes__version', t('notes.version', 'Version {version}', { version: release.version }));
      if (release.date) heading.appendChild(el('span', '', release.date));
      list.appendChild(heading);
    }
    for (const section of release.sections) {
      if (section.title) list.appendChild(remoteEl('p', 'notes__section', section.title));
      const items = el('ul', 'notes__list');
      for (const note of section.notes) {
        const line = remoteEl('li', '', note);
        items.appendChild(line);
        if (index === 0) lines.push(line);
      }
      list.appendChild(items);
    }
  });
  listenForPlayerScroll(list);
  slide.append(head, list);
  return { slide, list, lines };
}

// The player's own scrolling ends the effect at once; the effect itself never scrolls.
function listenForPlayerScroll(list) {
  list.addEventListener('wheel', () => endNoteFx(), { passive: true });
  list.addEventListener('touchmove', () => endNoteFx(), { passive: true });
  list.addEventListener('keydown', (event) => {
    if (NOTE_SCROLL_KEYS.has(event.key)) endNoteFx();
  });
  list.addEventListener('pointerdown', (event) => {
    if (event.target === list && event.offsetX >= list.clientWidth - NOTE_SCROLLBAR_PX) endNoteFx();
  });
}

function renderNotes() {
  endNoteFx();
  const area = $('banners');
  area.replaceChildren();
  if (!changelog) {
    const empty = el('article', 'banner banner--gold banner--empty is-active');
    empty.append(el('span', 'banner__tag', t('notes.tag', "What's new")),
      el('p', 'banner__text', t('notes.none', 'No release notes right now.')));
    area.appendChild(empty);
    return;
  }
  const { slide, list, lines } = changelogBanner(changelog);
  slide.classList.add('is-active');
  area.appendChild(slide);
  startNoteFx(list, lines, changelog[0].version);
}

// Starts the line effect for the newest release: once per page load, again only for a newer one.
function startNoteFx(list, lines, version) {
  if (!lines.length) return;
  if (noteFx.version && !newerVersion(version, noteFx.version)) return;
  if (reducedMotion()) return;
  noteFx.version = version;
  noteFx.running = true;
  noteFx.held = false;
  noteFx.index = -1;
  noteFx.list = list;
  noteFx.lines = lines.slice(0, NOTE_FX_MAX_LINES);
  noteFx.glint = el('span', 'notes__glint');
  noteFx.glint.setAttribute('aria-hidden', 'true');
  list.style.setProperty('--note-step', NOTE_FX_STEP_MS + 'ms');
  showNoteLine(-1);

  const run = ++noteFx.run;
  const began = Date.now();
  pageSettled.then(() => {
    if (!noteFx.running || noteFx.run !== run) return;
    const entranceLeft = Math.max(0, NOTE_FX_ENTRANCE_MS - (Date.now() - began));
    noteFx.timer = setTimeout(tickNoteFx, entranceLeft + NOTE_FX_LEAD_MS);
  });
}

// The launcher is at work: start-up checks, an update, a repair, a start, or no information yet.
function launcherAtWork() {
  return state.busy || state.syncing || state.startup > 0 || !state.info;
}

function tickNoteFx() {
  const again = (ms) => { noteFx.timer = setTimeout(tickNoteFx, ms); };
  // Another tab, the checks panel over the board, or a minimised window: wait at this line.
  if (document.hidden || noteFx.list.getClientRects().length === 0) return again(NOTE_FX_LOOK_MS);
  if (launcherAtWork()) {
    noteFx.held = true;
    return again(NOTE_FX_LOOK_MS);
  }
  if (noteFx.held) {
    noteFx.held = false;
    return again(NOTE_FX_REST_MS);
  }
  noteFx.index += 1;
  if (noteFx.index >= noteFx.lines.length || !showNoteLine(noteFx.index)) return endNoteFx();
  return again(NOTE_FX_STEP_MS);
}

// Lights line `i` (-1: none). A line not wholly in the list's visible part is refused (false).
function showNoteLine(i) {
  const { list, lines, glint } = noteFx;
  if (i >= 0) {
    const line = lines[i];
    const top = line.offsetTop;
    const bottom = top + line.offsetHeight;
    if (top < list.scrollTop || bottom > list.scrollTop + list.clientHeight) return false;
  }
  lines.forEach((line, n) => {
    line.classList.toggle('was-on', n < i);
    line.classList.toggle('is-on', n === i);
    line.classList.toggle('is-next', n > i);
  });
  if (i >= 0) {
    const line = lines[i];
    line.style.setProperty('--note-run', Math.max(120, line.offsetWidth - 150) + 'px');
    line.appendChild(glint);
  }
  return true;
}

// Ends a run: the lines are plain and selectable again and the list stays where it is.
function endNoteFx() {
  if (!noteFx.running) return;
  clearTimeout(noteFx.timer);
  noteFx.timer = 0;
  noteFx.running = false;
  noteFx.run += 1;
  for (const line of noteFx.lines) {
    line.classList.remove('is-on', 'was-on', 'is-next');
    line.style.removeProperty('--note-run');
  }
  noteFx.glint.remove();
  noteFx.glint = null;
  noteFx.lines = [];
  noteFx.list = null;
}
