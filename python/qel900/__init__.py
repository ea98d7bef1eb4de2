"""qel900: the driver of the KX family of programmable DC electronic loads.

A pure-Python package over the driver's C library (``libqel900.so``,
``qel900_64.dll`` or ``qel900_32.dll``), reached through ctypes::

    import qel900

    with qel900.Load("SIM::KX311::INSTR", id_query=True, reset=True) as load:
        print(load.identity)
        load.mode = qel900.Mode.CURRENT
        load.current = 1.5
        load.input = True
        print(load.measure("voltage"))

:class:`Load` is one instrument session; the codes of the C API are IntEnums
(:class:`Item`, :class:`Mode`, :class:`TriggerSource`, ...); failures raise
:class:`Error` or :class:`InstrumentError`, and warning statuses are warnings
of category :class:`Qel900Warning`. ``qel900.lib`` holds the 51 C functions
one to one, and ``qel900.testing`` starts the simulator ``qel900-sim`` for
tests.
"""

from ._version import __version__
from .constants import (ErrorDetection, Item, MeasureItem, Mode, Register, Status,
                        TransientMode, TriggerSource, TriggerType)
from .errors import Error, InstrumentError, LibraryError, Qel900Warning, QueuedError
from .load import Identity, Load, Measurement

__all__ = [
    "__version__",
    "Error", "ErrorDetection", "Identity", "InstrumentError", "Item", "LibraryError", "Load",
    "MeasureItem", "Measurement", "Mode", "Qel900Warning", "QueuedError", "Register", "Status",
    "TransientMode", "TriggerSource", "TriggerType",
]
