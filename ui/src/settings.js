// The settings dialog and the language picker. The dialog edits a copy of the game's settings (read
// by get_game_settings) plus one launcher setting, what the launcher does when the game starts;
// nothing is written before Save, and Save writes everything at once. The language picker saves the
// launcher's language and reloads the page into it as soon as nothing runs.

// The dialog's record: the last get_game_settings reply, the copy being edited, the page shown
// (the last page chosen stays across openings until the page reloads).
const settings = { info: null, model: null, page: 'game' };

// The quality presets by index (Low, Medium, High, Ultra), the same table as the core's.
const GFX_PRESETS = Object.freeze([
  { textureLow: true, textureFilter: 0, antiAlias: 0, characterDetail: 0, shadows: false, viewDistance: 256 },
  { textureLow: false, textureFilter: 1, antiAlias: 0, characterDetail: 1, shadows: true, viewDistance: 384 },
  { textureLow: false, textureFilter: 3, antiAlias: 4, characterDetail: 2, shadows: true, viewDistance: 512 },
  { textureLow: false, textureFilter: 4, antiAlias: 8, characterDetail: 2, shadows: true, viewDistance: 512 },
]);

// Each sound switch with its slider is one control in the game's model: the switch is on exactly
// when the volume is above 0, and off remembers the level in `last`.
const SOUND_SWITCHES = Object.freeze([
  { on: 'music', volume: 'musicVolume', last: 'musicVolumeLast' },
  { on: 'effects', volume: 'effectsVolume', last: 'effectsVolumeLast' },
]);
const SOUND_DEFAULT_LEVEL = 70;  // a switch turned on with no level remembered

const FPS_LIMITS = [60, 75, 90, 120, 144, 165, 240];
const FPS_DISPLAY = -1;
const FPS_UNLIMITED = 0;

// The keyboard page: keys as printed, the action's key and English, and for "Wheel" its name's key.
const KEYS = Object.freeze([
  ['W / S', 'keys.move', 'Move forward / back'],
  ['A / D', 'keys.turn', 'Turn left / right'],
  ['E', 'keys.autorun', 'Auto-run'],
  ['T', 'keys.walk', 'Walk / run'],
  ['R', 'keys.attack', 'Attack'],
  ['C', 'keys.sit', 'Sit / stand'],
  ['Z', 'keys.enemy', 'Nearest enemy'],
  ['X', 'keys.party', 'Nearest party member'],
  ['B', 'keys.npc', 'Nearest NPC'],
  ['F9', 'keys.camera', 'Camera view'],
  ['Home / End', 'keys.cameraTilt', 'Camera up / down'],
  ['1 – 8', 'keys.slot', 'Hotbar slot'],
  ['F1 – F8', 'keys.hotbarPage', 'Hotbar page'],
  ['PgUp / PgDn', 'keys.page', 'Previous / next page'],
  ['I', 'keys.inventory', 'Inventory'],
  ['U', 'keys.character', 'Character'],
  ['K', 'keys.skills', 'Skills'],
  ['H', 'keys.commands', 'Commands'],
  ['M', 'keys.minimap', 'Minimap'],
  ['F10', 'keys.help', 'Help'],
  ['Enter', 'keys.chat', 'Chat'],
  ['Wheel', 'keys.zoom', 'Zoom the camera', 'keys.wheel'],
]);

// The fields of get_game_settings' settings and defaults; a reply missing any of them is unusable.
const GAME_SETTING_FIELDS = Object.freeze([
  'windowMode', 'exclusiveFullscreen', 'width', 'height', 'vsync', 'viewDistance', 'shadows', 'textureLow',
  'skillEffects', 'weather', 'birds', 'music', 'musicVolume', 'musicVolumeLast', 'effects', 'effectsVolume',
  'effectsVolumeLast', 'systemCursor', 'cameraDistance', 'showFps', 'fpsLimit', 'graphicsPreset', 'textureFilter',
  'antiAlias', 'characterDetail', 'renderer',
]);
// The core's own sentence for settings that cannot be read, shown for a reply the dialog cannot use.
const SETTINGS_UNAVAILABLE = 'Settings are unavailable';

