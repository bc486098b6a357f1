// DMR_I18N: the page's translations. English is the page's own text (the document's content and the
// English the page script passes to `t`); Turkish, Dutch and Spanish come from the packs in i18n/,
// plain scripts that run before this one and fill the global table DMR_LANGS. This script chooses the
// language before the first paint, translates the marked elements of the document and offers `t`.
// It does no network or file work.
(function () {
  'use strict';

  const LANGS = Object.freeze(['en', 'tr', 'nl', 'es']);
  const NAMES = Object.freeze({ en: 'English', tr: 'Türkçe', nl: 'Nederlands', es: 'Español' });
  const STORE_KEY = 'dmr_lang';
  const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
  const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

  // Every key with its English, in the packs' order. The page itself takes its English from the
  // document and from the English argument of `t`; this table is the reference the packs are held to
  // (same keys, same order, same placeholders). Texts of `data-i18n` keys are markup, hence the entity
  // in check.accounts. realm.contacting names the website's host: the build writes it in place of
  // @WEBSITE_HOST@ in every page script, the packs included.
  const ENGLISH = Object.freeze({
    "top.repair.title": "Repair files: check every game file and re-download damaged ones",
    "top.repair": "Repair",
    "top.logs.title": "Open the log folder",
    "top.logs": "Logs",
    "top.folder.title": "Open the game folder",
    "top.folder": "Folder",

    "hero.eyebrow": "Classic 2.417",
    "hero.tagline": "Forge your legend",
    "hero.game": "Game",
    "hero.launcher": "Launcher",
    "hero.testBuilds": "Test builds",
    "hero.links": "Links",
    "hero.website": "Website",
    "hero.register": "Create account",
    "hero.rankings": "Rankings",
    "hero.notInstalled": "not installed",

    "status.title": "Game server status",
    "status.checking": "Checking realm…",
    "status.online": "Online",
    "status.onlinePlaying": "Online · {players} playing",
    "status.soon": "Opening soon",
    "status.offline": "Realm offline",
    "status.unknown": "Status unknown",

    "checks.gettingReady": "Getting ready…",
    "checks.failFiles": "The game files need attention",
    "checks.failLogin": "The login service is not answering",
    "checks.failWorld": "The game world is not answering",
    "checks.allSet": "All set, ready to play",
    "checks.ready": "Ready to play",
    "checks.tip": "Tip",
    "checks.retry": "Retry now",

    "check.launcher": "Launcher",
    "check.files": "Game files",
    "check.accounts": "Accounts &amp; website",
    "check.login": "Login service",
    "check.world": "Game world",
    "check.waiting": "Waiting",

    "tab.shop": "Shop",
    "tab.news": "News",

    "news.loading": "Loading news…",
    "news.none": "No news right now.",

    "board.readMore": "Read more",

    "notes.tag": "What's new",
    "notes.version": "Version {version}",
    "notes.label": "What's new in the game",
    "notes.none": "No release notes right now.",

    "shop.inGame": "In game",
    "shop.howTo": "Open the Crown Bazaar in game: type /bazaar or press the P button.",
    "shop.open": "Open the store",

    "phase.starting": "Starting…",
    "phase.checkingUpdates": "Checking for updates…",
    "phase.checkingFiles": "Checking game files…",
    "phase.verifying": "Verifying all game files…",
    "phase.downloading": "Downloading updates…",
    "phase.finishing": "Finishing…",
    "phase.readyShort": "Ready to play",
    "phase.ready": "Ready to play!",
    "phase.running": "The game is running",
    "phase.startFailed": "Could not start the game",

    "btn.start": "Start",
    "btn.playing": "Playing",
    "btn.home": "Home Page",
    "btn.option": "Option",

    "files.readingList": "Reading the file list…",
    "files.count": "{done} / {total} files",
    "files.checkingCount": "Checking {files}",
    "files.checking": "Checking…",
    "files.downloadingSize": "Downloading {size}",
    "files.verifying": "Verifying every file…",
    "files.updatedOne": "Updated {count} file.",
    "files.updatedMany": "Updated {count} files.",
    "files.versionUpdated": "v{version} · {count} updated",
    "files.intact": "All files are intact.",
    "files.couldNotUpdate": "v{version} (could not update)",
    "files.notInstalled": "Not installed",

    "launcher.looking": "Looking for updates…",
    "launcher.checking": "Checking for launcher updates…",
    "launcher.afterGame": "{version} after the game closes",
    "launcher.afterGameMsg": "Launcher {version} will be installed after the game closes.",
    "launcher.upToDate": "Up to date",
    "launcher.skipped": "Could not check, skipped",
    "launcher.updatingTo": "Updating to {version}…",
    "launcher.updating": "Updating the launcher to {version}…",

    "realm.contacting": "Contacting @WEBSITE_HOST@…",
    "realm.connecting": "Connecting…",
    "realm.online": "Online",
    "realm.siteDown": "Website unreachable",
    "realm.unknownServer": "Unknown server",
    "realm.ready": "Ready",
    "realm.notAnswering": "Not answering",
    "realm.readyPlaying": "Ready · {players} playing",
    "realm.opensSoon": "The realm opens soon",
    "realm.down": "The realm is not answering",
    "realm.again": "Checking again in 20 seconds",

    "tip.camera": "Press F9 to switch the camera view; Home and End tilt it.",
    "tip.autorun": "E runs on its own; any movement key stops it.",
    "tip.targets": "Z targets the nearest enemy, X your party, B the nearest NPC.",
    "tip.hotbar": "1 to 8 use your hotbar slots; F1 to F8 switch between hotbar pages.",
    "tip.hollow": "Cinder Hollow in the Marchlands is where Varkesh and Ilvaran clash.",
    "tip.options": "The O on the bottom bar opens the Options window while you play.",
    "tip.settings": "Settings you save here are ready the moment the game starts.",
    "tip.repair": "Lost a file or seeing odd graphics? Repair checks every game file.",

    "wait.both": "Update {game} and launcher {launcher} available, they will install when you close the game.",
    "wait.game": "Update {game} available, it will install when you close the game.",
    "wait.launcher": "Launcher {launcher} available, it will install when you close the game.",

    "warn.installed": "{error} Starting the installed version.",

    "toast.updated": "Update {version} downloaded",
    "toast.testOn": "Test builds on: this launcher now gets test versions.",
    "toast.testOff": "Test builds off: back to the stable game.",
    "toast.saved": "Settings saved. They apply when the game starts.",
    "toast.langLater": "Language saved. The launcher switches to it once the game is closed and nothing is running.",

    "settings.title": "Settings",
    "settings.close": "Close",
    "settings.pages": "Settings pages",
    "settings.tab.game": "Game",
    "settings.tab.display": "Display",
    "settings.tab.graphics": "Graphics",
    "settings.tab.effects": "Effects",
    "settings.tab.sound": "Sound",
    "settings.tab.controls": "Controls",
    "settings.defaults": "Restore defaults",
    "settings.note": "Saved for the next time you start the game.",
    "settings.noteRunning": "The game is running: changes apply the next time you start it.",
    "settings.cancel": "Cancel",
    "settings.save": "Save",

    "set.language.name": "Language",
    "set.cursor.name": "Cursor",
    "set.cursor.desc": "System is the sharpest pointer on high-resolution screens; Game is the classic Ashen Crown cursor.",
    "set.cursor.system": "System",
    "set.cursor.game": "Game",
    "set.camera.name": "Camera distance",
    "set.camera.desc": "How far the mouse wheel zooms out. 1 is the classic limit, 14 the farthest.",
    "set.showFps.name": "Show FPS",
    "set.showFps.desc": "The frame rate on the top bar, next to the Q and P buttons.",
    "set.afterStart.name": "When the game starts",
    "set.afterStart.desc": "What the launcher does once you press Start. Minimized, it comes back when the game closes.",
    "set.afterStart.minimize": "Minimize",
    "set.afterStart.keep": "Keep open",
    "set.afterStart.close": "Close",
    "set.page.screen": "Screen",
    "set.windowMode.name": "Screen mode",
    "set.windowMode.desc": "Fullscreen covers the whole display at its own resolution. Window runs in a movable window.",
    "set.windowMode.full": "Fullscreen",
    "set.windowMode.window": "Window",
    "set.exclusive.name": "Exclusive fullscreen",
    "set.exclusive.desc": "Fullscreen only. The game takes over the display: the smoothest motion with V-Sync. Alt+Tab minimizes the game.",
    "set.resolution.name": "Resolution",
    "set.resolution.window": "The size of the game window.",
    "set.resolution.scaled": "The game draws at this resolution and scales it up to your whole display. Lower: a bigger interface and more speed. Higher: a sharper picture.",
    "set.resolution.mac": "On a Mac the game uses the display's own resolution.",
    "set.resolution.native": "{w} × {h} (display)",
    "set.vsync.desc": "Waits for the screen to refresh, so motion does not tear.",
    "set.fps.name": "FPS limit",
    "set.fps.desc": "The most frames per second the game draws. Display matches your screen's refresh rate, the smoothest picture; lower saves power and heat.",
    "set.fps.display": "Display refresh rate",
    "set.fps.unlimited": "Unlimited",
    "set.renderer.name": "Renderer",
    "set.renderer.desc": "Compatible works on older graphics cards: pick it if the game stutters, shows glitches or doesn't start with Modern. Applies the next time the game starts.",
    "set.renderer.modern": "Modern (Direct3D 11)",
    "set.renderer.compatible": "Compatible (Direct3D 9)",
    "set.quality.name": "Quality",
    "set.quality.desc": "Textures, filtering, anti-aliasing, shadows, character detail and view distance in one choice. Lower is faster on older graphics cards.",
    "set.quality.low": "Low",
    "set.quality.medium": "Medium",
    "set.quality.high": "High",
    "set.quality.ultra": "Ultra",
    "set.skillFx.name": "Skill & spell effects",
    "set.skillFx.desc": "Turning effects off can raise the frame rate in crowded fights.",
    "set.weather.name": "Weather",
    "set.weather.desc": "Rain and snow.",
    "set.birds.name": "Birds",
    "set.birds.desc": "The birds flying over the zones.",
    "set.music.name": "Music",
    "set.music.desc": "Town, battle and login music.",
    "set.musicVolume.name": "Music volume",
    "set.sfx.name": "Sound effects",
    "set.sfx.desc": "Footsteps, combat, skills and the world around you.",
    "set.sfxVolume.name": "Effects volume",
    "set.page.keyboard": "Keyboard",

    "keys.move": "Move forward / back",
    "keys.turn": "Turn left / right",
    "keys.autorun": "Auto-run",
    "keys.walk": "Walk / run",
    "keys.attack": "Attack",
    "keys.sit": "Sit / stand",
    "keys.enemy": "Nearest enemy",
    "keys.party": "Nearest party member",
    "keys.npc": "Nearest NPC",
    "keys.camera": "Camera view",
    "keys.cameraTilt": "Camera up / down",
    "keys.slot": "Hotbar slot",
    "keys.hotbarPage": "Hotbar page",
    "keys.page": "Previous / next page",
    "keys.inventory": "Inventory",
    "keys.character": "Character",
    "keys.skills": "Skills",
    "keys.commands": "Commands",
    "keys.minimap": "Minimap",
    "keys.help": "Help",
    "keys.chat": "Chat",
    "keys.zoom": "Zoom the camera",
    "keys.wheel": "Wheel",

    "err.offline": "Can't reach the Dunmarra download server. Check your internet connection and try again.",
    "err.http404": "The game files for this channel are not published yet. Try again later, or switch off Test builds.",
    "err.http5xx": "The download server is having trouble (error {status}). Try again in a few minutes.",
    "err.http": "The download server refused the request (error {status}).",
    "err.badManifest": "The update information is invalid ({why}). Try again later.",
    "err.badSignature": "This update could not be verified as coming from Dunmarra ({why}), so nothing was installed. Try again in a few minutes.",
    "err.launcherTooOld": "This game version needs launcher {need} or newer. Restart the launcher to update it.",
    "err.diskFull": "Not enough disk space: the update needs {needed} but only {free} is free. Free some space and try again.",
    "err.corrupt": "A downloaded file kept arriving damaged ({path}). Check your connection and try again.",
    "err.diskFullIo": "The disk is full. Free some space and try again.",
    "err.accessDenied": "Access denied to {path}. Close the game if it is running and try again.",
    "err.io": "File error on {path}: {err}",
    "err.gameRunning": "The game is running. Close it first.",
    "err.busy": "An update is already running.",
    "err.incomplete": "The game files are incomplete. Press Repair files.",
    "err.platform": "This platform is not supported.",
    "err.notLink": "Not a web link",
    "err.noServer": "The server address is not known yet. Update the game first.",
    "err.openLink": "Could not open the link: {err}",
    "err.open": "Could not open {path}: {err}",
  });

  const packs = window.DMR_LANGS || {};

  // The mirror of the launcher's language setting, read once. Storage that cannot be read (or whose
  // very access throws) counts as no mirror, so the first paint uses the system language.
  function readMirror() {
    try {
      const value = window.localStorage.getItem(STORE_KEY);
      return typeof value === 'string' ? value : '';
    } catch (e) {
      return '';
    }
  }

  // The first of the webview's preferred languages that the page speaks, by its first two letters.
  function systemLanguage() {
    const nav = window.navigator || {};
    let preferred = Array.isArray(nav.languages) ? nav.languages : Array.from(nav.languages || []);
    if (preferred.length === 0) preferred = nav.language ? [nav.language] : [];
    for (const entry of preferred) {
      const code = String(entry).slice(0, 2).toLowerCase();
      if (LANGS.includes(code)) return code;
    }
    return 'en';
  }

  function packFor(code) {
    const pack = code !== 'en' && own(packs, code) ? packs[code] : null;
    return pack && typeof pack === 'object' ? pack : {};
  }

  function packText(key) {
    return own(dict, key) && typeof dict[key] === 'string' ? dict[key] : null;
  }

  // One pass over the text: a value that itself holds braces is not expanded again, and only the
  // values' own properties count (a placeholder named like an Object method stays as written).
  function fill(text, values) {
    if (values === undefined || values === null) return text;
    return text.replace(PLACEHOLDER, (whole, name) => (own(Object(values), name) ? String(values[name]) : whole));
  }

  function t(key, english, values) {
    let text = packText(key);
    if (text === null) text = english === undefined || english === null ? ENGLISH[key] ?? String(key) : String(english);
    return fill(text, values);
  }

  function has(key) {
    return packText(key) !== null;
  }

  // The English of each translated element as it stood on first sight: its content, and for each
  // translated attribute its value (null when it had none). Weakly keyed, so removed elements go.
  const englishStore = new WeakMap();

  function entryFor(element) {
    let entry = englishStore.get(element);
    if (!entry) {
      entry = { hasContent: false, content: '', attrs: new Map() };
      englishStore.set(element, entry);
    }
    return entry;
  }

  function marked(scope, attribute) {
    const found = Array.from(scope.querySelectorAll('[' + attribute + ']'));
    if (typeof scope.hasAttribute === 'function' && scope.hasAttribute(attribute)) found.unshift(scope);
    return found;
  }

  // Pack texts and the document's own English are trusted markup (they ship with the page); nothing
  // from the network or the core ever comes through here.
  function apply(scope) {
    const root = scope || document;
    for (const element of marked(root, 'data-i18n')) {
      const entry = entryFor(element);
      if (!entry.hasContent) {
        entry.hasContent = true;
        entry.content = element.innerHTML;
      }
      const text = packText(element.getAttribute('data-i18n'));
      const next = text === null ? entry.content : text;
      if (element.innerHTML !== next) element.innerHTML = next;
    }
    for (const element of marked(root, 'data-i18n-attr')) {
      const entry = entryFor(element);
      for (const pair of String(element.getAttribute('data-i18n-attr')).split(';')) {
        const parts = pair.split(':');
        const name = parts[0].trim();
        const key = (parts[1] || '').trim();
        if (!name || !key) continue;
        if (!entry.attrs.has(name)) entry.attrs.set(name, element.hasAttribute(name) ? element.getAttribute(name) : null);
        const text = packText(key);
        if (text !== null) element.setAttribute(name, text);
        else if (entry.attrs.get(name) !== null) element.setAttribute(name, entry.attrs.get(name));
      }
    }
  }

  function remember(code) {
    const chosen = LANGS.includes(code) ? code : '';
    try {
      if (chosen) window.localStorage.setItem(STORE_KEY, chosen);
      else window.localStorage.removeItem(STORE_KEY);
    } catch (e) {
      // The mirror only speeds up the next first paint; the launcher's settings stay the truth.
    }
    return chosen;
  }

  function show(code) {
    lang = code;
    dict = packFor(code);
    document.documentElement.setAttribute('lang', code);
    apply(document);
  }

  function use(code) {
    const next = remember(code) || systemLanguage();
    if (next === lang && document.documentElement.getAttribute('lang') === next) return lang;
    show(next);
    return lang;
  }

  const mirror = readMirror();
  let lang = LANGS.includes(mirror) ? mirror : systemLanguage();
  let dict = packFor(lang);

  window.DMR_I18N = Object.freeze({
    get lang() { return lang; },
    langs: LANGS,
    names: NAMES,
    english: ENGLISH,
    t,
    has,
    apply,
    remember,
    use,
  });

  // The document is parsed when this script runs (it stands at the end of the body), so the first
  // paint is already in the chosen language.
  show(lang);
})();
