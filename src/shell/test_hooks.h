#pragma once
// Hooks of the launcher built for the window tests (dunmarra-launcher-test); the launcher itself
// never contains them. DUNMARRA_TEST_PROBE names a file holding the body of an async JavaScript
// function that runs in the page once it has loaded; its result (JSON text) or failure is written
// to the file named by DUNMARRA_TEST_REPORT. With DUNMARRA_TEST_EVENTS set, a thread of its own
// emits "progress" events {"n": 1, 2, …} every 20 ms from the page's load on. DUNMARRA_TEST_START_SCRIPT
// names a file whose script runs in the page at the start of every load, after the bridge (the
// bench's timing marks); it works with or without the probe. DUNMARRA_TEST_DRIVE names a folder
// that an end-to-end run feeds step by step: once the page has loaded, the hook waits for
// step-1.js, runs it in the page like a probe, writes a picture of the page to step-1.png and then
// its result to step-1.json, then waits for step-2.js, and so on. The runner drops each step in
// whole (written beside it, then renamed).
// With DUNMARRA_TEST_RELOAD_PROBE naming a file, that probe runs each time the page has loaded again
// after its web process ended; the result of the n-th goes to DUNMARRA_TEST_REPORT + ".reload-n".
// DUNMARRA_TEST_DOWNLOAD_BASE and DUNMARRA_TEST_WEBSITE_BASE replace the build's base addresses;
// DUNMARRA_TEST_WEB_PROCESS_END_WINDOW (seconds) the minute within which ends of the web process count;
// DUNMARRA_TEST_WEB_PROCESS_PATIENCE (seconds) how long the web process may go without answering.
// DUNMARRA_TEST_MANIFEST_KEY replaces the manifest key the build trusts (a test realm's),
// DUNMARRA_TEST_LOOPBACK_HTTP allows plain http to loopback addresses (a test's website), and
// DUNMARRA_TEST_END_WORK_LIMIT_MS how long the launcher's end waits for its running work.

#include "shell/shell.h"

namespace dunmarra {

ShellHooks test_hooks_from_environment();

}  // namespace dunmarra