const RELOAD_LOOK_MS = 1000;  // how often a saved language change looks for an idle launcher
let reloadTimer = 0;

// ---- the pages ----

// The six pages, built anew at every render so every text is in the page's language. Row types:
// seg (a segmented choice), switch, range (a slider), resolution, fps; "wide" puts the control below.
function settingsPages(model) {
  const row = (type, field, nameKey, name, descKey, desc, extra = {}) => ({
    type, field, name: nameKey ? t(nameKey, name) : name, desc: descKey ? t(descKey, desc) : '', ...extra,
  });
  const choice = (value, key, english) => [value, t(key, english)];
  return {
    game: {
      title: t('settings.tab.game', 'Game'),
      rows: [
        row('seg', 'systemCursor', 'set.cursor.name', 'Cursor', 'set.cursor.desc',
          'System is the sharpest pointer on high-resolution screens; Game is the classic Ashen Crown cursor.',
          { choices: [choice(true, 'set.cursor.system', 'System'), choice(false, 'set.cursor.game', 'Game')] }),
        row('range', 'cameraDistance', 'set.camera.name', 'Camera distance', 'set.camera.desc',
          'How far the mouse wheel zooms out. 1 is the classic limit, 14 the farthest.',
          { min: 1, max: 14, step: 1, unit: '' }),
        row('switch', 'showFps', 'set.showFps.name', 'Show FPS', 'set.showFps.desc',
          'The frame rate on the top bar, next to the Q and P buttons.'),
        row('seg', 'afterStart', 'set.afterStart.name', 'When the game starts', 'set.afterStart.desc',
          'What the launcher does once you press Start. Minimized, it comes back when the game closes.',
          { choices: [choice('minimize', 'set.afterStart.minimize', 'Minimize'), choice('keep', 'set.afterStart.keep', 'Keep open'),
            choice('close', 'set.afterStart.close', 'Close')] }),
      ],
    },
    display: {
      title: t('set.page.screen', 'Screen'),
      rows: [
        row('seg', 'windowMode', 'set.windowMode.name', 'Screen mode', 'set.windowMode.desc',
          'Fullscreen covers the whole display at its own resolution. Window runs in a movable window.',
          { choices: [choice(false, 'set.windowMode.full', 'Fullscreen'), choice(true, 'set.windowMode.window', 'Window')] }),
        row('switch', 'exclusiveFullscreen', 'set.exclusive.name', 'Exclusive fullscreen', 'set.exclusive.desc',
          'Fullscreen only. The game takes over the display: the smoothest motion with V-Sync. Alt+Tab minimizes the game.',
          { greyed: model.windowMode === true }),
        model.windowMode
          ? row('resolution', 'width', 'set.resolution.name', 'Resolution', 'set.resolution.window', 'The size of the game window.')
          : row('resolution', 'width', 'set.resolution.name', 'Resolution', 'set.resolution.scaled',
            'The game draws at this resolution and scales it up to your whole display. Lower: a bigger interface and more speed. Higher: a sharper picture.'),
        row('switch', 'vsync', '', 'V-Sync', 'set.vsync.desc', 'Waits for the screen to refresh, so motion does not tear.'),
        row('fps', 'fpsLimit', 'set.fps.name', 'FPS limit', 'set.fps.desc',
          'The most frames per second the game draws. Display matches your screen\'s refresh rate, the smoothest picture; lower saves power and heat.'),
      ],
    },
    graphics: {
      title: t('settings.tab.graphics', 'Graphics'),
      rows: [
        row('seg', 'renderer', 'set.renderer.name', 'Renderer', 'set.renderer.desc',
          'Compatible works on older graphics cards: pick it if the game stutters, shows glitches or doesn\'t start with Modern. Applies the next time the game starts.',
          { wide: true, choices: [choice('d3d11', 'set.renderer.modern', 'Modern (Direct3D 11)'),
            choice('d3d9', 'set.renderer.compatible', 'Compatible (Direct3D 9)')],
          // Any other renderer ("vulkan") shows as Compatible and stays until the player picks one.
          shown: (value) => (value === 'd3d11' ? 'd3d11' : 'd3d9') }),
        row('seg', 'graphicsPreset', 'set.quality.name', 'Quality', 'set.quality.desc',
          'Textures, filtering, anti-aliasing, shadows, character detail and view distance in one choice. Lower is faster on older graphics cards.',
          { wide: true, choices: [choice(0, 'set.quality.low', 'Low'), choice(1, 'set.quality.medium', 'Medium'),
            choice(2, 'set.quality.high', 'High'), choice(3, 'set.quality.ultra', 'Ultra')] }),
      ],
    },
    effects: {
      title: t('settings.tab.effects', 'Effects'),
      rows: [
        row('switch', 'skillEffects', 'set.skillFx.name', 'Skill & spell effects', 'set.skillFx.desc',
          'Turning effects off can raise the frame rate in crowded fights.'),
        row('switch', 'weather', 'set.weather.name', 'Weather', 'set.weather.desc', 'Rain and snow.'),
        row('switch', 'birds', 'set.birds.name', 'Birds', 'set.birds.desc', 'The birds flying over the zones.'),
      ],
    },
    sound: {
      title: t('settings.tab.sound', 'Sound'),
      rows: [
        row('switch', 'music', 'set.music.name', 'Music', 'set.music.desc', 'Town, battle and login music.'),
        row('range', 'musicVolume', 'set.musicVolume.name', 'Music volume', '', '', { min: 0, max: 100, step: 5, unit: '%' }),
        row('switch', 'effects', 'set.sfx.name', 'Sound effects', 'set.sfx.desc', 'Footsteps, combat, skills and the world around you.'),
        row('range', 'effectsVolume', 'set.sfxVolume.name', 'Effects volume', '', '', { min: 0, max: 100, step: 5, unit: '%' }),
      ],
    },
    controls: { title: t('set.page.keyboard', 'Keyboard'), keys: true },
  };
}

