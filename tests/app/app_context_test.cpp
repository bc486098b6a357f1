// The build-time configuration: identity, window, updater settings, permissions, bridge texts.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "app/context_thread.h"
#include "app/frontend_assets.h"
#include "app/page_bridge.h"
#include "app/updater_config.h"

namespace dunmarra {
namespace {

// Pins the values the built context carries from the embedded assets and the build settings.
TEST(AppContext, HoldsTheFixedConfiguration) {
  const AppContext context = build_app_context(embedded_frontend_assets());
  EXPECT_EQ(context.identity.version, "0.2.26");
  EXPECT_EQ(context.identity.identifier, "com.dunmarra.launcher");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Dunmarra");
  // Comparing the sizes as pairs reports both dimensions together when one of them is off.
  EXPECT_EQ(std::pair(context.window.width, context.window.height), std::pair(1000, 640));
  EXPECT_EQ(std::pair(context.window.min_width, context.window.min_height), std::pair(880, 580));
  // The context takes the build's policy text unchanged.
  EXPECT_EQ(context.csp, PAGE_CSP);
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 32);
  // Checks only the number of scripts the page is given, not their content.
  ASSERT_EQ(context.page_scripts.size(), 2u);
  // The built-in updater settings must pass the same check that the public key cases below go
  // through.
  EXPECT_TRUE(check_updater_config(context.updater));
}

// The window shows this colour until the page paints: it must be the page's own background, or a
// start would flash from one colour to the other.
TEST(AppContext, TheWindowsBackgroundIsThePagesOwn) {
  const FrontendAssets assets = embedded_frontend_assets();
  // The background is looked for in the shipped stylesheet itself, not in a copy made for the
  // test.
  const AssetEntry* styles = assets.table.find("/styles.css");
  ASSERT_NE(styles, nullptr);
  const auto text = decompress_asset(*styles);
  ASSERT_TRUE(text) << text.error();
  // The declaration being searched for looks like "--bg: <colour>;", with the colour taken from
  // the context the assets build.
  const std::string declaration = "--bg: " + std::string(build_app_context(assets).window.background) + ";";
  EXPECT_NE(text->find(declaration), std::string::npos) << declaration;
}

// The base URL gets a fixed path appended. The {{target}} and {{arch}} placeholders stay literal,
// and the key is copied as given.
TEST(UpdaterConfig, JsonKeysInOrderWithTheTemplateEndpoint) {
  // updater_config builds without checking the key. This same 152-character text is refused by
  // check_updater_config in the next test.
  const std::string key(152, 'A');
  EXPECT_EQ(updater_config("https://dl.test", key).to_json().dump(),
            R"({"endpoints":["https://dl.test/launcher/stable/{{target}}-{{arch}}.json"],"pubkey":")" + key +
                R"(","windows":{"installMode":"passive"}})");
}

TEST(UpdaterConfig, PublicKeyForms) {
  // "untrusted comment: minisign public key 5A7B94CDE0FF5942\n" + "RWRCWf/gzZR7Wh65…\n", base64.
  const std::string good = built_in_updater_config().pubkey;
  struct Case {
    const char* name;
    std::string pubkey;
    bool valid;
  };
  // Each broken form differs from an accepted one in a single way: length, alphabet or line
  // structure.
  const Case cases[] = {
      {"the build's key", good, true},
      {"too short", good.substr(4), false},
      {"not base64", std::string(151, 'A') + "*", false},
      {"one line only (no line feeds)", std::string(152, 'A'), false},
  };
  // Only whether the check passes is compared, not the error text it returns.
  for (const Case& c : cases) EXPECT_EQ(check_updater_config(updater_config("https://dl.test", c.pubkey)).has_value(), c.valid) << c.name;
}

