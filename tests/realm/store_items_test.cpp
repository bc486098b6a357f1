/*
 * Tests get_store_items, which fetches /api/store/catalog from the website base, then selects and
 * serializes the products. The first successful list is kept in state->store_cache and later calls
 * answer from that cache. The fixture points the second base URL at a loopback server. The tests
 * check caching and the retry after a failure, a broken cache lock, the size limit and a timeout.
 * They also check the INFO or WARN line each fetch writes to the commands target.
 */
#include "realm/store_items.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include <fmt/format.h>

#include "platform/log.h"
#include "realm/store_catalog.h"
#include "realm_test_kit.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using test::LogEntry;
using ::testing::ElementsAre;

constexpr std::string_view CATALOG = "/api/store/catalog";
// One product with item number 5; sword() gives its expected reply.
constexpr std::string_view ONE_PRODUCT = R"({"items":[{"name":"Sword","itemNum":5}]})";

// `json` followed by spaces up to `size` bytes.
std::string padded(std::string_view json, std::size_t size) {
  std::string body(json);
  body.resize(size, ' ');
  return body;
}

// A failed fetch logs one WARN with the error's debug form, such as Offline or Http { … }.
LogEntry failure_line(std::string_view debug) {
  return {"WARN", "dunmarra_launcher::commands", fmt::format("store catalog failed, the built-in shop list stays: {}", debug)};
}

class StoreItems : public ::testing::Test {
 protected:
  test::CommandAnswer get_store_items(std::chrono::milliseconds timeout = FEED_TIMEOUT) {
    return test::run_command(get_store_items_body(timeout), *state, "get_store_items");
  }
  // Item number 5 turns into the picture URL /img/items/5.webp on the server's base.
  std::string sword() const {
    return fmt::format(R"([{{"name":"Sword","category":"","icon":"","picture":"{}/img/items/5.webp","medal":null}}])",
                       server.base_url());
  }

  test::LogCapture log;
  test::LoopbackServer server;
  test::TempFolder root;
  std::unique_ptr<AppState> state = test::make_state(root, {}, "http://127.0.0.1:9", server.base_url());
};

// Axe, under the declared category, is shown before Sword, and Hidden is dropped. The log counts 2
// of 2 because the hidden product is not counted, and the 2 categories are Weapons and the empty
// key.
TEST_F(StoreItems, the_first_list_is_cached_and_answered_without_a_request) {
  server.respond(std::string(CATALOG),
                 {.body = R"({"categories":[{"id":"w","label":"Weapons"}],"items":[{"name":"Sword","itemNum":5},)"
                          R"({"name":"Axe","category":"w","icon":"premium-gold"},{"name":"Hidden","kind":"soon"}]})"});
  const auto first = get_store_items();
  EXPECT_EQ(first, test::resolved(fmt::format(
                       R"([{{"name":"Axe","category":"Weapons","icon":"premium-gold","picture":"{0}/img/premium/gold.svg?v=2","medal":null}},)"
                       R"({{"name":"Sword","category":"","icon":"","picture":"{0}/img/items/5.webp","medal":null}}])",
                       server.base_url())));
  EXPECT_THAT(log.entries_for(log::target::COMMANDS),
              ElementsAre(LogEntry{"INFO", "dunmarra_launcher::commands",
                                   "store catalog: 2 of 2 products shown (2 categories, 2 with a picture)"}));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.header("accept"), "application/json");
  EXPECT_EQ(request.header("cache-control"), std::nullopt);

  // The website fails or changes: the run keeps its first list.
  server.respond(std::string(CATALOG), {.status = 503});
  // The cached list is answered without a second request or a second log line.
  EXPECT_EQ(get_store_items(), first);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(log.entries_for(log::target::COMMANDS).size(), 1u);
}

TEST_F(StoreItems, a_failure_leaves_the_cache_empty_and_the_next_call_asks_again) {
  // The first answer has only a hidden product and is rejected with the bare message. Since
  // failures are not cached, the second call fetches again and gets the single product.
  server.respond_in_order(std::string(CATALOG), {{.body = R"({"items":[{"name":"A","kind":"soon"}]})"},
                                                 {.body = std::string(ONE_PRODUCT)}});
  EXPECT_EQ(get_store_items(), test::rejected("store catalog: no products on sale"));
  EXPECT_EQ(get_store_items(), test::resolved(sword()));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(log.entries_for(log::target::COMMANDS).at(0), failure_line(R"(Other("store catalog: no products on sale"))"));
}

