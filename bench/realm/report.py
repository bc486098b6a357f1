"""Writes the realm-inputs section of bench/README.md from bench/out/realm.json (bench/realm/run)."""

import datetime
import json
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from readme_section import write_section  # noqa: E402

SECTION_START = "<!-- realm inputs: written by bench/realm/run -->"
SECTION_END = "<!-- end of the realm inputs -->"
MIB = 1024 * 1024


def section(figures):
    catalog, feeds = figures["catalog"], figures["feeds"]
    rows = "\n".join(
        f"| {run['feed']} | {'announced' if run['announced'] else 'unannounced'} | {run['answer']} "
        f"| {run['ms']:.1f} | {run['peak_rss_bytes'] / MIB:.1f} |"
        for run in feeds["runs"])
    today = datetime.date.today().isoformat()
    return f"""## Realm documents from a hostile server

`bench/realm/run` (not part of `scripts/test`) builds `bench_sync` and runs its `catalog-scale` and
`feed-memory` commands (`bench/realm_inputs.cpp`). Raw figures: `bench/out/realm.json`.

{today}, {os.cpu_count()} cores, load average {os.getloadavg()[0]:.0f} when written (other builds ran: the times
carry that load). **Shop catalog at its limit**: a {catalog['body_bytes']:,}-byte catalog
declaring {catalog['categories']:,} distinct category ids, with {catalog['products']:,} products naming ids from
the end of the list, read and selected in **{catalog['read_and_select_ms']:.1f} ms** (median of the runs; the
JSON parse alone {catalog['parse_ms']:.1f} ms). Categories are found by id in a hash map; with a search of the
list per category and per product, such a catalog took 6 to 8 s of CPU before the shop answered.

**Feeds far over the limit**: news.json and promo.json of {feeds['body_bytes'] / MIB:.0f} MiB each from a
loopback server (the body made on the fly), with the length announced and without; every realm
document is refused past 1 MiB, so none is held whole. Peak resident memory (VmHWM) of the whole bench
process: {feeds['peak_rss_bytes_before'] / MIB:.1f} MiB before the first fetch, **{feeds['peak_rss_bytes'] / MIB:.1f} MiB**
at the end (target: under 64 MiB).

| feed | length | answer | ms | peak RSS MiB after |
|---|---|---|---:|---:|
{rows}
"""


def main():
    figures = json.loads(pathlib.Path(sys.argv[1]).read_text())
    write_section(pathlib.Path(sys.argv[2]), SECTION_START, SECTION_END, section(figures))
    print(section(figures))


if __name__ == "__main__":
    main()
