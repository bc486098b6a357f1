// The start-up checklist, the progress display and the launcher information in the hero.
// Five checks run in a fixed order (the launcher's own update, the game files, then the website,
// the login service and the game world together); Start lights up only when the game files are
// usable and the login and world checks pass. The other flows (background updates, Start, Repair,
// the channel switch, the game's exit) reuse the same checks, so every row means the same thing
// whoever moved it last.

// The checks in run order; `id` is the row's data-check, `required` gates Start.
const CHECKS = [
  { id: 'launcher', required: false },
  { id: 'files', required: true },
  { id: 'accounts', required: false },
  { id: 'login', required: true },
  { id: 'world', required: true },
];

// Each check's state: "pending", "run", "ok" or "fail".
const checkState = Object.fromEntries(CHECKS.map((check) => [check.id, 'pending']));

// The tips in the panel's foot; the place names and keys in them are the game's own.
const TIPS = [
  ['tip.camera', 'Press F9 to switch the camera view; Home and End tilt it.'],
  ['tip.autorun', 'E runs on its own; any movement key stops it.'],
  ['tip.targets', 'Z targets the nearest enemy, X your party, B the nearest NPC.'],
  ['tip.hotbar', '1 to 8 use your hotbar slots; F1 to F8 switch between hotbar pages.'],
  ['tip.hollow', 'Cinder Hollow in the Marchlands is where Varkesh and Ilvaran clash.'],
  ['tip.options', 'The O on the bottom bar opens the Options window while you play.'],
  ['tip.settings', 'Settings you save here are ready the moment the game starts.'],
  ['tip.repair', 'Lost a file or seeing odd graphics? Repair checks every game file.'],
];
let tipIndex = Math.floor(Math.random() * TIPS.length);

// How long "Ready to play!" shows before the panel folds, and when an unanswered realm is asked again.
const READY_FOLD_MS = 900;
const REALM_RECHECK_MS = 20000;

// The title of a failed panel, by the first failed required check.
const FAIL_TITLES = {
  files: ['checks.failFiles', 'The game files need attention'],
  login: ['checks.failLogin', 'The login service is not answering'],
  world: ['checks.failWorld', 'The game world is not answering'],
};

// Raised by every realm check; answers of an older one that arrive after a newer one began are
// dropped, so a slow, stale answer never overwrites a fresher one.
let realmGen = 0;

// ---- The commands that take the core's busy lock ----

// update_game, play, check_updates and check_launcher_update hold the core's one busy lock for
// their whole run, and a second one would only answer "busy". The page's flags keep its flows apart;
// where two flows still meet (a click between two awaits), the later command waits here for the
// earlier one instead of failing.
let busyLockTail = Promise.resolve();

function invokeExclusive(name, args) {
  const call = busyLockTail.then(() => invoke(name, args));
  busyLockTail = call.then(() => {}, () => {});
  return call;
}

// ---- Rows, summary and buttons ----

const checkRows = Object.fromEntries(CHECKS.map((check) =>
  [check.id, ui.checks.querySelector(`.check[data-check="${check.id}"]`)]));

function setCheck(id, value, detail) {
  checkState[id] = value;
  const row = checkRows[id];
  row.dataset.state = value === 'pending' ? '' : value;
  if (detail !== undefined) row.querySelector('.check__detail').textContent = detail;
  renderChecks();
}

function checksReady() {
  return CHECKS.every((check) => !check.required || checkState[check.id] === 'ok');
}

function setChecksOpen(open) {
  ui.checks.dataset.open = open ? 'true' : 'false';
  ui.checksSummary.setAttribute('aria-expanded', open ? 'true' : 'false');
  ui.side.classList.toggle('is-checking', open);
}

