#pragma once
// The bench tool's command line: "bench_sync COMMAND --name value --flag …". Small on purpose: the
// tool is driven by bench/harness.py, not typed by people.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dunmarra::bench {

class Arguments {
 public:
  // argv after the command word. A "--name" followed by a word that does not start with "--" takes it
  // as its value; otherwise it is a flag.
  Arguments(int argc, char** argv, int first);

  // The value of --name; throws std::runtime_error naming it when absent.
  std::string text(std::string_view name) const;
  std::string text_or(std::string_view name, std::string fallback) const;
  std::uint64_t number_or(std::string_view name, std::uint64_t fallback) const;
  double real_or(std::string_view name, double fallback) const;
  bool flag(std::string_view name) const;

 private:
  std::optional<std::string> find(std::string_view name) const;
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace dunmarra::bench
