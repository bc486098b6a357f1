#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for network tests: no test ever talks to another host.
//
// Each path gets a scripted response (or a sequence of them); the server answers on its own
// threads, handles concurrent and keep-alive connections, and records every request it receives.
// Stalls end at once when the server is destroyed, so a test never hangs on its own server.
//
//   test::LoopbackServer server;
//   server.respond("/manifest.json", {.body = R"({"version":"1.2.3"})"});
//   server.respond_in_order("/objects/ab/abcd", {
//       {.status = 503},                                           // first request
//       {.body = object, .cut_after_bytes = 100},                  // second: breaks off
//       {.body = object, .chunk_size = 4096},                      // third and later: whole
//   });
//   server.respond("/slow", {.body = "late", .stall_before_head = test::UNTIL_STOPPED});
//   server.respond("/old", test::ScriptedResponse::redirect("/new"));
//
//   auto response = client.fetch({.url = server.url("/manifest.json?t=5")});
//   auto log = server.requests();   // log[0].method == "GET", log[0].target == "/manifest.json?t=5"
//
// A path without a script is answered 404 with the body "not found". Request bodies are read by
// their Content-Length (the launcher's client sends no chunked bodies).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/http_client.h"

namespace dunmarra::test {

// A stall that lasts until the server is destroyed.
inline constexpr std::chrono::milliseconds UNTIL_STOPPED = std::chrono::milliseconds::max();

// A pause in the middle of a body: after `after_bytes` body bytes went out, nothing is sent for
// `duration`.
struct BodyStall {
  std::size_t after_bytes = 0;
  std::chrono::milliseconds duration = UNTIL_STOPPED;
};

struct ScriptedResponse {
  std::uint16_t status = 200;
  Headers headers;   // sent as given, after the status line (add Location, Content-Type, … here)
  std::string body;
  // The body goes out in writes of this many bytes; 0 sends it in one write.
  std::size_t chunk_size = 0;
  // A pause after each of those writes: a body that trickles in, never idle for long, never done soon.
  std::chrono::milliseconds chunk_pause{0};
  // Nothing is sent for this long after the request arrived (the head included).
  std::chrono::milliseconds stall_before_head{0};
  std::optional<BodyStall> stall_in_body;
  // The connection is closed once this many body bytes went out (0: right after the head).
  std::optional<std::size_t> cut_after_bytes;
  // The Content-Length announced in place of the body's real length. The connection is closed
  // after the body, as the client cannot tell where the next response would start.
  std::optional<std::uint64_t> content_length;
  // No Content-Length header at all: the body ends when the server closes the connection.
  bool omit_content_length = false;
  // A 200 response to "Range: bytes=N-" or "bytes=N-M" is turned into 206 with the requested part
  // of the body and "Content-Range: bytes N-M/size" (416 with "bytes */size" when N is past the
  // end). false: the Range header is ignored and the whole body is sent.
  bool honour_range = true;
  // Sent as the status line (without its line end) in place of "HTTP/1.1 {status} {phrase}", for
  // tests of odd spellings; `status` still decides the rest of the answer.
  std::optional<std::string> status_line;

  // A redirect to `location` (a path on this server or a whole URL).
  static ScriptedResponse redirect(std::string location, std::uint16_t status = 302);
};

struct RecordedRequest {
  std::string method;
  std::string target;  // the path with its query, as sent
  std::string path;    // the path without the query
  Headers headers;     // names in lower case, in the order sent
  std::string body;
  std::size_t connection = 0;  // which connection carried it: 1 for the first accepted, and so on

  // The first header of that (lower-case) name.
  std::optional<std::string> header(std::string_view lower_case_name) const;
};

class LoopbackServer {
 public:
  // Listens on 127.0.0.1 on a free port. Throws std::runtime_error when that is impossible.
  LoopbackServer();
  // Ends every stall, closes every connection and waits for the server's threads.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  // base_url() followed by `path_and_query` ("/a/b?c=d").
  std::string url(std::string_view path_and_query) const;

  // Every request for `path` (query ignored) gets `response` from now on.
  void respond(std::string path, ScriptedResponse response);
  // Requests for `path` get these responses in turn; the last one repeats.
  void respond_in_order(std::string path, std::vector<ScriptedResponse> responses);

  // Every request received so far, in arrival order (a request is recorded once its body is in,
  // before it is answered).
  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests have been recorded; false when `limit` passed first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // How many connections were accepted so far.
  std::size_t connections_accepted() const;

 private:
  struct Script {
    std::vector<ScriptedResponse> responses;
    std::size_t next = 0;
  };

  void accept_loop();
  void serve(int socket, std::size_t connection);
  std::optional<RecordedRequest> read_request(int socket, std::string& pending);
  ScriptedResponse take_response(const std::string& path);
  bool answer(int socket, const RecordedRequest& request, const ScriptedResponse& response);
  // Sleeps for `duration` unless the server stops first; false when it stopped.
  bool pause(std::chrono::milliseconds duration);
  void forget_socket(int socket);

  int listener_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Script, std::less<>> scripts_;
  std::vector<RecordedRequest> log_;
  std::set<int> open_sockets_;
  std::vector<std::thread> connection_threads_;
  std::size_t accepted_ = 0;
  std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens (bound once to get a number, then released), for
// tests of a refused connection.
std::uint16_t unused_loopback_port();

}  // namespace dunmarra::test
