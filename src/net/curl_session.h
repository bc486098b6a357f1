#pragma once
// The libcurl state behind every copy of an HttpClient: one share object (DNS cache and TLS
// sessions, guarded by one lock per kind of data) and a pool of reusable transfer handles.
//
// Connections are kept per pooled handle, not in the share: libcurl does not support sharing one
// connection cache between threads that transfer at the same time. A handle goes back to the pool
// after each request that got a response, with its idle connections open, so a worker's next
// request to the same host (a download worker fetching object after object) reuses a connection
// instead of connecting anew. A handle whose transfer failed is dropped instead: libcurl can leave
// state behind in it that makes the next request's options fail.

#include <array>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace dunmarra::net {

// One easy handle with the multi handle that drives it; the multi handle owns the connections.
class CurlHandle {
 public:
  CurlHandle(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;

  CURLM* multi() const { return multi_; }
  CURL* easy() const { return easy_; }

 private:
  CURLM* multi_;
  CURL* easy_;
};

class CurlSession {
 public:
  // Fails with a text when libcurl cannot be initialised.
  static std::expected<std::unique_ptr<CurlSession>, std::string> create();
  ~CurlSession();

  // A handle with every option at its default, attached to the share; null when libcurl is out of
  // memory. Thread-safe.
  std::unique_ptr<CurlHandle> acquire();
  // Returns a handle whose transfer has ended with a response (detached from its multi handle).
  // Thread-safe.
  void release(std::unique_ptr<CurlHandle> handle);

 private:
  // At most this many idle handles are kept: the download fan-out is six workers, plus a few
  // feed and status requests running beside it.
  static constexpr std::size_t MAX_IDLE_HANDLES = 12;

  explicit CurlSession(CURLSH* share) : share_(share) {}
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* session);
  static void unlock(CURL*, curl_lock_data data, void* session);

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  std::mutex pool_mutex_;
  std::vector<std::unique_ptr<CurlHandle>> idle_;
};

}  // namespace dunmarra::net
