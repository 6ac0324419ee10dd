"""A sandbox root with the simulated chassis for the tests: the sample system
description with trigger buses 1, 2 and 3, and the simulated system module
with two bridges. TALVERN_ROOT must be set before the trigger manager library
is loaded (it creates its lock there), so one sandbox serves the whole run and
each test starts from a fresh state in it."""

from __future__ import annotations

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
# The tests are of the package in this checkout.
sys.path.insert(0, str(REPO / "python"))
BIN = Path(os.environ.get("TALVERN_LIBRARY_PATH") or REPO / "build" / "linux" / "bin")

ROOT = Path(tempfile.mkdtemp(prefix="talvern-py-"))
os.environ["TALVERN_ROOT"] = str(ROOT)
atexit.register(shutil.rmtree, str(ROOT), True)


def simctl(*args: str) -> None:
    subprocess.run([str(BIN / "simctl"), *args], check=True, stdout=subprocess.DEVNULL)


def fresh_chassis() -> None:
    """The sample chassis with no clients, reservations or routes."""
    for sub in ("tmp/talvern", "etc/pxisa"):
        (ROOT / sub).mkdir(parents=True, exist_ok=True)
    shutil.copyfile(REPO / "sim" / "pxisys.ini", ROOT / "etc" / "pxisa" / "pxisys.ini")
    # simctl (run as root here) makes the state and lock directories.
    cache = ROOT / "run" / "talvern" / "talvern_trm_cache.bin"
    if cache.exists():
        cache.unlink()
    simctl("install")
    simctl("reset", "2")
