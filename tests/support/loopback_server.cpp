/*
 * Runs a small HTTP/1.1 server on a kernel-chosen loopback port for tests. An acceptor thread
 * polls the listening socket and a wake pipe, and starts one thread per accepted connection. Each
 * connection thread reads requests, logs them, and answers each with the next scripted response
 * for its path, which may be range-limited, chunked, stalled or cut. One mutex guards the scripts,
 * the request log, the open sockets and the stop flag. The condition variable changed_ wakes both
 * callers waiting for requests and pauses waiting for shutdown. The destructor sets the stop flag,
 * shuts the open sockets, wakes the acceptor through the pipe and joins every thread.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "net/http_status.h"

namespace dunmarra::test {
namespace {

std::string lower_case(std::string_view text) {
  std::string out(text);
  // Each char is converted to unsigned char before std::tolower, because passing a negative char
  // value to it is undefined.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Rejects empty text, a sign, trailing characters and values that overflow 64 bits. For example,
// "12" gives 12, while "12a" and "-1" give nullopt.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Writes all of `bytes`; false when the peer is gone or the server shut the socket.
bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a vanished peer show up as an error return instead of a SIGPIPE that
    // would end the test process.
    ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A zero return is treated as failure too, so the loop cannot spin without making progress.
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads more bytes into `pending`; false at the end of the stream or on an error.
bool receive_more(int socket, std::string& pending) {
  char buffer[16 * 1024];
  while (true) {
    ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // A return of zero means the peer closed its side in an orderly way.
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
}

struct ByteRange {
  std::uint64_t first = 0;
  // An empty last means the range runs to the end of the body.
  std::optional<std::uint64_t> last;
};

// "bytes=N-" or "bytes=N-M"; anything else (several ranges, suffix ranges) is not understood.
std::optional<ByteRange> parse_range(std::string_view value) {
  // For example, "bytes=10-19" gives {10, 19} and "bytes=10-" gives {10, none}. "bytes=-5" fails
  // because the first number is empty, and "bytes=5-3" fails because last is below first.
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = parse_number(value.substr(0, dash));
  if (!first) return std::nullopt;
  std::string_view rest = value.substr(dash + 1);
  if (rest.empty()) return ByteRange{*first, std::nullopt};
  auto last = parse_number(rest);
  if (!last || *last < *first) return std::nullopt;
  return ByteRange{*first, last};
}

// 1xx, 204 and 304 responses carry neither a body nor a Content-Length header.
bool has_body(std::uint16_t status) { return status >= 200 && status != 204 && status != 304; }

}  // namespace

ScriptedResponse ScriptedResponse::redirect(std::string location, std::uint16_t status) {
  // Only the status and a Location header are set, so the redirect has an empty body.
  return ScriptedResponse{.status = status, .headers = {{"Location", std::move(location)}}};
}

// read_request stores header names in lower case, so the argument must be lower case too. When a
// header repeats, the first occurrence wins.
std::optional<std::string> RecordedRequest::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name) return value;
  }
  return std::nullopt;
}

LoopbackServer::LoopbackServer() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(fmt::format("socket: {}", std::strerror(errno)));
  // Port 0 lets the kernel pick a free port, and getsockname reads the chosen port back into
  // address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    // errno is saved before close() runs, because close could overwrite it.
    int error = errno;
    ::close(listener_);
    throw std::runtime_error(fmt::format("loopback server: {}", std::strerror(error)));
  }
  port_ = ntohs(address.sin_port);
  // The acceptor starts last, so it sees the listener, the port and the wake pipe already set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the lock, so the acceptor cannot register a new socket after this
    // shutdown pass.
    stopping_ = true;
    // Unblocks every connection thread waiting in recv or send; the threads close the sockets.
    for (int socket : open_sockets_) ::shutdown(socket, SHUT_RDWR);
  }
  changed_.notify_all();
  char wake = 1;
  // Writing to the pipe makes poll in accept_loop return, even when no connection is arriving.
  [[maybe_unused]] auto ignored = ::write(wake_pipe_[1], &wake, 1);
  // The acceptor is joined first. Once it has returned, connection_threads_ can no longer grow, so
  // the swap below takes every thread.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // The threads are joined without holding the lock, because each one still needs mutex_ in
    // forget_socket before it can end.
    threads.swap(connection_threads_);
  }
  for (auto& thread : threads) thread.join();
  ::close(listener_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string LoopbackServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string LoopbackServer::url(std::string_view path_and_query) const { return base_url() + std::string(path_and_query); }

void LoopbackServer::respond(std::string path, ScriptedResponse response) {
  // With a single response the script stays on it, so every request to the path gets the same
  // answer.
  respond_in_order(std::move(path), {std::move(response)});
}

void LoopbackServer::respond_in_order(std::string path, std::vector<ScriptedResponse> responses) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier script for the path and restarts it from its first response.
  scripts_[std::move(path)] = Script{std::move(responses), 0};
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Counts every request logged since the server started, not since this call. Returns false if
  // the limit passes before count is reached.
  return changed_.wait_for(lock, limit, [&] { return log_.size() >= count; });
}

std::size_t LoopbackServer::connections_accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void LoopbackServer::accept_loop() {
  while (true) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    // A timeout of -1 blocks until an event arrives. Errors other than EINTR end the loop.
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The pipe is checked before accepting, so a pending connection at shutdown is never served.
    if (watched[1].revents != 0) return;  // the server stops
    int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(socket);
      return;
    }
    open_sockets_.insert(socket);
    // Connection numbers start at 1, so the latest number equals connections_accepted().
    std::size_t connection = ++accepted_;
    connection_threads_.emplace_back([this, socket, connection] { serve(socket, connection); });
  }
}

void LoopbackServer::serve(int socket, std::size_t connection) {
  std::string pending;  // bytes received beyond the current request (a pipelined next one)
  // Serves keep-alive and pipelined requests in turn. The loop ends when a read fails (peer
  // closed, or a malformed request line) or when answer returns false.
  while (auto request = read_request(socket, pending)) {
    request->connection = connection;
    {
      std::lock_guard lock(mutex_);
      log_.push_back(*request);
    }
    // Waiters are woken before the answer is sent, so they see the request even if its response
    // stalls.
    changed_.notify_all();
    if (!answer(socket, *request, take_response(request->path))) break;
  }
  forget_socket(socket);
}

void LoopbackServer::forget_socket(int socket) {
  // Closed under the lock, so the destructor never shuts down a number that was reused meanwhile.
  std::lock_guard lock(mutex_);
  open_sockets_.erase(socket);
  ::close(socket);
}

// Reads until the blank line that ends the head. For example, "GET /a?b=1 HTTP/1.1" gives method
// "GET", target "/a?b=1" and path "/a". Only Content-Length decides the body length, and an
// unparsable value counts as 0.
std::optional<RecordedRequest> LoopbackServer::read_request(int socket, std::string& pending) {
  std::size_t head_end;
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!receive_more(socket, pending)) return std::nullopt;
  }
  std::string_view head = std::string_view(pending).substr(0, head_end);
  RecordedRequest request;

  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  auto first_space = request_line.find(' ');
  auto second_space = request_line.find(' ', first_space + 1);
  // A request line with fewer than two spaces ends the connection.
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return std::nullopt;
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  request.path = request.target.substr(0, request.target.find('?'));

  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    auto colon = line.find(':');
    // Header lines without a colon are skipped.
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(lower_case(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  // Removes the head plus its four-byte blank line, leaving the body and any pipelined bytes.
  pending.erase(0, head_end + 4);

  if (auto expect = request.header("expect"); expect && lower_case(*expect) == "100-continue") {
    // The interim 100 is sent before waiting for the body, because a client that asked for it
    // holds the body back until it arrives.
    if (!send_all(socket, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
  }
  std::uint64_t body_length = 0;
  if (auto length = request.header("content-length")) body_length = parse_number(*length).value_or(0);
  while (pending.size() < body_length) {
    if (!receive_more(socket, pending)) return std::nullopt;
  }
  request.body = pending.substr(0, body_length);
  pending.erase(0, body_length);
  return request;
}

// A missing script or an empty list gives a 404 with body "not found". The index sticks at the
// last response: with [A, B], the calls give A, then B, then B again (min(2, 1) = 1).
ScriptedResponse LoopbackServer::take_response(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = scripts_.find(path);
  if (found == scripts_.end() || found->second.responses.empty()) {
    return ScriptedResponse{.status = 404, .body = "not found"};
  }
  Script& script = found->second;
  std::size_t index = std::min(script.next, script.responses.size() - 1);
  script.next = index + 1;
  return script.responses[index];
}

// Returns whether the connection may carry another request. A false return makes serve close the
// socket.
bool LoopbackServer::answer(int socket, const RecordedRequest& request, const ScriptedResponse& script) {
  if (script.stall_before_head.count() > 0 && !pause(script.stall_before_head)) return false;

  std::uint16_t status = script.status;
  Headers headers = script.headers;
  std::string_view body = script.body;
  auto range = request.header("range");
  // A range is applied only when the script allows it, the scripted status is 200 and the header
  // parses. Otherwise the full body goes out with the scripted status.
  if (script.honour_range && status == 200 && range) {
    if (auto wanted = parse_range(*range)) {
      if (wanted->first >= body.size()) {
        status = 416;
        headers.emplace_back("Content-Range", fmt::format("bytes */{}", body.size()));
        body = {};
      } else {
        std::uint64_t last = std::min<std::uint64_t>(wanted->last.value_or(body.size() - 1), body.size() - 1);
        status = 206;
        headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", wanted->first, last, body.size()));
        body = body.substr(wanted->first, last - wanted->first + 1);
      }
    }
  }
  if (!has_body(status)) body = {};

  // A wrong announced length leaves the client unable to find the next response: close after it.
  bool keep_alive = !script.content_length && !script.omit_content_length && lower_case(request.header("connection").value_or("")) != "close";
  // A scripted status line replaces the first line verbatim, while the headers and body still
  // follow the computed status.
  std::string head = script.status_line ? *script.status_line + "\r\n"
                                        : fmt::format("HTTP/1.1 {} {}\r\n", status, http_reason_phrase(status));
  for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
  // The scripted content_length, when set, is announced in place of the real body size.
  if (has_body(status) && !script.omit_content_length) head += fmt::format("Content-Length: {}\r\n", script.content_length.value_or(body.size()));
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  if (!send_all(socket, head)) return false;

  // With chunk_size 4, a 10-byte body and a stall after 6 bytes, the writes are 0–4, 4–6, the
  // stall, then 6–10.
  std::size_t sent = 0;
  bool stalled = false;
  while (true) {
    // The stall is checked before the cut, so when both sit at the same offset the pause happens
    // first and then the connection drops.
    if (script.stall_in_body && !stalled && sent == script.stall_in_body->after_bytes) {
      stalled = true;
      if (!pause(script.stall_in_body->duration)) return false;
    }
    // Returning false here drops the connection in the middle of the body.
    if (script.cut_after_bytes && sent == *script.cut_after_bytes) return false;
    if (sent >= body.size()) break;
    // The next write ends at the chunk size, or earlier at a stall or cut position.
    std::size_t end = script.chunk_size > 0 ? std::min(body.size(), sent + script.chunk_size) : body.size();
    if (script.stall_in_body && !stalled && script.stall_in_body->after_bytes > sent) {
      end = std::min(end, script.stall_in_body->after_bytes);
    }
    if (script.cut_after_bytes && *script.cut_after_bytes > sent) end = std::min(end, *script.cut_after_bytes);
    if (!send_all(socket, body.substr(sent, end - sent))) return false;
    sent = end;
    // chunk_pause applies only between writes, never after the last one.
    if (script.chunk_pause.count() > 0 && sent < body.size() && !pause(script.chunk_pause)) return false;
  }
  return keep_alive;
}

// changed_ is also notified for every logged request, and the stopping_ predicate keeps the wait
// going through those wakeups. Returns false once the server stops, so callers abandon the
// response.
bool LoopbackServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  if (duration == UNTIL_STOPPED) {
    changed_.wait(lock, [&] { return stopping_; });
  } else {
    changed_.wait_for(lock, duration, [&] { return stopping_; });
  }
  return !stopping_;
}

// Binds port 0 to learn a free port and then closes the socket. Nothing reserves the port after
// that, so another bind may take it.
std::uint16_t unused_loopback_port() {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (socket >= 0) ::close(socket);
    throw std::runtime_error("no free loopback port");
  }
  ::close(socket);
  return ntohs(address.sin_port);
}

}  // namespace dunmarra::test
