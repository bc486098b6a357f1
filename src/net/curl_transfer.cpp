#include "net/curl_transfer.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <memory>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/loopback_address.h"
#include "platform/log.h"
#include "support/text.h"
#include "support/web_url.h"

namespace dunmarra::net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long MAX_REDIRECTS = 10;
// A refused redirect's target is quoted in the failure's detail no longer than this.
constexpr std::size_t MAX_QUOTED_LOCATION_CHARACTERS = 200;
// Bigger reads than libcurl's 16 KiB default mean fewer callbacks on large downloads.
constexpr long RECEIVE_BUFFER_BYTES = 128 * 1024;
// How long one wait for socket activity may last when no idle limit is set; libcurl's own timers
// (connect and whole-request limits) shorten it further.
constexpr std::chrono::milliseconds LONGEST_WAIT{1000};

std::string lower_case(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view BLANKS = " \t\r\n";
  auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(BLANKS);
  return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower_case(text.substr(0, prefix.size())) == prefix;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The host part of `url` as libcurl reads it ("[::1]" for an IPv6 literal); nullopt when it has none.
std::optional<std::string> url_host(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return std::nullopt;
  std::string text(host);
  curl_free(host);
  return text;
}

std::string address_text(const curl_sockaddr& address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = address.family == AF_INET6
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address.addr).sin6_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(address.addr).sin_addr);
  return ::inet_ntop(address.family, raw, text, sizeof text) != nullptr ? std::string(text) : std::string("?");
}

// What one transfer has seen so far; the user data of every callback.
struct Transfer {
  CURL* easy = nullptr;
  const HttpStreamCallbacks* callbacks = nullptr;
  bool follow_redirects = true;
  // A plain-http request is only ever made to the loopback interface (a build against a local test
  // realm): its redirects may not lead anywhere else, where plain http has no protection at all.
  bool redirects_stay_on_loopback = false;
  std::string refused_redirect;  // where a redirect refused for that reason led

  Clock::time_point last_activity = Clock::now();
  bool request_sent = false;        // a connection was made and the request is going out
  bool status_line_next = true;     // the next header line begins a head
  std::uint16_t block_status = 0;   // the status of the head just read, as libcurl read it
  Headers block_headers;            // the headers of the head being read
  // A 3xx head has ended, and whether libcurl follows it is not known yet: it does when its count
  // of redirects rises past this value; body bytes or the end of the transfer mean it does not.
  std::optional<long> redirect_undecided;
  bool head_done = false;  // the final response's head was read and handed on
  HttpResponseHead head;
  bool stopped_by_callback = false;
  std::exception_ptr callback_exception;

  void touch() { last_activity = Clock::now(); }

  std::string effective_url() const {
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    return url != nullptr ? std::string(url) : std::string();
  }

  // How many redirects libcurl has followed: it counts one when it starts for the new address,
  // before looking up or connecting.
  long redirects_followed() const {
    long count = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &count);
    return count;
  }

  std::uint16_t response_code() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code > 0 && code <= 999 ? static_cast<std::uint16_t>(code) : 0;
  }

  // The plain-http redirect rule, applied where libcurl is about to reach a redirect's target:
  // `on_loopback` says whether that target (a name before its look-up, an address before the
  // connection, the connection before the request) lies on the loopback interface. The first
  // request's own address is its caller's choice. False notes the refusal.
  bool may_reach(bool on_loopback, std::string_view what) {
    if (!redirects_stay_on_loopback || on_loopback || redirects_followed() == 0) return true;
    if (refused_redirect.empty()) {
      refused_redirect = debug_quote_clipped(effective_url(), MAX_QUOTED_LOCATION_CHARACTERS);
      if (!what.empty()) refused_redirect += fmt::format(" at {}", what);
    }
    return false;
  }

  // The head of the final response is complete: record it and hand it on. False ends the transfer.
  bool finish_head() {
    head_done = true;
    redirect_undecided.reset();
    head.status = block_status;
    head.headers = std::move(block_headers);
    if (auto length = head.header("content-length")) head.content_length = parse_u64(trim(*length));
    head.url = effective_url();
    return call([&] { return !callbacks->on_head || callbacks->on_head(head); });
  }

  // Runs a caller's callback; a false answer or an exception stops the transfer.
  template <typename F>
  bool call(F&& callback) {
    bool go_on = false;
    try {
      go_on = callback();
    } catch (...) {
      callback_exception = std::current_exception();
    }
    touch();  // the next idle period starts once the caller has dealt with the data
    if (!go_on) stopped_by_callback = true;
    return go_on;
  }
};

