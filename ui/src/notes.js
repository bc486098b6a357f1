// The release notes on the What's new slide.
// FIXME: the release notes' flow replaces this stand-in.

function loadChangelog(key) {
  void key;
}
