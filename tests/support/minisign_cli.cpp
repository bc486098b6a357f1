/*
 * Makes a throwaway key pair by running the minisign command in a fresh temporary folder, and
 * signs data by writing it to a file in that folder and reading back the signature file the
 * command writes there. Every method after the constructor depends on key.pub and key.sec existing
 * in that folder. A failed setup marks the current test failed instead of throwing, so later calls
 * read missing files and return empty text.
 */
#include "support/minisign_cli.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace dunmarra::test {

std::string encode_base64(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes, plus a closing NUL: 5
  // bytes need 4 * ((5 + 2) / 3) + 1 = 9 characters, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}
namespace {

// Runs minisign with an argument array (no shell), its output discarded; true when it exits 0.
bool run_minisign(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "minisign");
  std::vector<char*> argv;
  // The char pointers point into the strings held by `arguments`, so that vector must stay
  // unchanged until the spawn.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdin and stdout go to /dev/null; stderr is left to the test's own output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH for the command and reports failure through its return value, not
  // through errno.
  const int spawned = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

MinisignKeys::MinisignKeys() {
  std::string pattern = (std::filesystem::temp_directory_path() / "minisign-keys-XXXXXX").string();
  // mkdtemp creates the folder and replaces the XXXXXX in `pattern` in place. On failure folder_
  // stays empty, so the destructor removes nothing.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder for the key pair";
    return;
  }
  folder_ = pattern;
  if (!run_minisign({"-G", "-W", "-p", (folder_ / "key.pub").string(), "-s", (folder_ / "key.sec").string()})) {
    ADD_FAILURE() << "minisign -G failed";
  }
}

MinisignKeys::~MinisignKeys() {
  std::error_code ignored;
  // This overload reports errors through `ignored` instead of throwing from a destructor.
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::string MinisignKeys::public_key_file() const { return read_file(folder_ / "key.pub"); }

std::string MinisignKeys::public_key_line() const {
  std::istringstream lines(public_key_file());
  std::string line;
  // This first read skips the comment line, so the second leaves the key line in `line`.
  std::getline(lines, line);
  std::getline(lines, line);
  return line;
}

std::string MinisignKeys::sign(std::string_view data, std::string_view trusted_comment, MinisignFormat format) const {
  const auto message = folder_ / "message";
  const auto signature = folder_ / "message.sig";
  // The temporary stream is flushed and closed at the end of this statement, before minisign reads
  // the file.
  std::ofstream(message, std::ios::binary | std::ios::trunc) << data;
  std::vector<std::string> arguments{"-S", "-s", (folder_ / "key.sec").string(), "-m", message.string(),
                                     "-x", signature.string(), "-t", std::string(trusted_comment)};
  // Inserting at position 1 puts -l right after -S.
  if (format == MinisignFormat::Legacy) arguments.insert(arguments.begin() + 1, "-l");
  if (!run_minisign(std::move(arguments))) {
    ADD_FAILURE() << "minisign -S failed";
    return {};
  }
  // Each call overwrites the same message and message.sig files.
  return read_file(signature);
}

}  // namespace dunmarra::test
