// The page's program, for now: ask the launcher for its information through the shell's bridge
// and show it. The full interface replaces this file.
'use strict';

const { invoke } = window.__DUNMARRA__.core;
const I18N = window.DMR_I18N;
const t = I18N.t;
const $ = (id) => document.getElementById(id);

function show(info) {
  $('launcher-version').textContent = 'v' + info.launcherVersion;
  $('game-version').textContent = info.installedVersion ? 'v' + info.installedVersion : t('info.notInstalled', 'not installed');
  $('channel').textContent = info.channel;
  $('language').textContent = info.language || t('info.system', 'system');
  $('info').hidden = false;
  $('status').dataset.state = 'ready';
  $('status').textContent = t('status.ready', 'Ready');
}

function translateLabels() {
  for (const label of document.querySelectorAll('[data-key]')) {
    label.textContent = t(label.dataset.key, label.textContent);
  }
}

async function main() {
  try {
    const info = await invoke('get_info');
    I18N.use(info.language || '');
    translateLabels();
    show(info);
  } catch (failure) {
    $('status').dataset.state = 'error';
    $('status').textContent = t('status.failed', 'Could not read the launcher information: {error}', { error: String(failure) });
  }
}

main();
