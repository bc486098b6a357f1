#include "update/digest/file_check_hash.h"

#include <cerrno>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "platform/file_descriptor.h"
#include "update/digest/file_read_ahead.h"

namespace dunmarra {

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const char> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), digest, &length);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 0x0f]);
  }
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish_hex();
}

std::expected<Sha256, IoError> sha256_file(const std::filesystem::path& path, LinkPolicy links) {
  const int flags = O_RDONLY | O_CLOEXEC | (links == LinkPolicy::NoFollow ? O_NOFOLLOW : 0);
  FileDescriptor file(::open(path.c_str(), flags));
  if (file.get() < 0) return std::unexpected(IoError::last());
  // Read from start to end once: a larger read-ahead window makes a repair from a cold disk cache
  // about a third faster. Only advice, so a refusal changes nothing.
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // One read buffer per thread, kept between files and never cleared: a repair hashes thousands
  // of files on the same few threads, and a fresh zero-filled megabyte for each costs a pass over
  // memory that the read overwrites anyway.
  thread_local const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(HASH_READ_SIZE);
  const std::span<char> whole(buffer.get(), HASH_READ_SIZE);
  Sha256 hash;

  struct stat status {};
  if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uint64_t>(status.st_size) > READ_AHEAD_FROM_BYTES) {
    auto read = read_ahead(file.get(), whole, [&hash](std::span<const char> piece) { hash.update(piece); });
    if (!read) return std::unexpected(std::move(read.error()));
    return hash;
  }
  for (;;) {
    const ssize_t count = ::read(file.get(), whole.data(), whole.size());
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    hash.update(whole.first(static_cast<std::size_t>(count)));
  }
  return hash;
}

}  // namespace dunmarra
