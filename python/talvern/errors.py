"""Status codes of the trigger manager as exceptions."""

from __future__ import annotations

from typing import Dict, Optional, Type


class TriggerManagerError(Exception):
    """Base of every error a trigger manager call reports.

    ``code`` is the status code (a negative number) and ``name`` its
    ``TRM_ERROR_...`` name. ``failed_index`` is set by
    :meth:`TriggerManager.reserve_many` to the index of the element that failed.
    """

    code: int = 0
    name: str = ""
    failed_index: Optional[int] = None

    def __init__(self, message: str = "", code: Optional[int] = None) -> None:
        if code is not None:
            self.code = code
        super().__init__(f"{message}: {self.name} ({self.code})" if message else f"{self.name} ({self.code})")


class FailedError(TriggerManagerError):
    """TRM_ERROR_FAILED: the call could not be carried out (e.g. a bridge register write failed)."""

    code, name = -1, "TRM_ERROR_FAILED"


class UnsupportedRouteError(TriggerManagerError):
    """TRM_ERROR_UNSUPPORTED_ROUTE: the system description allows no such route or chain."""

    code, name = -2, "TRM_ERROR_UNSUPPORTED_ROUTE"


class InvalidParameterError(TriggerManagerError):
    """TRM_ERROR_INVALID_PARAMETER: a bus, line, session or argument out of range."""

    code, name = -3, "TRM_ERROR_INVALID_PARAMETER"


class LineNotReservedError(TriggerManagerError):
    """TRM_ERROR_LINE_NOT_RESERVED: the line is not reserved (by the caller's client)."""

    code, name = -4, "TRM_ERROR_LINE_NOT_RESERVED"


class AlreadyReservedError(TriggerManagerError):
    """TRM_ERROR_ALREADY_RESERVED: the caller's client holds the line already."""

    code, name = -5, "TRM_ERROR_ALREADY_RESERVED"


class ConflictingRouteError(TriggerManagerError):
    """TRM_ERROR_CONFLICTING_ROUTE: a route, line or bridge line in use is in the way."""

    code, name = -6, "TRM_ERROR_CONFLICTING_ROUTE"


class ReservedByOtherClientError(TriggerManagerError):
    """TRM_ERROR_RESERVED_BY_OTHER_CLIENT: another client holds the line."""

    code, name = -7, "TRM_ERROR_RESERVED_BY_OTHER_CLIENT"


class SessionClosedError(TriggerManagerError):
    """TRM_ERROR_SESSION_CLOSED: the session is not open."""

    code, name = -8, "TRM_ERROR_SESSION_CLOSED"


class UnknownStatusError(TriggerManagerError):
    """A status code this package does not know."""

    name = "unknown status"


ERRORS: Dict[int, Type[TriggerManagerError]] = {
    cls.code: cls
    for cls in (
        FailedError,
        UnsupportedRouteError,
        InvalidParameterError,
        LineNotReservedError,
        AlreadyReservedError,
        ConflictingRouteError,
        ReservedByOtherClientError,
        SessionClosedError,
    )
}


def error_for(status: int, message: str = "") -> TriggerManagerError:
    """The exception for a non-zero status code."""
    cls = ERRORS.get(status)
    if cls is None:
        return UnknownStatusError(message, code=status)
    return cls(message)


def raise_for_status(status: int, message: str = "") -> None:
    """Raises the exception of ``status`` unless it is 0 (TRM_SUCCESS)."""
    if status != 0:
        raise error_for(status, message)
