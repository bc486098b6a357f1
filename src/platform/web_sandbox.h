#pragma once
// Whether the web view's content process can run in WebKit's sandbox here. WebKit starts that
// process inside bubblewrap; where bubblewrap cannot make its namespaces (a container without user
// namespaces, a system without bwrap), a sandbox that is switched on leaves the window blank. So
// the same kind of sandbox is tried once, with a program that does nothing, before it is enabled.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace dunmarra {

// The start of the one WARN line (target dunmarra_launcher) written when the page runs without
// the sandbox; the probe's reason follows after ": ".
inline constexpr std::string_view WEB_SANDBOX_OFF = "the web page runs without WebKit's sandbox";

// Where WebKit looks for bubblewrap on this platform.
inline constexpr const char* BUBBLEWRAP_PATH = "/usr/bin/bwrap";

// Nothing when `bubblewrap` can run a program with its own user, pid, ipc, network and uts
// namespaces, a read-only root, /proc and /dev (what WebKit's web process gets); otherwise why not,
// in a few words ("/usr/bin/bwrap is not there", "bwrap: … (exit code 1)"). Blocks for the probe's
// run, a few milliseconds.
std::expected<void, std::string> probe_web_sandbox(const std::filesystem::path& bubblewrap = BUBBLEWRAP_PATH);

}  // namespace dunmarra
