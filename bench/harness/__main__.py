"""bench/run's driver: makes the realms, starts nginx, runs every scenario and prints the table.

Settings come from the environment (see bench/README.md): BENCH_QUICK, BENCH_ONLY, BENCH_RUNS, …"""

import json
import os
import shutil
import sys
import traceback
from pathlib import Path

import readme
import report
import scenarios
from realms import (Keys, ensure_realm, ensure_reordered_realm, ensure_scale_realm, groups_bytes, largest_first_order,
                    shuffled_order)
from results import Results, Row
from server import Nginx, free_port

FULL = {"fresh": "5000x65536,4x268435456", "noop": "10000x4096", "repair": "1000x1048576,4x268435456",
        "latency": "1000x65536,1x67108864", "runs": 3, "noop_runs": 10, "scale_files": 100000}
QUICK = {"fresh": "500x65536,2x16777216", "noop": "2000x4096", "repair": "100x1048576,2x33554432",
         "latency": "100x65536,1x8388608", "runs": 2, "noop_runs": 5, "scale_files": 100000}
SCENARIOS = ("fresh", "latency", "noop", "repair", "resume", "scale")
LATENCY_MS = 25  # per packet on the loopback, so a request's round trip gains 50 ms


def settings_from_environment():
    quick = os.environ.get("BENCH_QUICK", "") not in ("", "0")
    base = dict(QUICK if quick else FULL)
    for key in ("fresh", "noop", "repair", "latency"):
        base[key] = os.environ.get(f"BENCH_{key.upper()}", base[key])
    for key in ("runs", "noop_runs", "scale_files"):
        base[key] = int(os.environ.get(f"BENCH_{key.upper()}", base[key]))
    base["seed"] = int(os.environ.get("BENCH_SEED", "20260101"))
    only = os.environ.get("BENCH_ONLY", "")
    base["only"] = [name for name in only.split(",") if name] or list(SCENARIOS)
    unknown = set(base["only"]) - set(SCENARIOS)
    if unknown:
        sys.exit(f"BENCH_ONLY names unknown scenarios: {', '.join(sorted(unknown))} (known: {', '.join(SCENARIOS)})")
    base["quick"] = quick
    return base


def check_disk(work: Path, settings):
    """Room for the corpora and, at worst, two installations of the largest at once, plus 1 GiB."""
    corpora = sum(groups_bytes(settings[key]) for key in ("fresh", "noop", "repair", "latency"))
    largest = max(groups_bytes(settings[key]) for key in ("fresh", "repair"))
    existing = sum(path.stat().st_size for path in (work / "www").rglob("*") if path.is_file()) \
        if (work / "www").exists() else 0
    needed = corpora + 2 * largest + (1 << 30) - existing
    free = shutil.disk_usage(work).free
    if free < needed:
        sys.exit(f"bench: {free / 2**30:.1f} GiB free in {work}, the run needs about {needed / 2**30:.1f} GiB more; "
                 "set BENCH_QUICK=1 or smaller BENCH_FRESH/BENCH_REPAIR")


def regenerate_readme(out: Path, readme_path: Path):
    """The README again from the last run's raw figures, for a change of its wording."""
    raw = json.loads((out / "latest.json").read_text())
    results = Results(rows=[Row(**row) for row in raw["rows"]], facts=raw["facts"],
                      skipped=[tuple(item) for item in raw["skipped"]], failures=[tuple(item) for item in raw["failures"]])
    readme.write(readme_path, results, raw["settings"], report.table(results), raw["machine"])
    print(f"bench: wrote {readme_path} from {out / 'latest.json'}")
    return 0


