/*
 * Tests server_port_open, literal_address and the check_servers command against real sockets on
 * 127.0.0.1. The kit provides a TcpListener that accepts connections, a SilentListener whose
 * connects never complete, and unused ports that refuse. A ScriptedResolver maps a name and port
 * to loopback addresses and counts its lookups in a shared counter. The CheckServers tests write a
 * server host into the index before running the command body synchronously, and the command's
 * answer changes with what was written.
 */
#include "realm/port_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "realm/check_servers.h"
#include "realm_test_kit.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;

// The timeouts here are short: a silent port costs each test one of them.
constexpr auto SHORT_LIMIT = 200ms;

// A literal IP address is connected to directly, so the resolver's lookup count stays at zero.
TEST(ServerPortOpen, uses_a_literal_address_without_a_lookup) {
  test::TcpListener listener;
  test::ScriptedResolver resolver;
  const ProbeOptions options{.resolver = resolver.resolver()};

  // An open port answers true; an unused port is refused and answers false.
  EXPECT_TRUE(server_port_open("127.0.0.1", listener.port(), options));
  EXPECT_FALSE(server_port_open("127.0.0.1", test::unused_loopback_port(), options));
  // took_connection accepts the queued connection, which shows the true answer came from a
  // completed connect.
  EXPECT_TRUE(listener.took_connection());
  EXPECT_EQ(*resolver.lookups, 0);

  // Only the standard text forms are literals; anything else goes to the resolver.
  EXPECT_TRUE(literal_address("::1", 1).has_value());
  // The bracketed form is not a literal here, and neither is a shortened IPv4 form.
  EXPECT_FALSE(literal_address("[::1]", 1).has_value());
  EXPECT_FALSE(literal_address("127.1", 1).has_value());
  // The string is 11 bytes long with an embedded NUL. It is refused, so the whole string is
  // checked and not just the part before the NUL.
  EXPECT_FALSE(literal_address(std::string("127.0.0.1\0x", 11), 1).has_value());
}