// A cache whose lock broke is read as empty and never written.
TEST_F(StoreItems, a_broken_cache_lock_asks_the_website_every_time) {
  // The guard is released while the exception unwinds. Afterwards both calls reach the website, so
  // nothing was stored in the cache.
  try {
    auto guard = state->store_cache.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  server.respond(std::string(CATALOG), {.body = std::string(ONE_PRODUCT)});
  EXPECT_EQ(get_store_items(), test::resolved(sword()));
  EXPECT_EQ(get_store_items(), test::resolved(sword()));
  EXPECT_EQ(server.requests().size(), 2u);
}

// The limit holds by the announced length before any byte is read and by the bytes as they arrive.
TEST_F(StoreItems, refuses_a_catalog_over_one_mebibyte) {
  struct Case {
    const char* what;
    test::ScriptedResponse response;
    test::CommandAnswer answer;
  };
  // exact is the largest accepted body; over is one byte more.
  const std::string exact = padded(ONE_PRODUCT, STORE_CATALOG_LIMIT);
  const std::string over = padded(ONE_PRODUCT, STORE_CATALOG_LIMIT + 1);
  // An announced length over the limit is refused before reading, even the 5000000000 claimed with
  // a small body. An unannounced body is refused once more than 1048576 bytes have arrived. A 404
  // or a 503 maps to the same sentences as the feed errors.
  const Case cases[] = {
      {"exactly the limit", {.body = exact, .chunk_size = 65536}, test::resolved(sword())},
      {"exactly the limit, unannounced", {.body = exact, .omit_content_length = true}, test::resolved(sword())},
      {"one byte over, announced", {.body = over}, test::rejected("store catalog: 1048577 bytes is over the limit")},
      {"announced over, nothing sent", {.body = std::string(ONE_PRODUCT), .content_length = 5'000'000'000},
       test::rejected("store catalog: 5000000000 bytes is over the limit")},
      {"one byte over, unannounced", {.body = over, .chunk_size = 4096, .omit_content_length = true},
       test::rejected("store catalog: more than 1048576 bytes")},
      {"not found", {.status = 404, .body = exact}, test::rejected("The game files for this channel are not published yet. Try again later, or switch off Test builds.")},
      {"server trouble", {.status = 503}, test::rejected("The download server is having trouble (error 503). Try again in a few minutes.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *state->store_cache.lock() = std::nullopt;
    // The cache is emptied first because an earlier success would otherwise answer this case
    // without a request.
    server.respond(std::string(CATALOG), c.response);
    EXPECT_EQ(get_store_items(), c.answer);
  }
  // The last case is the 503, logged with its full catalog URL.
  EXPECT_EQ(log.entries_for(log::target::COMMANDS).back(),
            failure_line(fmt::format(R"(Http {{ status: 503, url: "{}" }})", server.url(CATALOG))));
  // Refusals of our own are not network failures: no "http error" warning.
  EXPECT_TRUE(log.entries_for(log::target::ERROR).empty());
}

TEST_F(StoreItems, no_answer_in_time_is_offline) {
  // The body stops after 3 bytes, so the 300ms limit ends the call while the body is still being
  // read.
  server.respond(std::string(CATALOG), {.body = std::string(ONE_PRODUCT), .stall_in_body = test::BodyStall{.after_bytes = 3}});
  EXPECT_EQ(get_store_items(300ms),
            test::rejected("Can't reach the Dunmarra download server. Check your internet connection and try again."));
  // A timeout is logged on the commands target as Offline and answers with the offline sentence.
  EXPECT_EQ(log.entries_for(log::target::COMMANDS).back(), failure_line("Offline"));
  EXPECT_EQ(log.entries_for(log::target::ERROR).size(), 1u);  // from_http_error's warning
}

}  // namespace
}  // namespace dunmarra
