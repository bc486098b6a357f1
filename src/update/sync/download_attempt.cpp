#include "update/sync/download_attempt.h"

#include <cerrno>
#include <exception>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/http_error.h"
#include "platform/files.h"
#include "update/digest/file_check_hash.h"

namespace dunmarra {

RangeMatch content_range_matches(std::optional<std::string_view> value, std::uint64_t offset) {
  if (!value) return RangeMatch::Absent;
  for (char byte : *value) {
    const auto code = static_cast<unsigned char>(byte);
    if (code != '\t' && (code < 0x20 || code > 0x7e)) return RangeMatch::Absent;
  }
  return value->starts_with(fmt::format("bytes {}-", offset)) ? RangeMatch::Match : RangeMatch::Mismatch;
}

namespace {

constexpr mode_t PART_FILE_MODE = 0644;

// The open .part file; closed on every way out.
class PartFile {
 public:
  PartFile() = default;
  ~PartFile() { close(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Never through a link nor into a file with other names: what is written lands in the download
  // folder only, and the open never waits on a FIFO. The game's files take the .part file's mode,
  // so a new one is readable as theirs are (0644 less the umask). Answers the bytes the file holds:
  // 0 when what was at the name was not a file of ours and a new one took its place.
  std::expected<std::uint64_t, IoError> open_append(const std::filesystem::path& path) {
    auto opened = open_own_file_for_appending(path, NotAFile::Replace, PART_FILE_MODE);
    if (!opened) return std::unexpected(std::move(opened.error()));
    close();
    fd_ = opened->fd.release();
    return opened->size;
  }
  // Whatever is at the name is removed and the file created anew.
  std::expected<void, IoError> create(const std::filesystem::path& path) {
    auto created = create_fresh_file(path, PART_FILE_MODE);
    if (!created) return std::unexpected(std::move(created.error()));
    close();
    fd_ = created->release();
    return {};
  }

  bool is_open() const { return fd_ >= 0; }

  std::expected<void, IoError> write_all(std::span<const char> bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::last());
      }
      if (written == 0) return std::unexpected(IoError::custom(IoKind::WriteZero, "failed to write whole buffer"));
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
  }

