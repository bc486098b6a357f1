#pragma once
// What the kernel counts of a process's or a thread's input and output (/proc/…/io) and its peak
// resident memory: the bench's way to tell how many bytes the launcher really read.

#include <atomic>
#include <cstdint>
#include <mutex>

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
  // The length of its own two reads of /proc (for a SpanReadMeter around it to take out).
  std::uint64_t own_bytes() const { return own_read_ + own_stop_read_; }

 private:
  std::uint64_t started_ = 0;
  std::uint64_t own_read_ = 0;
  std::uint64_t own_stop_read_ = 0;
};

// Counts what the whole process reads over a span that several threads share, such as the checks of
// one sync: the baseline is taken when the first check begins (later ones wait for it) and the
// total after each check ends (the greatest is the span's). Unlike ThreadReadMeter it includes the
// reads of threads a check starts and joins, like the hash's read-ahead. The meter's own reads of
// /proc/self/io are taken out; the result can be off by the length of one such read (some hundred
// bytes) when checks end at the same moment.
class SpanReadMeter {
 public:
  void begin();  // call before each check; thread-safe
  void end();    // call after each check; thread-safe
  // Takes out reads another meter made inside the span (call before that check's end()).
  void exclude(std::uint64_t bytes) { own_reads_.fetch_add(bytes); }
  std::uint64_t bytes() const;

 private:
  std::uint64_t read_rchar();

  std::once_flag baseline_once_;
  std::uint64_t baseline_ = 0;
  std::atomic<std::uint64_t> latest_{0};
  std::atomic<std::uint64_t> own_reads_{0};
  std::atomic<std::uint64_t> last_read_{0};
};

// getrusage(RUSAGE_SELF).ru_maxrss: the peak resident set in KiB.
std::uint64_t peak_rss_kib();

}  // namespace dunmarra::bench
