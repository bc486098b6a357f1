/*
 * Streams a release download into a new file while hashing it, enforcing a size cap and the
 * server's declared length. PartFile owns the descriptor and deletes the file on destruction
 * unless finish has synced it. The stream callbacks write and hash each chunk, and record in
 * `refusal` why they stopped the transfer; that reason takes precedence over the client's own
 * result. The digest is returned only after the file is synced and the hash finished.
 */
#include "update/launcher/updater_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <fmt/format.h>

#include "platform/io_error.h"
#include "support/text.h"
#include "update/manifest/signature.h"

namespace dunmarra {
namespace {

// The open file, removed again unless the download is kept.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {
    // O_EXCL with O_NOFOLLOW makes the open fail when anything, a link included, already sits at
    // the path, so the download never writes through an existing file. A failure is stored for
    // open_error instead of being thrown.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) error_ = IoError::last();
  }
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    // Unlinks only when this object opened the file, so a failed open never removes a file that
    // was already there.
    if (!kept_ && fd_ >= 0) ::unlink(path_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  const std::optional<IoError>& open_error() const { return error_; }

  std::expected<void, IoError> write(std::span<const char> bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        // An interrupted write is retried, and a short write continues with the rest of the span.
        if (errno == EINTR) continue;
        return std::unexpected(IoError::last());
      }
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
  }

  std::expected<void, IoError> finish() {
    // kept_ is set only after the sync succeeds; a failed sync leaves the destructor to remove the
    // file.
    if (::fsync(fd_) != 0) return std::unexpected(IoError::last());
    kept_ = true;
    return {};
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::optional<IoError> error_;
  bool kept_ = false;
};

std::string write_failure(const std::filesystem::path& file, const IoError& error) {
  return fmt::format("could not write {}: {}", path_display(file), error.display());
}

}  // namespace

std::expected<Blake2bDigest, std::string> download_release(const HttpClient& client, const std::string& url,
                                                           const std::filesystem::path& file, const DownloadLimits& limits,
                                                           const DownloadCallbacks& callbacks, std::stop_token stop) {
  PartFile part(file);
  if (part.open_error()) return std::unexpected(write_failure(file, *part.open_error()));
  minisign::Blake2b512 hash;
  if (!hash.ok()) return std::unexpected(std::string("the download's digest could not be started"));

  // Why the callbacks ended the transfer, when they did.
  std::optional<std::string> refusal;
  std::optional<std::uint64_t> declared;
  std::uint64_t received = 0;
  const auto too_large = [&](std::uint64_t size) {
    return fmt::format("the download is larger than the {} bytes a launcher may have ({} bytes)", limits.max_bytes, size);
  };

  HttpStreamCallbacks stream{
      .on_head =
          [&](const HttpResponseHead& head) {
            // A refused status ends the transfer before any body byte is written.
            if (head.status < 200 || head.status > 299) {
              refusal = HttpClient::status_failure(head).display();
              return false;
            }
            declared = head.content_length;
            // A declared length above the cap is refused from the head alone. A server that
            // declares none is still capped chunk by chunk below.
            if (declared && *declared > limits.max_bytes) {
              refusal = too_large(*declared);
              return false;
            }
            return true;
          },
      .on_chunk =
          [&](std::span<const char> chunk) {
            received += chunk.size();
            // Counted before writing, so the file never holds more than max_bytes: with a cap of
            // 100 and 90 received, a 20-byte chunk brings the count to 110 and is refused
            // unwritten.
            if (received > limits.max_bytes) {
              refusal = too_large(received);
              return false;
            }
            if (auto written = part.write(chunk); !written) {
              refusal = write_failure(file, written.error());
              return false;
            }
            hash.update(chunk);
            if (!hash.ok()) {
              refusal = "the download's digest failed";
              return false;
            }
            // Progress is reported only after the chunk is both written and hashed.
            if (callbacks.on_chunk) callbacks.on_chunk(chunk.size(), declared);
            return true;
          },
  };
  auto head = client.stream({.url = url, .headers = {{"Accept", "application/octet-stream"}}, .idle_timeout = limits.idle_timeout},
                            stream, stop);
  // A reason recorded by the callbacks is reported instead of whatever the client returns for the
  // stream it was told to stop.
  if (refusal) return std::unexpected(std::move(*refusal));
  if (!head) return std::unexpected(head.error().display());
  // Any mismatch with the declared length fails; for example, 700 bytes received of 1000 declared.
  if (declared && received != *declared) {
    return std::unexpected(fmt::format("the download ended after {} of {} bytes", received, *declared));
  }

  if (auto finished = part.finish(); !finished) return std::unexpected(write_failure(file, finished.error()));
  const std::optional<Blake2bDigest> digest = hash.finish();
  // After finish the destructor keeps the file, so a failed digest has to remove it here.
  if (!digest) {
    ::unlink(file.c_str());
    return std::unexpected(std::string("the download's digest failed"));
  }
  if (callbacks.on_downloaded) callbacks.on_downloaded();
  return *digest;
}

}  // namespace dunmarra
