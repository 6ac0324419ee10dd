"""Chassis discovery through the chassis drivers: how many chassis of a model
are present and behind which PCI bus each bus segment lies."""

from __future__ import annotations

import ctypes
from typing import Iterable, List

from . import _library

#: The three chassis drivers: the switch-based one and the two bridge-based ones.
DRIVERS = ("TALVERNChDrSw", "TALVERNCh8s", "TALVERNCh")


class ChassisError(OSError):
    """A chassis driver reported failure (status -1)."""


def _driver(name: str) -> ctypes.CDLL:
    if name not in DRIVERS:
        raise ValueError(f"unknown chassis driver {name!r}; one of {', '.join(DRIVERS)}")
    lib = _library.library(name)
    i32, p32 = ctypes.c_int32, ctypes.POINTER(ctypes.c_int32)
    lib.PXISA_Chassis_GetCount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, p32]
    lib.PXISA_Chassis_GetCount.restype = i32
    lib.PXISA_Chassis_GetPCIRootBusNumber.argtypes = [ctypes.c_char_p, ctypes.c_char_p, i32, i32, p32]
    lib.PXISA_Chassis_GetPCIRootBusNumber.restype = i32
    return lib


def count(vendor: str, model: str, driver: str = "TALVERNChDrSw") -> int:
    """The number of chassis of ``vendor``/``model`` that ``driver`` finds
    (a fresh scan of the PCI device tree)."""
    n = ctypes.c_int32(0)
    status = _driver(driver).PXISA_Chassis_GetCount(vendor.encode(), model.encode(), ctypes.byref(n))
    if status != 0:
        raise ChassisError(f"{driver}: PXISA_Chassis_GetCount({vendor!r}, {model!r}) failed ({status})")
    return n.value


def root_bus_number(vendor: str, model: str, segment: int, chassis: int = 1, driver: str = "TALVERNChDrSw") -> int:
    """The PCI bus number of bus segment ``segment`` of chassis ``chassis``
    (counted from 1), as found by the latest :func:`count` with the same driver."""
    bus = ctypes.c_int32(-1)
    status = _driver(driver).PXISA_Chassis_GetPCIRootBusNumber(
        vendor.encode(), model.encode(), segment, chassis, ctypes.byref(bus)
    )
    if status != 0:
        raise ChassisError(
            f"{driver}: no segment {segment} of chassis {chassis} of {vendor!r}/{model!r} ({status})"
        )
    return bus.value


def root_bus_numbers(
    vendor: str, model: str, segments: Iterable[int], driver: str = "TALVERNChDrSw"
) -> List[List[int]]:
    """Counts the chassis and returns, per chassis, the PCI bus numbers of
    ``segments`` in that order. The switch-based driver also reports the
    switch's own bus as segment 0; the bridge-based drivers count segments from
    1. How many segments a model has is in the model table."""
    wanted = list(segments)
    return [
        [root_bus_number(vendor, model, segment, chassis, driver) for segment in wanted]
        for chassis in range(1, count(vendor, model, driver) + 1)
    ]
