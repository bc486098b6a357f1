/*
 * Parses each "--name value" pair, or a lone "--name", into a sorted map when constructed. Every
 * accessor then looks the name up through find and differs only in how it handles an absent name
 * (throwing or returning a fallback) and how it converts the stored text.
 */
#include "arguments.h"

#include <stdexcept>

namespace dunmarra::bench {

Arguments::Arguments(int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    if (!word.starts_with("--")) throw std::runtime_error("unexpected argument " + word);
    word.erase(0, 2);
    // A next word that starts with "--" begins the next option, so "--repair --data x" stores
    // repair with an empty value. A repeated name keeps its last value.
    if (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--")) {
      values_[word] = argv[++i];
    } else {
      values_[word] = "";
    }
  }
}

std::optional<std::string> Arguments::find(std::string_view name) const {
  auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::string Arguments::text(std::string_view name) const {
  auto value = find(name);
  if (!value) throw std::runtime_error("missing --" + std::string(name));
  return *value;
}

std::string Arguments::text_or(std::string_view name, std::string fallback) const {
  return find(name).value_or(std::move(fallback));
}

std::uint64_t Arguments::number_or(std::string_view name, std::uint64_t fallback) const {
  auto value = find(name);
  return value ? std::stoull(*value) : fallback;
}

double Arguments::real_or(std::string_view name, double fallback) const {
  auto value = find(name);
  return value ? std::stod(*value) : fallback;
}

// This tests presence only, so "--kill-at 0.3" counts as a flag just as a bare "--kill-at" does.
bool Arguments::flag(std::string_view name) const { return values_.contains(name); }

}  // namespace dunmarra::bench
