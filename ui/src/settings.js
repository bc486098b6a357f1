// The settings dialog and the language picker.
// FIXME: the settings flow replaces these stand-ins.

async function openSettings() {}

function closeSettings() {
  $('settings').hidden = true;
}

async function saveSettings() {}

function restoreDefaults() {}

function selectSettingsPage(page) {
  void page;
}

function initLangPicker() {}
