#pragma once
// A throwaway minisign key pair made with the real minisign command at test time, and signatures
// made with it. No private key is ever stored in the repository.

#include <filesystem>
#include <string>
#include <string_view>

namespace dunmarra::test {

// Standard base64 with padding, as minisign and the launcher's key settings write it.
std::string encode_base64(std::string_view bytes);

enum class MinisignFormat { Prehashed, Legacy };

class MinisignKeys {
 public:
  // Generates a pair without a password in a fresh temporary folder (removed by the destructor).
  // Fails the current test (and returns an unusable pair) when the command cannot run.
  MinisignKeys();
  ~MinisignKeys();
  MinisignKeys(const MinisignKeys&) = delete;
  MinisignKeys& operator=(const MinisignKeys&) = delete;

  // The public key file's text (comment line and key line, each ending with LF).
  std::string public_key_file() const;
  // Its second line alone: the 56-character key line.
  std::string public_key_line() const;

  // The signature file's text for `data` with `trusted_comment` (TABs and all, passed as one argument).
  std::string sign(std::string_view data, std::string_view trusted_comment,
                   MinisignFormat format = MinisignFormat::Prehashed) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace dunmarra::test
