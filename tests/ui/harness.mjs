// The page's test bench: Debian's Chromium driven by playwright-core, the page served from a
// loopback server exactly as the launcher serves it (the files and the policy header that
// export_page wrote from the build), and a stand-in for the shell's bridge injected before the
// page's scripts.
//
//   const bench = await startBench();                 // once per test file; bench.close() after
//   const page = await openPage(bench, { replies: { get_info: { reply: INFO } } });
//   ... page.calls(), page.settle('update_game', { reply: … }), page.reply('get_info', { reply: … }),
//   page.emit('progress', {…}) ...
//   await page.close();                               // throws on any fault the page showed
//
// Every session fails at close on a policy (CSP) violation, a console error, an uncaught exception,
// or markup written from anything but a translation pack's text (innerHTML on a data-i18n element
// with its pack text or its own English is the only markup the page may write).
// Timers run on Playwright's clock: nothing in the page moves until a test advances it.

import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = dirname(fileURLToPath(import.meta.url));
const BUILD = resolve(HERE, '../../build/release');

export const ARTIFACTS = process.env.DUNMARRA_UI_ARTIFACTS || join(BUILD, 'artifacts/ui');
// Debian's build of Chromium's headless shell: the same engine as its chromium package, without the
// browser's own interface. The full browser in headless mode opens its own pages (the address bar's
// suggestion popups) in a renderer of their own for every context, and with the wrapper's GPU
// rasterization that doubled the processor time of every test.
export const CHROMIUM = '/usr/bin/chromium-headless-shell';

// Generous bounds for waits on a loaded machine; each wait ends as soon as its condition holds.
const WAIT_LIMIT_MS = 15000;
const POLL_MS = 20;

// The launcher information a fresh install with one installed game answers.
export const INFO = Object.freeze({
  launcherVersion: '0.2.26',
  channel: 'stable',
  afterStart: 'minimize',
  language: '',
  platform: 'win-x64',
  gameDir: '/home/player/.local/share/Dunmarra/game',
  logDir: '/home/player/.local/share/com.dunmarra.launcher/logs',
  installedVersion: '4.12.4',
  gameRunning: false,
});

// What a healthy launcher answers to the start-up checks: the launcher is current, the game files
// too, and the realm answers. Pages get these unless a test gives its own, so a started page settles
// into the ready state instead of waiting for the core for ever.
export const STARTUP_REPLIES = Object.freeze({
  check_launcher_update: { reply: null },
  update_game: { reply: { version: INFO.installedVersion, serverName: 'Dunmarra', downloaded: 0, removed: 0 } },
  server_status: { reply: { state: 'online', players: 1234 } },
  check_servers: { reply: { login: true, game: true } },
});

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
  '.ttf': 'font/ttf',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

// A 1 x 1 transparent picture: the answer to any request that leaves the page's own origin (the
// shop's pictures name the website), so no test ever reaches the network.
const BLANK_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');

function exportedPage() {
  let folder = process.env.DUNMARRA_PAGE_EXPORT;
  if (!folder) {
    // Run by hand after a release build: exported afresh, as the ctest fixture does before the
    // suite, into a folder of this process's own: node runs the test files side by side, and one
    // rewriting a shared folder handed the others half-written files.
    folder = mkdtempSync(join(tmpdir(), 'dunmarra-page-'));
    process.on('exit', () => rmSync(folder, { recursive: true, force: true }));
    const tool = join(BUILD, 'tests/export_page');
    const run = spawnSync(tool, [folder], { encoding: 'utf8' });
    if (run.status !== 0) throw new Error(`${tool} failed: ${run.stderr || run.error}`);
  }
  return {
    files: join(folder, 'files'),
    policy: readFileSync(join(folder, 'policy.txt'), 'utf8'),
  };
}

// The shell's serving rules: a trailing and the leading slash dropped, "" meaning index.html; a
// missing path tried with ".html", then "/index.html", then index.html itself; HTML carries the policy.
function servePage(exported) {
  const server = createServer((request, response) => {
    let path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    path = path.replace(/\/$/, '').replace(/^\//, '') || 'index.html';
    const candidates = [path, path + '.html', path + '/index.html', 'index.html'];
    const found = candidates
      .map((candidate) => normalize(join(exported.files, candidate)))
      .find((file) => file.startsWith(exported.files + '/') && statSync(file, { throwIfNoEntry: false })?.isFile());
    const body = readFileSync(found);
    const headers = { 'Content-Type': CONTENT_TYPES[extname(found)] || 'application/octet-stream', 'Cache-Control': 'no-store' };
    if (found.endsWith('.html')) headers['Content-Security-Policy'] = exported.policy;
    response.writeHead(200, headers);
    response.end(body);
  });
  return new Promise((ready) => server.listen(0, '127.0.0.1', () => ready(server)));
}

export async function startBench() {
  const exported = exportedPage();
  const server = await servePage(exported);
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--no-first-run', '--font-render-hinting=none'],
  });
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    browser,
    origin,
    policy: exported.policy,
    sessions: new Set(),
    // Also reports the faults of sessions a test left open (one that failed before its close).
    async close() {
      const unchecked = [...this.sessions].flatMap((session) => session.faults);
      await browser.close();
      await new Promise((done) => server.close(done));
      if (unchecked.length) throw new Error('a page left open showed faults:\n  ' + unchecked.join('\n  '));
    },
  };
}

