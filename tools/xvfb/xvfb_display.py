"""Starts a private Xvfb display for the bench and the end-to-end run.

Xvfb picks a free display number itself and writes it to a pipe (-displayfd), so runs never collide
with each other or with a desktop."""

import os
import subprocess


def start_xvfb(extra_args=(), stderr=subprocess.DEVNULL):
    """Returns the Xvfb process and its display name (":N"); None as the name when it did not start."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp", *extra_args], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=stderr)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            os.close(read_end)
            return xvfb, None
        number += chunk
    os.close(read_end)
    return xvfb, f":{number.decode().strip()}"
