#pragma once
// The launcher's one HTTP client, over libcurl. Copies of an HttpClient share one DNS and
// TLS-session cache and one pool of transfer handles that keep their connections open, so
// successive requests of the process reuse connections. Copies may be used from many threads at
// once; each request runs on its caller's thread. No proxy from the environment is used.
//
// TLS certificates and host names are always verified. Redirects are followed (at most 10, unless
// a request says otherwise) but never from https to a weaker scheme, and a plain-http request
// (only a build against a local test realm makes one, to the loopback interface) follows none off
// the loopback interface: the target is checked where libcurl reaches it (the name before any
// look-up, the address before connecting, a kept connection before the request is sent), so no
// spelling of the redirect's head decides it, and refused as a Redirect failure. Every time limit
// holds while a name look-up hangs (the look-up is left to end on its own). A request fails as an
// HttpFailure only when no complete response arrived; any status code is a response (callers
// decide which statuses they accept, and `status_failure` makes the failure for one they refuse).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dunmarra {

// Why a request failed, in the classes the core's error mapping needs.
enum class HttpFailureKind {
  Builder,   // the request could not be built (bad URL, unsupported scheme)
  Request,   // sending the request or receiving the response head failed
  Redirect,  // following a redirect failed (too many, a refused scheme, off the loopback interface)
  Status,    // the server answered with a status the caller does not accept
  Body,      // reading the response body failed
  Decode,    // decoding the response body failed
  Upgrade,   // upgrading the connection failed
  Cancelled, // the caller's stop token or callback ended the transfer
  Setup,     // libcurl refused an option of the request: a fault of the launcher, not of the network
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Request;
  // A connection could not be established: name resolution, TCP connect, TLS set-up, or the
  // connect time limit.
  bool connect = false;
  // A time limit ran out (the connect limit, the request's whole limit or its idle limit).
  bool timed_out = false;
  std::optional<std::uint16_t> status;  // for Status
  std::string url;                      // the request's URL ("" when unknown)
  std::string detail;                   // libcurl's own description of the cause, if any

  // "error sending request for url (http://…)", "error following redirect for url (…)",
  // "HTTP status client error (404 Not Found) for url (…)", …; for Setup, which names the refused
  // option: "HTTP client fault: {detail} for url (…)".
  std::string display() const;
  // HttpFailure { kind: Request, url: "…", connect: true, timed_out: false, source: "…" }
  // (status after url for Status; source, libcurl's text, only when there is one).
  std::string debug() const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  Headers headers;                          // sent as given
  std::optional<std::string> json_body;     // when set: POST with Content-Type application/json
  std::chrono::milliseconds timeout{0};     // whole request limit; 0 = none
  // No byte received for this long ends it (timed_out); 0 = none. It covers the wait for the head
  // too, and a new period starts when a callback returns, so slow callbacks do not count.
  std::chrono::milliseconds idle_timeout{0};
  // false: a 3xx answer is the response, as any other status (a POST that must not be re-sent to
  // another address asks for this).
  bool follow_redirects = true;
};

struct HttpResponseHead {
  std::uint16_t status = 0;
  Headers headers;  // names in lower case, in arrival order, of the final response only
  std::optional<std::uint64_t> content_length;
  std::string url;  // the final URL after redirects

  // The first header of that (lower-case) name.
  std::optional<std::string_view> header(std::string_view lower_case_name) const;
};

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};

// Streaming callbacks, run on the calling thread. on_head sees the final response's head once
// (never the head of a followed redirect or of a "100 Continue") before any body byte; on_chunk
// sees each piece of the body. Returning false from either ends the transfer as Cancelled; an
// exception thrown by either ends it and leaves stream() with that exception.
struct HttpStreamCallbacks {
  std::function<bool(const HttpResponseHead&)> on_head;
  std::function<bool(std::span<const char>)> on_chunk;
};

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{15'000};
};

class HttpClient {
 public:
  // Fails with a text when libcurl cannot be initialised.
  static std::expected<HttpClient, std::string> create(HttpClientOptions options);

  // A stop request on `stop` ends a transfer at once (waits included) as Cancelled.

  // The whole response in memory.
  std::expected<HttpResponse, HttpFailure> fetch(const HttpRequest& request, std::stop_token stop = {}) const;

  // The response streamed through `callbacks`; returns the head of the final response.
  std::expected<HttpResponseHead, HttpFailure> stream(const HttpRequest& request, const HttpStreamCallbacks& callbacks,
                                                      std::stop_token stop = {}) const;

  // The Status failure for a response the caller refuses.
  static HttpFailure status_failure(const HttpResponseHead& head);

  const HttpClientOptions& options() const;

 private:
  struct Shared;
  explicit HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace dunmarra