// Called by libcurl for every line of every response head (interim, redirect and final), and
// for trailers after a chunked body. libcurl reads the status line and Location itself; the status
// and whether a redirect is followed are taken from libcurl, never from a parse of ours.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer.touch();
  if (transfer.head_done) return length;  // trailers are not part of the head
  if (transfer.redirect_undecided) {
    // A line after a 3xx head: the next head when libcurl followed the redirect, otherwise a
    // trailer after the 3xx's body, which was the final response after all.
    if (transfer.redirects_followed() <= *transfer.redirect_undecided) return transfer.finish_head() ? length : 0;
    transfer.redirect_undecided.reset();
  }

  std::string_view line = std::string_view(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (transfer.status_line_next) {
    // "HTTP/1.1 200 OK" or "HTTP/2 200": a new head begins.
    transfer.status_line_next = false;
    transfer.block_headers.clear();
    return length;
  }
  if (line.empty()) {
    transfer.status_line_next = true;
    transfer.block_status = transfer.response_code();
    if (transfer.block_status >= 100 && transfer.block_status < 200) return length;  // 100 Continue and kin
    if (transfer.follow_redirects && transfer.block_status >= 300 && transfer.block_status < 400) {
      transfer.redirect_undecided = transfer.redirects_followed();
      return length;
    }
    return transfer.finish_head() ? length : 0;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer.block_headers.emplace_back(lower_case(trim(line.substr(0, colon))),
                                        std::string(trim(line.substr(colon + 1))));
  }
  return length;
}

// Called by libcurl with each piece of the final response's body (bodies of followed redirects
// are skipped by libcurl).
size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer.touch();
  if (!transfer.head_done && !transfer.finish_head()) return 0;
  if (!transfer.callbacks->on_chunk) return length;
  bool go_on = transfer.call([&] { return transfer.callbacks->on_chunk(std::span<const char>(data, length)); });
  return go_on ? length : 0;
}

// Called before a host is looked up: a redirect's target name, as libcurl itself read it from the
// Location, must name the loopback interface, so no other name is ever looked up. An address
// written out is checked as an address, before connecting.
int on_resolver_start(void*, void*, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto host = url_host(transfer.effective_url());
  const bool allowed = host && (is_loopback_host(*host) || is_address_literal(*host));
  return transfer.may_reach(allowed, "") ? 0 : 1;
}

// Called for every socket libcurl opens: a redirect's target address must be on the loopback
// interface, whatever name led to it (a cached look-up, a name that resolves elsewhere).
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.may_reach(is_loopback_address(address->addr), address_text(*address))) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Called once a connection is ready and the request is about to be sent (again after a redirect).
// A kept connection is reused without a new socket, so its address is checked here as well.
int on_request_ready(void* user, char* primary_address, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.may_reach(is_loopback_address(primary_address), primary_address)) return CURL_PREREQFUNC_ABORT;
  transfer.request_sent = true;
  return CURL_PREREQFUNC_OK;
}

bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// Sorts libcurl's result of a failed transfer into the client's failure classes.
HttpFailure failure_for(CURLcode code, const Transfer& transfer, std::string url, std::string detail) {
  HttpFailure failure{.url = std::move(url), .detail = std::move(detail)};
  // Until the final head arrived, a failure belongs to sending the request or receiving the head.
  const HttpFailureKind phase = transfer.head_done ? HttpFailureKind::Body : HttpFailureKind::Request;
  if (!transfer.refused_redirect.empty()) {
    failure.kind = HttpFailureKind::Redirect;
    failure.detail =
        fmt::format("a plain-http request is not redirected off the loopback interface (to {})", transfer.refused_redirect);
  } else if (transfer.stopped_by_callback || code == CURLE_ABORTED_BY_CALLBACK) {
    failure.kind = HttpFailureKind::Cancelled;
  } else if (is_connect_failure(code)) {
    failure.kind = HttpFailureKind::Request;
    failure.connect = true;
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    failure.kind = phase;
    failure.timed_out = true;
    failure.connect = !transfer.request_sent;
  } else if (code == CURLE_TOO_MANY_REDIRECTS) {
    failure.kind = HttpFailureKind::Redirect;
  } else if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
    // A Location that is unusable or names a refused scheme fails the redirect, not the request.
    failure.kind = transfer.redirect_undecided || transfer.redirects_followed() > 0 ? HttpFailureKind::Redirect
                                                                                     : HttpFailureKind::Builder;
  } else if (code == CURLE_BAD_CONTENT_ENCODING) {
    failure.kind = HttpFailureKind::Decode;
  } else {
    failure.kind = phase;
  }
  return failure;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

// An option libcurl refused to take.
struct RefusedOption {
  CURLoption option;
  CURLcode code;
};

// "CURLOPT_BUFFERSIZE", as libcurl names its options.
std::string option_name(CURLoption option) {
  const curl_easyoption* known = curl_easy_option_by_id(option);
  return known != nullptr ? fmt::format("CURLOPT_{}", known->name) : fmt::format("option {}", static_cast<int>(option));
}

// Sets every option of the request; the first one libcurl refuses (out of memory, a text too long)
// ends it.
std::optional<RefusedOption> set_options(CURL* easy, const HttpClientOptions& options, const HttpRequest& request,
                                         Transfer& transfer, HeaderList& headers, char* error_buffer) {
  std::optional<RefusedOption> refused;
  auto set = [&](CURLoption option, auto value) {
    if (refused) return;
    if (CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK) refused = RefusedOption{option, code};
  };
  auto add_header = [&](const std::string& line) {
    if (!refused && !append(headers, line)) refused = RefusedOption{CURLOPT_HTTPHEADER, CURLE_OUT_OF_MEMORY};
  };

  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_NOSIGNAL, 1L);
  // A look-up that outlasts the request's limits is left to end on its own: without this, libcurl
  // waits for its resolver thread when the transfer is detached, whatever limit ran out.
  set(CURLOPT_QUICK_EXIT, 1L);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may never lower the protection of the original request.
  set(CURLOPT_REDIR_PROTOCOLS_STR, starts_with_no_case(request.url, "https:") ? "https" : "http,https");
  set(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Only what the launcher was built with decides where requests go: no proxy from the environment.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_USERAGENT, options.user_agent.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (request.timeout.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  set(CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);

  for (const auto& [name, value] : request.headers) {
    // libcurl's way to send a header with an empty value is "Name;".
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  if (request.json_body) {
    add_header("Content-Type: application/json");
    // Send the body at once rather than waiting for a "100 Continue" that many servers never send.
    add_header("Expect:");
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
    set(CURLOPT_COPYPOSTFIELDS, request.json_body->c_str());
  }
  if (headers) set(CURLOPT_HTTPHEADER, headers.get());

  set(CURLOPT_HEADERFUNCTION, &on_header_line);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &on_body_bytes);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_PREREQFUNCTION, &on_request_ready);
  set(CURLOPT_PREREQDATA, &transfer);
  set(CURLOPT_RESOLVER_START_FUNCTION, &on_resolver_start);
  set(CURLOPT_RESOLVER_START_DATA, &transfer);
  set(CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  set(CURLOPT_OPENSOCKETDATA, &transfer);
  return refused;
}

enum class LoopEnd { Finished, Stopped, Idle, MultiFailed };

// Drives the transfer until it ends, the stop token fires or no byte arrived within the idle limit.
LoopEnd drive(CURLM* multi, const Transfer& transfer, std::chrono::milliseconds idle_limit, std::stop_token stop) {
  // A stop request wakes the wait below at once instead of at its next timeout.
  std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return LoopEnd::MultiFailed;
    if (running == 0) return LoopEnd::Finished;
    if (stop.stop_requested()) return LoopEnd::Stopped;

    auto wait = LONGEST_WAIT;
    if (idle_limit.count() > 0) {
      auto idle_for = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - transfer.last_activity);
      if (idle_for >= idle_limit) return LoopEnd::Idle;
      wait = std::min(wait, idle_limit - idle_for);
    }
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 1)), nullptr) !=
        CURLM_OK) {
      return LoopEnd::MultiFailed;
    }
  }
}

