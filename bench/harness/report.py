"""The side-by-side table (printed and kept in bench/README.md) and the README around it."""

import datetime
import json
import os
import platform
from pathlib import Path

from results import Results


def _value(value, digits):
    if value is None:
        return "—"
    if digits == 0:
        return f"{value:,.0f}"
    return f"{value:,.{digits}f}"


def table(results: Results):
    lines = ["| scenario | figure | sync_game | peer | peer's figure | sync_game ÷ peer |",
             "|---|---|---:|---|---:|---:|"]
    previous = None
    for row in results.rows:
        scenario = row.scenario if row.scenario != previous else ""
        previous = row.scenario
        ratio = row.ratio()
        shown = "—" if ratio is None else f"{ratio * 100:.0f}%" if row.percent else f"{ratio:.2f}"
        lines.append(f"| {scenario} | {row.figure} | {_value(row.ours, row.digits)} | {row.peer or '—'} | "
                     f"{_value(row.theirs, row.digits)} | {shown} |")
    for scenario, reason in results.skipped:
        lines.append(f"| {scenario} | skipped: {reason} | — | — | — | — |")
    for scenario, message in results.failures:
        lines.append(f"| {scenario} | FAILED: {message} | — | — | — | — |")
    return "\n".join(lines)


def machine():
    model = "unknown processor"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return {"cores": os.cpu_count(), "processor": model, "memory_gib": round(memory, 1),
            "kernel": platform.release(), "date": datetime.date.today().isoformat()}


def save_raw(results: Results, settings: dict, folder: Path):
    folder.mkdir(parents=True, exist_ok=True)
    raw = {"machine": machine(), "settings": settings, "facts": results.facts,
           "rows": [vars(row) for row in results.rows], "skipped": results.skipped, "failures": results.failures}
    (folder / "latest.json").write_text(json.dumps(raw, indent=1, default=str))
    (folder / "latest.md").write_text(table(results) + "\n")
