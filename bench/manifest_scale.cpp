/*
 * Writes generated scale inputs to disk and times the sync's steps on them before any file is
 * touched. write_scale_inputs lays out the manifest and index at the paths that
 * measure_manifest_scale later reads. Each repetition parses the manifest, validates it, parses
 * the index and matches files, in that order, each step timed by seconds_of; validate and match
 * dereference what the earlier steps stored, so the order cannot change. An optional HTTP
 * fetch_manifest is timed after them. The medians and the peak memory are returned as JSON.
 */
#include "manifest_scale.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/app_state.h"
#include "core/error.h"
#include "corpus.h"
#include "io_counters.h"
#include "update/manifest/fetch_manifest.h"
#include "update/sync/index.h"
#include "update/manifest/manifest.h"
#include "update/manifest/manifest_validation.h"

namespace dunmarra::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Binary mode keeps the text byte for byte, so the reported sizes are the file's exact length; a
// file that cannot be opened throws.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The parent folders are created first because the manifest sits under stable/win-x64; a failed
// open leaves the stream failed, so the final check catches it too.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Uses the steady clock, so changes to the wall clock do not skew the result; if the step throws,
// no time is returned.
template <typename Step>
double seconds_of(Step&& step) {
  const auto started = Clock::now();
  step();
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// Takes a copy because it sorts. For example {3,1,2} gives 2 and {4,1,3,2} gives (2+3)/2 = 2.5;
// every vector it gets has at least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

void write_scale_inputs(const std::filesystem::path& root, std::uint64_t count, std::uint64_t seed) {
  const ScaleInputs inputs = make_scale_inputs(count, seed);
  write_text(root / "stable" / "win-x64" / "manifest.json", inputs.manifest_text);
  write_text(root / "index.json", serialize_index(inputs.index));
}

nlohmann::ordered_json measure_manifest_scale(const std::filesystem::path& root, unsigned repetitions,
                                              const std::optional<ScaleFetch>& fetch) {
  // Both files are read once, before the loop, so disk time stays out of every measurement.
  const std::string manifest_text = read_text(root / "stable" / "win-x64" / "manifest.json");
  const std::string index_text = read_text(root / "index.json");
  std::vector<double> parse, validate, index, match, total, fetched;
  std::size_t files = 0;
  std::size_t matched = 0;
  // With repetitions of 0 the loop still runs once, so no median is taken of an empty vector.
  for (unsigned r = 0; r < std::max(1u, repetitions); ++r) {
    // These are fresh for each repetition, so every parse starts from nothing.
    std::optional<Manifest> manifest;
    std::optional<Index> parsed_index;
    parse.push_back(seconds_of([&] {
      auto read = parse_manifest(manifest_text);
      if (!read) throw std::runtime_error("manifest: " + read.error().message);
      manifest = std::move(*read);
    }));
    validate.push_back(seconds_of([&] {
      if (auto valid = validate_manifest(*manifest); !valid) throw std::runtime_error(error_debug(valid.error()));
    }));
    index.push_back(seconds_of([&] {
      auto read = parse_index(index_text);
      if (!read) throw std::runtime_error("index: " + read.error());
      parsed_index = std::move(*read);
    }));
    // What the check does per file before it looks at the disk: find the entry of exactly the same
    // path and compare its digest and size.
    match.push_back(seconds_of([&] {
      // Reset on each run, so the reported count comes from the last repetition; a match needs the
      // same path, digest and size.
      matched = 0;
      for (const ManifestFile& file : manifest->files) {
        auto found = parsed_index->files.find(file.path);
        if (found != parsed_index->files.end() && found->second.sha256 == file.sha256 && found->second.size == file.size) {
          ++matched;
        }
      }
    }));
    files = manifest->files.size();
    // Sums this repetition's steps, so the median of the totals can differ from the sum of the
    // medians: parse {1,2,9} and validate {9,2,1} have medians 2 and 2, while the totals {10,4,10}
    // have median 10.
    total.push_back(parse.back() + validate.back() + index.back() + match.back());
    if (fetch) {
      // The client is made outside the timed lambda, so its setup is not counted in the fetch
      // time.
      auto http = HttpClient::create(HttpClientOptions{std::string(USER_AGENT), std::chrono::seconds(15)});
      if (!http) throw std::runtime_error(http.error());
      AppConfig config{.download_base = fetch->download_base, .website_base = "", .manifest_public_key = fetch->public_key};
      fetched.push_back(seconds_of([&] {
        auto got = fetch_manifest(*http, config, "stable");
        if (!got) throw std::runtime_error("fetch_manifest: " + error_debug(got.error()));
      }));
    }
  }
  nlohmann::ordered_json report;
  report["files"] = files;
  report["matched"] = matched;
  report["manifest_bytes"] = manifest_text.size();
  report["index_bytes"] = index_text.size();
  report["parse_manifest_seconds"] = median(parse);
  report["validate_seconds"] = median(validate);
  report["parse_index_seconds"] = median(index);
  report["match_seconds"] = median(match);
  report["total_seconds"] = median(total);
  // This key is present only when a fetch was asked for.
  if (fetch) report["fetch_manifest_seconds"] = median(fetched);
  // The peak covers the process's whole life so far, not only this measurement.
  report["maxrss_kib"] = peak_rss_kib();
  return report;
}

}  // namespace dunmarra::bench
