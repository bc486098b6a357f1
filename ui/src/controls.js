// The player's actions and the game's lifetime: Start (a last look for a launcher update, then the
// core's play, which updates the game and starts it), Repair (every game file verified), the hidden
// switch between the stable and the test channel (Ctrl+Shift+T), and the game's exit.
// Each action waits for a running background check before it acts and tests the flags again after
// the wait; `state.starting` keeps everything else out while a start is under way.

// A channel switch is under way (until its checks end): a second key press meanwhile is ignored.
let channelSwitching = false;

// The game ended while Start still waited for play's reply (a game that quits at once): the exit's
// follow-up runs once the start is over, since until then the page holds the core's busy lock.
let exitedWhileStarting = false;

// The game ended while the launcher was closing after its start: the follow-up waits for the window
// to come back, which it does only when the close is called off.
let exitedWhileClosing = false;

async function play() {
  if (state.busy || state.playing || state.starting) return;
  state.starting = true;
  exitedWhileStarting = false;
  refreshButtons();
  try {
    // It may be installing an update; the game starts after it.
    if (state.checking) await state.checking;
    if (state.busy || state.playing) return;
    await launcherBeforePlay();
    await startGame();
  } finally {
    state.starting = false;
    refreshButtons();
  }
  if (exitedWhileStarting) {
    exitedWhileStarting = false;
    await onGameExited();
  }
}

// A newer launcher is installed before the game starts, since a new game version may need it; the
// game files themselves are brought up to date by the play command.
async function launcherBeforePlay() {
  setMessage('');
  setPhase(t('phase.checkingUpdates', 'Checking for updates…'));
  setBar(0, true);
  let reply = null;
  try {
    reply = await invokeExclusive('check_updates');
  } catch (failure) {
    console.warn('update check:', failure);
  }
  state.lastCheckAt = Date.now();
  // Offline, busy, nothing new, the game running, or a version that already failed: play goes on.
  const launcher = reply && reply.launcherUpdate;
  if (!launcher || reply.gameRunning || launcher === state.launcherFailed) return;
  // A successful install ends the launcher here.
  if (!(await checkLauncher())) state.launcherFailed = launcher;
}

async function startGame() {
  const before = state.info ? state.info.installedVersion : null;
  setBusy(true);
  setMessage('');
  setPhase(t('phase.checkingUpdates', 'Checking for updates…'));
  setBar(0, true);
  // play runs the game update, whose progress now shows.
  state.syncing = true;
  try {
    const language = window.DMR_I18N ? window.DMR_I18N.lang : '';
    const reply = await invokeExclusive('play', { language });
    state.syncing = false;
    state.playing = true;
    // With "close" the core now hides the window and ends the launcher once its last work is done.
    state.closing = Boolean(state.info && state.info.afterStart === 'close');
    setBar(1);
    const version = String(reply.version);
    setCheck('files', 'ok', 'v' + version);
    setPhase(t('phase.running', 'The game is running'), 'v' + version);
    setUpdateNote('');
    if (reply.warning) {
      // The update failed and the installed version started: say why, in the page language.
      const reason = reply.warningError ? errorText(reply.warningError) : String(reply.warning);
      setMessage(t('warn.installed', '{error} Starting the installed version.', { error: reason }), 'warn');
    } else if (before && version !== before) {
      toast(t('toast.updated', 'Update {version} downloaded', { version }));
    }
  } catch (failure) {
    state.syncing = false;
    setBar(0);
    setPhase(t('phase.startFailed', 'Could not start the game'));
    setMessage(errorText(failure), 'error');
  }
  setBusy(false);
  // Also settles `playing` from the core, e.g. when the game ended before play answered.
  await reloadInfo();
}

async function repair() {
  if (state.busy || state.starting) return;
  // A repair never runs beside a background check: it waits for it, update included, then acts.
  if (state.checking) {
    await state.checking;
    if (state.busy || state.starting || state.playing) return;
  }
  setChecksOpen(true);
  await checkFiles(true);
  showReady();
}

// Test builds are for the realm's own testers: the core accepts "test" only where its marker file
// exists and otherwise answers with the channel unchanged, which the page shows as nothing at all.
async function toggleChannel() {
  if (state.busy || state.playing || state.starting || !state.info || channelSwitching) return;
  channelSwitching = true;
  try {
    // A check for the old channel finishes first.
    if (state.checking) {
      await state.checking;
      if (state.busy || state.playing || state.starting) return;
    }
    // From here on a background check begun earlier is ignored, also when the switch fails.
    state.channelGen += 1;
    const wanted = state.info.channel === 'test' ? 'stable' : 'test';
    let info;
    try {
      info = await invoke('set_channel', { channel: wanted });
    } catch (failure) {
      setMessage(errorText(failure), 'error');
      return;
    }
    if (!info || info.channel !== wanted) return;
    renderInfo(info);
    toast(wanted === 'test'
      ? t('toast.testOn', 'Test builds on: this launcher now gets test versions.')
      : t('toast.testOff', 'Test builds off: back to the stable game.'));
    // A fresh start for the new channel, with the update of its game files.
    await runChecks();
  } finally {
    channelSwitching = false;
  }
}

async function onGameExited() {
  if (state.starting) {
    exitedWhileStarting = true;
    return;
  }
  if (state.closing) {
    state.playing = false;
    exitedWhileClosing = true;
    return;
  }
  state.playing = false;
  // What play said about this run (the installed version started instead) ends with the game.
  setMessage('');
  await reloadInfo();
  await checkRealm();
  showReady();
  // An update that waited for the game installs now.
  await checkAfterRunning();
}

// "close" after a start: the window is hidden while the core finishes its last work, and the page
// starts nothing meanwhile (no status refresh, no update check, no follow-up of the game's exit).
// A window that shows again was brought back by the player, which calls the close off in the core:
// from then on the page carries on as with "keep", and catches up on what it held back.
function watchClosing() {
  document.addEventListener('visibilitychange', () => {
    if (document.hidden || !state.closing) return;
    state.closing = false;
    refreshStatus();
    if (exitedWhileClosing) {
      exitedWhileClosing = false;
      onGameExited();
    }
  });
}
