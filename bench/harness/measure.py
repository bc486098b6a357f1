"""Runs a command and measures it the same way for the launcher and for every peer: wall time from
the start of the process to its exit, and its peak resident memory as GNU time reports it.

Peak memory is read by /usr/bin/time rather than from our own wait4: a child forked from this
Python process keeps the interpreter's pages until it execs, and the kernel's high-water mark would
count them."""

import os
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass

TIME = "/usr/bin/time"


@dataclass
class Run:
    seconds: float
    maxrss_kib: int
    exit_code: int  # negative: killed by that signal
    stdout: str
    stderr: str


def _timed(command, report_path):
    return [TIME, "-f", "%M", "-o", report_path, *command]


def _read_time_report(path, exit_code):
    """(peak KiB, exit code): GNU time writes "Command terminated by signal N" above the figure for a
    killed command and itself exits 128 + N."""
    with open(path) as report:
        lines = [line.strip() for line in report if line.strip()]
    for line in lines:
        if line.startswith("Command terminated by signal"):
            exit_code = -int(line.split()[-1])
    try:
        return int(lines[-1]), exit_code
    except (IndexError, ValueError):
        return 0, exit_code


def run(command, capture=True):
    """Runs `command` (a list) to its end."""
    with tempfile.NamedTemporaryFile(prefix="bench-time-") as report, tempfile.TemporaryFile() as stderr_file:
        started = time.perf_counter()
        completed = subprocess.run(_timed(command, report.name), stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                                   stderr=stderr_file)
        seconds = time.perf_counter() - started
        stderr_file.seek(0)
        stderr = stderr_file.read().decode(errors="replace")
        maxrss, exit_code = _read_time_report(report.name, completed.returncode)
    stdout = completed.stdout.decode(errors="replace") if capture else ""
    return Run(seconds, maxrss, exit_code, stdout, stderr)


def run_parallel(commands):
    """All commands at once: wall time until the last ends, the largest peak memory among them, and
    the first failing exit code (0 when all succeeded)."""
    reports = [tempfile.NamedTemporaryFile(prefix="bench-time-") for _ in commands]
    started = time.perf_counter()
    processes = [subprocess.Popen(_timed(command, report.name), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                 for command, report in zip(commands, reports)]
    outputs = [process.communicate()[1] for process in processes]
    seconds = time.perf_counter() - started
    maxrss, exit_code, stderr = 0, 0, ""
    for process, report, output in zip(processes, reports, outputs):
        rss, code = _read_time_report(report.name, process.returncode)
        maxrss = max(maxrss, rss)
        if code != 0 and exit_code == 0:
            exit_code, stderr = code, output.decode(errors="replace")
        report.close()
    return Run(seconds, maxrss, exit_code, "", stderr)


def run_killed_after(command, seconds_before_kill):
    """Starts `command` and kills it (SIGKILL) after the given time unless it ended first. Not wrapped
    in GNU time, so that the signal reaches the command itself; its memory is not measured."""
    with tempfile.TemporaryFile() as stderr_file:
        started = time.perf_counter()
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=stderr_file)
        try:
            process.wait(timeout=seconds_before_kill)
        except subprocess.TimeoutExpired:
            process.send_signal(signal.SIGKILL)
            process.wait()
        seconds = time.perf_counter() - started
        stderr_file.seek(0)
        stderr = stderr_file.read().decode(errors="replace")
    return Run(seconds, 0, process.returncode, "", stderr)


def drop_tree(path):
    """Removes a folder tree (untimed set-up between runs) and writes dirty pages back, so one run's
    writes never slow the next."""
    subprocess.run(["rm", "-rf", str(path)], check=True)
    os.sync()
