// The realm status pill in the hero: online with the player count, opening soon, offline or
// unknown. The start-up checks and the 30-second refresh both ask server_status; each answer is
// shown only when no later-asked answer is on the pill already, so a slow reply never puts an
// older status back.

const STATUS_CLASSES = ['is-online', 'is-soon', 'is-offline'];

// Status requests in the order they were asked, and the latest one the pill shows.
let statusAsked = 0;
let statusShown = 0;

function renderStatus(reply) {
  ui.status.classList.remove(...STATUS_CLASSES);
  const value = reply ? reply.state : undefined;
  let look = '';
  let text;
  if (value === 'online') {
    look = 'is-online';
    // A count of 0 is a count; only a missing or null one is left out.
    const players = reply.players;
    text = players !== undefined && players !== null
      ? t('status.onlinePlaying', 'Online · {players} playing', { players })
      : t('status.online', 'Online');
  } else if (value === 'soon') {
    look = 'is-soon';
    text = t('status.soon', 'Opening soon');
  } else if (value === 'offline') {
    look = 'is-offline';
    text = t('status.offline', 'Realm offline');
  } else {
    text = t('status.unknown', 'Status unknown');
  }
  if (look) ui.status.classList.add(look);
  ui.statusText.textContent = text;
}

// Asks server_status; a failed call counts as the state "unknown". Resolves with the reply and its
// place in the order of requests.
async function askStatus() {
  const order = ++statusAsked;
  let reply;
  try {
    reply = await invoke('server_status');
  } catch {
    reply = null;  // nothing to show or log beyond "Status unknown"
  }
  if (!reply || typeof reply !== 'object') reply = { state: 'unknown' };
  return { order, reply };
}

function showAskedStatus({ order, reply }) {
  if (order < statusShown) return;
  statusShown = order;
  renderStatus(reply);
}

// The 30-second refresh; none while the launcher closes after a start.
async function refreshStatus() {
  if (state.closing) return;
  showAskedStatus(await askStatus());
}
