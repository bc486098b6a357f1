#include "net/http_client.h"

#include "net/curl_session.h"
#include "net/curl_transfer.h"

namespace dunmarra {

struct HttpClient::Shared {
  HttpClientOptions options;
  std::unique_ptr<net::CurlSession> session;
};

namespace {

// Takes a handle from the pool for one request. Only a handle whose transfer ended with a response
// goes back: one that failed (a look-up that failed or was left running, a transfer broken off, a
// callback that threw) is dropped with whatever state libcurl left in it, and its connections.
class PooledHandle {
 public:
  explicit PooledHandle(net::CurlSession& session) : session_(session), handle_(session.acquire()) {}
  ~PooledHandle() {
    if (handle_ && reusable_) session_.release(std::move(handle_));
  }
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;
  net::CurlHandle* get() const { return handle_.get(); }
  void keep() { reusable_ = true; }

 private:
  net::CurlSession& session_;
  std::unique_ptr<net::CurlHandle> handle_;
  bool reusable_ = false;
};

}  // namespace

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
  auto session = net::CurlSession::create();
  if (!session) return std::unexpected(std::move(session.error()));
  return HttpClient(std::make_shared<Shared>(Shared{std::move(options), std::move(*session)}));
}

std::expected<HttpResponseHead, HttpFailure> HttpClient::stream(const HttpRequest& request,
                                                                const HttpStreamCallbacks& callbacks,
                                                                std::stop_token stop) const {
  PooledHandle handle(*shared_->session);
  if (handle.get() == nullptr) {
    return std::unexpected(HttpFailure{.kind = HttpFailureKind::Request, .url = request.url,
                                       .detail = "out of memory for a transfer handle"});
  }
  auto head = net::run_transfer(*handle.get(), shared_->options, request, callbacks, std::move(stop));
  if (head) handle.keep();
  return head;
}

std::expected<HttpResponse, HttpFailure> HttpClient::fetch(const HttpRequest& request, std::stop_token stop) const {
  std::string body;
  HttpStreamCallbacks collect{.on_chunk = [&body](std::span<const char> chunk) {
    body.append(chunk.data(), chunk.size());
    return true;
  }};
  auto head = stream(request, collect, std::move(stop));
  if (!head) return std::unexpected(std::move(head.error()));
  return HttpResponse{std::move(*head), std::move(body)};
}

const HttpClientOptions& HttpClient::options() const { return shared_->options; }

}  // namespace dunmarra
