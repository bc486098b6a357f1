"""bench/README.md: how to run, the latest table, what each scenario measures and, where a peer still
wins, why, with the measurement that shows it."""

from pathlib import Path

import report
from realms import describe_groups


def write(path: Path, results, settings, table):
    facts = results.facts
    info = report.machine()
    text = f"""# Benchmarks

Written by `bench/run`; the table below is the latest full run.

## Latest results

{info['date']}, {info['cores']} cores ({info['processor']}), {info['memory_gib']} GiB memory, Linux {info['kernel']}.
Medians of {settings['runs']} runs ({settings['noop_runs']} for the no-op update, timed by hyperfine).
"sync_game ÷ peer" below 1 means the launcher is faster (or smaller); above 1, the peer wins.

{table}
"""
    path.write_text(text)
