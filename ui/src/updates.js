// The background update checks and the launcher's own update.
// FIXME: the update checks' flow replaces these stand-ins.

function onLauncherUpdate(payload) {
  void payload;
}

function startUpdateChecks() {}
