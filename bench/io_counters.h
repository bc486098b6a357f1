#pragma once
// What the kernel counts of a process's or a thread's input and output (/proc/…/io) and its peak
// resident memory: the bench's way to tell how many bytes the launcher really read.

#include <cstdint>

namespace dunmarra::bench {

struct IoCounters {
  std::uint64_t rchar = 0;        // bytes asked of read()-like calls, page cache hits included
  std::uint64_t wchar = 0;
  std::uint64_t read_bytes = 0;   // bytes the block layer fetched from the disk
  std::uint64_t write_bytes = 0;
};

// /proc/self/io; zeros when it cannot be read.
IoCounters process_io();

// Counts the bytes one thread reads through read()-like calls between start() and stop(). Reading
// /proc/thread-self/io is itself a read counted in rchar; its own length is taken out again, so the
// result is exactly what the code in between read. Use on one thread only.
class ThreadReadMeter {
 public:
  void start();
  // The bytes read since start().
  std::uint64_t stop();

 private:
  std::uint64_t started_ = 0;
  std::uint64_t own_read_ = 0;
};

// getrusage(RUSAGE_SELF).ru_maxrss: the peak resident set in KiB.
std::uint64_t peak_rss_kib();

}  // namespace dunmarra::bench