// ---- the dialog ----

function completeSettings(values) {
  return values !== null && typeof values === 'object'
    && GAME_SETTING_FIELDS.every((field) => values[field] !== undefined && values[field] !== null);
}

async function openSettings() {
  let reply;
  try {
    reply = await invoke('get_game_settings');
  } catch (failure) {
    setMessage(errorText(failure), 'error');
    return;
  }
  if (!reply || !completeSettings(reply.settings) || !completeSettings(reply.defaults)) {
    console.warn('game settings: a reply without every setting', reply);
    setMessage(errorText(SETTINGS_UNAVAILABLE), 'error');
    return;
  }
  settings.info = reply;
  settings.model = { ...reply.settings, afterStart: (state.info && state.info.afterStart) || 'minimize' };
  const note = $('settings-note');
  note.textContent = state.playing
    ? t('settings.noteRunning', 'The game is running: changes apply the next time you start it.')
    : t('settings.note', 'Saved for the next time you start the game.');
  note.classList.toggle('is-warn', state.playing);
  $('settings').hidden = false;
  selectSettingsPage(settings.page);
}

// Hides the dialog; the edits are dropped (the next opening reads the file again).
function closeSettings() {
  $('settings').hidden = true;
  settings.model = null;
}

async function saveSettings() {
  const model = settings.model;
  const button = $('settings-save');
  if (!model || button.disabled) return;
  const { afterStart, ...game } = model;
  // One save at a time: a second press while the first writes would write the same file twice.
  button.disabled = true;
  try {
    await invoke('save_game_settings', { settings: game });
    if (state.info && afterStart !== state.info.afterStart) renderInfo(await invoke('set_after_start', { value: afterStart }));
  } catch (failure) {
    // The dialog stays open with the edits, so Save can be tried again.
    toast(errorText(failure));
    return;
  } finally {
    button.disabled = false;
  }
  closeSettings();
  toast(t('toast.saved', 'Settings saved. They apply when the game starts.'));
}

