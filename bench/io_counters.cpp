#include "io_counters.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

namespace dunmarra::bench {
namespace {

struct RawRead {
  char text[1024];
  std::size_t length = 0;
};

// One read() of a small /proc file, without buffering that could split or repeat it.
RawRead read_proc_file(const char* path) {
  RawRead raw;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return raw;
  const ssize_t got = ::read(fd, raw.text, sizeof raw.text);
  ::close(fd);
  if (got > 0) raw.length = static_cast<std::size_t>(got);
  return raw;
}

std::uint64_t field(std::string_view text, std::string_view name) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      std::string_view number = line.substr(name.size() + 1);
      while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
      std::uint64_t value = 0;
      std::from_chars(number.data(), number.data() + number.size(), value);
      return value;
    }
    at = end + 1;
  }
  return 0;
}

}  // namespace

IoCounters process_io() {
  const RawRead raw = read_proc_file("/proc/self/io");
  const std::string_view text(raw.text, raw.length);
  return {field(text, "rchar"), field(text, "wchar"), field(text, "read_bytes"), field(text, "write_bytes")};
}

void ThreadReadMeter::start() {
  const RawRead raw = read_proc_file("/proc/thread-self/io");
  started_ = field(std::string_view(raw.text, raw.length), "rchar");
  // The kernel adds this read's length to rchar after producing the text.
  own_read_ = raw.length;
}

std::uint64_t ThreadReadMeter::stop() {
  const RawRead raw = read_proc_file("/proc/thread-self/io");
  own_stop_read_ = raw.length;
  const std::uint64_t now = field(std::string_view(raw.text, raw.length), "rchar");
  const std::uint64_t delta = now - started_;
  return delta >= own_read_ ? delta - own_read_ : 0;
}

std::uint64_t SpanReadMeter::read_rchar() {
  const RawRead raw = read_proc_file("/proc/self/io");
  // The kernel adds this read's own length after producing the text: later values include it.
  own_reads_.fetch_add(raw.length);
  last_read_.store(raw.length);
  return field(std::string_view(raw.text, raw.length), "rchar");
}

void SpanReadMeter::begin() {
  std::call_once(baseline_once_, [this] {
    baseline_ = read_rchar();
    latest_.store(baseline_);
  });
}

void SpanReadMeter::end() {
  const std::uint64_t now = read_rchar();
  std::uint64_t seen = latest_.load();
  while (now > seen && !latest_.compare_exchange_weak(seen, now)) {
  }
}

std::uint64_t SpanReadMeter::bytes() const {
  const std::uint64_t delta = latest_.load() - baseline_;
  // Every own read but the one that saw the latest value is inside it, the baseline's included.
  const std::uint64_t own = own_reads_.load() - last_read_.load();
  return delta > own ? delta - own : 0;
}

std::uint64_t peak_rss_kib() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss);
}

}  // namespace dunmarra::bench
