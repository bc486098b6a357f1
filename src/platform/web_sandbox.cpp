/*
 * Runs bubblewrap once with the namespace options WebKit's web process gets and turns the outcome
 * into success or a short reason. probe_web_sandbox checks the program is executable, runs it
 * synchronously through GLib with standard output discarded and its error stream captured, and
 * builds the reason from the exit status and the first line of that stream.
 */
#include "platform/web_sandbox.h"

#include <string_view>

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace dunmarra {
namespace {

// The first line of what the probe wrote to its error stream, for the reason.
std::string first_line(const char* text) {
  if (text == nullptr) return {};
  std::string_view view(text);
  // With no newline find gives npos, and substr then keeps the whole text.
  return std::string(view.substr(0, view.find('\n')));
}

}  // namespace

std::expected<void, std::string> probe_web_sandbox(const std::filesystem::path& bubblewrap) {
  if (::access(bubblewrap.c_str(), X_OK) != 0) {
    return std::unexpected(fmt::format("{} is not there", bubblewrap.string()));
  }
  const std::string program = bubblewrap.string();
  const char* argv[] = {program.c_str(), "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "--proc",
                        "/proc", "--dev", "/dev", "/bin/true", nullptr};
  gchar* errors = nullptr;
  gint status = 0;
  GError* failure = nullptr;
  // An argument vector and no search path: nothing of this is read by a shell.
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                    &errors, &status, &failure)) {
    std::string reason = fmt::format("{} cannot be started: {}", program, failure != nullptr ? failure->message : "");
    if (failure != nullptr) g_error_free(failure);
    g_free(errors);
    return std::unexpected(std::move(reason));
  }
  const std::string said = first_line(errors);
  g_free(errors);
  // Any exit but code 0 is a failure, even when the error stream stayed empty.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  const std::string how = WIFEXITED(status) ? fmt::format("exit code {}", WEXITSTATUS(status))
                                            : fmt::format("signal {}", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (said.empty()) return std::unexpected(fmt::format("{} failed ({})", program, how));
  return std::unexpected(fmt::format("{} ({})", said, how));
}

}  // namespace dunmarra