// Runs in the page before any of its scripts: the stand-in bridge, the language list, the seeded
// storage and the fault watchers.
function pageSetUp(config) {
  const report = (text) => window.__benchFault(text);

  // The bridge: every call is logged; each command answers from its table entry (an array is used
  // in order, its last entry repeating); a command without one stays pending until settled.
  const log = [];
  const held = [];
  const listeners = new Map();
  const used = {};
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  // A reply set for the rest of the session survives a reload of the page (the core's own state does).
  const persisted = (name) => JSON.parse(sessionStorage.getItem('bench:reply:' + name) || 'null') ?? undefined;
  const outcomeFor = (name) => {
    const entry = persisted(name) ?? config.replies[name];
    if (Array.isArray(entry)) {
      const index = Math.min(used[name] = (used[name] ?? -1) + 1, entry.length - 1);
      return entry[index];
    }
    return entry ?? { hold: true };
  };
  const settleWith = (call, outcome) => {
    if ('reject' in outcome) call.reject(copy(outcome.reject));
    else call.resolve(copy(outcome.reply));
  };
  let eventId = 0;
  let heldLoops = [];
  window.__bench = {
    log,
    held,
    settle(name, outcome, newest) {
      const index = held[newest ? 'findLastIndex' : 'findIndex']((call) => call.name === name);
      if (index < 0) return false;
      settleWith(held.splice(index, 1)[0], outcome);
      return true;
    },
    persist(name, outcome) {
      sessionStorage.setItem('bench:reply:' + name, JSON.stringify(outcome));
    },
    emit(name, payload) {
      const handlers = [...(listeners.get(name) || [])];
      // As the shell's bridge: one frozen record per event; a handler that throws is a console error.
      const record = Object.freeze({ event: name, id: ++eventId, payload: copy(payload) });
      for (const handler of handlers) {
        try { handler(record); } catch (error) { console.error(error); }
      }
      return handlers.length;
    },
    reply(name, outcome) {
      config.replies[name] = outcome;
      delete used[name];
    },
    // Ends every entrance and transition at once: they run on the engine's clock, which the test
    // does not move. The endless loops are left as they are.
    finishEasings() {
      for (const animation of document.getAnimations()) {
        if (animation.effect.getTiming().iterations !== Infinity) animation.finish();
      }
    },
    // The page as a picture should show it: fonts and pictures ready, easings over, and the loops
    // still running (the shimmer, on the engine's clock) paused where they are until releaseLoops().
    async holdForPicture() {
      await document.fonts.ready;
      await Promise.all([...document.images].map((image) => image.decode().catch(() => {})));
      this.finishEasings();
      heldLoops = document.getAnimations().filter((animation) => animation.playState === 'running');
      for (const animation of heldLoops) animation.pause();
    },
    releaseLoops() {
      for (const animation of heldLoops) animation.play();
      heldLoops = [];
    },
  };
  window.__DUNMARRA__ = Object.freeze({
    core: Object.freeze({
      invoke(name, args) {
        log.push({ name, args: copy(args) });
        const outcome = outcomeFor(name);
        return new Promise((resolve, reject) => {
          const call = { name, resolve, reject };
          if (outcome.hold) held.push(call);
          else queueMicrotask(() => settleWith(call, outcome));
        });
      },
    }),
    event: Object.freeze({
      listen(name, handler) {
        log.push({ listen: name });
        if (typeof handler !== 'function') return Promise.reject('The handler of ' + name + ' is not a function');
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(handler);
        return Promise.resolve(() => listeners.get(name).delete(handler));
      },
    }),
  });

  if (config.languages) {
    Object.defineProperty(Navigator.prototype, 'languages', { get: () => config.languages.slice() });
    Object.defineProperty(Navigator.prototype, 'language', { get: () => config.languages[0] || '' });
  }
  if (config.storage && !sessionStorage.getItem('bench:seeded')) {
    sessionStorage.setItem('bench:seeded', '1');
    localStorage.clear();
    for (const [key, value] of Object.entries(config.storage)) localStorage.setItem(key, value);
  }

  document.addEventListener('securitypolicyviolation', (event) => {
    report(`policy violation: ${event.violatedDirective} blocked ${event.blockedURI || 'inline'}`);
  });

  // Markup sinks: only a data-i18n element may get markup, and only its pack text or its own
  // first English content (what switching back to English restores).
  const firstContent = new WeakMap();
  const packTexts = (key) => Object.values(window.DMR_LANGS || window.DMR_I18N_PACKS || {})
    .map((pack) => pack && pack[key]).filter((text) => typeof text === 'string');
  const inner = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML');
  Object.defineProperty(Element.prototype, 'innerHTML', {
    get: inner.get,
    set(value) {
      const key = this.getAttribute && this.getAttribute('data-i18n');
      if (!firstContent.has(this)) firstContent.set(this, inner.get.call(this));
      const text = String(value);
      if (!key || (text !== firstContent.get(this) && !packTexts(key).includes(text))) {
        report(`markup written that is no pack text: innerHTML of <${this.localName}${key ? ` data-i18n="${key}"` : ''}> = ${JSON.stringify(text).slice(0, 120)}`);
      }
      inner.set.call(this, value);
    },
    configurable: true,
  });
  const forbid = (owner, name) => {
    const original = owner[name];
    owner[name] = function (...args) {
      report(`markup written through ${name}: ${JSON.stringify(String(args[args.length - 1])).slice(0, 120)}`);
      return original.apply(this, args);
    };
  };
  forbid(Element.prototype, 'insertAdjacentHTML');
  forbid(Document.prototype, 'write');
  forbid(Document.prototype, 'writeln');
  const outer = Object.getOwnPropertyDescriptor(Element.prototype, 'outerHTML');
  Object.defineProperty(Element.prototype, 'outerHTML', {
    get: outer.get,
    set(value) {
      report(`markup written through outerHTML: ${JSON.stringify(String(value)).slice(0, 120)}`);
      outer.set.call(this, value);
    },
    configurable: true,
  });
}

