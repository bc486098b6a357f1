(window.DMR_I18N_PACKS = window.DMR_I18N_PACKS || {}).nl = {
  'info.launcher': 'Launcher',
  'info.game': 'Spel',
  'info.channel': 'Kanaal',
  'info.language': 'Taal',
  'info.notInstalled': 'niet geïnstalleerd',
  'info.system': 'systeem',
  'status.ready': 'Klaar',
  'status.failed': 'De launchergegevens konden niet worden gelezen: {error}',
};
