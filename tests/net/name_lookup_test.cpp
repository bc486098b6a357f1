// Requests whose name look-ups this test executable answers itself. `getaddrinfo` is defined here,
// so it takes the place of the C library's for libcurl's resolver thread (the executable comes
// first in symbol look-up, before libcurl, the C library and the sanitizer runtime). No name from
// this executable ever reaches a real DNS server: address literals are converted without a look-up,
// the names below are answered from the table, and every other name fails at once.

#include <dlfcn.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "net/http_client.h"
#include "support/loopback_server.h"

namespace dunmarra::test {
namespace {

using namespace std::chrono_literals;

// Resolves to 127.0.0.1.
constexpr const char* REALM_NAME = "realm.test";
// Does not resolve: the answer the player gets when the network is not up yet.
constexpr const char* DOWN_NAME = "down.invalid";
// Takes `slow_lookup_ms` to fail, like a DNS server that does not answer.
constexpr const char* SLOW_NAME = "slow.invalid";

// Read by resolver threads that libcurl may leave behind after a test, so they are atomics (no
// destructor runs while such a thread still looks at them).
std::atomic<long long> slow_lookup_ms{0};
std::atomic<int> slow_lookups_started{0};
std::atomic<int> slow_lookups_ended{0};

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

int numeric_lookup(const char* address, const char* service, const addrinfo* hints, addrinfo** result) {
  static const auto real = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
  addrinfo numeric{};
  if (hints != nullptr) numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  return real(address, service, &numeric, result);
}

// Waits in short steps, so a test that lowers the delay at its end lets a left-behind thread go.
void wait_like_a_silent_server() {
  ++slow_lookups_started;
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(slow_lookup_ms.load())) {
    std::this_thread::sleep_for(5ms);
  }
  ++slow_lookups_ended;
}

}  // namespace
}  // namespace dunmarra::test

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  using namespace dunmarra::test;
  if (node == nullptr) return numeric_lookup(node, service, hints, result);
  if (std::strcmp(node, REALM_NAME) == 0) return numeric_lookup("127.0.0.1", service, hints, result);
  if (std::strcmp(node, SLOW_NAME) == 0) {
    wait_like_a_silent_server();
    return EAI_AGAIN;
  }
  if (numeric_lookup(node, service, hints, result) == 0) return 0;
  return EAI_NONAME;  // DOWN_NAME and every name the table does not know
}

namespace dunmarra::test {
namespace {

HttpClient make_client(std::chrono::milliseconds connect_timeout = 5s) {
  auto client = HttpClient::create({.user_agent = "Launcher-Test/1.0", .connect_timeout = connect_timeout});
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

std::string url_at(const char* host, const LoopbackServer& server, std::string_view path) {
  return "http://" + std::string(host) + ":" + std::to_string(server.port()) + std::string(path);
}

// The player starts the launcher before the network is up: the first requests fail their look-up,
// and once the name resolves again the very next request goes through on the same client (with
// one thread asking, every request runs on the handle the previous one gave back).
TEST(NameLookup, AFailedLookupLeavesNothingBehindForTheNextRequest) {
  LoopbackServer server;
  server.respond("/x", {.body = "here"});
  const HttpClient client = make_client();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto failed = client.fetch({.url = url_at(DOWN_NAME, server, "/x")});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, HttpFailureKind::Request) << failed.error().debug();
    EXPECT_TRUE(failed.error().connect) << failed.error().debug();

    for (const char* host : {REALM_NAME, "127.0.0.1"}) {
      SCOPED_TRACE(host);
      auto reached = client.fetch({.url = url_at(host, server, "/x")});
      ASSERT_TRUE(reached) << reached.error().debug();
      EXPECT_EQ(reached->body, "here");
    }
  }
  EXPECT_EQ(server.requests().size(), 4u);
}

// Every limit a caller sets holds while the look-up hangs: the request answers at its limit, not
// when the resolver gives up. The bound is generous; the look-up would take 20 s.
struct SlowLookupCase {
  std::string name;
  std::chrono::milliseconds connect_timeout = 5s;
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds idle_timeout{0};
  std::chrono::milliseconds stop_after{0};  // a stop request after this long; 0: none
  HttpFailureKind kind = HttpFailureKind::Request;
  bool timed_out = true;
};

void PrintTo(const SlowLookupCase& c, std::ostream* out) { *out << c.name; }

class SlowLookup : public ::testing::TestWithParam<SlowLookupCase> {
 protected:
  void SetUp() override { slow_lookup_ms = 20'000; }
  // Lets the resolver thread the request left behind end, and gives libcurl's end of that thread
  // time to run while the test still runs: under the sanitizers, a thread that touched what the
  // request freed would be caught here.
  void TearDown() override {
    slow_lookup_ms = 0;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (slow_lookups_ended.load() < slow_lookups_started.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(50ms);
  }
};

TEST_P(SlowLookup, TheRequestAnswersAtItsLimit) {
  const SlowLookupCase& c = GetParam();
  LoopbackServer server;
  const HttpClient client = make_client(c.connect_timeout);
  std::stop_source stop;
  std::jthread stopper;
  if (c.stop_after.count() > 0) {
    stopper = std::jthread([&, limit = c.stop_after](std::stop_token) {
      std::this_thread::sleep_for(limit);
      stop.request_stop();
    });
  }
  const int started_before = slow_lookups_started.load();

  const auto started = std::chrono::steady_clock::now();
  auto result = client.fetch(
      {.url = url_at(SLOW_NAME, server, "/x"), .timeout = c.timeout, .idle_timeout = c.idle_timeout},
      stop.get_token());
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, c.kind) << result.error().debug();
  EXPECT_EQ(result.error().timed_out, c.timed_out) << result.error().debug();
  EXPECT_GT(slow_lookups_started.load(), started_before);  // the look-up was under way
  EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SlowLookup,
    ::testing::Values(SlowLookupCase{.name = "ConnectLimit", .connect_timeout = 300ms},
                      SlowLookupCase{.name = "WholeLimit", .timeout = 300ms},
                      SlowLookupCase{.name = "IdleLimit", .idle_timeout = 300ms},
                      SlowLookupCase{.name = "StopRequest",
                                     .stop_after = 300ms,
                                     .kind = HttpFailureKind::Cancelled,
                                     .timed_out = false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace dunmarra::test
