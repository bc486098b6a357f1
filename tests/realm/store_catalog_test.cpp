/*
 * Tests read_store_catalog and select_products without any network. The shown helper chains read,
 * select and serialize, and turns an error at either step into "error: " plus its message, so each
 * case compares a single string. The cases cover category keys and labels, duplicate names, hidden
 * and nameless products, picture and medal URLs built from SITE, and nesting limits.
 * shown_per_category builds catalogs directly to show how the selection spreads twelve slots over
 * the categories.
 */
#include "realm/store_catalog.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "realm/store_items.h"

namespace dunmarra {
namespace {

// Picture and medal URLs in the replies are built on this base.
constexpr std::string_view SITE = "https://dunmarra.test";

// The shown products of a catalog body, as the command's reply writes them.
std::string shown(std::string_view body) {
  auto catalog = read_store_catalog(body, SITE);
  // Reading fails on a malformed body or a missing items list.
  if (!catalog) return "error: " + error_message(catalog.error());
  auto selection = select_products(*catalog);
  // Selecting fails when no product is left on sale.
  if (!selection) return "error: " + error_message(selection.error());
  return serialize_store_items(selection->shown);
}

// picture and medal are inserted as raw JSON, null by default, so callers pass them already
// quoted.
std::string item(std::string_view name, std::string_view category = "", std::string_view icon = "",
                 std::string_view picture = "null", std::string_view medal = "null") {
  return fmt::format(R"({{"name":"{}","category":"{}","icon":"{}","picture":{},"medal":{}}})", name, category, icon,
                     picture, medal);
}

TEST(StoreCatalog, reads_categories_keys_and_duplicates_by_the_catalog_rules) {
  struct Case {
    const char* what;
    std::string body;
    std::string reply;
  };
  // Without a categories list, products are grouped by key in order of first use, so A, C, B. A
  // label's whitespace is trimmed and collapsed. A key string is trimmed, so " 3 " meets the
  // number 3 while 3.0 stays apart. Icons are trimmed and lower-cased with inner spaces removed.
  // With an item number the picture is /img/items/N.webp and a premium icon becomes the medal;
  // without one, the premium icon becomes the picture. A repeated "name" keeps the last value.
  // Only the exact kind "soon" hides a product.
  const Case cases[] = {
      {"without categories every key makes its own, in order of first use",
       R"({"items":[{"name":"A","category":"x"},{"name":"B","category":"y"},{"name":"C","category":"x"}]})",
       "[" + item("A") + "," + item("C") + "," + item("B") + "]"},
      {"a null category is the empty key even with a categoryId; without the key categoryId counts",
       R"({"categories":[{"id":"w","label":"Weapons"}],"items":[{"name":"A","category":null,"categoryId":"w"},{"name":"B","categoryId":"w"}]})",
       "[" + item("B", "Weapons") + "," + item("A") + "]"},
      {"the number 3 and the string \" 3 \" meet; 3.0 does not",
       R"({"categories":[{"id":3,"label":"  Three \t labels "}],"items":[{"name":"A","category":" 3 "},{"name":"B","category":3.0},{"name":"C","category":3}]})",
       "[" + item("A", "Three labels") + "," + item("C", "Three labels") + "," + item("B") + "]"},
      {"the first category with an id wins; nameless ones are skipped",
       R"({"categories":[{"id":"a","label":"First"},{"id":"a","label":"Second"},{"id":" ","label":"Blank"},5],"items":[{"name":"A","category":"a"}]})",
       "[" + item("A", "First") + "]"},
      {"a repeated name under the same key counts once, under another key again",
       R"({"items":[{"name":"A","category":"x"},{"name":" A ","category":"x"},{"name":"A","category":"y"}]})",
       "[" + item("A") + "," + item("A") + "]"},
      {"only the exact kind soon hides; nameless products are skipped",
       R"({"items":[{"name":"A","kind":"soon"},{"name":"B","kind":"Soon"},{"name":"C","kind":" soon"},{"name":" \u0001 "},{"name":7},"x",{"name":"D","name":"E"}]})",
       "[" + item("B") + "," + item("C") + "," + item("E") + "]"},
      {"pictures and medals",
       R"({"items":[{"name":"A","icon":" Premium-Clan ","itemNum":12},{"name":"B","icon":"premium-clan"},{"name":"C","icon":"premium clan"},)"
       R"({"name":"D","itemNum":0,"iconItemNum":"007"},{"name":"E","itemNum":"12a","iconItemNum":-5}]})",
       "[" +
           item("A", "", "premium-clan", R"("https://dunmarra.test/img/items/12.webp")",
                R"("https://dunmarra.test/img/premium/clan.svg?v=2")") +
           "," + item("B", "", "premium-clan", R"("https://dunmarra.test/img/premium/clan.svg?v=2")") + "," +
           item("C", "", "premiumclan") + "," + item("D", "", "", R"("https://dunmarra.test/img/items/007.webp")") +
           "," + item("E") + "]"},
      {"a top-level list has no items list", R"([{"items":[]}])", "error: store catalog: no items list"},
      {"items that are an object are no list", R"({"items":{"name":"A"}})", "error: store catalog: no items list"},
      {"text after the value", R"({"items":[]} x)", "error: store catalog: trailing characters at line 1 column 14"},
      {"nesting of 128 levels", R"({"items":[],"x":)" + std::string(127, '[') + std::string(127, ']') + "}",
       "error: store catalog: recursion limit exceeded at line 1 column 143"},
      {"nesting of 127 levels", R"({"items":[{"name":"A"}],"x":)" + std::string(126, '[') + std::string(126, ']') + "}",
       "[" + item("A") + "]"},
      {"every product hidden", R"({"items":[{"name":"A","kind":"soon"},{"name":""}]})",
       "error: store catalog: no products on sale"},
  };
  // Each case's description is printed on failure, so the row that failed is named.
  for (const Case& c : cases) {
    EXPECT_EQ(shown(c.body), c.reply) << c.what;
  }
}

// Catalogs of `sizes[i]` products in category i: how many of each the selection shows.
std::vector<std::size_t> shown_per_category(const std::vector<std::size_t>& sizes) {
  StoreCatalog catalog;
  for (std::size_t index = 0; index < sizes.size(); ++index) {
    catalog.categories.push_back({.id = std::to_string(index), .label = std::to_string(index)});
    catalog.products.emplace_back(sizes[index], StoreItem{.name = "p", .category = std::to_string(index)});
    catalog.accepted += sizes[index];
  }
  std::vector<std::size_t> counts(sizes.size(), 0);
  const auto selection = select_products(catalog);
  // Dereferencing the selection assumes every catalog here has at least one product.
  for (const StoreItem& item : selection->shown) ++counts[std::stoul(item.category)];
  return counts;
}

TEST(StoreCatalog, selection_spreads_twelve_products_over_the_categories_in_turn) {
  // Slots are handed out one per category per round, up to twelve. For {10,1,5}, category 1 runs
  // out after one and category 2 after five, so category 0 takes the remaining 6. Five tens give
  // 3,3,2,2,2, with the extra slots going to the first categories. Thirteen singles leave the last
  // one out. A total under twelve is shown in full.
  const std::pair<std::vector<std::size_t>, std::vector<std::size_t>> cases[] = {
      {{10, 1, 5}, {6, 1, 5}},
      {{10, 10, 10, 10, 10}, {3, 3, 2, 2, 2}},
      {{30}, {12}},
      {{0, 2, 0, 3}, {0, 2, 0, 3}},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
  };
  for (const auto& [sizes, counts] : cases) {
    EXPECT_EQ(shown_per_category(sizes), counts);
  }
}

TEST(StoreCatalog, thirty_products_of_one_category_show_the_first_twelve_in_catalog_order) {
  std::string items;
  // All thirty products lack a category, so they share one key. The first twelve in catalog order
  // are shown, while accepted still counts all thirty.
  for (int number = 1; number <= 30; ++number) items += fmt::format(R"({}{{"name":"P{}"}})", number > 1 ? "," : "", number);
  auto catalog = read_store_catalog(R"({"items":[)" + items + "]}", SITE);
  auto selection = select_products(*catalog);
  ASSERT_EQ(selection->shown.size(), 12u);
  EXPECT_EQ(selection->shown.front().name, "P1");
  EXPECT_EQ(selection->shown.back().name, "P12");
  EXPECT_EQ(selection->accepted, 30u);
  EXPECT_EQ(selection->categories, 1u);
}

}  // namespace
}  // namespace dunmarra
