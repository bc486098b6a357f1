#pragma once
#include <optional>
#include <string>

namespace dunmarra {

// One product of the shop selection, as the page shows it; also what AppState's store cache holds.
struct StoreItem {
  std::string name;
  std::string category;
  std::string icon;
  std::optional<std::string> picture;
  std::optional<std::string> medal;
};

}  // namespace dunmarra
