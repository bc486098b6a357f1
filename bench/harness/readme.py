"""bench/README.md: how to run, the latest table, what each scenario measures and, where a peer still
wins, why, with the measurement that shows it. The explanations are filled in from the run's own
figures, so they never disagree with the table above them."""

from pathlib import Path

import report
from realms import describe_groups

OURS, ARIA2, CURL = "sync_game", "aria2c -j6", "curl --parallel-max 6"


def _ms(seconds):
    return f"{seconds * 1000:,.0f} ms"


def _s(seconds):
    return f"{seconds:.2f} s"


def _phase_spans(phases):
    """Phase word → seconds spent in it, from the times their first events were seen (the first
    phase, "manifest", begins with the run)."""
    order = sorted(phases.items(), key=lambda item: item[1])
    spans = {}
    for i, (word, start) in enumerate(order[:-1]):
        spans[word] = order[i + 1][1] - (0.0 if i == 0 else start)
    return spans


def _phases_text(phases):
    return ", ".join(f"{word} {_ms(span)}" for word, span in _phase_spans(phases).items())


def _fresh_why(facts, settings):
    fresh = facts.get("fresh")
    if not fresh:
        return []
    lines = []
    seconds = fresh["seconds"]
    losers = [peer for peer in (ARIA2, CURL) if peer in seconds and seconds[peer] < seconds[OURS]]
    probe = facts.get("write_probe")
    for peer in losers:
        text = (f"- **Fresh install, {peer} is faster** ({_s(seconds[peer])} against {_s(seconds[OURS])}). "
                "The peers leave the files in the page cache; the sync fsyncs every object before it compares its "
                "digest, so that a file it accepted survives a crash. ")
        if fresh.get("durable_seconds"):
            text += (f"Followed by a `sync` that writes its files to the disk, {peer} takes "
                     f"{_s(fresh['durable_seconds'][peer])} (the sync {_s(fresh['durable_seconds'][OURS])}). ")
        if fresh.get("no_fsync_seconds"):
            text += (f"The same sync with every fsync made a no-op (eatmydata) took "
                     f"{_s(fresh['no_fsync_seconds'])}. ")
        if probe:
            text += (f"Writing {probe['files']:,} files of {probe['size'] // 1024} KiB from six threads took "
                     f"{_s(probe['fsync_seconds'])} with an fsync each and {_s(probe['plain_seconds'])} without "
                     f"on this disk. ")
        if fresh.get("phases"):
            text += f"Phases of one traced run: {_phases_text(fresh['phases'])}."
        lines.append(text)
    return lines


def _noop_why(facts):
    noop = facts.get("noop")
    if not noop or noop["seconds"] <= noop["scan_seconds"]:
        return []
    text = (f"- **No-op update, the stat-only scan is faster** ({_ms(noop['scan_seconds'])} against "
            f"{_ms(noop['seconds'])}). find does nothing but {noop['files']:,} stats; the sync also fetches the "
            "manifest and its signature, verifies, parses and validates it, reads the index, and at the end writes "
            f"the index ({noop['wchar']:,} bytes with Server.ini) again. ")
    if noop.get("idle_seconds"):
        text += (f"Starting the bench process with its libraries (libcurl and what it links) and ending it costs "
                 f"{_ms(noop['idle_seconds'])} of that on its own (the same binary doing nothing). ")
    if noop.get("phases"):
        text += (f"Phases of the run that counted its reads (its meters read /proc around every check, so it is "
                 f"slower than the timed runs): {_phases_text(noop['phases'])}; ")
    text += (f"the {noop['files']:,} checks themselves spanned {_ms(noop['check_seconds'])} on 8 threads. "
             f"They read {noop['content_bytes']} content bytes.")
    return [text]


