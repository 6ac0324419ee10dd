"""The whole machine-wide trigger state in one piece: ``talvern.state()``."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

from .errors import raise_for_status

# Sizes of include/talvern/trigger_state.h (version 1 of the structure).
CLIENT_COUNT = 256
SESSION_COUNT = 1024
BUS_COUNT = 8
LINE_COUNT = 8
BRIDGE_RECORD_COUNT = 8
BRIDGE_REGISTER_COUNT = 4
_LABEL_SIZE = 257
_REASON_SIZE = 512
_PATH_SIZE = 1024

#: ``State.origin`` for each value of the structure's ``origin``.
ORIGINS = {0: "current", 1: "missing", 2: "corrupted", 3: "refused"}


class _Line(ctypes.Structure):
    _fields_ = [
        ("reserved", ctypes.c_uint8),
        ("routed", ctypes.c_uint8),
        ("intermediate", ctypes.c_uint8),
        ("pad", ctypes.c_uint8),
        ("owner", ctypes.c_int32),
        ("routeSourceBus", ctypes.c_int32),
        ("routeSourceLine", ctypes.c_int32),
        ("routeBridge", ctypes.c_int32),
    ]


class _Bus(ctypes.Structure):
    _fields_ = [
        ("valid", ctypes.c_int32),
        ("bridgeToNext", ctypes.c_int32),
        ("lines", _Line * LINE_COUNT),
    ]


class _BridgeRecord(ctypes.Structure):
    _fields_ = [
        ("sourceBus", ctypes.c_int32),
        ("destBus", ctypes.c_int32),
        ("lineMap", ctypes.c_uint32 * LINE_COUNT),
    ]


class _TriggerState(ctypes.Structure):
    # The 64-bit hash sits on an 8-byte boundary; pack 4 keeps ctypes from
    # padding the end differently on 32-bit Linux (the C header checks the
    # layout, tests/test_state.py checks this one against it).
    _pack_ = 4
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("version", ctypes.c_uint32),
        ("changeHash", ctypes.c_uint64),
        ("origin", ctypes.c_int32),
        ("previousHolderDied", ctypes.c_int32),
        ("reason", ctypes.c_char * _REASON_SIZE),
        ("stateFile", ctypes.c_char * _PATH_SIZE),
        ("clientLabels", (ctypes.c_char * _LABEL_SIZE) * CLIENT_COUNT),
        ("sessionClient", ctypes.c_int32 * SESSION_COUNT),
        ("buses", _Bus * BUS_COUNT),
        ("bridgeRecords", _BridgeRecord * BRIDGE_RECORD_COUNT),
        ("bridgeCount", ctypes.c_int32),
        ("bridgeDirection", ctypes.c_uint8 * BRIDGE_REGISTER_COUNT),
        ("bridgeEnable", ctypes.c_uint8 * BRIDGE_REGISTER_COUNT),
        ("systemModuleVendor", ctypes.c_char * 60),
        ("systemModuleModel", ctypes.c_char * 50),
        ("systemModuleAddressInfo", ctypes.c_char * 260),
        ("pad", ctypes.c_uint8 * 2),
    ]


@dataclass(frozen=True)
class LineState:
    """One trigger line of a valid bus.

    ``owner`` is the label of the client holding it (None when free) and
    ``owner_client`` that client's index; ``source`` is the (bus, line) the
    route into it comes from (None unless routed; a released line may still
    be routed); ``bridge`` the bridge register (1..4) carrying that route, 0
    when none; ``intermediate`` marks a line in the middle of a connection.
    """

    bus: int
    line: int
    owner: Optional[str]
    owner_client: Optional[int]
    source: Optional[Tuple[int, int]]
    bridge: int
    intermediate: bool

    @property
    def reserved(self) -> bool:
        return self.owner_client is not None

    @property
    def routed(self) -> bool:
        return self.source is not None


@dataclass(frozen=True)
class BridgeRecord:
    """A trigger bridge the system description lists: from ``source_bus`` to
    ``dest_bus``; ``line_map[s]`` has bit d set when source line s may be
    routed to destination line d."""

    source_bus: int
    dest_bus: int
    line_map: Tuple[int, ...]


@dataclass(frozen=True)
class BridgeRegisters:
    """Shadows of bridge register ``bridge`` (1..4), which joins buses
    ``bridge`` and ``bridge + 1``: bit l of ``enable`` set means the bridge
    drives line l, bit l of ``direction`` then 0 upwards, 1 downwards."""

    bridge: int
    direction: int
    enable: int


@dataclass(frozen=True)
class SystemModule:
    """The system module of chassis slot 1 as the PXI Express description names it."""

    vendor: str
    model: str
    address_info: str


@dataclass(frozen=True)
class State:
    """What :func:`state` returns.

    ``origin`` is "current" (a valid state), "missing" (none yet: the next call
    builds it), "corrupted" (the next call rebuilds it) or "refused" (the state
    file is not one to trust; every call fails until it is removed); unless it
    is "current", the tables are empty and ``reason`` says why.
    ``change_hash`` differs whenever anything else here differs (up to a hash
    collision): compare two to tell whether the state changed.
    ``previous_holder_died`` is True when the read found that the last holder
    of the global lock died holding it (the bridges are read back by the next
    call that works on the state, not by this one).
    """

    origin: str
    reason: str
    state_file: str
    previous_holder_died: bool
    change_hash: int
    clients: Dict[int, str]
    sessions: Dict[int, int]
    valid_buses: Tuple[int, ...]
    lines: Dict[Tuple[int, int], LineState]
    bridge_records: List[BridgeRecord]
    bridge_count: int
    bridges: List[BridgeRegisters]
    system_module: SystemModule

    def label(self, client: int) -> Optional[str]:
        """The label of a client index, None for a free slot."""
        return self.clients.get(client)


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "replace")


def _decode(s: _TriggerState) -> State:
    clients = {i: _text(s.clientLabels[i].value) for i in range(CLIENT_COUNT) if s.clientLabels[i].value}
    sessions = {i: s.sessionClient[i] for i in range(SESSION_COUNT) if s.sessionClient[i] >= 0}
    valid = tuple(b for b in range(BUS_COUNT) if s.buses[b].valid)
    lines: Dict[Tuple[int, int], LineState] = {}
    for b in valid:
        for l in range(LINE_COUNT):
            e = s.buses[b].lines[l]
            lines[(b, l)] = LineState(
                bus=b,
                line=l,
                owner=clients.get(e.owner) if e.reserved else None,
                owner_client=e.owner if e.reserved else None,
                source=(e.routeSourceBus, e.routeSourceLine) if e.routed else None,
                bridge=e.routeBridge,
                intermediate=bool(e.intermediate),
            )
    records = [
        BridgeRecord(r.sourceBus, r.destBus, tuple(r.lineMap))
        for r in s.bridgeRecords
        if any(r.lineMap)
    ]
    return State(
        origin=ORIGINS.get(s.origin, str(s.origin)),
        reason=_text(s.reason),
        state_file=_text(s.stateFile),
        previous_holder_died=bool(s.previousHolderDied),
        change_hash=s.changeHash,
        clients=clients,
        sessions=sessions,
        valid_buses=valid,
        lines=lines,
        bridge_records=records,
        bridge_count=s.bridgeCount,
        bridges=[
            BridgeRegisters(k + 1, s.bridgeDirection[k], s.bridgeEnable[k]) for k in range(BRIDGE_REGISTER_COUNT)
        ],
        system_module=SystemModule(
            _text(s.systemModuleVendor), _text(s.systemModuleModel), _text(s.systemModuleAddressInfo)
        ),
    )


def state() -> State:
    """The whole trigger state, read in one hold of the global lock.

    Needs no session and changes nothing: it creates no client, no state file
    where there is none, and does not rebuild a corrupted one. Raises
    :class:`talvern.FailedError` when the lock cannot be had.
    """
    from .trigger_manager import _trm  # the one binding of the library

    raw = _TriggerState()
    raw.size = ctypes.sizeof(_TriggerState)
    raise_for_status(_trm().TALVERN_ChassisTrig_GetState(ctypes.byref(raw)), "state")
    return _decode(raw)