function renderChecks() {
  const failed = CHECKS.find((check) => check.required && checkState[check.id] === 'fail');
  const ok = CHECKS.filter((check) => checkState[check.id] === 'ok').length;
  let panel;
  let title;
  if (failed) {
    panel = 'fail';
    title = t(...FAIL_TITLES[failed.id]);
  } else if (CHECKS.some((check) => checkState[check.id] === 'run' || checkState[check.id] === 'pending')) {
    panel = 'running';
    title = t('checks.gettingReady', 'Getting ready…');
  } else {
    panel = 'ok';
    title = ok === CHECKS.length ? t('checks.allSet', 'All set, ready to play') : t('checks.ready', 'Ready to play');
  }
  ui.checks.dataset.state = panel;
  ui.checksTitle.textContent = title;
  ui.checksCount.textContent = `${ok}/${CHECKS.length}`;
  refreshButtons();
}

function refreshButtons() {
  const locked = state.busy || state.playing || state.starting;
  const ready = state.filesReady && checksReady();
  const enabled = !locked && ready;
  ui.play.disabled = !enabled;
  ui.play.classList.toggle('is-ready', enabled);
  ui.play.textContent = state.playing ? t('btn.playing', 'Playing') : t('btn.start', 'Start');
  ui.repair.disabled = locked;
}

function setBusy(busy) {
  state.busy = busy;
  refreshButtons();
}

// ---- Launcher information ----

function renderInfo(info) {
  state.info = info;
  ui.launcherVersion.textContent = 'v' + info.launcherVersion;
  ui.gameVersion.textContent = info.installedVersion
    ? 'v' + info.installedVersion
    : t('hero.notInstalled', 'not installed');
  ui.channelBadge.hidden = info.channel !== 'test';
  state.playing = Boolean(info.gameRunning);
  refreshButtons();
  loadChangelog(info.channel + '|' + (info.installedVersion || ''));
}

async function reloadInfo() {
  try {
    renderInfo(await invoke('get_info'));
  } catch (failure) {
    console.error('launcher information:', failure);
  }
}

// ---- Progress of a game update ----

// File counts follow the system's number format (the webview's default locale), sizes the page
// language's (fmtMB).
function fmtCount(count) {
  return new Intl.NumberFormat().format(count);
}

function fileCountText(p) {
  return t('files.count', '{done} / {total} files', { done: fmtCount(p.filesDone), total: fmtCount(p.filesTotal) });
}

function sizeText(done, total) {
  return t('files.size', '{done} / {total}', { done: fmtMB(done), total: fmtMB(total) });
}

function onProgress(p) {
  // An event that arrives after its command answered belongs to a finished run.
  if (!state.syncing || !p) return;
  const fraction = p.bytesTotal ? p.bytesDone / p.bytesTotal : 0;
  switch (p.phase) {
    case 'manifest':
      setPhase(coreText(p.message));
      setBar(0, true);
      setCheck('files', 'run', t('files.readingList', 'Reading the file list…'));
      break;
    case 'checking': {
      const count = p.filesTotal ? fileCountText(p) : '';
      setPhase(coreText(p.message), count);
      setBar(fraction);
      setCheck('files', 'run', count ? t('files.checkingCount', 'Checking {files}', { files: count })
        : t('files.checking', 'Checking…'));
      break;
    }
    case 'downloading': {
      const size = sizeText(p.bytesDone, p.bytesTotal);
      const parts = [fileCountText(p), size];
      if (p.speed > 0) parts.push(t('files.speed', '{size}/s', { size: fmtMB(p.speed) }));
      setPhase(coreText(p.message), parts.join(' · '));
      setBar(fraction);
      setCheck('files', 'run', t('files.downloadingSize', 'Downloading {size}', { size }));
      break;
    }
    case 'finishing':
      setPhase(coreText(p.message));
      setBar(1);
      break;
    default:
      break;  // "done" and anything newer: the command's own reply tells the outcome.
  }
}

// ---- The three checks ----

