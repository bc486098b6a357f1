#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it at the end.

#include <filesystem>
#include <string>
#include <string_view>

namespace dunmarra::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, creating its folders.
void write_text(const std::filesystem::path& path, std::string_view bytes);
// The file's bytes ("" when it cannot be read).
std::string read_text(const std::filesystem::path& path);

// `size` bytes of a fixed pattern that repeats rarely, so that a piece read twice, skipped or put
// in the wrong place changes the content.
std::string patterned_bytes(std::size_t size);

}  // namespace dunmarra::test
