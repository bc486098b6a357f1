"""What the scenarios found: the rows of the side-by-side table and the measurements the README's
explanations quote."""

import statistics
from dataclasses import dataclass, field
from typing import Optional


@dataclass
class Row:
    scenario: str
    figure: str
    ours: Optional[float]
    peer: str = ""
    theirs: Optional[float] = None
    digits: int = 2
    percent: bool = False  # the last column as a share of the peer's figure ("47%") rather than a ratio

    def ratio(self):
        if self.ours is None or self.theirs is None or self.theirs == 0:
            return None
        return self.ours / self.theirs


@dataclass
class Results:
    rows: list = field(default_factory=list)
    facts: dict = field(default_factory=dict)  # measurements the explanations quote
    skipped: list = field(default_factory=list)  # (scenario, reason)
    failures: list = field(default_factory=list)  # (scenario, message)

    def add(self, *args, **kwargs):
        self.rows.append(Row(*args, **kwargs))


def median(values):
    values = [value for value in values if value is not None]
    return statistics.median(values) if values else None


def mib(kib):
    return None if kib is None else kib / 1024


def phase_span(phases, word):
    """Seconds spent in phase `word`, from the first events of it and of the phase after it (None
    when it was not seen or nothing followed it)."""
    if not phases or word not in phases:
        return None
    later = [start for start in phases.values() if start > phases[word]]
    return min(later) - phases[word] if later else None
