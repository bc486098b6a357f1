(window.DMR_I18N_PACKS = window.DMR_I18N_PACKS || {}).es = {
  'info.launcher': 'Lanzador',
  'info.game': 'Juego',
  'info.channel': 'Canal',
  'info.language': 'Idioma',
  'info.notInstalled': 'no instalado',
  'info.system': 'sistema',
  'status.ready': 'Listo',
  'status.failed': 'No se pudo leer la información del lanzador: {error}',
};