// Names are matched exactly and case-sensitively. Known commands are open, names in the shell:
// space are refused as not allowed, and anything else is not found.
TEST(PagePermissions, OnlyTheLauncherCommandsAndEventsAreOpen) {
  const PagePermissions permissions;
  const std::pair<std::string_view, CallVerdict> calls[] = {
      {"get_info", CallVerdict::LauncherCommand},
      {"update_game", CallVerdict::LauncherCommand},
      {"GET_INFO", CallVerdict::NotFound},
      {"no_such_command", CallVerdict::NotFound},
      {"shell:window.set_title", CallVerdict::NotAllowed},
      {"shell:event.listen", CallVerdict::NotAllowed},
      {"shell:updater.check", CallVerdict::NotAllowed},
  };
  for (auto [name, verdict] : calls) EXPECT_EQ(permissions.check_call(name), verdict) << name;
  // Event names follow the same rule: exact lower-case names only, and an empty name is refused.
  for (std::string_view event : {"progress", "launcher-update", "game-exited"}) EXPECT_TRUE(permissions.may_listen(event));
  for (std::string_view event : {"", "Progress", "window-resized"}) EXPECT_FALSE(permissions.may_listen(event));
  EXPECT_EQ(command_not_found_text("x"), "Command x not found");
}

TEST(PageBridge, MessagesThePageMayPost) {
  // args arrives as a JSON string holding JSON. The parser unescapes it into args_json unchanged.
  auto invoke = parse_bridge_message(R"({"kind":"invoke","id":"a:1","cmd":"get_info","args":"{\"x\":1}"})");
  ASSERT_TRUE(invoke && std::holds_alternative<InvokeMessage>(*invoke));
  EXPECT_EQ(std::get<InvokeMessage>(*invoke).args_json, R"({"x":1})");
  auto listen = parse_bridge_message(R"({"kind":"listen","id":"a:2","event":"progress"})");
  ASSERT_TRUE(listen && std::holds_alternative<ListenMessage>(*listen));
  // Refused forms: empty text, an array, truncated JSON, an invoke without args, a numeric id and
  // an unknown kind.
  for (std::string_view bad : {"", "[]", "{", R"({"kind":"invoke","id":"1","cmd":"get_info"})",
                               R"({"kind":"invoke","id":1,"cmd":"get_info","args":"{}"})", R"({"kind":"other","id":"1"})"}) {
    EXPECT_FALSE(parse_bridge_message(bad)) << bad;
  }
}

TEST(PageBridge, DeliveriesCarryTheTextAsAStringTheRelayParses) {
  // U+2028 and "</script>" are included because both must reach the page inside a script literal
  // intact.
  const std::string script = reply_delivery_script("a:1", ReplyKind::Reject, "Unknown channel \"x\"\u2028</script>");
  const std::string prefix = "globalThis.__dunmarraDeliver && globalThis.__dunmarraDeliver(";
  ASSERT_TRUE(script.starts_with(prefix));
  // Removes the caller prefix and the closing two characters ")" and ";", leaving the argument
  // literal alone.
  const std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - 2);
  // Parsed twice: the script argument is a JSON string, and its content is the JSON message
  // itself.
  const auto message = nlohmann::json::parse(nlohmann::json::parse(literal).get<std::string>());
  EXPECT_EQ(message, (nlohmann::json{{"kind", "reply"}, {"id", "a:1"}, {"ok", false}, {"value", "Unknown channel \"x\"\u2028</script>"}}));
  // The event name appears escaped, because the message sits inside that string literal.
  EXPECT_NE(event_delivery_script("progress", R"({"phase":"check"})").find(R"(\"name\":\"progress\")"), std::string::npos);
}

}  // namespace
}  // namespace dunmarra

namespace dunmarra {
namespace {

TEST(ContextThread, BuildsOnAThreadWithTheRequestedStackAndReportsFailures) {
  std::size_t stack = 0;
  // The stack size is read on the context thread itself, through the pthread attributes of the
  // running thread.
  auto built = run_on_context_thread([&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    return AppContext{};
  });
  ASSERT_TRUE(built);
  // At least the requested size, since the system may round a stack size up.
  EXPECT_GE(stack, CONTEXT_STACK_SIZE);

  // A throw inside the builder becomes an error with the fixed failure prefix, instead of ending
  // the process.
  auto thrown = run_on_context_thread([]() -> AppContext { throw std::runtime_error("no icon table"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(context_failure_message(thrown.error()), "failed to create the application context: no icon table");

  // A stack of 1 byte keeps the thread from starting. That is reported as an error, and the
  // builder never runs.
  auto not_started = run_on_context_thread([] { return AppContext{}; }, 1);  // below the minimum stack
  ASSERT_FALSE(not_started);
  EXPECT_TRUE(context_failure_message(not_started.error()).starts_with("unable to create thread with 8MiB stack: "));
}

}  // namespace
}  // namespace dunmarra