// The defaults, keeping the current size (fitted to the default screen mode); nothing is written.
function restoreDefaults() {
  if (!settings.model) return;
  settings.model = { ...settings.info.defaults, width: settings.model.width, height: settings.model.height, afterStart: 'minimize' };
  fitResolution();
  renderSettingsPage();
}

function selectSettingsPage(name) {
  settings.page = name;
  for (const tab of document.querySelectorAll('.side-tab')) {
    const active = tab.dataset.page === name;
    tab.classList.toggle('is-active', active);
    tab.setAttribute('aria-selected', active ? 'true' : 'false');
  }
  if (settings.model) renderSettingsPage();
}

// Builds the shown page from the model. After an edit the same page's section is refilled rather
// than replaced, so it does not fade in again and keeps its scroll place and keyboard focus.
function renderSettingsPage() {
  const pages = settingsPages(settings.model);
  const page = pages[settings.page] || pages.game;
  const container = $('settings-pages');
  const current = container.firstElementChild;
  const refill = current && current.dataset.page === settings.page;
  const focused = refill && current.contains(document.activeElement) ? document.activeElement.dataset.focusKey : undefined;
  const section = refill ? current : el('section', 'page is-active');
  section.dataset.page = settings.page;
  const parts = [el('h3', 'page__title', page.title)];
  if (page.keys) parts.push(keyTable());
  else parts.push(...page.rows.map((row) => settingsRow(row, section)));
  section.replaceChildren(...parts);
  if (!refill) {
    container.replaceChildren(section);
    // The pages share one scrolling box: a page shown anew starts at its top, not where the last one was left.
    container.scrollTop = 0;
  }
  if (focused) section.querySelector(`[data-focus-key="${focused}"]`)?.focus();
}

function keyTable() {
  const table = el('div', 'keys');
  for (const [printed, key, action, nameKey] of KEYS) {
    const row = el('div', 'key');
    row.append(el('kbd', '', nameKey ? t(nameKey, printed) : printed), el('span', '', t(key, action)));
    table.appendChild(row);
  }
  return table;
}

function settingsRow(row, section) {
  const line = el('div', 'row' + (row.wide ? ' row--wide' : '') + (row.greyed ? ' is-disabled' : ''));
  const text = el('div');
  text.appendChild(el('div', 'row__name', row.name));
  if (row.desc) text.appendChild(el('p', 'row__desc', row.desc));
  const controls = { seg: segControl, switch: switchControl, range: rangeControl, resolution: resolutionControl, fps: fpsControl };
  line.append(text, controls[row.type](row, section));
  return line;
}

// A click edits the model, applies the model's rules and renders the page anew.
function edit(field, change) {
  change(settings.model);
  settingChanged(field);
  renderSettingsPage();
}

function segControl(row) {
  const model = settings.model;
  const shown = row.shown ? row.shown(model[row.field]) : model[row.field];
  const box = el('div', 'seg');
  row.choices.forEach(([value, label], index) => {
    const button = el('button', value === shown ? 'is-on' : '', label);
    button.type = 'button';
    button.setAttribute('aria-pressed', value === shown ? 'true' : 'false');
    button.dataset.focusKey = `${row.field}:${index}`;
    button.addEventListener('click', () => edit(row.field, (m) => {
      m[row.field] = value;
      if (row.field === 'windowMode') fitResolution();
    }));
    box.appendChild(button);
  });
  return box;
}

// A greyed row's switch stays usable; only its name is greyed.
function switchControl(row) {
  const button = el('button', 'switch');
  button.type = 'button';
  button.setAttribute('role', 'switch');
  button.setAttribute('aria-checked', settings.model[row.field] ? 'true' : 'false');
  button.setAttribute('aria-label', row.name);
  button.dataset.field = row.field;
  button.dataset.focusKey = row.field;
  button.addEventListener('click', () => edit(row.field, (m) => { m[row.field] = !m[row.field]; }));
  return button;
}