  // Every write goes straight to the file layer, so only the sync to disk is left to do.
  std::expected<void, IoError> sync() {
    if (::fsync(fd_) != 0) return std::unexpected(IoError::last());
    return {};
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Whatever is at the name goes, a folder with its content included; a failure is left for the
// next attempt to meet again.
void remove_part(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// What the attempt starts from: the bytes already held and their digest.
struct Resume {
  std::uint64_t offset = 0;
  Sha256 digest;
};

// Rule A: reuse, continue or discard what is at the part path. nullopt: the complete file was
// accepted. An error: the partial file could not be hashed.
std::expected<std::optional<Resume>, Error> examine_part(const std::filesystem::path& path, std::string_view sha256,
                                                          std::uint64_t size) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return Resume{};
  const auto held = static_cast<std::uint64_t>(status.st_size);
  // Not a regular file (a folder, a link, a pipe) can never become the object: like a file that
  // is too long, it is cleared away rather than failing every later run. So is a file with another
  // name (a hard link) or of another owner: continuing it would write into a file elsewhere.
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != ::geteuid() || held > size) {
    remove_part(path);
    return Resume{};
  }
  if (held == 0) return Resume{};

  std::expected<Sha256, IoError> hashed = std::unexpected(IoError::custom(IoKind::Other, ""));
  try {
    hashed = sha256_file(path, LinkPolicy::NoFollow);
  } catch (const std::exception& failure) {
    return std::unexpected(Error::Other{fmt::format("hash task failed: {}", failure.what())});
  }
  if (!hashed) return std::unexpected(io_error_with_context(std::move(hashed.error()), path));
  if (held < size) return Resume{held, std::move(*hashed)};
  if (hashed->finish_hex() == sha256) return std::optional<Resume>{};
  remove_part(path);
  return Resume{};
}

std::unexpected<DownloadFailure> fail(Error error) { return std::unexpected(DownloadFailure(std::move(error))); }
std::unexpected<DownloadFailure> abandoned() { return std::unexpected(DownloadFailure(Abandoned{})); }

}  // namespace

std::expected<void, DownloadFailure> download_attempt(const HttpClient& client, std::string_view url,
                                                      const std::filesystem::path& part_path,
                                                      std::string_view sha256, std::uint64_t size,
                                                      ProgressState& progress, std::uint64_t& counter,
                                                      const AttemptOptions& options, std::stop_token stop) {
  const auto count = [&](std::uint64_t bytes) {
    progress.add_bytes(bytes);
    counter += bytes;
  };
  if (stop.stop_requested()) return abandoned();

  // A. The existing partial file.
  auto examined = examine_part(part_path, sha256, size);
  if (!examined) return fail(std::move(examined.error()));
  if (!*examined) {
    count(size);
    return {};
  }
  Resume resume = std::move(**examined);
  if (stop.stop_requested()) return abandoned();

  // B. The request and its status.
  HttpRequest request{.url = std::string(url), .idle_timeout = options.idle_timeout};
  if (resume.offset > 0) request.headers.emplace_back("Range", fmt::format("bytes={}-", resume.offset));

  PartFile file;
  std::optional<Error> ended;  // set when a callback ended the transfer on purpose
  bool head_seen = false;

  const auto open_for_body = [&](const HttpResponseHead& head) -> std::optional<Error> {
    if (head.status == 206 && resume.offset > 0 &&
        content_range_matches(head.header("content-range"), resume.offset) == RangeMatch::Match) {
      auto opened = file.open_append(part_path);
      if (!opened) return io_error_with_context(opened.error(), part_path);
      // Something else took the name since the file was hashed: what is held is not known.
      if (*opened != resume.offset) {
        file.close();
        remove_part(part_path);
        return Error::Corrupt{std::string(sha256)};
      }
      return std::nullopt;
    }
    if (head.status == 200) {
      // An answer announcing another length cannot be the object (a network portal's sign-in page,
      // an error page sent as 200): refused before the partial file is emptied, so what an earlier
      // try brought stays for the next resume instead of the page being resumed and thrown away.
      if (head.content_length && *head.content_length != size) return Error::Corrupt{std::string(sha256)};
      resume = Resume{};
      if (auto created = file.create(part_path); !created) return io_error_with_context(created.error(), part_path);
      return std::nullopt;
    }
    if (head.status == 206 || head.status == 416) {
      remove_part(part_path);
      return Error::Corrupt{std::string(sha256)};
    }
    return Error::Http{head.status, std::string(url)};
  };

  HttpStreamCallbacks callbacks{
      .on_head =
          [&](const HttpResponseHead& head) {
            head_seen = true;
            ended = open_for_body(head);
            if (ended) return false;
            // C. Streaming: the bytes held count from the moment the file is open.
            count(resume.offset);
            return true;
          },
      .on_chunk =
          [&](std::span<const char> chunk) {
            if (chunk.size() > size - resume.offset) {
              // More than the object has: this chunk is neither written nor counted.
              file.close();
              remove_part(part_path);
              ended = Error::Corrupt{std::string(sha256)};
              return false;
            }
            resume.offset += chunk.size();
            resume.digest.update(chunk);
            if (auto written = file.write_all(chunk); !written) {
              ended = io_error_with_context(written.error(), part_path);
              return false;
            }
            count(chunk.size());
            return true;
          },
  };
  auto streamed = client.stream(request, callbacks, stop);
  if (stop.stop_requested()) return abandoned();
  if (ended) return fail(std::move(*ended));
  if (!streamed) {
    // The chunk limit running out is a slow connection, not an HTTP failure worth its own line.
    if (head_seen && streamed.error().timed_out) return fail(Error::Offline{});
    return fail(from_http_error(std::move(streamed.error())));
  }
  if (!file.is_open()) return fail(Error::Offline{});

  // D. The end of the body: on disk before it is judged, so an accepted file survives a crash.
  if (auto synced = file.sync(); !synced) return fail(io_error_with_context(synced.error(), part_path));
  file.close();
  if (resume.offset != size) return fail(Error::Offline{});  // kept for resuming
  if (resume.digest.finish_hex() != sha256) {
    remove_part(part_path);
    return fail(Error::Corrupt{std::string(sha256)});
  }
  return {};
}

}  // namespace dunmarra
