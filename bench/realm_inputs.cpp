/*
 * Measures what oversized realm inputs cost. measure_catalog_scale builds a catalog just under
 * STORE_CATALOG_LIMIT with make_catalog, then times the parse alone and read_store_catalog plus
 * select_products, and reports medians. measure_feed_memory starts a loopback FeedServer. For each
 * feed, and with and without a Content-Length, it serves one response on its own thread while the
 * launcher's fetcher reads it, and records the answer, the time and the VmHWM high-water mark.
 */
#include "realm_inputs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/error.h"
#include "net/http_client.h"
#include "realm/feed_fetch.h"
#include "realm/json_feeds.h"
#include "realm/news.h"
#include "realm/store_catalog.h"

namespace dunmarra::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view USER_AGENT = "Dunmarra-Bench/1.0";

double milliseconds_since(Clock::time_point started) {
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The catalog: `categories` declared ids (numbers, the shortest form), then products naming ids
// counted down from the last, as many as fit the limit.
struct ScaleCatalog {
  // body is the whole JSON text; products is how many product entries fit.
  std::string body;
  std::uint64_t products = 0;
};

// Products are bounded both by the limit and by the number of categories, one per id. For
// categories = 2 the body is {"categories":[{"id":0},{"id":1}],"items":[ followed by products
// naming 1 and then 0, then "]}".
ScaleCatalog make_catalog(std::uint64_t categories) {
  ScaleCatalog catalog;
  std::string& body = catalog.body;
  body = R"({"categories":[)";
  for (std::uint64_t id = 0; id < categories; ++id) body += fmt::format(R"({}{{"id":{}}})", id == 0 ? "" : ",", id);
  body += R"(],"items":[)";
  const std::string end = "]}";
  // Counting down means the products name ids from the end of the declared list.
  for (std::uint64_t id = categories; id > 0; --id) {
    const std::string product =
        fmt::format(R"({}{{"name":"p","category":{}}})", catalog.products == 0 ? "" : ",", id - 1);
    // The closing "]}" is counted before each append, so the finished body never passes the limit;
    // the first product that does not fit ends the loop.
    if (body.size() + product.size() + end.size() > STORE_CATALOG_LIMIT) break;
    body += product;
    ++catalog.products;
  }
  body += end;
  // Only the categories part can still pass the limit, in which case not even one product fit.
  if (body.size() > STORE_CATALOG_LIMIT) throw std::runtime_error("the catalog's categories alone are over the limit");
  return catalog;
}

// VmHWM of this process, in bytes.
std::uint64_t peak_resident_bytes() {
  // A line reads like "VmHWM:   1234 kB"; stoull skips the leading spaces and stops at " kB", and
  // the value is turned from KiB into bytes. An unreadable file or a missing line gives 0.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A loopback server that answers every request with `bytes` of a JSON document made on the fly
// (never held whole), with or without a Content-Length, until the client hangs up.
class FeedServer {
 public:
  // The port is left at 0, so the kernel picks a free one, and getsockname reads it back.
  FeedServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
  }
  ~FeedServer() { ::close(listener_); }

  std::string base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

  // Serves one request on its own thread.
  std::jthread serve_one(std::uint64_t bytes, bool announced) {
    // The thread uses this server, so the server must outlive it; the returned jthread joins when
    // the caller drops it.
    return std::jthread([this, bytes, announced] {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // Reads only until the end of the headers; anything else in the request is ignored.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        request.append(buffer, static_cast<std::size_t>(count));
      }
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
      // Without Content-Length, the client can only see the end of the body when the connection
      // closes, which "Connection: close" announces.
      if (announced) head += fmt::format("Content-Length: {}\r\n", bytes);
      head += "\r\n";
      send_all(client, head);
      // "[" then news items; the last piece is cut to the size, a valid document or not.
      std::string piece = "[";
      while (piece.size() < 65536) piece += R"({"date":"1 May","title":"Siege","body":"The walls hold."},)";
      std::uint64_t sent = 0;
      // Only one piece of about 64 KiB is held in memory. After the first send, the leading "["
      // becomes a space and every piece ends with ",", so the pieces join into one array that
      // keeps going; the last piece is cut to the exact byte count.
      while (sent < bytes) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), bytes - sent));
        // A failed send means the client hung up, which ends the response early.
        if (!send_all(client, std::string_view(piece).substr(0, part))) break;
        sent += part;
        piece[0] = ' ';
      }
      ::close(client);
    });
  }

 private:
  // Loops because send may take only part of the buffer. MSG_NOSIGNAL stops a closed peer from
  // raising SIGPIPE, so send fails instead.
  static bool send_all(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t count = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (count <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace

nlohmann::ordered_json measure_catalog_scale(std::uint64_t categories, unsigned repetitions) {
  const ScaleCatalog catalog = make_catalog(categories);
  std::vector<double> parse_only;
  std::vector<double> whole;
  std::uint64_t counted = 0;
  for (unsigned run = 0; run < std::max(1u, repetitions); ++run) {
    auto started = Clock::now();
    // The parse is timed alone, before its result is checked, so the category work can be seen as
    // the difference from the next timing.
    auto parsed = parse_feed_value(catalog.body);
    parse_only.push_back(milliseconds_since(started));
    if (!parsed) throw std::runtime_error(parsed.error());

    started = Clock::now();
    auto read = read_store_catalog(catalog.body, "https://dunmarra.example");
    if (!read) throw std::runtime_error(error_debug(read.error()));
    auto selection = select_products(*read);
    whole.push_back(milliseconds_since(started));
    if (!selection) throw std::runtime_error(error_debug(selection.error()));
    // The count comes from the last repetition.
    counted = read->categories.size();
  }
  return {{"body_bytes", catalog.body.size()},
          {"categories", counted},
          {"products", catalog.products},
          {"parse_ms", median(parse_only)},
          {"read_and_select_ms", median(whole)}};
}

nlohmann::ordered_json measure_feed_memory(std::uint64_t bytes) {
  auto http = HttpClient::create(HttpClientOptions{std::string(USER_AGENT), std::chrono::seconds(15)});
  if (!http) throw std::runtime_error(http.error());
  FeedServer server;
  nlohmann::ordered_json runs = nlohmann::ordered_json::array();
  // VmHWM never goes down, so each run's value also covers the runs before it; that is why the
  // header asks for a process of its own.
  const std::uint64_t peak_before = peak_resident_bytes();
  // Four runs: news with and without a length, then promo with and without.
  for (const char* feed : {"news.json", "promo.json"}) {
    for (const bool announced : {true, false}) {
      // The server thread is started before the fetch so that its accept is waiting for the
      // client; the thread is joined at the end of the iteration.
      auto serving = server.serve_one(bytes, announced);
      const auto started = Clock::now();
      std::string answer;
      if (std::string_view(feed) == "news.json") {
        auto items = fetch_news(*http, server.base_url());
        answer = items ? fmt::format("{} items", items->size()) : error_message(items.error());
      } else {
        auto value = fetch_promo(*http, server.base_url());
        answer = value ? "a value" : error_message(value.error());
      }
      runs.push_back({{"feed", feed},
                      {"announced", announced},
                      {"answer", answer},
                      {"ms", milliseconds_since(started)},
                      {"peak_rss_bytes", peak_resident_bytes()}});
    }
  }
  return {{"body_bytes", bytes}, {"peak_rss_bytes_before", peak_before}, {"runs", runs},
          {"peak_rss_bytes", peak_resident_bytes()}};
}

}  // namespace dunmarra::bench
