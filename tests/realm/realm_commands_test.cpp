/*
 * Checks that launcher_command_bodies fills a body for each of the six realm commands. It also
 * checks that invoke_handler, called by command name with a FakeApp and a recorded reply, runs
 * those bodies with the resolver passed in the probe options.
 */
#include "realm/realm_commands.h"

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "realm/check_servers.h"
#include "realm_test_kit.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

// The launcher's table hands the six realm commands to their tasks, with the seams it was given.
TEST(RealmCommands, the_launcher_table_runs_the_realm_commands_as_tasks) {
  test::TempFolder root;
  auto state = test::make_state(root);
  test::FakeApp app;
  test::ScriptedResolver resolver;
  const CommandBodies bodies = launcher_command_bodies({.realm = {.probe = {.resolver = resolver.resolver()}}});
  for (CommandId id : {CommandId::CheckServers, CommandId::ServerStatus, CommandId::GetNews, CommandId::GetPromo,
                       CommandId::GetChangelog, CommandId::GetStoreItems}) {
    EXPECT_TRUE(bodies[id]) << command_name(id);
  }

  test::RecordedReply unknown_host;
  // Without a server host, check_servers answers with the bare sentence.
  ASSERT_TRUE(invoke_handler(app, *state, bodies, {.name = "check_servers", .reply = unknown_host.reply()}));
  ASSERT_TRUE(unknown_host.wait());
  EXPECT_EQ(unknown_host.text(), SERVER_HOST_UNKNOWN);

  test::write_server_host(*state, "realm.test");
  test::RecordedReply status;
  ASSERT_TRUE(invoke_handler(app, *state, bodies, {.name = "server_status", .reply = status.reply()}));
  ASSERT_TRUE(status.wait());
  EXPECT_EQ(status.text(), R"({"state":"offline","players":null})");
  // One lookup shows that server_status's probe went through the scripted resolver given to the
  // table.
  EXPECT_EQ(*resolver.lookups, 1);
}

}  // namespace
}  // namespace dunmarra
