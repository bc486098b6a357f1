#include "realm/store_catalog.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/http_error.h"
#include "realm/store_text.h"

namespace dunmarra {
namespace {

constexpr std::size_t NAME_MAX_CHARACTERS = 60;
constexpr std::size_t LABEL_MAX_CHARACTERS = 40;

Error catalog_error(std::string text) { return Error::Other{"store catalog: " + std::move(text)}; }

// The member `key` of an object, or nullptr (also for an element that is not an object).
const nlohmann::json* member(const nlohmann::json& element, const char* key) {
  if (!element.is_object()) return nullptr;
  auto found = element.find(key);
  return found == element.end() ? nullptr : &*found;
}

// The (category key, name) pairs already taken, as one text each: the key's length first keeps
// every pair apart.
std::string pair_key(const std::string& category, const std::string& name) {
  return fmt::format("{}:{}{}", category.size(), category, name);
}

// The position of each category in the catalog's list, by id. A catalog may name tens of thousands
// of categories, and every product looks its own up: a search of the list per product would cost
// seconds before the shop answers.
using CategoryIndex = std::unordered_map<std::string, std::size_t>;

std::size_t find_or_add_category(StoreCatalog& catalog, CategoryIndex& index, const std::string& id) {
  const auto [found, added] = index.try_emplace(id, catalog.categories.size());
  if (added) {
    catalog.categories.push_back({.id = id, .label = {}});
    catalog.products.emplace_back();
  }
  return found->second;
}

void read_categories(const nlohmann::json& document, StoreCatalog& catalog, CategoryIndex& index) {
  const nlohmann::json* declared = member(document, "categories");
  if (declared == nullptr || !declared->is_array()) return;
  for (const nlohmann::json& element : *declared) {
    std::string id = json_text(member(element, "id"));
    if (id.empty()) continue;
    // The first category with an id wins, label and all.
    if (!index.try_emplace(id, catalog.categories.size()).second) continue;
    std::string label = collapse_whitespace(member(element, "label"), LABEL_MAX_CHARACTERS);
    catalog.categories.push_back({.id = std::move(id), .label = std::move(label)});
  }
  catalog.products.resize(catalog.categories.size());
}

void read_products(const nlohmann::json& items, std::string_view website_base, StoreCatalog& catalog,
                   CategoryIndex& index) {
  std::unordered_set<std::string> seen;
  for (const nlohmann::json& element : items) {
    std::string name = collapse_whitespace(member(element, "name"), NAME_MAX_CHARACTERS);
    if (name.empty()) continue;
    if (const nlohmann::json* kind = member(element, "kind"); kind != nullptr && *kind == "soon") continue;

    // A product with the key "category" uses it even when it is null; only without it "categoryId".
    const nlohmann::json* category_value = member(element, "category");
    const std::string key = json_text(category_value != nullptr ? category_value : member(element, "categoryId"));
    if (!seen.insert(pair_key(key, name)).second) continue;
    const std::size_t category = find_or_add_category(catalog, index, key);

    std::string icon = icon_keyword(member(element, "icon"));
    std::optional<std::string> medal;
    if (auto named = medal_for_icon(icon)) medal = fmt::format("{}/img/premium/{}.svg?v=2", website_base, *named);
    std::optional<std::string> picture_number = digit_id(member(element, "itemNum"));
    if (!picture_number) picture_number = digit_id(member(element, "iconItemNum"));

    StoreItem item{.name = std::move(name), .category = catalog.categories[category].label, .icon = std::move(icon)};
    if (picture_number) {
      item.picture = fmt::format("{}/img/items/{}.webp", website_base, *picture_number);
      item.medal = std::move(medal);
    } else {
      item.picture = std::move(medal);
    }
    catalog.products[category].push_back(std::move(item));
    ++catalog.accepted;
  }
}

}  // namespace

std::expected<StoreCatalog, Error> read_store_catalog(std::string_view body, std::string_view website_base) {
  auto document = parse_feed_value(body);
  if (!document) return std::unexpected(catalog_error(std::move(document.error())));
  const nlohmann::json* items = member(*document, "items");
  if (items == nullptr || !items->is_array()) return std::unexpected(catalog_error("no items list"));

  StoreCatalog catalog;
  CategoryIndex index;
  read_categories(*document, catalog, index);
  read_products(*items, website_base, catalog, index);
  return catalog;
}

std::expected<StoreCatalog, Error> fetch_store_catalog(const HttpClient& client, std::string_view website_base,
                                                       std::chrono::milliseconds timeout) {
  const std::string url = std::string(website_base) + "/api/store/catalog";
  const HttpRequest request{.url = url, .headers = {{"accept", "application/json"}}, .timeout = timeout};
  auto fetched = fetch_body(client, request, STORE_CATALOG_LIMIT);
  if (!fetched) {
    FetchFailure& failure = fetched.error();
    if (auto* refused = std::get_if<RefusedStatus>(&failure)) {
      return std::unexpected(Error(Error::Http{refused->status, url}));
    }
    if (auto too_large = size_refusal_error(failure, "store catalog", STORE_CATALOG_LIMIT)) {
      return std::unexpected(std::move(*too_large));
    }
    return std::unexpected(from_http_error(std::move(std::get<HttpFailure>(failure))));
  }
  return read_store_catalog(fetched->body, website_base);
}

std::expected<StoreSelection, Error> select_products(const StoreCatalog& catalog) {
  if (catalog.accepted == 0) return std::unexpected(catalog_error("no products on sale"));

  // Passes over the categories, one more product each per pass, until the tab is full.
  std::vector<std::size_t> quotas(catalog.categories.size(), 0);
  std::size_t left = std::min(catalog.accepted, STORE_MAX_ITEMS);
  bool grew = true;
  while (left > 0 && grew) {
    grew = false;
    for (std::size_t index = 0; index < quotas.size() && left > 0; ++index) {
      if (quotas[index] < catalog.products[index].size()) {
        ++quotas[index];
        --left;
        grew = true;
      }
    }
  }

  StoreSelection selection{.accepted = catalog.accepted, .categories = catalog.categories.size()};
  for (std::size_t index = 0; index < quotas.size(); ++index) {
    const auto& products = catalog.products[index];
    const auto end = products.begin() + static_cast<std::ptrdiff_t>(quotas[index]);
    selection.shown.insert(selection.shown.end(), products.begin(), end);
  }
  return selection;
}

}  // namespace dunmarra
