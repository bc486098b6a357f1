"""One generated section of bench/README.md, between its two marker lines, written in place.

Each bench tool owns one section; the text before and after it (other tools' sections, notes written
by hand) stays exactly as it was.
"""

import pathlib


def write_section(readme_path: pathlib.Path, start: str, end: str, text: str) -> None:
    readme = readme_path.read_text() if readme_path.exists() else "# Benchmarks\n"
    block = f"{start}\n{text.rstrip()}\n{end}\n"
    if start in readme and end in readme:
        head, rest = readme.split(start, 1)
        readme = head + block + rest.split(end, 1)[1].removeprefix("\n")
    else:
        readme = readme.rstrip("\n") + "\n\n" + block
    readme_path.write_text(readme)