def _repair_why(facts):
    repair = facts.get("repair")
    if not repair:
        return []
    speed = repair["bytes"] / repair["check_seconds"] / 1e9
    text = (f"- **Repair against the limit**: with the large files listed last, the checks hashed {repair['bytes'] / 2**30:.2f} GiB in "
            f"{_s(repair['check_seconds'])} ({speed:.2f} GB/s; the whole run {_s(repair['seconds'])}), "
            f"{repair['check_share_of_limit'] * 100:.0f}% of the limit "
            f"({repair['single_core_bps'] / 1e9:.2f} GB/s × {repair['hashers']}) and "
            f"{repair['bytes'] / repair['multi_core_bps'] / repair['check_seconds'] * 100:.0f}% of what "
            f"`openssl speed -multi {repair['hashers']}` measured with all hashing at once "
            f"({repair['multi_core_bps'] / 1e9:.2f} GB/s, so eight hashers scale "
            f"{repair['multi_core_bps'] / repair['single_core_bps']:.1f}-fold here). The limit leaves out the copy "
            "out of the page cache and assumes the work splits evenly; "
            f"`openssl dgst` in 8 processes over the same files took {_s(repair['openssl_dgst_seconds'])}. "
            "A file over 8 MiB is read a few pieces ahead on a second thread, so its copy out of the page cache "
            "overlaps its hash; the hash of one file still runs on one core.")
    probe = repair.get("hash_probe") or {}
    if "listed_order_read_1mib_seconds" in probe:
        largest = repair.get("largest_file", 0)
        text += (f" The bench tool hashing the same files on {probe['threads']} threads with 1 MiB reads took "
                 f"{_s(probe['listed_order_read_1mib_seconds'])} when it takes them in manifest order, as the "
                 f"checks do, and {_s(probe['read_1mib_seconds'])} "
                 f"({repair['limit_seconds'] / probe['read_1mib_seconds'] * 100:.0f}% of the limit) when it takes "
                 "the largest first: the manifest lists the big files last, and each is hashed by one thread "
                 "alone at the end")
        if largest:
            text += f" ({largest / 2**20:.0f} MiB at one core's speed: {_s(largest / repair['single_core_bps'])})"
        text += (f". (The probe reads and hashes on the same thread.) Reads of 8 MiB ({_s(probe['read_8mib_seconds'])}) "
                 f"and a memory mapping ({_s(probe['mmap_seconds'])}) were slower than 1 MiB reads here.")
    return [text]


def _repair_orders(facts):
    """Scenario 3's manifest orders: why the one with the large files last cannot reach the limit,
    with the checking phase's measured throughput in each."""
    repair = facts.get("repair")
    orders = (repair or {}).get("orders")
    if not orders:
        return ""
    last, shuffled = orders["large files last"], orders["seeded random order"]
    core = repair["single_core_bps"]
    largest = repair["largest_file"]
    limit = repair["single_core_bps"] * repair["hashers"]

    def measured(order):
        return (f"{order['content_bytes'] / 2**30:.2f} GiB in {_ms(order['checking_seconds'])}, "
                f"{order['bps'] / 1e9:.2f} GB/s, {order['share_of_limit'] * 100:.0f}% of the limit")

    def bound(order):
        return f"{_s(order['scheduled_seconds'])} ({repair['limit_seconds'] / order['scheduled_seconds'] * 100:.0f}% of the limit)"

    return (f"\n   The checks start in manifest order, each of the {repair['hashers']} taking the next file as soon as it "
            "is free. With the large files listed last, the small files are shared out first and each "
            f"{largest / 2**20:.0f} MiB file is then hashed by one thread alone at one core's speed "
            f"({core / 1e9:.2f} GB/s, {_s(largest / core)} per file) while the other threads have nothing left, so "
            f"even checkers that cost nothing beyond the hash could not finish before {bound(last)}; the checking "
            f"phase hashed {measured(last)} ({limit / 1e9:.2f} GB/s). "
            "In a seeded random order (`BENCH_SEED`), as a manifest sorted by path scatters large files among "
            f"small ones, the same bound is {bound(shuffled)}"
            + ("" if shuffled["scheduled_seconds"] < last["scheduled_seconds"]
               else ", no better: a large file drawn near the end still runs alone after the rest")
            + f", and the checking phase hashed {measured(shuffled)}."
            + (f" With the large files listed first (the same files), the bound is {bound(orders['large files first'])} "
               f"and the checking phase hashed {measured(orders['large files first'])}."
               if "large files first" in orders else ""))