CURLcode finished_result(CURLM* multi) {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  return CURLE_OK;
}

}  // namespace

std::expected<HttpResponseHead, HttpFailure> run_transfer(CurlHandle& handle, const HttpClientOptions& options,
                                                          const HttpRequest& request,
                                                          const HttpStreamCallbacks& callbacks, std::stop_token stop) {
  Transfer transfer{.easy = handle.easy(),
                    .callbacks = &callbacks,
                    .follow_redirects = request.follow_redirects,
                    .redirects_stay_on_loopback = !starts_with_no_case(request.url, "https:")};
  char error_buffer[CURL_ERROR_SIZE] = {};
  HeaderList headers;
  if (auto refused = set_options(handle.easy(), options, request, transfer, headers, error_buffer)) {
    // Never the player's network: the launcher asked libcurl for something it does not take.
    HttpFailure failure{.kind = HttpFailureKind::Setup,
                        .url = request.url,
                        .detail = fmt::format("libcurl refused {} (error {}: {})", option_name(refused->option),
                                              static_cast<int>(refused->code), curl_easy_strerror(refused->code))};
    log::error(log::target::ERROR, fmt::format("http client fault: {}", failure.detail));
    return std::unexpected(std::move(failure));
  }
  if (stop.stop_requested()) {
    return std::unexpected(HttpFailure{.kind = HttpFailureKind::Cancelled, .url = request.url});
  }
  if (curl_multi_add_handle(handle.multi(), handle.easy()) != CURLM_OK) {
    return std::unexpected(
        HttpFailure{.kind = HttpFailureKind::Request, .url = request.url, .detail = "no transfer could be started"});
  }
  LoopEnd end = drive(handle.multi(), transfer, request.idle_timeout, stop);
  CURLcode code = end == LoopEnd::Finished ? finished_result(handle.multi()) : CURLE_OK;
  std::string url = transfer.effective_url();
  if (url.empty()) url = request.url;
  // Detaching ends a transfer that is still running; its connection is closed, not pooled.
  curl_multi_remove_handle(handle.multi(), handle.easy());

  if (transfer.callback_exception) std::rethrow_exception(transfer.callback_exception);
  switch (end) {
    case LoopEnd::Finished:
      break;
    case LoopEnd::Stopped:
      return std::unexpected(HttpFailure{.kind = HttpFailureKind::Cancelled, .url = std::move(url)});
    case LoopEnd::Idle:
      return std::unexpected(HttpFailure{
          .kind = transfer.head_done ? HttpFailureKind::Body : HttpFailureKind::Request,
          .connect = !transfer.request_sent,
          .timed_out = true,
          .url = std::move(url),
          .detail = fmt::format("no data received for {} ms", request.idle_timeout.count())});
    case LoopEnd::MultiFailed:
      return std::unexpected(
          HttpFailure{.kind = HttpFailureKind::Request, .url = std::move(url), .detail = "the transfer loop failed"});
  }
  if (code != CURLE_OK) {
    std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    return std::unexpected(failure_for(code, transfer, std::move(url), std::move(detail)));
  }
  // A transfer that ended without a body (or without any head line libcurl passed on) still has
  // a final head to report.
  if (!transfer.head_done && !transfer.finish_head()) {
    if (transfer.callback_exception) std::rethrow_exception(transfer.callback_exception);
    return std::unexpected(HttpFailure{.kind = HttpFailureKind::Cancelled, .url = std::move(url)});
  }
  return std::move(transfer.head);
}

}  // namespace dunmarra::net
