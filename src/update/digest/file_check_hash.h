#pragma once
// SHA-256 over OpenSSL's EVP interface, and the hash of a whole file in one pass.
//
// The context can be handed on unfinished: a download continues the hash of its partial file with
// the bytes it receives instead of reading the file again.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/io_error.h"

struct evp_md_ctx_st;

namespace dunmarra {

// The size of sha256_file's one buffer and of each read.
inline constexpr std::size_t HASH_READ_SIZE = 1'048'576;
// Files larger than this are read on a second thread a few pieces ahead of the hash.
inline constexpr std::uint64_t READ_AHEAD_FROM_BYTES = 8 * HASH_READ_SIZE;

// An unfinished SHA-256 computation. Move-only.
class Sha256 {
 public:
  Sha256();  // a fresh context; throws std::bad_alloc when OpenSSL cannot make one
  Sha256(Sha256&&) noexcept = default;
  Sha256& operator=(Sha256&&) noexcept = default;
  ~Sha256();

  void update(std::span<const char> bytes);
  void update(std::string_view bytes) { update(std::span<const char>(bytes.data(), bytes.size())); }
  // The digest as 64 lower-case hex digits. Finishes the context: call it once.
  std::string finish_hex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

// The hex digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

enum class LinkPolicy { Follow, NoFollow };

// The unfinished hash of the whole file, read in HASH_READ_SIZE reads until one returns 0 (or, past
// READ_AHEAD_FROM_BYTES, through read_ahead in quarter pieces); or the I/O error of opening or reading (nothing is retried but an interrupted read). NoFollow refuses a
// symbolic link at `path` (an ELOOP error) instead of reading what it names.
std::expected<Sha256, IoError> sha256_file(const std::filesystem::path& path,
                                           LinkPolicy links = LinkPolicy::Follow);

}  // namespace dunmarra
