#include "platform/exe_in_use.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace dunmarra {
namespace {

// True when some process maps the file with this device and inode.
bool mapped_by_any_process(dev_t device, ino_t inode) {
  std::error_code failure;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", failure)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream maps(entry.path() / "maps");
    std::string line;
    while (std::getline(maps, line)) {
      // address perms offset major:minor inode path
      unsigned major_number = 0;
      unsigned minor_number = 0;
      unsigned long long line_inode = 0;
      if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &major_number, &minor_number, &line_inode) != 3) continue;
      if (line_inode == inode && makedev(major_number, minor_number) == device) return true;
    }
  }
  return false;
}

}  // namespace

bool executable_in_use(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO planted at this name from hanging the check.
  int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ETXTBSY;
  struct stat info {};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  return regular && mapped_by_any_process(info.st_dev, info.st_ino);
}

}  // namespace dunmarra
