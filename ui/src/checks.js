// The start-up checklist, the progress display and the launcher information in the hero.
// FIXME: the checklist's flow replaces the stand-ins below (runChecks, onProgress, nextTip,
// retryChecks); the launcher information is shown already.

function setChecksOpen(open) {
  ui.checks.dataset.open = open ? 'true' : 'false';
  ui.checksSummary.setAttribute('aria-expanded', open ? 'true' : 'false');
  ui.side.classList.toggle('is-checking', open);
}

function renderInfo(info) {
  state.info = info;
  ui.launcherVersion.textContent = 'v' + info.launcherVersion;
  ui.gameVersion.textContent = info.installedVersion
    ? 'v' + info.installedVersion
    : t('hero.notInstalled', 'not installed');
  ui.channelBadge.hidden = info.channel !== 'test';
  state.playing = Boolean(info.gameRunning);
  loadChangelog(info.channel + '|' + (info.installedVersion || ''));
}

async function reloadInfo() {
  try {
    renderInfo(await invoke('get_info'));
  } catch (failure) {
    console.error('launcher information:', failure);
  }
}

function onProgress(payload) {
  void payload;
}

function nextTip() {}

async function retryChecks() {}

async function runChecks() {}
