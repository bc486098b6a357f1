(window.DMR_I18N_PACKS = window.DMR_I18N_PACKS || {}).tr = {
  'info.launcher': 'Başlatıcı',
  'info.game': 'Oyun',
  'info.channel': 'Kanal',
  'info.language': 'Dil',
  'info.notInstalled': 'kurulu değil',
  'info.system': 'sistem',
  'status.ready': 'Hazır',
  'status.failed': 'Başlatıcı bilgisi okunamadı: {error}',
};
