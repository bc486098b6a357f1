#include "app/command_table.h"

#include <gtest/gtest.h>

#include "core/arguments.h"
#include "support/fake_app.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

// The table reaches the dispatcher with update_game as an asynchronous command of its own: its
// task reads the arguments and answers.
TEST(LauncherCommandBodies, DispatchesUpdateGameToItsTask) {
  test::TempFolder root;
  auto state = test::make_state(root);
  test::FakeApp app;
  const CommandBodies bodies = launcher_command_bodies();
  test::RecordedReply reply;

  ASSERT_TRUE(invoke_handler(app, *state, bodies, {.name = "update_game", .args_json = R"({"repair":1})",
                                                   .reply = reply.reply()}));

  ASSERT_TRUE(reply.wait());
  EXPECT_EQ(reply.kind(), ReplyKind::Reject);
  EXPECT_EQ(reply.text(), bool_argument(R"({"repair":1})", "repair", "update_game").error());
  EXPECT_TRUE(bodies[CommandId::GetInfo]);
}

}  // namespace
}  // namespace dunmarra
