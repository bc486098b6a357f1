"""The scenarios: each runs the launcher's sync (through the bench binary) and its peers over the same
files and records the table's rows and the facts the README quotes."""

import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import measure
from realms import Keys, Realm, describe_groups, human_bytes, tree_bytes, write_peer_lists
from results import Results, median, mib, phase_span
from server import Nginx

OURS = "sync_game"
ARIA2 = "aria2c -j6"
CURL = "curl --parallel-max 6"
HASHERS = 8


@dataclass
class Bench:
    binary: Path
    work: Path
    keys: Keys
    runs: int
    noop_runs: int
    cores: int
    results: Results

    def sync_command(self, base_url, target: Path, *extra):
        return [str(self.binary), "sync", "--base", base_url, "--key", self.keys.key_line,
                "--data", str(target / "data"), "--game", str(target / "game"), *extra]

    def install(self, base_url, target: Path, prefix=()):
        """An untimed installation the later scenarios start from."""
        measure.drop_tree(target)
        run = measure.run(list(prefix) + self.sync_command(base_url, target))
        report = parse_report(run)
        if not report.get("ok"):
            raise RuntimeError(f"installing into {target} failed: {report.get('error')} {run.stderr[-400:]}")
        os.sync()
        return report


def parse_report(run):
    """The bench binary's JSON line, or a failure record carrying its standard error."""
    for line in reversed(run.stdout.splitlines()):
        if line.startswith("{"):
            return json.loads(line)
    return {"ok": False, "error": f"exit {run.exit_code}: {run.stderr.strip()[-400:]}"}


def check_complete(name, game: Path, realm: Realm):
    size, files = tree_bytes(game)
    if files < len(realm.files) or size < realm.bytes:
        raise RuntimeError(f"{name} left {files} files / {size} bytes in {game}, "
                           f"expected {len(realm.files)} / {realm.bytes}")


def check_contents(name, game: Path, realm: Realm):
    """Every file's SHA-256 against the manifest: a resumed peer must not have produced a wrong file."""
    for file in realm.files:
        digest = hashlib.sha256()
        with open(game / file["path"], "rb") as content:
            while chunk := content.read(1 << 20):
                digest.update(chunk)
        if digest.hexdigest() != file["sha256"]:
            raise RuntimeError(f"{name} produced a wrong {file['path']}")


def fresh_tools(bench: Bench, realm: Realm, base_url, prefix=(), tag="fresh", resumable=False):
    """name → (command, target folder) for the sync and both peers, each into a folder of its own."""
    tools = {}
    prefix = list(prefix)
    lists = bench.work / "lists"
    ours = bench.work / "install" / f"{tag}-ours"
    tools[OURS] = (prefix + bench.sync_command(base_url, ours), ours)
    aria2_target = bench.work / "install" / f"{tag}-aria2"
    aria2_list, _ = write_peer_lists(realm, base_url, lists, aria2_target / "game")
    # Control files (and their fsync per download) only where a later run must resume.
    control = [] if resumable else ["--auto-save-interval=0"]
    tools[ARIA2] = (prefix + ["aria2c", "-j6", "-i", str(aria2_list), "-d", str(aria2_target / "game"),
                              "--allow-overwrite=true", "--auto-file-renaming=false", "--file-allocation=none",
                              *control, "--console-log-level=error", "--summary-interval=0",
                              "--download-result=hide", "-q"],
                    aria2_target)
    curl_target = bench.work / "install" / f"{tag}-curl"
    _, curl_config = write_peer_lists(realm, base_url, lists, curl_target / "game")
    tools[CURL] = (prefix + ["curl", "--parallel", "--parallel-max", "6", "--create-dirs", "--fail", "-sS",
                             "-K", str(curl_config)], curl_target)
    return {name: tool for name, tool in tools.items() if name == OURS or installed_peer(bench, name)}


def installed_peer(bench: Bench, name):
    """Whether the peer's program is installed; a missing one (bench/run could not install it) is
    named once among the skipped, and its rows are left out."""
    program = name.split()[0]
    if shutil.which(program):
        return True
    reason = (name, f"{program} is not installed, so its rows are left out")
    if reason not in bench.results.skipped:
        print(f"bench: {reason[1]}", flush=True)
        bench.results.skipped.append(reason)
    return False


