// DMR_I18N: the page's translations. The language packs (i18n/*.js) register themselves in
// DMR_I18N_PACKS before this script runs; English is the text written in the page and the script.
(function () {
  'use strict';
  const packs = window.DMR_I18N_PACKS || {};
  const SUPPORTED = ['en', 'tr', 'es', 'nl'];
  const STORE_KEY = 'dmr_lang';

  function systemLanguage() {
    const code = String(navigator.language || 'en').slice(0, 2).toLowerCase();
    return SUPPORTED.includes(code) ? code : 'en';
  }

  function stored() {
    try { return localStorage.getItem(STORE_KEY) || ''; } catch (e) { return ''; }
  }

  function format(text, values) {
    if (!values) return text;
    return text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
  }

  const I18N = {
    lang: SUPPORTED.includes(stored()) ? stored() : systemLanguage(),
    t(key, english, values) {
      const pack = packs[I18N.lang];
      const text = pack && typeof pack[key] === 'string' ? pack[key] : english;
      return format(text, values);
    },
    // Applies the saved language ("" means the system's) and mirrors it for the next load.
    use(code) {
      I18N.lang = SUPPORTED.includes(code) ? code : systemLanguage();
      try { localStorage.setItem(STORE_KEY, code || ''); } catch (e) { /* storage unavailable */ }
      document.documentElement.lang = I18N.lang;
      return I18N.lang;
    },
  };
  window.DMR_I18N = I18N;
})();