// Which of the resolver's addresses are tried: the first, the second only after the first failed,
// never a third.
TEST(ServerPortOpen, tries_at_most_the_first_two_addresses_in_order) {
  test::TcpListener listener;
  test::SilentListener silent;
  const std::uint16_t closed = test::unused_loopback_port();
  struct Case {
    const char* name;
    std::vector<std::uint16_t> ports;
    bool open;
    bool listener_reached;
  };
  // In "only the third accepts" the listener stays untouched because the third address is never
  // tried. The silent first address holds the probe until SHORT_LIMIT before the second one gets
  // its turn.
  const Case cases[] = {
      {"first accepts", {listener.port(), closed}, true, true},
      {"first refused, second accepts", {closed, listener.port()}, true, true},
      {"first silent past the limit, second accepts", {silent.port(), listener.port()}, true, true},
      {"only the third accepts", {closed, closed, listener.port()}, false, false},
      {"silent past the limit", {silent.port()}, false, false},
      {"refused", {closed}, false, false},
      {"no address", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh resolver per case resets the lookup counter, so each probe is shown to do exactly
    // one lookup.
    test::ScriptedResolver resolver;
    resolver.answers[{"realm.test", 15100}] = c.ports;
    const ProbeOptions options{.timeout = SHORT_LIMIT, .resolver = resolver.resolver()};
    EXPECT_EQ(server_port_open("realm.test", 15100, options), c.open);
    // took_connection also accepts and keeps the pending connection, which empties the listener's
    // queue before the next case.
    EXPECT_EQ(listener.took_connection(), c.listener_reached);
    EXPECT_EQ(*resolver.lookups, 1);
  }
}

// A refusal is reported by the system at once; the probe must not sit out its limit.
TEST(ServerPortOpen, a_refused_connection_fails_without_waiting_for_the_limit) {
  // The limit is five minutes. Finishing in under one minute shows that a refused connection
  // returns at once.
  const ProbeOptions options{.timeout = std::chrono::minutes(5)};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(server_port_open("127.0.0.1", test::unused_loopback_port(), options));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

// The state is built without a server host; only tests that call write_server_host have one.
class CheckServers : public ::testing::Test {
 protected:
  test::TempFolder root;
  std::unique_ptr<AppState> state = test::make_state(root);
};

// A missing host and an empty host both reject with the bare SERVER_HOST_UNKNOWN sentence and
// start no lookup.
TEST_F(CheckServers, without_a_server_host_answers_the_sentence_and_probes_nothing) {
  test::ScriptedResolver resolver;
  const CommandBody body = check_servers_body({.resolver = resolver.resolver()});

  EXPECT_EQ(test::run_command(body, *state, "check_servers"), test::rejected(std::string(SERVER_HOST_UNKNOWN)));
  test::write_server_host(*state, "");
  EXPECT_EQ(test::run_command(body, *state, "check_servers"), test::rejected(std::string(SERVER_HOST_UNKNOWN)));
  EXPECT_EQ(*resolver.lookups, 0);
}

// The host is a literal address, so the closed login port answers false and the listening game
// port answers true. The host is echoed back in the reply.
TEST_F(CheckServers, probes_both_ports_and_echoes_the_host) {
  test::TcpListener game;
  const std::uint16_t closed = test::unused_loopback_port();
  test::write_server_host(*state, "127.0.0.1");
  const CommandBody body = check_servers_body({.login_port = closed, .game_port = game.port()});
  EXPECT_EQ(test::run_command(body, *state, "check_servers"),
            test::resolved(R"({"host":"127.0.0.1","login":false,"game":true})"));
}

TEST_F(CheckServers, a_host_that_does_not_resolve_gives_false_twice_with_the_host_escaped) {
  test::ScriptedResolver resolver;
  const CommandBody body = check_servers_body({.resolver = resolver.resolver()});
  const std::pair<std::string, std::string> cases[] = {
      {"   ", R"({"host":"   ","login":false,"game":false})"},
      {"a\"b\\c\x01", R"({"host":"a\"b\\c\u0001","login":false,"game":false})"},
  };
  for (const auto& [host, reply] : cases) {
    test::write_server_host(*state, host);
    EXPECT_EQ(test::run_command(body, *state, "check_servers"), test::resolved(reply));
  }
  EXPECT_EQ(*resolver.lookups, 4);
}

// Both probes are under way at the same time: each lookup waits for the other one, which only
// arrives if the second probe started before the first was awaited.
TEST_F(CheckServers, runs_both_probes_at_the_same_time) {
  test::TcpListener listener;
  // Shared through a shared_ptr so the resolver copies that check_servers may hold reach the same
  // counters.
  struct Meeting {
    std::mutex mutex;
    std::condition_variable arrived;
    int lookups = 0;
    int met = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  // Each lookup counts itself, wakes the other, and waits up to 20s until both have arrived. If
  // the probes ran one after the other, the first would time out and only the second would count,
  // leaving met at 1. Both lookups return the listener's port.
  const Resolver resolver = [meeting, port = listener.port()](const std::string&, std::uint16_t) {
    std::unique_lock lock(meeting->mutex);
    ++meeting->lookups;
    meeting->arrived.notify_all();
    if (meeting->arrived.wait_for(lock, 20s, [&] { return meeting->lookups >= 2; })) ++meeting->met;
    return std::vector<ProbeAddress>{test::loopback_address(port)};
  };
  test::write_server_host(*state, "realm.test");

  EXPECT_EQ(test::run_command(check_servers_body({.resolver = resolver}), *state, "check_servers"),
            test::resolved(R"({"host":"realm.test","login":true,"game":true})"));
  // met is 2 only when each lookup saw the other one arrive within the wait.
  EXPECT_EQ(meeting->met, 2);
}

}  // namespace
}  // namespace dunmarra
