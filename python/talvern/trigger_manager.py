"""The trigger manager: sessions, line reservations, routes and connections."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Dict, Iterable, List, Optional, Sequence, Tuple

from . import _library
from .errors import error_for, raise_for_status

LIBRARY = "TALVERNTriggerManager"

#: The most hops a connection can have.
MAX_HOPS = 7
#: Capacity of the owner label returned by line information, NUL included.
_OWNER_LABEL_SIZE = 256


class _Hop(ctypes.Structure):
    _fields_ = [
        ("sourceBus", ctypes.c_int32),
        ("sourceLine", ctypes.c_int32),
        ("destBus", ctypes.c_int32),
        ("destLine", ctypes.c_int32),
        ("bridge", ctypes.c_int32),
        ("reused", ctypes.c_int32),
    ]


@dataclass(frozen=True)
class LineInfo:
    """What :meth:`TriggerManager.line` reports about one trigger line.

    ``state`` is 0 (free), 1 (reserved) or 2 (reserved and receiving a route);
    ``owner`` is the label of the client holding it (None when free);
    ``source`` is the (bus, line) the route comes from (None unless routed).
    """

    bus: int
    line: int
    state: int
    owner: Optional[str]
    source: Optional[Tuple[int, int]]

    @property
    def reserved(self) -> bool:
        """True when some client holds the line."""
        return self.state != 0

    @property
    def routed(self) -> bool:
        """True when a route leads into the line."""
        return self.state == 2


@dataclass(frozen=True)
class Hop:
    """One hop of a connection: a route from ``source`` to ``dest`` (each a
    (bus, line) pair) through trigger bridge ``bridge``; ``shared`` when the hop
    existed already and the connection uses it too (fan-out)."""

    source: Tuple[int, int]
    dest: Tuple[int, int]
    bridge: int
    shared: bool


# The argument types of every export, in the order of the pointer types in
# include/talvern/trigger_manager.h (tests/test_state.py compares the two).
def _signatures() -> Dict[str, Tuple[object, ...]]:
    i32, u32, p32 = ctypes.c_int32, ctypes.c_uint32, ctypes.POINTER(ctypes.c_int32)
    return {
        "PXISA_ChassisTrig_OpenChassis": (i32, ctypes.c_char_p, p32),
        "PXISA_ChassisTrig_CloseChassis": (u32,),
        "PXISA_ChassisTrig_SetReservation": (u32, i32, i32, i32),
        "PXISA_ChassisTrig_SetReservationMultiple": (u32, i32, p32, p32, p32),
        "PXISA_ChassisTrig_GetLineInformation": (u32, i32, i32, p32, p32, p32, ctypes.c_char_p),
        "PXISA_ChassisTrig_SetRoute": (u32, i32, i32, i32, i32),
        "PXISA_ChassisTrig_ClearRoute": (u32, i32, i32),
        "PXISA_ChassisTrig_ClearAllRoutesAndReservations": (u32,),
        "TALVERN_ChassisTrig_Connect": (u32, i32, i32, i32, i32, ctypes.POINTER(_Hop), i32, p32),
        "TALVERN_ChassisTrig_Disconnect": (u32, i32, i32),
        "TALVERN_ChassisTrig_GetState": (ctypes.c_void_p,),
    }


def _bind(lib: ctypes.CDLL) -> ctypes.CDLL:
    for name, args in _signatures().items():
        fn = getattr(lib, name)
        fn.argtypes = list(args)
        fn.restype = ctypes.c_int32
    return lib


_bound: Optional[ctypes.CDLL] = None


def _trm() -> ctypes.CDLL:
    global _bound
    if _bound is None:
        _bound = _bind(_library.library(LIBRARY))
    return _bound


class TriggerManager:
    """A session of the machine-wide trigger manager under a client label.

    Every process that opens a session with the same label acts as the same
    client: reservations and routes belong to the client and outlive the
    session. Use it as a context manager to close the session at the end::

        with TriggerManager("scope-driver") as trm:
            trm.reserve(2, 0)
            trm.route(1, 0, 2, 0)

    Pass ``session`` to use a session opened elsewhere (another process, or
    ``pxictl open``) instead of opening one; such a session is not closed on exit.
    Every method raises a :class:`talvern.TriggerManagerError` subclass when
    the library refuses the call.
    """

    def __init__(self, label: str, chassis: int = 1, session: Optional[int] = None) -> None:
        self.label = label
        self.chassis = chassis
        self._owns_session = session is None
        self.session: Optional[int] = session

    # ---- session -------------------------------------------------------------

    def open(self) -> int:
        """Opens a session (unless one is held already) and returns its ID."""
        if self.session is None:
            sid = ctypes.c_int32(-1)
            status = _trm().PXISA_ChassisTrig_OpenChassis(
                self.chassis, self.label.encode("utf-8"), ctypes.byref(sid)
            )
            raise_for_status(status, f"open {self.label!r}")
            self.session = sid.value
            self._owns_session = True
        return self.session

    def close(self) -> None:
        """Closes the session if this object opened it; reservations and routes stay."""
        if self.session is not None and self._owns_session:
            status = _trm().PXISA_ChassisTrig_CloseChassis(self.session)
            self.session = None
            raise_for_status(status, "close")

    def __enter__(self) -> "TriggerManager":
        self.open()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _sid(self) -> int:
        if self.session is None:
            raise RuntimeError("the TriggerManager has no session: call open() or use 'with'")
        return self.session

    # ---- reservations -----------------------------------------------------------

    def reserve(self, bus: int, line: int) -> None:
        """Reserves line ``line`` (0..7) of trigger bus ``bus`` for this client."""
        raise_for_status(
            _trm().PXISA_ChassisTrig_SetReservation(self._sid(), bus, line, 1), f"reserve {bus}:{line}"
        )

    def release(self, bus: int, line: int) -> None:
        """Releases a reserved line (whichever client holds it)."""
        raise_for_status(
            _trm().PXISA_ChassisTrig_SetReservation(self._sid(), bus, line, 0), f"release {bus}:{line}"
        )

    def reserve_many(self, lines: Iterable[Tuple[int, int]]) -> None:
        """Reserves every (bus, line) of ``lines`` or none of them.

        On failure the exception's ``failed_index`` is the index of the first
        element that could not be reserved, and nothing stays reserved.
        """
        pairs: Sequence[Tuple[int, int]] = list(lines)
        n = len(pairs)
        buses = (ctypes.c_int32 * max(n, 1))(*[b for b, _ in pairs])
        line_numbers = (ctypes.c_int32 * max(n, 1))(*[l for _, l in pairs])
        failed = ctypes.c_int32(-1)
        status = _trm().PXISA_ChassisTrig_SetReservationMultiple(
            self._sid(), n, buses, line_numbers, ctypes.byref(failed)
        )
        if status != 0:
            error = error_for(status, f"reserve_many (element {failed.value})")
            error.failed_index = failed.value
            raise error

    def line(self, bus: int, line: int) -> LineInfo:
        """Who holds line ``line`` of bus ``bus`` and where its route comes from."""
        state = ctypes.c_int32(0)
        source_bus = ctypes.c_int32(-1)
        source_line = ctypes.c_int32(-1)
        owner = ctypes.create_string_buffer(_OWNER_LABEL_SIZE)
        status = _trm().PXISA_ChassisTrig_GetLineInformation(
            self._sid(),
            bus,
            line,
            ctypes.byref(state),
            ctypes.byref(source_bus),
            ctypes.byref(source_line),
            owner,
        )
        raise_for_status(status, f"line {bus}:{line}")
        return LineInfo(
            bus=bus,
            line=line,
            state=state.value,
            owner=owner.value.decode("utf-8", "replace") if state.value != 0 else None,
            source=(source_bus.value, source_line.value) if state.value == 2 else None,
        )

    # ---- routes ---------------------------------------------------------------------

    def route(self, source_bus: int, source_line: int, dest_bus: int, dest_line: int) -> None:
        """Routes a line to a line of the neighbouring bus through its bridge.

        This client must hold the destination line.
        """
        status = _trm().PXISA_ChassisTrig_SetRoute(self._sid(), source_bus, source_line, dest_bus, dest_line)
        raise_for_status(status, f"route {source_bus}:{source_line} -> {dest_bus}:{dest_line}")

    def unroute(self, bus: int, line: int) -> None:
        """Removes the route into a line this client holds; the line stays reserved."""
        raise_for_status(_trm().PXISA_ChassisTrig_ClearRoute(self._sid(), bus, line), f"unroute {bus}:{line}")

    def connect(self, source_bus: int, source_line: int, dest_bus: int, dest_line: int) -> List[Hop]:
        """Connects a line to a line of any bus over as many bridges as it takes.

        This client must hold the destination line; the lines in between are
        reserved for it (or shared, fan-out). All or nothing. Returns the hops,
        source side first.
        """
        hops = (_Hop * MAX_HOPS)()
        count = ctypes.c_int32(0)
        status = _trm().TALVERN_ChassisTrig_Connect(
            self._sid(), source_bus, source_line, dest_bus, dest_line, hops, MAX_HOPS, ctypes.byref(count)
        )
        raise_for_status(status, f"connect {source_bus}:{source_line} -> {dest_bus}:{dest_line}")
        return [
            Hop((h.sourceBus, h.sourceLine), (h.destBus, h.destLine), h.bridge, h.reused != 0)
            for h in hops[: count.value]
        ]

    def disconnect(self, bus: int, line: int) -> None:
        """Undoes the connection into a line: its route and this client's lines
        in between that feed nothing else. The line itself stays reserved."""
        raise_for_status(
            _trm().TALVERN_ChassisTrig_Disconnect(self._sid(), bus, line), f"disconnect {bus}:{line}"
        )

    def clear_all(self) -> None:
        """Removes every route into, and releases every line of, this client."""
        raise_for_status(_trm().PXISA_ChassisTrig_ClearAllRoutesAndReservations(self._sid()), "clear_all")