def peers_in(figures):
    """The peers that ran, in the table's order."""
    return [peer for peer in (ARIA2, CURL) if peer in figures]


def fresh_install(bench: Bench, realm: Realm, nginx: Nginx, scenario, prefix=(), tag="fresh", runs=None):
    """Scenario 1 (and its latency variant): every tool installs the whole realm into an empty folder."""
    base_url = nginx.base_url(realm.name)
    tools = fresh_tools(bench, realm, base_url, prefix, tag)
    samples = {name: [] for name in tools}
    for run_number in range(runs or bench.runs):
        for name, (command, target) in tools.items():
            measure.drop_tree(target)
            nginx.mark()
            run = measure.run(command)
            traffic = nginx.traffic()
            report = parse_report(run) if name == OURS else {"ok": run.exit_code == 0}
            if not report.get("ok"):
                raise RuntimeError(f"{name} failed: {report.get('error', run.stderr[-400:])}")
            # What making the same files durable costs afterwards: the sync has fsynced its own already.
            flushed = measure.run(["sync"])
            report["sync_after"] = flushed.seconds
            if run_number == 0:
                check_complete(name, target / "game", realm)
            samples[name].append((run, traffic, report))
    for _, target in tools.values():
        measure.drop_tree(target)

    seconds = {name: median([run.seconds for run, _, _ in runs_]) for name, runs_ in samples.items()}
    rss = {name: median([run.maxrss_kib for run, _, _ in runs_]) for name, runs_ in samples.items()}
    figure = f"wall s, {describe_groups(realm.groups)}"
    for peer in peers_in(seconds):
        bench.results.add(scenario, figure, seconds[OURS], peer, seconds[peer])
    facts = bench.results.facts.setdefault(tag, {})
    facts["seconds"] = seconds
    facts["rss_mib"] = {name: mib(value) for name, value in rss.items()}
    facts["bytes"] = realm.bytes
    facts["internal_seconds"] = median([report["seconds"] for _, _, report in samples[OURS]])
    facts["sync_after"] = {name: median([report["sync_after"] for _, _, report in runs_]) for name, runs_ in samples.items()}
    facts["durable_seconds"] = {name: median([run.seconds + report["sync_after"] for run, _, report in runs_])
                                for name, runs_ in samples.items()}
    facts["traffic"] = {name: vars(runs_[-1][1]) for name, runs_ in samples.items()}
    facts["write_bytes"] = median([report["write_bytes"] for _, _, report in samples[OURS]])
    if tag == "fresh":
        facts.update(fresh_diagnostics(bench, tools[OURS][0], tools[OURS][1]))
    return seconds, rss


def fresh_diagnostics(bench: Bench, command, target):
    """Where the sync's install time goes: one run with its phases traced, and, where eatmydata is
    installed, runs with every fsync turned into a no-op (for the explanation only, never a figure
    of the table)."""
    found = {}
    measure.drop_tree(target)
    traced = parse_report(measure.run(command + ["--trace-phases"]))
    if traced.get("ok"):
        found["phases"] = traced["phases"]
    if shutil.which("eatmydata"):
        runs = []
        for _ in range(bench.runs):
            measure.drop_tree(target)
            run = measure.run(["eatmydata", *command])
            if parse_report(run).get("ok"):
                runs.append(run.seconds)
        found["no_fsync_seconds"] = median(runs)
    measure.drop_tree(target)
    return found


def latency_variant(bench: Bench, make_realm, delay_ms, scenario):
    """Scenario 1 again with `delay_ms` added to every packet's way (twice per round trip) on the
    loopback of a network namespace made here; skipped with the reason where the kernel refuses."""
    namespace = f"dunmarra-bench-{os.getpid()}"
    prefix = ["ip", "netns", "exec", namespace]
    made = subprocess.run(["ip", "netns", "add", namespace], capture_output=True, text=True)
    if made.returncode != 0:
        return f"cannot make a network namespace (ip netns add: {made.stderr.strip()})"
    nginx = None
    try:
        subprocess.run(prefix + ["ip", "link", "set", "lo", "up"], check=True)
        netem = subprocess.run(prefix + ["tc", "qdisc", "add", "dev", "lo", "root", "netem", "delay", f"{delay_ms}ms"],
                               capture_output=True, text=True)
        if netem.returncode != 0:
            return f"this kernel offers no netem queueing discipline (tc: {netem.stderr.strip()})"
        realm = make_realm()
        nginx = Nginx(bench.work / "nginx-latency", bench.work / "www", 8080, prefix)
        nginx.start()
        fresh_install(bench, realm, nginx, scenario, prefix, tag="latency")
        return None
    finally:
        if nginx:
            nginx.stop()
        subprocess.run(["ip", "netns", "del", namespace], stderr=subprocess.DEVNULL)