function rangeControl(row, section) {
  const model = settings.model;
  const label = el('label', 'range');
  const input = el('input');
  input.type = 'range';
  input.min = String(row.min);
  input.max = String(row.max);
  input.step = String(row.step);
  input.value = String(model[row.field]);
  input.disabled = Boolean(row.greyed);
  input.setAttribute('aria-label', row.name);
  input.dataset.focusKey = row.field;
  const output = el('output', '', model[row.field] + row.unit);
  const fill = () => input.style.setProperty('--fill', ((Number(input.value) - row.min) / (row.max - row.min)) * 100 + '%');
  fill();
  const sound = soundSwitchOf(row.field);  // a volume slider (the camera's has none)
  // The level a slide down to 0 remembers: the one the player started the drag or key press from.
  let restore = sound ? model[sound.last] : 0;
  const takeRestore = () => { if (sound) restore = settings.model[sound.last]; };
  input.addEventListener('pointerdown', takeRestore);
  input.addEventListener('keydown', takeRestore);
  input.addEventListener('input', () => {
    const m = settings.model;
    const value = Number(input.value);
    if (sound) {
      soundSliderMoved(sound, value, restore);
      section.querySelector(`.switch[data-field="${sound.on}"]`)?.setAttribute('aria-checked', m[sound.on] ? 'true' : 'false');
    } else {
      m[row.field] = value;
    }
    output.textContent = value + row.unit;
    fill();
    settingChanged(row.field);
  });
  label.append(input, output);
  return label;
}

function selectBox(select) {
  const box = el('div', 'select');
  box.append(select, icon('i-chevron'));
  return box;
}

function option(value, label, selected) {
  const entry = el('option', '', label);
  entry.value = value;
  entry.selected = selected;
  return entry;
}

function resolutionControl(row) {
  const model = settings.model;
  const select = el('select');
  select.setAttribute('aria-label', row.name);
  select.dataset.focusKey = 'resolution';
  const sizes = resolutionsFor(model.windowMode);
  if (sizes.length === 0) {
    // Nothing fits this display in this mode: the model's size stays, shown as the one choice.
    select.appendChild(option(`${model.width}x${model.height}`, `${model.width} × ${model.height}`, true));
    select.disabled = true;
  }
  for (const [width, height] of sizes) {
    select.appendChild(option(`${width}x${height}`, `${width} × ${height}`, width === model.width && height === model.height));
  }
  select.addEventListener('change', () => {
    const [width, height] = select.value.split('x').map(Number);
    settings.model.width = width;
    settings.model.height = height;
  });
  return selectBox(select);
}

// The FPS limit choices: the display's rate, the common rates with the model's own in its place, no limit.
function fpsChoices(limit) {
  const rates = [...FPS_LIMITS];
  if (limit > 0 && !rates.includes(limit)) {
    rates.push(limit);
    rates.sort((a, b) => a - b);
  }
  return [[FPS_DISPLAY, t('set.fps.display', 'Display refresh rate')], ...rates.map((rate) => [rate, String(rate)]),
    [FPS_UNLIMITED, t('set.fps.unlimited', 'Unlimited')]];
}

function fpsControl(row) {
  const select = el('select');
  select.setAttribute('aria-label', row.name);
  select.dataset.focusKey = row.field;
  for (const [value, label] of fpsChoices(settings.model.fpsLimit)) {
    select.appendChild(option(String(value), label, value === settings.model.fpsLimit));
  }
  select.addEventListener('change', () => { settings.model.fpsLimit = Number(select.value); });
  return selectBox(select);
}

// ---- the model's rules ----

function settingChanged(key) {
  const model = settings.model;
  // Also when the player picks the choice already shown, which stands for a mix that matches no preset.
  if (key === 'graphicsPreset' && Object.hasOwn(GFX_PRESETS, model.graphicsPreset)) {
    Object.assign(model, GFX_PRESETS[model.graphicsPreset]);
  }
  const sound = SOUND_SWITCHES.find((entry) => entry.on === key);
  if (!sound) return;
  if (model[sound.on]) {
    model[sound.volume] = model[sound.last] > 0 ? model[sound.last] : SOUND_DEFAULT_LEVEL;
    model[sound.last] = model[sound.volume];
  } else {
    if (model[sound.volume] > 0) model[sound.last] = model[sound.volume];
    model[sound.volume] = 0;
  }
}

