/*
 * Gives tests a private folder: mkdtemp makes a uniquely named one under the system temporary
 * folder, and the destructor deletes it with everything in it; the free functions write, read and
 * generate file bytes.
 */
#include "support/temp_folder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dunmarra::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dunmarra-test-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern lives in a writable
  // std::string.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void write_text(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string patterned_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // i*131 alone repeats every 256 bytes; adding i/997 shifts that cycle every 997 bytes. For
  // example, i=1 gives 131 and i=2 gives 262 & 0xff = 6.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 997) & 0xff);
  return bytes;
}

}  // namespace dunmarra::test