// Resolves true when the launcher is up to date or its update waits for the game, false when the
// check or the install failed. A successful install ends the launcher, so no answer comes then.
async function checkLauncher() {
  setCheck('launcher', 'run', t('launcher.looking', 'Looking for updates…'));
  setPhase(t('launcher.checking', 'Checking for launcher updates…'));
  setBar(0, true);
  setBusy(true);
  try {
    const version = await invokeExclusive('check_launcher_update');
    if (version) {
      setCheck('launcher', 'ok', t('launcher.afterGame', '{version} after the game closes', { version }));
      setMessage(t('launcher.afterGameMsg', 'Launcher {version} will be installed after the game closes.', { version }),
        'warn');
    } else {
      setCheck('launcher', 'ok', t('launcher.upToDate', 'Up to date'));
    }
    return true;
  } catch (failure) {
    // Never blocks Start; the launcher's log holds the details.
    console.warn('launcher update:', failure);
    setCheck('launcher', 'ok', t('launcher.skipped', 'Could not check, skipped'));
    return false;
  } finally {
    setBusy(false);
  }
}

// Updates (or with `repair` verifies) the game files. Resolves with update_game's reply, or null
// when it failed or another command of the page held the core.
async function checkFiles(repair) {
  if (state.busy) return null;
  setBusy(true);
  setMessage('');
  setPhase(repair ? t('phase.verifying', 'Verifying all game files…') : t('phase.checkingUpdates', 'Checking for updates…'));
  setBar(0, true);
  setCheck('files', 'run', repair ? t('files.verifying', 'Verifying every file…') : t('files.checking', 'Checking…'));
  state.syncing = true;
  let result = null;
  try {
    const reply = await invokeExclusive('update_game', { repair });
    if (!reply || typeof reply !== 'object' || reply.version === undefined || reply.version === null) {
      throw new Error('The update answered without a version');
    }
    state.syncing = false;
    state.filesReady = true;
    setBar(1);
    const downloaded = Number(reply.downloaded) || 0;
    const count = downloaded ? fmtCount(downloaded) : '';
    const outcome = downloaded
      ? t('files.versionUpdated', 'v{version} · {count} updated', { version: reply.version, count })
      : 'v' + reply.version;
    setCheck('files', 'ok', outcome);
    // The run's last progress ("Downloading updates… 8 / 9 files") is over: the dock says what the
    // files came to until the next step (the realm's check, or the ready state) writes its own line.
    setPhase(t('check.files', 'Game files'), outcome);
    if (downloaded === 1) setMessage(t('files.updatedOne', 'Updated {count} file.', { count }));
    else if (downloaded > 1) setMessage(t('files.updatedMany', 'Updated {count} files.', { count }));
    else if (repair) setMessage(t('files.intact', 'All files are intact.'));
    result = reply;
  } catch (failure) {
    state.syncing = false;
    // An earlier complete install can still be started: play falls back to it.
    await reloadInfo();
    const installed = state.info && state.info.installedVersion;
    state.filesReady = Boolean(installed);
    // The run's last progress ("Downloading updates… 3 / 10 files") ended with it.
    setPhase(t('checks.failFiles', 'The game files need attention'));
    setBar(0);
    if (installed) {
      setCheck('files', 'ok', t('files.couldNotUpdate', 'v{version} (could not update)', { version: installed }));
    } else {
      setCheck('files', 'fail', t('files.notInstalled', 'Not installed'));
    }
    setMessage(errorText(failure), 'error');
  }
  setBusy(false);
  await reloadInfo();
  return result;
}

