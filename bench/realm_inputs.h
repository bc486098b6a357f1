#pragma once
// What hostile realm documents cost the launcher: a shop catalog at its size limit with tens of
// thousands of categories, and feeds far beyond the limit, served from 127.0.0.1.

#include <cstdint>

#include <nlohmann/json.hpp>

namespace dunmarra::bench {

// Medians over `repetitions` of read_store_catalog + select_products on a catalog of at most the
// catalog limit that declares `categories` distinct ids and fills the rest with products naming
// ids from the end of the list; also the parse alone, for the share of the category work.
nlohmann::ordered_json measure_catalog_scale(std::uint64_t categories, unsigned repetitions);

// news.json and promo.json of `bytes` each, served once with their length announced and once
// without, fetched with the launcher's fetchers: each answer, its time, and the process's peak
// resident memory (VmHWM) before and after. Run in a process of its own.
nlohmann::ordered_json measure_feed_memory(std::uint64_t bytes);

}  // namespace dunmarra::bench
