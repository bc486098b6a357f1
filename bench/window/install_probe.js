// The bench's warm-up in the launcher: installs the demo realm's game through the real command, so
// the measured starts find it installed. The page may be installing it itself (its start-up checks):
// then update_game answers busy and this waits for the installed version to show in get_info.
const api = window.__DUNMARRA__.core;
const deadline = Date.now() + 180000;
let last = null;
while (Date.now() < deadline) {
  const info = await api.invoke('get_info');
  if (info.installedVersion) return JSON.stringify({ installed: info.installedVersion, last });
  try {
    last = await api.invoke('update_game', { repair: false });
  } catch (failure) {
    last = String(failure);
    await new Promise((done) => setTimeout(done, 1000));
  }
}
return JSON.stringify({ installed: null, last });
