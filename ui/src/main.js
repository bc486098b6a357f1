// The page's start-up. The order is what the rest relies on: the language is settled before the
// script writes any text (the page never re-translates what it wrote), and every event
// subscription is in place before the first command that makes the core emit events.

const TIP_EVERY_MS = 6500;
const STATUS_EVERY_MS = 30000;

// Settles the language: the launcher's saved choice wins over the mirror the first paint used.
async function settleLanguage() {
  try {
    const info = await invoke('get_info');
    I18N.use((info && info.language) || '');
  } catch (failure) {
    console.warn('language: settings not read, staying with', I18N.lang, failure);
  }
  console.info('ui language', I18N.lang);
}

// A failure of open_logs or open_game_folder goes to the message line.
function openFolder(command) {
  invoke(command).catch((failure) => setMessage(errorText(failure), 'error'));
}

function wireControls() {
  $('play').addEventListener('click', () => play());
  $('repair').addEventListener('click', () => repair());
  $('home').addEventListener('click', () => openUrl(SITE));
  $('option').addEventListener('click', () => openSettings());
  $('open-logs').addEventListener('click', () => openFolder('open_logs'));
  $('open-folder').addEventListener('click', () => openFolder('open_game_folder'));
  initLangPicker();
  $('retry').addEventListener('click', () => retryChecks());
}

function wireViews() {
  for (const link of document.querySelectorAll('.hero__links [data-url]')) {
    link.addEventListener('click', () => openUrl(link.dataset.url));
  }
  $('shop-open').addEventListener('click', () => openUrl(STORE_URL));
  for (const tab of document.querySelectorAll('.tab')) {
    tab.addEventListener('click', () => selectTab(tab.dataset.tab));
  }
  ui.checksSummary.addEventListener('click', () => setChecksOpen(ui.checks.dataset.open !== 'true'));
  for (const tab of document.querySelectorAll('.side-tab')) {
    tab.addEventListener('click', () => selectSettingsPage(tab.dataset.page));
  }
  for (const closer of $('settings').querySelectorAll('[data-close]')) {
    closer.addEventListener('click', () => closeSettings());
  }
  $('settings-save').addEventListener('click', () => saveSettings());
  $('settings-defaults').addEventListener('click', () => restoreDefaults());
}

function onKeyDown(event) {
  if (event.key === 'Escape' && !$('settings').hidden) closeSettings();
  if ((event.ctrlKey || event.metaKey) && event.shiftKey && String(event.key || '').toLowerCase() === 't') {
    event.preventDefault();
    toggleChannel();
  }
}

async function main() {
  await settleLanguage();
  startLoops();
  embers();
  parallax();
  stillScene();
  wireControls();
  watchClosing();
  nextTip();
  setInterval(nextTip, TIP_EVERY_MS);
  wireViews();
  document.addEventListener('keydown', onKeyDown);
  await listen('progress', (event) => onProgress(event.payload));
  await listen('game-exited', () => onGameExited());
  await listen('launcher-update', (event) => onLauncherUpdate(event.payload));
  await reloadInfo();
  setInterval(refreshStatus, STATUS_EVERY_MS);
  loadNews();
  loadShop();
  await runChecks();
  startUpdateChecks();
}

main();