def _cold_repair_why(facts):
    cold = facts.get("cold_repair")
    if not cold:
        return []
    first = cold["orders"].get("large files first")
    lines = []
    for peer, key in (("openssl dgst -sha256 × 8", "openssl_dgst_seconds"), ("sha256sum × 8", "sha256sum_seconds")):
        if cold[key] < cold["seconds"]:
            text = (f"- **Repair from a cold page cache, {peer} is faster** ({_s(cold[key])} against "
                    f"{_s(cold['seconds'])} with the large files listed last): its processes split the files by "
                    "size in advance, so the large ones are read from the start, while the checks take the files "
                    "in manifest order")
            if first is not None:
                text += f"; the same repair over a manifest listing the large files first took {_s(first)}"
            lines.append(text + ".")
    return lines


def _resume_why(facts):
    resume = facts.get("resume")
    if not resume:
        return []
    ours = resume[OURS]
    lines = []
    for peer in (ARIA2, CURL):
        if peer in resume and resume[peer]["seconds"] < ours["seconds"]:
            lines.append(
                f"- **Resume, {peer} finishes sooner** ({_s(resume[peer]['seconds'])} against {_s(ours['seconds'])}). "
                f"Its first run was stopped after half its own install time and had fetched "
                f"{resume[peer]['first_mib']:,.0f} MiB, the sync's at half of the bytes "
                f"({ours['first_mib']:,.0f} MiB). A process killed outright writes no partial index, so the "
                "sync's second run finds the files placed before the kill without index entries and hashes them "
                f"all again ({ours.get('hashed_mib', 0):,.0f} MiB read by its checks), then fsyncs what it "
                "downloads, as in the fresh install"
                + (f"; phases of the second run: {_phases_text(ours['phases'])}." if ours.get("phases") else "."))
    return lines


def _load_note(facts):
    load = facts.get("load_before")
    if load is None or load < 1.5:
        return ""
    return (f"\nThe machine was not idle when this run began (1-minute load average {load:.1f}): other work ran "
            "beside it, which slows the CPU-bound figures (repair, no-op) of every tool alike.\n")


