#include "net/curl_session.h"

#include <mutex>

namespace dunmarra::net {
namespace {

std::once_flag global_init_once;
CURLcode global_init_result = CURLE_OK;

}  // namespace

CurlHandle::~CurlHandle() {
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi_);
}

std::expected<std::unique_ptr<CurlSession>, std::string> CurlSession::create() {
  // libcurl's process-wide set-up is done once and never undone: copies of a client may live until
  // the process ends, and undoing it while another thread transfers is not allowed.
  std::call_once(global_init_once, [] { global_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_init_result != CURLE_OK) {
    return std::unexpected(std::string("libcurl could not be initialised: ") + curl_easy_strerror(global_init_result));
  }
  CURLSH* share = curl_share_init();
  if (share == nullptr) return std::unexpected(std::string("libcurl could not make a share object"));

  std::unique_ptr<CurlSession> session(new CurlSession(share));
  curl_share_setopt(share, CURLSHOPT_USERDATA, session.get());
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CurlSession::lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CurlSession::unlock);
  for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (CURLSHcode code = curl_share_setopt(share, CURLSHOPT_SHARE, data); code != CURLSHE_OK) {
      return std::unexpected(std::string("libcurl share object refused an option: ") + curl_share_strerror(code));
    }
  }
  return session;
}

CurlSession::~CurlSession() {
  // Every handle attached to the share must be gone before the share can be cleaned up. Handles in
  // use hold a reference to the client's shared state, so by now all of them are idle here.
  idle_.clear();
  curl_share_cleanup(share_);
}

std::unique_ptr<CurlHandle> CurlSession::acquire() {
  {
    std::lock_guard lock(pool_mutex_);
    if (!idle_.empty()) {
      // The most recently used handle first: its connections are the likeliest to be still open.
      auto handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  if (multi == nullptr || easy == nullptr) {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    return nullptr;
  }
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  return std::make_unique<CurlHandle>(multi, easy);
}

void CurlSession::release(std::unique_ptr<CurlHandle> handle) {
  // Back to default options at once, so an idle handle points at none of the finished request's
  // buffers or callbacks. Connections, DNS entries and the share stay.
  curl_easy_reset(handle->easy());
  std::lock_guard lock(pool_mutex_);
  if (idle_.size() < MAX_IDLE_HANDLES) idle_.push_back(std::move(handle));
  // Otherwise the handle and its connections are dropped here.
}

void CurlSession::lock(CURL*, curl_lock_data data, curl_lock_access, void* session) {
  static_cast<CurlSession*>(session)->share_locks_[data].lock();
}

void CurlSession::unlock(CURL*, curl_lock_data data, void* session) {
  static_cast<CurlSession*>(session)->share_locks_[data].unlock();
}

}  // namespace dunmarra::net
