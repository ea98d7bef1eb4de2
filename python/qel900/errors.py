"""Exceptions and the warning category of the package."""

from __future__ import annotations

from typing import List, NamedTuple, Optional

__all__ = ["Error", "InstrumentError", "LibraryError", "Qel900Warning", "QueuedError"]


def _hex(status: int) -> str:
    return "0x%08X" % (status & 0xFFFFFFFF)


class QueuedError(NamedTuple):
    """One entry of the instrument's error queue (``SYST:ERR?``)."""

    number: int
    message: str


class Error(Exception):
    """A failure reported by the driver (a negative status) or by this package.

    ``status`` is the driver's status code (None for failures of the package
    itself, such as a closed Load), ``message`` its text from
    ``qel900_error_message``, and ``function`` the C function that returned it.
    """

    def __init__(self, message: str, status: Optional[int] = None,
                 function: Optional[str] = None) -> None:
        self.status = status
        self.message = message
        self.function = function
        super().__init__(self._text())

    def _text(self) -> str:
        text = self.message
        if self.function:
            text = "%s: %s" % (self.function, text)
        if self.status is not None:
            text += " (status %s)" % _hex(self.status)
        return text


class InstrumentError(Error):
    """The instrument refused a command (``QEL900_INSTR_ERROR_DETECTED``).

    ``errors`` holds the instrument's queued errors, read with
    ``qel900_error_query`` right after the failing call, oldest first.
    """

    def __init__(self, message: str, status: int, function: str,
                 errors: List[QueuedError]) -> None:
        self.errors = list(errors)
        super().__init__(message, status, function)

    def _text(self) -> str:
        text = super()._text()
        if self.errors:
            text += "; instrument: " + "; ".join("%d, %s" % e for e in self.errors)
        return text


class LibraryError(Error):
    """The driver library could not be loaded, or it lacks a function."""


class Qel900Warning(UserWarning):
    """A warning status (positive) returned by the driver.

    ``status`` is the code, ``message`` its text and ``function`` the C
    function that returned it.
    """

    def __init__(self, message: str, status: int, function: str) -> None:
        self.status = status
        self.message = message
        self.function = function
        super().__init__("%s: %s (status %s)" % (function, message, _hex(status)))
