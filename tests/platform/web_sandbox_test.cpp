// The probe that decides whether the web view's content process gets WebKit's sandbox: a sandbox
// that cannot start must be found out here, never by a blank window.

#include "platform/web_sandbox.h"

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace dunmarra {
namespace {

namespace fs = std::filesystem;

TEST(WebSandboxProbe, SaysWhyTheSandboxCannotRun) {
  test::TempFolder temp;
  // Stands in for bubblewrap on a system that refuses it namespaces, as its own message says.
  const fs::path refused = temp.path() / "refusing-bwrap";
  test::write_text(refused, "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n");
  ::chmod(refused.c_str(), 0700);
  const struct {
    fs::path program;
    std::string reason;
  } cases[] = {
      {temp.path() / "missing", (temp.path() / "missing").string() + " is not there"},
      {refused, "bwrap: No permissions to create new namespace (exit code 1)"},
      {"/bin/false", "/bin/false failed (exit code 1)"},
  };
  for (const auto& c : cases) {
    const auto probed = probe_web_sandbox(c.program);
    ASSERT_FALSE(probed) << c.program;
    EXPECT_EQ(probed.error(), c.reason);
  }
  EXPECT_TRUE(probe_web_sandbox("/bin/true"));  // a program that runs it: the sandbox could start
}

}  // namespace
}  // namespace dunmarra
