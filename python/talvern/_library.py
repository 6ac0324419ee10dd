"""Finding and loading the Talvern shared libraries."""

from __future__ import annotations

import ctypes
import os
import sys
from pathlib import Path
from typing import List, Optional

#: Environment variable naming a directory that holds the libraries.
LIBRARY_PATH_VARIABLE = "TALVERN_LIBRARY_PATH"

#: The libraries' soname version on Linux (the SDK's major version).
SONAME_VERSION = 1


class LibraryNotFoundError(OSError):
    """A Talvern library could not be found or loaded.

    ``searched`` lists every path that was tried, in order.
    """

    def __init__(self, name: str, searched: List[str], reasons: List[str]) -> None:
        self.name = name
        self.searched = searched
        lines = [f"cannot load the Talvern library {name}; looked in:"]
        for path, reason in zip(searched, reasons):
            lines.append(f"  {path}: {reason}")
        lines.append(f"Set {LIBRARY_PATH_VARIABLE} to the directory that holds it.")
        super().__init__("\n".join(lines))


def file_name(base: str) -> str:
    """The platform's file name of library ``base`` (``libX.so`` or ``X.dll``)."""
    if sys.platform == "win32":
        return base + ".dll"
    if sys.platform == "darwin":
        return "lib" + base + ".dylib"
    return "lib" + base + ".so"


def candidate_directories() -> List[Path]:
    """Where the libraries are looked for, in order.

    1. the directory in ``TALVERN_LIBRARY_PATH`` (several separated by
       ``os.pathsep``),
    2. the installed layout: ``lib`` beside the package's prefix
       (``<prefix>/lib`` for a package in ``<prefix>/lib/pythonX.Y/...``), and
       ``/usr/local/lib``, ``/usr/lib``,
    3. the build tree of the source checkout the package is in:
       ``build/linux/bin`` (``build/win32/bin`` on Windows) beside ``python/``.

    On Linux :func:`load` then asks the dynamic linker for the soname.
    """
    dirs: List[Path] = []
    env = os.environ.get(LIBRARY_PATH_VARIABLE)
    if env:
        dirs.extend(Path(p) for p in env.split(os.pathsep) if p)
    here = Path(__file__).resolve().parent
    prefix = Path(sys.prefix)
    dirs.append(here.parent / "lib")
    dirs.append(prefix / "lib")
    if sys.platform != "win32":
        dirs.extend([Path("/usr/local/lib"), Path("/usr/lib")])
    # A source checkout: the package is <checkout>/python/talvern.
    build = "win32" if sys.platform == "win32" else "linux"
    dirs.append(here.parent.parent / "build" / build / "bin")
    return dirs


def load(base: str) -> ctypes.CDLL:
    """Loads library ``base`` from the first place that has it.

    Raises :class:`LibraryNotFoundError` naming every path tried.
    """
    searched: List[str] = []
    reasons: List[str] = []
    for directory in candidate_directories():
        path = directory / file_name(base)
        searched.append(str(path))
        if not path.exists():
            reasons.append("no such file")
            continue
        try:
            return ctypes.CDLL(str(path))
        except OSError as error:
            reasons.append(str(error))
    # A system installation (the Debian packages): the runtime library's soname,
    # found by the dynamic linker.
    if sys.platform.startswith("linux"):
        soname = file_name(base) + "." + str(SONAME_VERSION)
        searched.append(soname + " (dynamic linker)")
        try:
            return ctypes.CDLL(soname)
        except OSError as error:
            reasons.append(str(error))
    raise LibraryNotFoundError(base, searched, reasons)


_loaded: dict = {}


def library(base: str) -> ctypes.CDLL:
    """Library ``base``, loaded once per process."""
    lib: Optional[ctypes.CDLL] = _loaded.get(base)
    if lib is None:
        lib = load(base)
        _loaded[base] = lib
    return lib