async function checkRealm() {
  const gen = ++realmGen;
  setCheck('accounts', 'run', t('realm.contacting', 'Contacting @WEBSITE_HOST@…'));
  setCheck('login', 'run', t('realm.connecting', 'Connecting…'));
  setCheck('world', 'run', t('realm.connecting', 'Connecting…'));
  const [status, servers] = await Promise.all([
    askStatus(),
    invoke('check_servers').then(
      (reply) => (reply && typeof reply === 'object' ? reply : { error: 'check_servers answered nothing' }),
      (failure) => ({ error: String(failure) })),
  ]);
  showAskedStatus(status);
  if (gen !== realmGen) return;
  const realm = status.reply;

  const answered = ['online', 'offline', 'soon'].includes(realm.state);
  setCheck('accounts', answered ? 'ok' : 'fail',
    answered ? t('realm.online', 'Online') : t('realm.siteDown', 'Website unreachable'));

  if (servers.error !== undefined) {
    setCheck('login', 'fail', t('realm.unknownServer', 'Unknown server'));
    setCheck('world', 'fail', t('realm.unknownServer', 'Unknown server'));
  } else {
    const notAnswering = t('realm.notAnswering', 'Not answering');
    setCheck('login', servers.login ? 'ok' : 'fail', servers.login ? t('realm.ready', 'Ready') : notAnswering);
    const players = realm.players;
    const ready = players !== undefined && players !== null
      ? t('realm.readyPlaying', 'Ready · {players} playing', { players })
      : t('realm.ready', 'Ready');
    setCheck('world', servers.game ? 'ok' : 'fail', servers.game ? ready : notAnswering);
  }

  clearTimeout(state.recheckTimer);
  state.recheckTimer = 0;
  const serversOk = checkState.login === 'ok' && checkState.world === 'ok';
  $('retry').hidden = serversOk;
  if (serversOk) return;

  setPhase(realm.state === 'soon' ? t('realm.opensSoon', 'The realm opens soon') : t('realm.down', 'The realm is not answering'),
    t('realm.again', 'Checking again in 20 seconds'));
  setBar(0);
  state.recheckTimer = setTimeout(realmRecheck, REALM_RECHECK_MS);
}

// The 20-second re-check: skipped (and not set again) while the game runs or the page is busy.
// When it succeeds the ready state replaces the stale "checking again" line.
async function realmRecheck() {
  state.recheckTimer = 0;
  if (state.playing || state.busy) return;
  await checkRealm();
  showReady();
}

// ---- Tips, the ready state, the start-up run ----

function nextTip() {
  tipIndex = (tipIndex + 1) % TIPS.length;
  $('tip').textContent = t(...TIPS[tipIndex]);
  // Restart the paragraph's fade-in: drop the animation, force a layout, give it back.
  const paragraph = document.querySelector('.checks__tip');
  paragraph.style.animation = 'none';
  void paragraph.offsetWidth;
  paragraph.style.animation = '';
}

function showReady() {
  if (!checksReady()) return;
  const installed = state.info && state.info.installedVersion;
  setPhase(t('phase.ready', 'Ready to play!'), installed ? 'v' + installed : '');
  setBar(1);
  setTimeout(() => {
    if (checksReady()) setChecksOpen(false);
  }, READY_FOLD_MS);
}

async function runChecks() {
  state.startup += 1;
  try {
    setUpdateNote('');
    setChecksOpen(true);
    for (const check of CHECKS) setCheck(check.id, 'pending', t('check.waiting', 'Waiting'));
    // A background check that began just before (during a channel switch) finishes first; its
    // answer is dropped by the switch, and the run's own commands must not meet it in the core.
    if (state.checking) await state.checking;
    await checkLauncher();
    await checkFiles(false);
    await checkRealm();
    showReady();
  } catch (fault) {
    // A reply the page did not expect: the player can still try again, and the background checks
    // still start (runChecks' callers go on).
    console.warn('start-up checks:', fault);
    $('retry').hidden = false;
  } finally {
    state.startup -= 1;
    state.lastCheckAt = Date.now();
    state.nextCheckAt = state.lastCheckAt + CHECK_EVERY_MS;
  }
}

// The Retry button.
async function retryChecks() {
  if (state.busy || state.starting) return;
  if (state.checking) {
    await state.checking;
    if (state.busy || state.starting) return;
  }
  if (checkState.files !== 'ok') await checkFiles(false);
  await checkRealm();
  showReady();
}