// A volume slider moved to `value`; at 0 the level to come back to is `restore`, where the drag began.
function soundSliderMoved(snd, value, restore) {
  const model = settings.model;
  model[snd.volume] = value;
  model[snd.on] = value > 0;
  if (value > 0) model[snd.last] = value;
  else if (restore > 0) model[snd.last] = restore;
}

function soundSwitchOf(key) {
  return SOUND_SWITCHES.find((entry) => entry.on === key || entry.volume === key);
}

function isSize(pair) {
  return Array.isArray(pair) && pair.length === 2 && pair.every((side) => Number.isInteger(side) && side > 0);
}

function resolutionsFor(windowMode) {
  const info = settings.info || {};
  const sizes = windowMode ? info.windowResolutions : info.fullscreenResolutions;
  return Array.isArray(sizes) ? sizes.filter(isSize) : [];
}

// Keeps the size valid after a change of screen mode: a window takes the largest window size, a
// fullscreen the display's default. With no window size at all the model keeps its own.
function fitResolution() {
  const model = settings.model;
  const sizes = resolutionsFor(model.windowMode);
  if (sizes.some(([width, height]) => width === model.width && height === model.height)) return;
  const fitted = model.windowMode ? sizes[0] : settings.info.defaultResolution;
  if (isSize(fitted)) [model.width, model.height] = fitted;
}

// ---- the language picker ----

function initLangPicker() {
  const button = $('lang-btn');
  const menu = $('lang-menu');
  if (!button || !menu) return;
  button.querySelector('.lang-flag').className = `lang-flag lang-flag--${I18N.lang}`;
  $('lang-code').textContent = I18N.lang.toUpperCase();

  for (const code of I18N.langs) {
    const entry = el('button');
    entry.type = 'button';
    entry.setAttribute('role', 'option');
    entry.setAttribute('lang', code);
    entry.setAttribute('aria-selected', code === I18N.lang ? 'true' : 'false');
    const flag = el('span', `lang-flag lang-flag--${code}`);
    flag.setAttribute('aria-hidden', 'true');
    entry.append(flag, el('span', '', I18N.names[code]));
    entry.addEventListener('click', () => chooseLanguage(code));
    const item = el('li');
    item.setAttribute('role', 'none');  // the options belong to the list box itself
    item.appendChild(entry);
    menu.appendChild(item);
  }

  const setOpen = (open) => {
    menu.hidden = !open;
    button.setAttribute('aria-expanded', open ? 'true' : 'false');
  };
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    setOpen(menu.hidden);
  });
  document.addEventListener('click', (event) => {
    if (!menu.hidden && !$('lang').contains(event.target)) setOpen(false);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !menu.hidden) setOpen(false);
  });
  menu.addEventListener('click', (event) => {
    if (event.target.closest('[role="option"]')) setOpen(false);
  });
}

async function chooseLanguage(code) {
  if (code === I18N.lang && code === savedLanguage()) return;
  try {
    renderInfo(await invoke('set_language', { value: code }));
  } catch (failure) {
    toast(errorText(failure));
    return;
  }
  I18N.remember(code);
  reloadWhenIdle();
}

function savedLanguage() {
  return (state.info && state.info.language) || I18N.lang;
}

// Reloads the page into the saved language once nothing runs and the dialog is closed, so neither
// a running flow nor unsaved edits are thrown away. Until then it tells the player once and looks again.
function reloadWhenIdle() {
  clearTimeout(reloadTimer);
  reloadTimer = 0;
  const idle = !state.busy && !state.syncing && !state.starting && !state.playing && !state.checking
    && state.startup === 0 && $('settings').hidden;
  if (idle) {
    window.location.reload();
    return;
  }
  if (!state.reloadPending) {
    state.reloadPending = true;
    toast(t('toast.langLater', 'Language saved. The launcher switches to it once the game is closed and nothing is running.'));
  }
  reloadTimer = setTimeout(reloadWhenIdle, RELOAD_LOOK_MS);
}
