// bench_sync: the launcher's side of bench/run. Each command prints one JSON object on standard
// output; bench/harness.py reads it.
//
//   bench_sync corpus --root DIR --groups 5000x65536,4x268435456 [--seed N] [--version V]
//   bench_sync sync --base URL --key LINE --data DIR --game DIR [--repair] [--count-reads] [--trace-phases]
//                  [--kill-at F]
//   bench_sync scale-corpus --root DIR [--count 100000] [--seed N]
//   bench_sync manifest-scale --root DIR [--repetitions 5] [--base URL --key LINE]
//   bench_sync write-probe --dir DIR [--count 5000] [--size 65536]
//   bench_sync hash-probe --dir DIR [--threads 8] [--list FILE]
//   bench_sync catalog-scale [--categories 65000] [--repetitions 5]
//   bench_sync feed-memory [--bytes 20971520]
//   bench_sync idle       (nothing: the cost of starting the process with its libraries)

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "arguments.h"
#include "corpus.h"
#include "hash_probe.h"
#include "io_counters.h"
#include "manifest_scale.h"
#include "realm_inputs.h"
#include "sync_run.h"
#include "write_probe.h"

namespace dunmarra::bench {
namespace {

constexpr std::uint64_t DEFAULT_SEED = 20'260'101;

nlohmann::ordered_json corpus_command(const Arguments& arguments) {
  const auto groups = parse_groups(arguments.text("groups"));
  const CorpusSummary summary =
      write_corpus(arguments.text("root"), arguments.number_or("seed", DEFAULT_SEED), groups,
                   arguments.text_or("version", "1.0.0"), std::max(1u, std::thread::hardware_concurrency()));
  return {{"files", summary.files}, {"bytes", summary.bytes}};
}

nlohmann::ordered_json sync_command(const Arguments& arguments) {
  SyncRunConfig config{.download_base = arguments.text("base"),
                       .public_key = arguments.text("key"),
                       .data_dir = arguments.text("data"),
                       .game_dir = arguments.text("game"),
                       .repair = arguments.flag("repair"),
                       .count_check_reads = arguments.flag("count-reads"),
                       .trace_phases = arguments.flag("trace-phases")};
  if (arguments.flag("kill-at")) config.kill_at = arguments.real_or("kill-at", 0.5);
  return run_sync(config);
}

nlohmann::ordered_json scale_corpus_command(const Arguments& arguments) {
  write_scale_inputs(arguments.text("root"), arguments.number_or("count", 100'000),
                     arguments.number_or("seed", DEFAULT_SEED));
  return {{"files", arguments.number_or("count", 100'000)}};
}

nlohmann::ordered_json manifest_scale_command(const Arguments& arguments) {
  std::optional<ScaleFetch> fetch;
  if (arguments.flag("base")) fetch = ScaleFetch{arguments.text("base"), arguments.text("key")};
  return measure_manifest_scale(arguments.text("root"), static_cast<unsigned>(arguments.number_or("repetitions", 5)),
                                fetch);
}

nlohmann::ordered_json write_probe_command(const Arguments& arguments) {
  return probe_writes(arguments.text("dir"), arguments.number_or("count", 5000), arguments.number_or("size", 65536));
}

nlohmann::ordered_json hash_probe_command(const Arguments& arguments) {
  std::vector<std::filesystem::path> listed;
  if (arguments.flag("list")) {
    std::ifstream list(arguments.text("list"));
    for (std::string line; std::getline(list, line);) {
      if (!line.empty()) listed.emplace_back(line);
    }
  }
  return probe_hashing(arguments.text("dir"), static_cast<unsigned>(arguments.number_or("threads", 8)), listed);
}

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_sync corpus|sync|scale-corpus|manifest-scale|write-probe|hash-probe|catalog-scale|feed-memory|idle --name value …\n");
    return 2;
  }
  const std::string command = argv[1];
  const Arguments arguments(argc, argv, 2);
  nlohmann::ordered_json report;
  if (command == "corpus") {
    report = corpus_command(arguments);
  } else if (command == "sync") {
    report = sync_command(arguments);
  } else if (command == "scale-corpus") {
    report = scale_corpus_command(arguments);
  } else if (command == "manifest-scale") {
    report = manifest_scale_command(arguments);
  } else if (command == "write-probe") {
    report = write_probe_command(arguments);
  } else if (command == "hash-probe") {
    report = hash_probe_command(arguments);
  } else if (command == "catalog-scale") {
    report = measure_catalog_scale(arguments.number_or("categories", 65'000),
                                   static_cast<unsigned>(arguments.number_or("repetitions", 5)));
  } else if (command == "feed-memory") {
    report = measure_feed_memory(arguments.number_or("bytes", 20 << 20));
  } else if (command == "idle") {
    report = nlohmann::ordered_json::object();
  } else {
    std::fprintf(stderr, "unknown command %s\n", command.c_str());
    return 2;
  }
  std::printf("%s\n", report.dump().c_str());
  if (command == "sync" && !report.value("ok", false)) return 1;
  return 0;
}

}  // namespace
}  // namespace dunmarra::bench

int main(int argc, char** argv) {
  try {
    return dunmarra::bench::run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_sync: %s\n", error.what());
    return 2;
  }
}
