"""Python access to the Talvern PXI Express chassis libraries.

``TriggerManager`` shares the chassis's trigger lines between programs and
routes triggers across its bridges; ``state()`` reads the whole trigger state
without taking part; ``talvern.chassis`` finds the chassis on
the PCI bus. The libraries are found through ``TALVERN_LIBRARY_PATH``, the
installed layout, or the build tree of a source checkout.
"""

from ._library import LIBRARY_PATH_VARIABLE, LibraryNotFoundError
from .errors import (
    AlreadyReservedError,
    ConflictingRouteError,
    FailedError,
    InvalidParameterError,
    LineNotReservedError,
    ReservedByOtherClientError,
    SessionClosedError,
    TriggerManagerError,
    UnknownStatusError,
    UnsupportedRouteError,
)
from .trigger_manager import MAX_HOPS, Hop, LineInfo, TriggerManager
from .trigger_state import BridgeRecord, BridgeRegisters, LineState, State, SystemModule, state
from . import chassis

__all__ = [
    "LIBRARY_PATH_VARIABLE",
    "LibraryNotFoundError",
    "TriggerManagerError",
    "FailedError",
    "UnsupportedRouteError",
    "InvalidParameterError",
    "LineNotReservedError",
    "AlreadyReservedError",
    "ConflictingRouteError",
    "ReservedByOtherClientError",
    "SessionClosedError",
    "UnknownStatusError",
    "TriggerManager",
    "LineInfo",
    "Hop",
    "MAX_HOPS",
    "state",
    "State",
    "LineState",
    "BridgeRecord",
    "BridgeRegisters",
    "SystemModule",
    "chassis",
]