def write(path: Path, results, settings, table, info):
    """`info`: report.machine() of the machine that ran the figures."""
    facts = results.facts
    why = (_fresh_why(facts, settings) + _noop_why(facts) + _repair_why(facts) + _cold_repair_why(facts)
           + _resume_why(facts))
    scale = facts.get("scale")
    scale_text = ""
    if scale:
        scale_text = (f"\nA {scale['files']:,}-file manifest ({scale['manifest_bytes'] / 2**20:.1f} MiB) and its index "
                      f"({scale['index_bytes'] / 2**20:.1f} MiB): parse {_ms(scale['parse_manifest_seconds'])}, "
                      f"validation {_ms(scale['validate_seconds'])}, index parse {_ms(scale['parse_index_seconds'])}, "
                      f"matching every file with its entry {_ms(scale['match_seconds'])}: "
                      f"**{_ms(scale['total_seconds'])}** in all; fetched over HTTP with its signature checked, "
                      f"parsed and validated: {_ms(scale['fetch_manifest_seconds'])}. The bench tool held both texts "
                      f"and both parsed forms at once: {scale['rss_mib']:.0f} MiB at its peak.\n")
    memory = [row for row in results.rows if row.scenario.startswith("5")]
    worst = max((row.ours for row in memory if row.ours is not None and "manifest" not in row.figure), default=None)
    memory_text = f"The sync's largest peak in the scenarios was {worst:.1f} MiB (target: under 64 MiB)." if worst else ""
    skipped = "".join(f"\n- {name}: skipped, {reason}." for name, reason in results.skipped)

    text = f"""# Benchmarks

`bench/run` installs nginx, aria2, curl, hyperfine, b3sum, eatmydata, iproute2 and minisign from Debian,
builds `bench_sync` (the real `sync_game` behind a small command line, `bench/*.cpp`) in Release in
`build/bench`, writes seeded corpora to `build/bench/work`, serves them from nginx on 127.0.0.1 with
manifests signed by a key made for the run, runs every scenario and prints the table. A full run
(about 4 minutes on this idle 8-core machine, plus one or two to write the corpora the first time)
rewrites this file; raw figures go to `bench/out/latest.json`. `BENCH_REGENERATE_README=1 bench/run`
rewrites it from those figures without running anything.

Settings (environment): `BENCH_QUICK=1` small corpora for a quick look; `BENCH_ONLY=fresh,noop,…`
(fresh, latency, noop, repair, resume, scale); `BENCH_RUNS` (runs per figure, default 3);
`BENCH_NOOP_RUNS` (hyperfine runs, default 10); `BENCH_FRESH`, `BENCH_NOOP`, `BENCH_REPAIR`,
`BENCH_LATENCY` as `COUNTxBYTES,…`; `BENCH_SCALE_FILES`; `BENCH_SEED`; `BENCH_WORK` (corpus folder);
`BENCH_SKIP_INSTALL=1`. Only a full default run rewrites this file (or `BENCH_WRITE_README=1`); a partial
run keeps its raw figures in `bench/out/partial/`, a quick one in `bench/out/quick/`.

## Latest results

{info['date']}, {info['cores']} cores ({info['processor']}), {info['memory_gib']} GiB memory, Linux {info['kernel']}.
Medians of {settings['runs']} runs ({settings['noop_runs']} for the no-op update, timed by hyperfine).
Wall times run from the start of each process to its end; peak RSS is GNU time's maximum resident set.
"sync_game ÷ peer" below 1 means the launcher is faster (or smaller); above 1, the peer wins.
{_load_note(facts)}
{table}
{scale_text}
{memory_text}

## The scenarios

1. **Fresh install** of {describe_groups(settings['fresh'])} into an empty folder: the sync (manifest, checks,
   downloads verified and fsynced, index) against `aria2c -j6` (`--file-allocation=none --auto-save-interval=0`) and `curl --parallel --parallel-max 6` over the same URLs, which do not verify.
   The latency variant repeats it with 25 ms added to each packet on the loopback of a network namespace (50 ms per round trip); it needs the kernel's netem.
2. **No-op update** of {describe_groups(settings['noop'])} installed and unchanged: the sync must trust its index and read no content.
   The peer is the cheapest possible look at the same tree, `find -printf '%s %T@'`; content bytes are counted per check from /proc/thread-self/io.
3. **Repair** of {describe_groups(settings['repair'])} in the page cache: the sync hashes every file with 8 checkers.
   Peers: `sha256sum` and `openssl dgst -sha256` in 8 processes over a balanced split of the same files; the limit is `openssl speed -evp sha256` on one core × min(8, cores), and `-multi 8` measures eight at once.{_repair_orders(facts)}
   The cold variant drops the page cache (`sync`, then `drop_caches`, which needs root) before every run of every tool, as a player's repair usually starts from the disk.
4. **Resume**: the fresh install killed with SIGKILL half-way (the sync at half of the bytes, a peer at half of its own install time), then run again.
   Figures: bytes nginx sent for objects in both runs beyond the corpus (fetched twice), and the time of the second run; every file is then checked against its SHA-256.
5. **Peak memory** of each tool in each scenario above.

Also measured: a {settings['scale_files']:,}-file manifest parsed, validated and matched with its index (see above).
{skipped}

## Where a peer still wins, and why

{chr(10).join(why) if why else "Nowhere in this run."}
"""
    # The whole-launcher section belongs to bench/window/run and the realm-inputs section to
    # bench/realm/run, which rewrite them on their own runs.
    kept_sections = ""
    if path.exists():
        previous = path.read_text()
        for start, end in (("<!-- whole launcher: written by bench/window/run -->", "<!-- end of the whole launcher -->"),
                           ("<!-- realm inputs: written by bench/realm/run -->", "<!-- end of the realm inputs -->")):
            if start in previous and end in previous:
                kept_sections += "\n" + start + previous.split(start, 1)[1].split(end, 1)[0] + end + "\n"
    path.write_text(text + kept_sections)
