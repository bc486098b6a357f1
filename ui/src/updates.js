// The background update checks and the launcher's own update download.
// While the launcher stays open the page looks for a new game and launcher version every 5 minutes,
// when the window comes back, after the game closes and right before Start (controls.js), and
// installs what it finds once nothing stands in the way. One check runs at a time: `state.checking`
// is its completion handle, which every starter returns or awaits. A found update never touches a
// running game; the update note says it waits, and the check after the game's exit installs it.

const RESOLVED = Promise.resolve();

function waitingText(launcher, game) {
  if (launcher && game) {
    return t('wait.both', 'Update {game} and launcher {launcher} available, they will install when you close the game.',
      { game, launcher });
  }
  if (game) return t('wait.game', 'Update {game} available, it will install when you close the game.', { game });
  return t('wait.launcher', 'Launcher {launcher} available, it will install when you close the game.', { launcher });
}

// Starts a check unless one runs (its handle is returned) or something stands in the way (an already
// completed handle; `nextCheckAt` stays, so the next tick tries again). A launcher that closes after
// a start checks nothing more.
function backgroundCheck() {
  if (state.checking) return state.checking;
  if (state.busy || state.starting || state.startup > 0 || !state.info || state.closing) return RESOLVED;
  const handle = runBackgroundCheck()
    .catch((failure) => console.warn('update check:', failure))
    .finally(() => {
      if (state.checking === handle) state.checking = null;
    });
  state.checking = handle;
  return handle;
}

// After the game's exit a fresh check always follows, also when one was running already, so an
// update that waited for the game installs now.
async function checkAfterRunning() {
  if (state.checking) await state.checking;
  await backgroundCheck();
}

async function runBackgroundCheck() {
  const gen = state.channelGen;
  state.lastCheckAt = Date.now();
  let reply = null;
  try {
    reply = await invokeExclusive('check_updates');
  } catch (failure) {
    console.warn('update check:', failure);
  }

  // A check that straddles a channel switch is the switched channel's start-up run's business.
  if (gen !== state.channelGen || !state.info || (reply && reply.channel !== state.info.channel)) return;
  const now = Date.now();
  if (!reply) {
    // Failed, or the core was busy and answered null.
    state.nextCheckAt = now + CHECK_RETRY_MS;
    return;
  }
  // Offline, for instance: the installed version stays playable, so only the console hears of it.
  if (reply.gameError) console.warn('update check:', reply.gameError);
  state.nextCheckAt = now + (reply.gameError ? CHECK_RETRY_MS : CHECK_EVERY_MS);

  const launcher = reply.launcherUpdate && reply.launcherUpdate !== state.launcherFailed ? String(reply.launcherUpdate) : '';
  const game = reply.gameUpdate && reply.gameVersion ? String(reply.gameVersion) : '';
  if (!launcher && !game) {
    setUpdateNote('');
    return;
  }
  // Files are never replaced and the launcher never restarts under a running game. A game this
  // launcher did not start sends no exit event, so the page looks again every minute.
  if (reply.gameRunning) {
    setUpdateNote(waitingText(launcher, game));
    if (!state.playing) state.nextCheckAt = now + CHECK_WAITING_MS;
    return;
  }
  // Start, Repair or a channel switch took over while the core answered.
  if (state.busy || state.starting || state.playing || gen !== state.channelGen) return;
  setUpdateNote('');

  if (launcher) {
    // The launcher's restart would throw away the player's unsaved settings.
    if (!$('settings').hidden) {
      state.nextCheckAt = now + CHECK_WAITING_MS;
      return;
    }
    setChecksOpen(true);
    if (await checkLauncher()) {
      // Nothing was installed (it waits for a game started meanwhile, or there was nothing after
      // all); a game update found alongside waits for the next check.
      showReady();
      return;
    }
    // Not tried again, nor noted, while the page lives.
    state.launcherFailed = launcher;
    if (!game) {
      showReady();
      return;
    }
  }
  await updateGameNow();
}

async function updateGameNow() {
  setChecksOpen(true);
  const reply = await checkFiles(false);
  if (reply) {
    toast(t('toast.updated', 'Update {version} downloaded', { version: reply.version }));
  } else {
    // The error stands in the message line; the core keeps what was downloaded for the next try.
    state.nextCheckAt = Date.now() + CHECK_RETRY_MS;
  }
  showReady();
}

// The 15-second tick only compares two times, so a check that fell due while the computer slept
// runs soon after it wakes; focus and visibility look again at most once a minute.
function startUpdateChecks() {
  setInterval(() => {
    if (Date.now() >= state.nextCheckAt) backgroundCheck();
  }, CHECK_TICK_MS);
  const onWindowBack = () => {
    if (!document.hidden && Date.now() - state.lastCheckAt >= CHECK_FOCUS_GAP_MS) backgroundCheck();
  };
  window.addEventListener('focus', onWindowBack);
  document.addEventListener('visibilitychange', onWindowBack);
}

// The launcher's own download, for each "launcher-update" event, whatever else runs: the install
// ends the launcher, so this is the last thing the page shows.
function onLauncherUpdate(p) {
  if (!p) return;
  const version = String(p.version);
  const downloaded = Number(p.downloaded) || 0;
  const total = Number(p.total) || 0;
  setCheck('launcher', 'run', t('launcher.updatingTo', 'Updating to {version}…', { version }));
  setPhase(t('launcher.updating', 'Updating the launcher to {version}…', { version }),
    total ? sizeText(downloaded, total) : fmtMB(downloaded));
  if (total) setBar(downloaded / total);
  else setBar(0, true);
}