def no_op_update(bench: Bench, realm: Realm, nginx: Nginx, scenario):
    """Scenario 2: a second sync over an unchanged installation against a stat-only scan."""
    base_url = nginx.base_url(realm.name)
    target = bench.work / "install" / "noop"
    bench.install(base_url, target)
    game = target / "game"
    ours = bench.sync_command(base_url, target)
    scan = ["find", str(game), "-type", "f", "-printf", "%s %T@\\n"]

    counted_run = measure.run(ours + ["--count-reads", "--trace-phases"])
    counted = parse_report(counted_run)
    if not counted.get("ok"):
        raise RuntimeError(f"no-op sync failed: {counted.get('error')}")
    scan_run = measure.run(scan)
    out = bench.work / "hyperfine-noop.json"
    # The third command is the same binary doing nothing: what starting the process costs.
    idle = [str(bench.binary), "idle"]
    subprocess.run(["hyperfine", "-N", "--style", "none", "--warmup", "2", "--runs", str(bench.noop_runs),
                    "--export-json", str(out), shlex.join(ours), shlex.join(scan), shlex.join(idle)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    timed = json.loads(out.read_text())["results"]
    ours_s, scan_s, idle_s = timed[0]["median"], timed[1]["median"], timed[2]["median"]

    figure = f"wall ms, {len(realm.files):,} unchanged files"
    bench.results.add(scenario, figure, ours_s * 1000, "find -printf '%s %T@'", scan_s * 1000, digits=1)
    bench.results.add(scenario, "content bytes read by the checks", counted["check_content_bytes"], digits=0)
    bench.results.facts["noop"] = {
        "seconds": ours_s, "scan_seconds": scan_s, "idle_seconds": idle_s, "check_seconds": counted["check_seconds"],
        "internal_seconds": counted["seconds"], "content_bytes": counted["check_content_bytes"],
        "phases": counted.get("phases", {}),
        "rchar": counted["rchar"], "read_bytes": counted["read_bytes"], "wchar": counted["wchar"],
        "rss_mib": {OURS: mib(counted_run.maxrss_kib), "find": mib(scan_run.maxrss_kib)},
        "files": len(realm.files), "scan_lines": scan_run.stdout.count("\n"),
    }
    measure.drop_tree(target)


def balanced_lists(paths_and_sizes, workers):
    """Largest first onto the least loaded worker: the fairest split of files among `workers` processes."""
    lists = [[] for _ in range(workers)]
    loads = [0] * workers
    for path, size in sorted(paths_and_sizes, key=lambda item: -item[1]):
        at = loads.index(min(loads))
        lists[at].append(path)
        loads[at] += size
    return [chunk for chunk in lists if chunk]


def checked(run, name):
    if run.exit_code != 0:
        raise RuntimeError(f"{name} failed ({run.exit_code}): {run.stderr[-300:]}")
    return run


def openssl_sha256_speed(processes=1):
    """SHA-256 speed in bytes per second for 1 MiB blocks as `openssl speed` reports it: one core's,
    or with `processes` > 1 the sum of that many hashing at once (-multi)."""
    multi = ["-multi", str(processes)] if processes > 1 else []
    out = subprocess.run(["openssl", "speed", *multi, "-evp", "sha256", "-bytes", "1048576", "-seconds", "3"],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.startswith("sha256"):
            value = line.split()[-1]
            if value.endswith("k"):
                return float(value[:-1]) * 1000
    raise RuntimeError(f"cannot read openssl speed's output: {out[-300:]}")


LARGEST_LAST = "large files last"
SHUFFLED = "seeded random order"
LARGEST_FIRST = "large files first"


def repair(bench: Bench, realm: Realm, shuffled: Realm, largest_first: Realm, nginx: Nginx, scenario):
    """Scenario 3: a repair run, which hashes every file, over a warm page cache; with the manifest
    listing the large files last, with the same files in a seeded random order, and with the large
    files first. The manifests name the same paths and contents, so every run repairs the same
    installation."""
    base_url = nginx.base_url(realm.name)
    shuffled_url = nginx.base_url(shuffled.name)
    largest_first_url = nginx.base_url(largest_first.name)
    target = bench.work / "install" / "repair"
    bench.install(base_url, target)
    game = target / "game"
    lists = balanced_lists([(str(game / file["path"]), file["size"]) for file in realm.files], HASHERS)
    sha_commands = [["sha256sum", *chunk] for chunk in lists]
    b3_commands = [["b3sum", "--num-threads", "1", *chunk] for chunk in lists]
    openssl_commands = [["openssl", "dgst", "-sha256", *chunk] for chunk in lists]
    measure.run_parallel(sha_commands)  # warms the page cache for everyone

    def repair_run(url):
        run = measure.run(bench.sync_command(url, target, "--repair", "--count-reads", "--trace-phases"))
        report = parse_report(run)
        if not report.get("ok"):
            raise RuntimeError(f"repair failed: {report.get('error')}")
        return run, report

    ours_runs, sha_runs, b3_runs, openssl_runs, reports = [], [], [], [], []
    shuffled_runs, shuffled_reports, first_runs, first_reports = [], [], [], []
    for _ in range(bench.runs):
        run, report = repair_run(base_url)
        ours_runs.append(run)
        reports.append(report)
        run, report = repair_run(shuffled_url)
        shuffled_runs.append(run)
        shuffled_reports.append(report)
        run, report = repair_run(largest_first_url)
        first_runs.append(run)
        first_reports.append(report)
        sha_runs.append(checked(measure.run_parallel(sha_commands), "sha256sum"))
        b3_runs.append(checked(measure.run_parallel(b3_commands), "b3sum"))
        openssl_runs.append(checked(measure.run_parallel(openssl_commands), "openssl dgst"))

    single_core = openssl_sha256_speed()
    all_cores = openssl_sha256_speed(min(HASHERS, bench.cores))
    hashers = min(HASHERS, bench.cores)
    limit_bps = single_core * hashers
    limit_seconds = realm.bytes / limit_bps
    ours_s = median([run.seconds for run in ours_runs])
    shuffled_s = median([run.seconds for run in shuffled_runs])
    openssl_dgst_s = median([r.seconds for r in openssl_runs])
    figure = f"wall s, {describe_groups(realm.groups)}, {LARGEST_LAST}"
    limit_peer = f"limit: openssl speed × {hashers}"
    bench.results.add(scenario, figure, ours_s, f"sha256sum × {HASHERS} processes", median([r.seconds for r in sha_runs]))
    bench.results.add(scenario, figure, ours_s, f"openssl dgst -sha256 × {HASHERS} processes", openssl_dgst_s)
    bench.results.add(scenario, figure, ours_s, limit_peer, limit_seconds)
    bench.results.add(scenario, figure, ours_s, f"openssl speed -multi {hashers} (measured together)",
                      realm.bytes / all_cores)
    bench.results.add(scenario, figure, ours_s, f"b3sum × {HASHERS} (other hash, for reference)",
                      median([r.seconds for r in b3_runs]))
    largest_last = checking_throughput(reports, limit_bps)
    bench.results.add(scenario, f"checking GB/s, {LARGEST_LAST} (last column: share of the limit)",
                      largest_last["bps"] / 1e9, limit_peer, limit_bps / 1e9, percent=True)
    shuffled_figure = f"wall s, {describe_groups(realm.groups)}, {SHUFFLED}"
    bench.results.add(scenario, shuffled_figure, shuffled_s, f"openssl dgst -sha256 × {HASHERS} processes",
                      openssl_dgst_s)
    bench.results.add(scenario, shuffled_figure, shuffled_s, limit_peer, limit_seconds)
    random_order = checking_throughput(shuffled_reports, limit_bps)
    bench.results.add(scenario, f"checking GB/s, {SHUFFLED} (last column: share of the limit)",
                      random_order["bps"] / 1e9, limit_peer, limit_bps / 1e9, percent=True)
    first_s = median([run.seconds for run in first_runs])
    first_figure = f"wall s, {describe_groups(realm.groups)}, {LARGEST_FIRST}"
    bench.results.add(scenario, first_figure, first_s, f"openssl dgst -sha256 × {HASHERS} processes", openssl_dgst_s)
    bench.results.add(scenario, first_figure, first_s, limit_peer, limit_seconds)
    first_order = checking_throughput(first_reports, limit_bps)
    bench.results.add(scenario, f"checking GB/s, {LARGEST_FIRST} (last column: share of the limit)",
                      first_order["bps"] / 1e9, limit_peer, limit_bps / 1e9, percent=True)

    check_seconds = median([report["check_seconds"] for report in reports])
    bench.results.facts["repair"] = {
        "bytes": realm.bytes, "files": len(realm.files), "seconds": ours_s,
        "largest_file": max(file["size"] for file in realm.files),
        "internal_seconds": median([report["seconds"] for report in reports]),
        "check_seconds": check_seconds, "content_bytes": reports[-1]["check_span_bytes"],
        "single_core_bps": single_core, "hashers": hashers, "limit_seconds": limit_seconds,
        "multi_core_bps": all_cores, "openssl_dgst_seconds": openssl_dgst_s,
        "phases": reports[-1].get("phases", {}),
        "share_of_limit": limit_seconds / ours_s, "check_share_of_limit": limit_seconds / check_seconds,
        "sha256sum_seconds": median([r.seconds for r in sha_runs]),
        "rss_mib": {OURS: mib(median([r.maxrss_kib for r in ours_runs])),
                    "sha256sum": mib(median([r.maxrss_kib for r in sha_runs])),
                    "b3sum": mib(median([r.maxrss_kib for r in b3_runs]))},
        "orders": {
            LARGEST_LAST: {**largest_last, "seconds": ours_s,
                           "scheduled_seconds": scheduled_seconds(realm.files, hashers, single_core)},
            SHUFFLED: {**random_order, "seconds": shuffled_s,
                       "scheduled_seconds": scheduled_seconds(shuffled.files, hashers, single_core)},
            LARGEST_FIRST: {**first_order, "seconds": first_s,
                            "scheduled_seconds": scheduled_seconds(largest_first.files, hashers, single_core)},
        },
    }
    bench.results.facts["repair"]["hash_probe"] = hash_probe(bench, realm, game)
    cold_repair(bench, realm, target, {LARGEST_LAST: base_url, LARGEST_FIRST: largest_first_url}, sha_commands,
                openssl_commands)
    measure.drop_tree(target)


def drop_page_cache():
    """Writes the dirty pages out and drops the clean ones, so the next reads come from the disk;
    the reason when the kernel does not allow it (not root, a read-only /proc)."""
    os.sync()
    try:
        Path("/proc/sys/vm/drop_caches").write_text("3\n")
    except OSError as refused:
        return str(refused)
    return None


def cold_repair(bench: Bench, realm: Realm, target: Path, urls, sha_commands, openssl_commands):
    """Scenario 3 again with the page cache dropped before every run, as a player's repair usually
    starts: the disk's read-ahead matters as much as the hash. `urls`: manifest order → realm URL."""
    name = "3 repair, cold page cache"
    reason = drop_page_cache()
    if reason:
        print(f"bench: cold repair skipped: {reason}", flush=True)
        bench.results.skipped.append((name, f"the page cache cannot be dropped here ({reason})"))
        return
    ours = {order: [] for order in urls}
    sha, openssl = [], []
    for _ in range(bench.runs):
        for order, url in urls.items():
            drop_page_cache()
            run = measure.run(bench.sync_command(url, target, "--repair"))
            if not parse_report(run).get("ok"):
                raise RuntimeError(f"cold repair failed: {run.stderr[-300:]}")
            ours[order].append(run.seconds)
        drop_page_cache()
        sha.append(checked(measure.run_parallel(sha_commands), "sha256sum").seconds)
        drop_page_cache()
        openssl.append(checked(measure.run_parallel(openssl_commands), "openssl dgst").seconds)
    facts = {"sha256sum_seconds": median(sha), "openssl_dgst_seconds": median(openssl), "orders": {}}
    for order, seconds in ours.items():
        figure = f"wall s, {describe_groups(realm.groups)}, {order}, page cache dropped"
        bench.results.add(name, figure, median(seconds), f"sha256sum × {HASHERS} processes", median(sha))
        bench.results.add(name, figure, median(seconds), f"openssl dgst -sha256 × {HASHERS} processes", median(openssl))
        facts["orders"][order] = median(seconds)
    facts["seconds"] = facts["orders"][LARGEST_LAST]
    bench.results.facts["cold_repair"] = facts


def checking_throughput(reports, limit_bps):
    """Content bytes the checks read ÷ the checking phase's span (traced), the median over runs, and
    that as a share of the limit."""
    samples = [(report["check_span_bytes"], phase_span(report.get("phases"), "checking")) for report in reports]
    samples = [(hashed, span) for hashed, span in samples if span]
    if not samples:
        raise RuntimeError("the repair runs traced no checking phase")
    bps = median([hashed / span for hashed, span in samples])
    return {"bps": bps, "share_of_limit": bps / limit_bps,
            "checking_seconds": median([span for _, span in samples]),
            "content_bytes": median([hashed for hashed, _ in samples])}


def scheduled_seconds(files, workers, bytes_per_second):
    """When `workers` threads, each taking the next file in the listed order as soon as it is free
    and hashing at `bytes_per_second`, finish them all: the best that order allows."""
    free_at = [0.0] * workers
    for file in files:
        at = free_at.index(min(free_at))
        free_at[at] += file["size"] / bytes_per_second
    return max(free_at)


def hash_probe(bench: Bench, realm: Realm, game: Path):
    """The same files hashed by the bench tool with 8 threads: in manifest order as the checks take
    them, then largest first, with 1 MiB and 8 MiB reads and from a mapping."""
    listed = bench.work / "lists" / f"{realm.name}-manifest-order.txt"
    listed.parent.mkdir(parents=True, exist_ok=True)
    listed.write_text("".join(file["path"] + "\n" for file in realm.files))
    run = measure.run([str(bench.binary), "hash-probe", "--dir", str(game), "--threads", str(HASHERS),
                       "--list", str(listed)])
    return json.loads(run.stdout) if run.exit_code == 0 else {}


def resume(bench: Bench, realm: Realm, nginx: Nginx, scenario, fresh_seconds):
    """Scenario 4: each tool killed (SIGKILL) half-way through a fresh install, then run again."""
    base_url = nginx.base_url(realm.name)
    tools = fresh_tools(bench, realm, base_url, tag="resume", resumable=True)
    # curl's --fail would count the 416 of an already complete file as an error.
    second_commands = {OURS: tools[OURS][0] + ["--trace-phases", "--count-reads"]}
    if ARIA2 in tools:
        second_commands[ARIA2] = tools[ARIA2][0] + ["--continue=true"]
    if CURL in tools:
        second_commands[CURL] = [word for word in tools[CURL][0] if word != "--fail"] + ["-C", "-"]
    samples = {name: [] for name in tools}
    for _ in range(bench.runs):
        for name, (command, target) in tools.items():
            measure.drop_tree(target)
            nginx.mark()
            if name == OURS:
                first = measure.run(command + ["--kill-at", "0.5"])
            else:
                first = measure.run_killed_after(command, fresh_seconds[name] / 2)
            first_traffic = nginx.traffic(settle=0.5)
            nginx.mark()
            second = measure.run(second_commands[name])
            second_traffic = nginx.traffic()
            if second.exit_code != 0:
                raise RuntimeError(f"{name} did not finish after the kill: {second.stderr[-400:]}")
            check_contents(name, target / "game", realm)
            report = parse_report(second) if name == OURS else {}
            refetched = first_traffic.object_bytes + second_traffic.object_bytes - realm.bytes
            samples[name].append({"killed": first.exit_code == -9, "first_exit": first.exit_code,
                                  "first_stderr": first.stderr[-200:], "first_bytes": first_traffic.object_bytes,
                                  "second_bytes": second_traffic.object_bytes, "refetched": refetched,
                                  "seconds": second.seconds, "phases": report.get("phases"),
                                  "hashed": report.get("check_span_bytes"),
                                  "maxrss_kib": max(first.maxrss_kib, second.maxrss_kib)
                                  if name == OURS else second.maxrss_kib})
    for _, target in tools.values():
        measure.drop_tree(target)

    def med(name, key):
        return median([sample[key] for sample in samples[name]])

    for peer in peers_in(samples):
        bench.results.add(scenario, "MiB fetched twice (both runs − corpus)", med(OURS, "refetched") / 2**20, peer,
                          med(peer, "refetched") / 2**20, digits=1)
    for peer in peers_in(samples):
        bench.results.add(scenario, "wall s of the second run", med(OURS, "seconds"), peer, med(peer, "seconds"))
    bench.results.facts["resume"] = {
        name: {"first_mib": med(name, "first_bytes") / 2**20, "second_mib": med(name, "second_bytes") / 2**20,
               "refetched_mib": med(name, "refetched") / 2**20, "seconds": med(name, "seconds"),
               "killed_all": all(sample["killed"] for sample in samples[name]),
               "first_exits": [sample["first_exit"] for sample in samples[name]],
               "first_stderr": [sample["first_stderr"] for sample in samples[name] if not sample["killed"]],
               "rss_mib": mib(med(name, "maxrss_kib"))}
        for name in samples}
    bench.results.facts["resume_bytes"] = realm.bytes
    bench.results.facts["resume"][OURS]["phases"] = samples[OURS][-1]["phases"]
    bench.results.facts["resume"][OURS]["hashed_mib"] = med(OURS, "hashed") / 2**20


def manifest_scale(bench: Bench, root: Path, nginx: Nginx, scenario):
    """A 100,000-file manifest: parsed, validated and matched with the index; and fetched and verified."""
    run = measure.run([str(bench.binary), "manifest-scale", "--root", str(root), "--repetitions", "5",
                       "--base", nginx.base_url(root.name), "--key", bench.keys.key_line])
    if run.exit_code != 0:
        raise RuntimeError(run.stderr[-400:])
    report = json.loads(run.stdout)
    figure = f"ms, {report['files']:,}-file manifest parsed + validated + matched with the index"
    bench.results.add(scenario, figure, report["total_seconds"] * 1000, digits=0)
    bench.results.add(scenario, "ms, the same manifest fetched + signature checked + parsed + validated",
                      report["fetch_manifest_seconds"] * 1000, digits=0)
    report["rss_mib"] = mib(run.maxrss_kib)
    bench.results.facts["scale"] = report


def write_probe(bench: Bench, groups: str):
    """How much a per-file fsync costs on this disk for the fresh install's many small files."""
    count, size = (int(part) for part in groups.split(",")[0].split("x"))
    run = measure.run([str(bench.binary), "write-probe", "--dir", str(bench.work / "install" / "probe"),
                       "--count", str(count), "--size", str(size)])
    if run.exit_code == 0:
        bench.results.facts["write_probe"] = json.loads(run.stdout)


def peak_memory_rows(bench: Bench, scenario):
    """Scenario 5: the peak resident memory each scenario took, the sync's against its peers'."""
    facts = bench.results.facts
    def rows(label, ours, peers):
        for peer, value in peers.items():
            bench.results.add(scenario, f"peak RSS MiB, {label}", ours, peer, value, digits=1)
        if not peers:
            bench.results.add(scenario, f"peak RSS MiB, {label}", ours, digits=1)
    for tag, label in (("fresh", "fresh install"), ("latency", "fresh install +latency")):
        if tag in facts:
            rss = facts[tag]["rss_mib"]
            rows(label, rss[OURS], {peer: rss[peer] for peer in peers_in(rss)})
    if "noop" in facts:
        rows("no-op update", facts["noop"]["rss_mib"][OURS], {"find": facts["noop"]["rss_mib"]["find"]})
    if "repair" in facts:
        rss = facts["repair"]["rss_mib"]
        rows("repair", rss[OURS], {"sha256sum (largest of 8)": rss["sha256sum"]})
    if "resume" in facts:
        resume_facts = facts["resume"]
        rows("resume (both runs)", resume_facts[OURS]["rss_mib"],
             {peer: resume_facts[peer]["rss_mib"] for peer in peers_in(resume_facts)})
    if "scale" in facts:
        rows("100,000-file manifest", facts["scale"]["rss_mib"], {})