// One page of the launcher in a fresh browser context.
//   replies       command name -> { reply: value } | { reject: text } | { hold: true } | [those, in order];
//                 get_info answers INFO and the start-up checks STARTUP_REPLIES unless given; other
//                 commands without an entry stay pending
//   languages     the webview's preferred languages (also the locale of its number formats)
//   storage       local storage before the first load (e.g. { dmr_lang: 'tr' })
//   viewport      { width, height }, default the window's 1000 x 640
//   reducedMotion the reduced-motion preference, on unless a test gives false: the scene and the page's
//                 loops repaint the window many times a second, which only costs time in a test that does
//                 not look at them (a test of motion, the scene or the loops' pauses gives false)
//   startTime     the fake clock's start, in ms since 1970 (it stands still until a test ticks it)
//   brokenUrls    addresses outside the page that answer 404 (a picture that fails to load)
export async function openPage(bench, options = {}) {
  const languages = options.languages || ['en-US'];
  const context = await bench.browser.newContext({
    viewport: options.viewport || { width: 1000, height: 640 },
    locale: languages[0] || 'en-US',
    reducedMotion: options.reducedMotion === false ? 'no-preference' : 'reduce',
    serviceWorkers: 'block',
  });
  const faults = [];
  const externalRequests = [];
  await context.exposeBinding('__benchFault', (source, text) => faults.push(text));
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(bench.origin + '/')) return route.continue();
    externalRequests.push(url);
    if (options.brokenUrls?.includes(url)) return route.fulfill({ status: 404, contentType: 'text/plain', body: '' });
    return route.fulfill({ status: 200, contentType: 'image/png', body: BLANK_PNG });
  });
  const page = await context.newPage();
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    // The browser's own report of a broken address the test asked for is expected.
    const broken = options.brokenUrls?.includes(message.location().url) && message.text().startsWith('Failed to load resource');
    if (!broken) faults.push(`console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => faults.push(`uncaught: ${error.message}`));
  // The clock stands still from the start: timers fire only when a test advances it.
  const startTime = options.startTime ?? Date.UTC(2026, 0, 15, 12, 0, 0);
  // Installed an hour early, so however slow the machine the pause lies ahead: the pause jumps there.
  await context.clock.install({ time: startTime - 3600000 });
  await context.clock.pauseAt(startTime);
  await page.addInitScript(pageSetUp, {
    replies: { get_info: { reply: INFO }, ...STARTUP_REPLIES, ...(options.replies || {}) },
    languages: options.languages || null,
    storage: options.storage || null,
  });
  const session = new PageSession(bench, context, page, faults, externalRequests);
  bench.sessions.add(session);
  await page.goto(bench.origin + '/');
  return session;
}

class PageSession {
  constructor(bench, context, page, faults, externalRequests) {
    this.bench = bench;
    this.context = context;
    this.page = page;
    this.faults = faults;
    this.externalRequests = externalRequests;
  }

  evaluate(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  // Every bridge call so far: { name, args } for commands, { listen } for subscriptions.
  calls() {
    return this.page.evaluate(() => window.__bench.log.slice());
  }

  async commandNames() {
    return (await this.calls()).filter((call) => call.name).map((call) => call.name);
  }

  // Answers the oldest pending call of `name` (with `newest`, the latest); fails when none is pending.
  async settle(name, outcome, { newest = false } = {}) {
    if (!(await this.page.evaluate(([n, o, last]) => window.__bench.settle(n, o, last), [name, outcome, newest]))) {
      throw new Error(`no pending ${name} call to settle`);
    }
  }

  // From now on `name` answers `outcome`, also after the page reloads.
  persistReply(name, outcome) {
    return this.page.evaluate(([n, o]) => window.__bench.persist(n, o), [name, outcome]);
  }

  // Delivers an event to the page's listeners; returns how many there were.
  emit(name, payload) {
    return this.page.evaluate(([n, p]) => window.__bench.emit(n, p), [name, payload]);
  }

  // Replaces the table entry of `name` for the calls from now on (an array starts again at its first).
  reply(name, outcome) {
    return this.page.evaluate(([n, o]) => window.__bench.reply(n, o), [name, outcome]);
  }

  // Polls `fn` in the page until it returns a truthy value, which it returns.
  async until(fn, arg, what = 'the page condition') {
    const deadline = Date.now() + WAIT_LIMIT_MS;
    for (;;) {
      const value = await this.page.evaluate(fn, arg);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await new Promise((done) => setTimeout(done, POLL_MS));
    }
  }

  untilCalled(name, count = 1) {
    return this.until(([n, c]) => window.__bench.log.filter((call) => call.name === n).length >= c, [name, count],
      `${count} call(s) of ${name}`);
  }

  // Lets the start-up run to its end with the replies given (the subscriptions, reloadInfo and the
  // start-up checks). When the checks passed, the checklist is shown folded, as the page folds it
  // 900 ms later, without moving the clock: timer tests start from the clock's start.
  async untilStarted() {
    await this.until(() => {
      const log = window.__bench.log;
      const subscribed = log.findIndex((call) => call.listen === 'launcher-update');
      return subscribed >= 0 && log.slice(subscribed).some((call) => call.name === 'get_info')
        && state.startup === 0 && state.lastCheckAt > 0;
    }, undefined, 'the start-up');
    await this.evaluate(() => { if (checksReady()) setChecksOpen(false); });
  }

  // Advances the page's clock (timers due meanwhile run). A timer that throws fails this call.
  tick(ms) {
    return this.page.clock.runFor(ms);
  }

  // A screenshot artifact (not a baseline): build/<config>/artifacts/ui/<name>.png, taken once the
  // fonts and the crest are ready, with finished entrance animations and transitions and the loops
  // held where they are (they go on afterwards). The picture comes straight from the engine with its
  // fast PNG encoding: lossless, a little larger, and a third of the time of Playwright's screenshot,
  // whose default encoding was a sixth of the whole suite's time.
  async shot(name) {
    await this.page.evaluate(() => window.__bench.holdForPicture());
    this.cdp ??= await this.context.newCDPSession(this.page);
    const { data } = await this.cdp.send('Page.captureScreenshot', { format: 'png', optimizeForSpeed: true });
    await this.page.evaluate(() => window.__bench.releaseLoops());
    mkdirSync(ARTIFACTS, { recursive: true });
    const path = join(ARTIFACTS, `${name}.png`);
    writeFileSync(path, Buffer.from(data, 'base64'));
    return path;
  }

  // Closes the context; throws when the page showed any fault.
  async close() {
    await this.page.evaluate(() => 0).catch(() => {});  // a round trip: pending console messages arrive
    await this.context.close();
    this.bench.sessions.delete(this);
    if (this.faults.length) throw new Error('the page showed faults:\n  ' + this.faults.join('\n  '));
  }
}

// Gives the page the window's focus or takes it away, as clicking into another window does: the
// decorative loops and the embers rest while the page has no focus.
export function setFocused(page, focused) {
  return page.evaluate((value) => {
    document.hasFocus = () => value;
    window.dispatchEvent(new FocusEvent(value ? 'focus' : 'blur'));
  }, focused);
}

// Makes the document hidden or shown again, as minimising and restoring the window does, or the
// core's hide for "close" and a later start's show.
export function setHidden(page, hidden) {
  return page.evaluate((value) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (value ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}