def main():
    out = Path(os.environ["BENCH_OUT"])
    readme_path = Path(os.environ["BENCH_README"])
    if os.environ.get("BENCH_REGENERATE_README") == "1":
        return regenerate_readme(out, readme_path)
    load_before = os.getloadavg()[0]
    binary = Path(os.environ["BENCH_BINARY"])
    work = Path(os.environ["BENCH_WORK"])
    settings = settings_from_environment()
    if settings["quick"]:
        # Its small corpora and figures stay beside the full run's instead of replacing them.
        work = work / "quick"
        out = out / "quick"
    elif len(settings["only"]) != len(SCENARIOS):
        # A partial run's figures must not replace the full run's that the README was written from.
        out = out / "partial"
    work.mkdir(parents=True, exist_ok=True)
    check_disk(work, settings)
    results = Results()
    results.facts["load_before"] = load_before
    keys = Keys(work / "keys")
    bench = scenarios.Bench(binary, work, keys, settings["runs"], settings["noop_runs"], os.cpu_count(), results)
    www = work / "www"
    only = settings["only"]

    print("bench: preparing realms", flush=True)
    realms = {}
    for key in ("fresh", "noop", "repair"):
        wanted = key in only or (key == "fresh" and "resume" in only)
        if wanted:
            realms[key] = ensure_realm(binary, www, key, settings[key], settings["seed"], keys)
    if "repair" in realms:
        realms["repair-shuffled"] = ensure_reordered_realm(realms["repair"], www, "repair-shuffled",
                                                           shuffled_order(settings["seed"]), keys)
        realms["repair-largest-first"] = ensure_reordered_realm(realms["repair"], www, "repair-largest-first",
                                                                largest_first_order, keys)
    scale_root = ensure_scale_realm(binary, www, settings["scale_files"], settings["seed"], keys) \
        if "scale" in only else None

    nginx = Nginx(work / "nginx", www, free_port())
    nginx.start()
    names = {"fresh": "1 fresh install", "latency": f"1 fresh install, +{2 * LATENCY_MS} ms round trip",
             "noop": "2 no-op update", "repair": "3 repair (warm cache)", "resume": "4 resume after kill -9",
             "scale": "large manifest", "memory": "5 peak memory"}
    fresh_seconds = None
    try:
        for name in only:
            print(f"bench: {names[name]} (load average {os.getloadavg()[0]:.1f})", flush=True)
            results.facts.setdefault("load", {})[name] = os.getloadavg()[0]
            try:
                if name == "fresh":
                    fresh_seconds, _ = scenarios.fresh_install(bench, realms["fresh"], nginx, names[name])
                    scenarios.write_probe(bench, settings["fresh"])
                elif name == "latency":
                    reason = scenarios.latency_variant(
                        bench, lambda: ensure_realm(binary, www, "latency", settings["latency"], settings["seed"], keys),
                        LATENCY_MS, names[name])
                    if reason:
                        print(f"bench: latency variant skipped: {reason}", flush=True)
                        results.skipped.append((names[name], reason))
                elif name == "noop":
                    scenarios.no_op_update(bench, realms["noop"], nginx, names[name])
                elif name == "repair":
                    scenarios.repair(bench, realms["repair"], realms["repair-shuffled"],
                                     realms["repair-largest-first"], nginx, names[name])
                elif name == "resume":
                    if fresh_seconds is None:
                        fresh_seconds, _ = scenarios.fresh_install(bench, realms["fresh"], nginx, names["fresh"], runs=1)
                    scenarios.resume(bench, realms["fresh"], nginx, names[name], fresh_seconds)
                elif name == "scale":
                    scenarios.manifest_scale(bench, scale_root, nginx, names[name])
            except Exception as failure:  # one broken scenario must not hide the others' figures
                traceback.print_exc()
                results.failures.append((names[name], str(failure).replace("|", "/").replace("\n", " ")[:300]))
        scenarios.peak_memory_rows(bench, names["memory"])
    finally:
        nginx.stop()

    table = report.table(results)
    print()
    print(table)
    report.save_raw(results, settings, out)
    full_run = not settings["quick"] and len(only) == len(SCENARIOS)
    if full_run or os.environ.get("BENCH_WRITE_README") == "1":
        readme.write(readme_path, results, settings, table, report.machine())
        print(f"\nbench: wrote {readme_path}")
    else:
        print(f"\nbench: a partial or quick run; {readme_path} left as it was (raw figures in {out})")
    return 1 if results.failures else 0


if __name__ == "__main__":
    sys.exit(main())
