#pragma once
// What another program or another local user may have put at a name the launcher is about to create
// or open. The tests plant each and check that the launcher never writes through it, never uses it
// as found and never waits on it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dunmarra::test {

// Plants something at `at`; `victim` is a file of the player's that a link would point to.
using Plant = std::function<void(const std::filesystem::path& at, const std::filesystem::path& victim)>;

struct Planted {
  std::string name;
  Plant plant;
};

// Links of both kinds to the victim, and a FIFO nobody reads.
Planted symbolic_link_to_victim();
Planted hard_link_to_victim();
Planted fifo_nobody_reads();
// A file anyone may write, holding `text`, owned by nobody when the test runs as root (only root can
// give a file away; elsewhere its mode alone shows it is not the launcher's).
Planted file_open_to_everyone(std::string text);

// Holds the reading end of the FIFO at `fifo` open while it lives (when there is one): a writer that
// waits to open it goes on, and its writes find a reader instead of ending the test with SIGPIPE.
class FifoReader {
 public:
  explicit FifoReader(const std::filesystem::path& fifo);
  ~FifoReader();
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

 private:
  int fd_;
};

// Runs `work` on another thread and waits for it at most `limit`. When it still waits then (on the
// FIFO at `fifo`), the FIFO is read until the work ends, and nullopt is returned: the caller fails.
template <typename Work>
auto within_limit_or_release(const std::filesystem::path& fifo, Work work,
                             std::chrono::seconds limit = std::chrono::seconds(20))
    -> std::optional<decltype(work())> {
  auto running = std::async(std::launch::async, std::move(work));
  if (running.wait_for(limit) == std::future_status::ready) return running.get();
  const FifoReader reader(fifo);
  running.wait();
  return std::nullopt;
}

}  // namespace dunmarra::test
