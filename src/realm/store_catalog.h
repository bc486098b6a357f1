#pragma once
// The website's store catalog, read into categories and per-category product lists, and the
// selection of the products the Shop tab shows: at most STORE_MAX_ITEMS, spread over the categories
// in turn so that one large category does not fill the tab.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "net/http_client.h"
#include "realm/feed_fetch.h"
#include "realm/fetch_body.h"
#include "realm/store_item.h"

namespace dunmarra {

// The largest catalog body accepted, by announced length and by bytes received: the limit of every
// realm document.
inline constexpr std::size_t STORE_CATALOG_LIMIT = REALM_DOCUMENT_LIMIT;
inline constexpr std::size_t STORE_MAX_ITEMS = 12;

struct StoreCategory {
  std::string id;     // never empty for a declared category; "" may name the category of keyless products
  std::string label;  // "" for a category that only products named
};

// The declared categories in catalog order, then those that products named, in order of first use;
// `products` runs beside `categories` (one list per category, in catalog order).
struct StoreCatalog {
  std::vector<StoreCategory> categories;
  std::vector<std::vector<StoreItem>> products;
  std::size_t accepted = 0;
};

// Reads a catalog body: "store catalog: {reader's message}" when it is not one JSON value, "store
// catalog: no items list" when it has no list under "items". Picture addresses start with
// `website_base`.
std::expected<StoreCatalog, Error> read_store_catalog(std::string_view body, std::string_view website_base);

// GET {website_base}/api/store/catalog with "accept: application/json", at most
// STORE_CATALOG_LIMIT bytes, then read_store_catalog. Network failures through from_http_error;
// Http {status, the catalog address} for a status outside 200–299; Other "store catalog: {n}
// bytes is over the limit" for an announced length, "store catalog: more than 1048576 bytes"
// for a body that grows past the limit.
std::expected<StoreCatalog, Error> fetch_store_catalog(const HttpClient& client, std::string_view website_base,
                                                       std::chrono::milliseconds timeout = FEED_TIMEOUT);

struct StoreSelection {
  std::vector<StoreItem> shown;
  std::size_t accepted = 0;
  std::size_t categories = 0;
};

// Round-robin quotas over the categories (ties to the earlier ones), then each category's first
// products; Other "store catalog: no products on sale" when nothing was accepted.
std::expected<StoreSelection, Error> select_products(const StoreCatalog& catalog);

}  // namespace dunmarra
