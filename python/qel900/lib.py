"""The driver's C functions, one to one, through ctypes.

Every ``qel900_*`` function of ``qel900.h`` is an attribute of this module,
with its argument and result types set, so that a call here is the C call::

    import ctypes
    from qel900 import lib

    vi = lib.ViSession()
    status = lib.qel900_init(b"SIM::KX320::INSTR", 1, 1, ctypes.byref(vi))
    buffer = ctypes.create_string_buffer(256)
    lib.qel900_revision_query(vi, buffer, ctypes.create_string_buffer(256))
    lib.qel900_close(vi)

Strings go in as ``bytes``; text buffers are ``ctypes.create_string_buffer``
arrays, 256 bytes where the function takes no size.

The library is loaded at the first use, found in this order:

1. the setting ``QEL900_LIBRARY`` (a path; when it is set, nothing else is tried);
2. a copy installed beside this package;
3. the build tree of the checkout this package sits in (``build/plain/src``);
4. the system's loader (``libqel900.so``; on Windows ``qel900_64.dll`` or
   ``qel900_32.dll``, by the width of this Python).

On 32-bit Windows the functions are ``__stdcall`` and are reached through
``ctypes.WinDLL``; everywhere else through ``ctypes.CDLL``. ``ctypes``
releases the GIL during each call, so sessions run in parallel in threads.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import struct
import sys
import threading
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple

from .errors import LibraryError

__all__ = [
    "ViBoolean", "ViInt32", "ViReal64", "ViSession", "ViStatus",
    "FUNCTIONS", "library", "library_path", "load_library", "status_description",
]

ViSession = ctypes.c_uint32
ViStatus = ctypes.c_int32
ViInt32 = ctypes.c_int32
ViBoolean = ctypes.c_uint16
ViReal64 = ctypes.c_double

_Str = ctypes.c_char_p
_Buf = ctypes.POINTER(ctypes.c_char)
_PInt32 = ctypes.POINTER(ViInt32)
_PReal64 = ctypes.POINTER(ViReal64)
_S, _I, _B, _R = ViSession, ViInt32, ViBoolean, ViReal64

# Argument types of the 51 exports, in the order of the header.
FUNCTIONS: Dict[str, Tuple[Any, ...]] = {
    "qel900_init": (_Str, _B, _B, ctypes.POINTER(ViSession)),
    "qel900_close": (_S,),
    "qel900_cmd": (_S, _Str),
    "qel900_cmdInt": (_S, _Str, _I),
    "qel900_cmdInt_Q": (_S, _Str, _PInt32),
    "qel900_cmdString_Q": (_S, _Str, _I, _Buf),
    "qel900_setInstrumentErrorDetection": (_S, _I, _I),
    "qel900_reset": (_S,),
    "qel900_self_test": (_S, _PInt32, _Buf),
    "qel900_error_query": (_S, _PInt32, _Buf),
    "qel900_error_message": (_S, ViStatus, _Buf),
    "qel900_revision_query": (_S, _Buf, _Buf),
    "qel900_getTimeout": (_S, _PInt32),
    "qel900_setTimeout": (_S, _I),
    "qel900_getMeasTimeout": (_S, _PInt32),
    "qel900_setMeasTimeout": (_S, _I),
    "qel900_getRegister": (_S, _I, _PInt32),
    "qel900_setRegister": (_S, _I, _I),
    "qel900_trigger": (_S, _I),
    "qel900_wait": (_S,),
    "qel900_abort": (_S,),
    "qel900_dcl": (_S,),
    "qel900_doDelay": (_S, _I),
    "qel900_save": (_S, _I),
    "qel900_recall": (_S, _I),
    "qel900_getChannel": (_S, _I, _PInt32),
    "qel900_setChannel": (_S, _I),
    "qel900_getCurrent": (_S, _I, _PReal64),
    "qel900_setCurrent": (_S, _I, _R),
    "qel900_getCurrentRange": (_S, _I, _PReal64),
    "qel900_setCurrentRange": (_S, _I, _R),
    "qel900_getResistance": (_S, _I, _PReal64),
    "qel900_setResistance": (_S, _I, _R),
    "qel900_getResistanceRange": (_S, _I, _PReal64),
    "qel900_setResistanceRange": (_S, _I, _R),
    "qel900_getVoltage": (_S, _I, _PReal64),
    "qel900_setVoltage": (_S, _I, _R),
    "qel900_clearInputProtection": (_S,),
    "qel900_setInputState": (_S, _B),
    "qel900_setInputShort": (_S, _B),
    "qel900_setMode": (_S, _I),
    "qel900_setCurrentProtection": (_S, _B, _R, _R),
    "qel900_setPort": (_S, _B),
    "qel900_setTrigger": (_S, _I, _R),
    "qel900_setTransient": (_S, _B, _I, _R, _R),
    "qel900_configureInput": (_S, _I, _R),
    "qel900_configureTrigger": (_S, _I, _I, _R, _R),
    "qel900_configureContinuousTransient": (_S, _R, _R, _I, _R, _R),
    "qel900_configureTriggeredTransient": (_S, _I, _I, _R, _I, _R, _R),
    "qel900_configureParallelLoads": (_S, _I, _PInt32, _R, _I, _R, _R, _B, _I, _R, _R),
    "qel900_measure": (_S, _I, _PReal64),
}

_PACKAGE_DIR = Path(__file__).resolve().parent
_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_library_path: Optional[str] = None
_dll_directories: List[Any] = []


def _is_windows() -> bool:
    return sys.platform == "win32" or sys.platform == "cygwin"


def _is_64bit() -> bool:
    return struct.calcsize("P") == 8


def library_file_name() -> str:
    """The driver's file name on this platform."""
    if _is_windows():
        return "qel900_64.dll" if _is_64bit() else "qel900_32.dll"
    return "libqel900.so"


def _checkout_library() -> Optional[Path]:
    """The build tree's library when this package sits in a checkout (``python/qel900``)."""
    root = _PACKAGE_DIR.parent.parent
    if not (root / "include" / "qel900.h").is_file():
        return None
    if _is_windows():
        bits = "win64" if _is_64bit() else "win32"
        return root / "build" / bits / "bin" / library_file_name()
    return root / "build" / "plain" / "src" / library_file_name()


def _candidates() -> List[Tuple[str, str]]:
    """(where, path or name) in the order of the lookup."""
    setting = os.environ.get("QEL900_LIBRARY")
    if setting:
        # An explicit setting is the user's choice: never fall back behind it.
        return [("QEL900_LIBRARY", setting)]
    found = [("beside the package", str(_PACKAGE_DIR / library_file_name()))]
    checkout = _checkout_library()
    if checkout is not None:
        found.append(("build tree of the checkout", str(checkout)))
    found.append(("system loader", library_file_name()))
    return found


def _preload_companions(folder: Path) -> None:
    """Loads a VISA library copied beside a bundled driver, so that the driver's
    dependency resolves to it by its name rather than through the build tree."""
    if _is_windows():
        return
    for companion in sorted(folder.glob("libqelvisa.so*")):
        try:
            ctypes.CDLL(str(companion), mode=getattr(os, "RTLD_GLOBAL", 0))
        except OSError:
            pass
        return


def _open(path: str) -> ctypes.CDLL:
    is_path = os.sep in path or (os.altsep is not None and os.altsep in path)
    if is_path and not os.path.exists(path):
        raise OSError("no such file")
    if is_path:
        folder = Path(path).resolve().parent
        if folder == _PACKAGE_DIR:
            _preload_companions(folder)
        if _is_windows() and hasattr(os, "add_dll_directory"):
            # Python 3.8+ no longer searches PATH for a DLL's dependencies;
            # the VISA DLL beside the driver must be found there.
            _dll_directories.append(os.add_dll_directory(str(folder)))
    elif _is_windows():
        # The system step on Windows: the DLL search of Python 3.8+ skips
        # PATH, where users put the driver, so look there first.
        found = ctypes.util.find_library(path)
        if found:
            return _open(found)
    loader = ctypes.CDLL
    if _is_windows() and not _is_64bit():
        loader = ctypes.WinDLL  # type: ignore[attr-defined]
    return loader(path)


def _configure(handle: ctypes.CDLL, path: str) -> None:
    missing = [name for name in FUNCTIONS if not hasattr(handle, name)]
    if missing:
        raise LibraryError(
            "the library %s lacks %d of the driver's functions: %s"
            % (path, len(missing), ", ".join(missing)))
    for name, argtypes in FUNCTIONS.items():
        function = getattr(handle, name)
        function.argtypes = list(argtypes)
        function.restype = ViStatus
    if hasattr(handle, "viStatusDesc"):
        handle.viStatusDesc.argtypes = [ViSession, ViStatus, _Buf]
        handle.viStatusDesc.restype = ViStatus


def load_library(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the driver library (once) and returns it.

    With ``path`` given, that file is loaded in place of the lookup. A later
    call returns the library already loaded. Raises :class:`qel900.LibraryError`
    naming every place that was tried when none of them holds the driver.
    """
    global _library, _library_path
    with _lock:
        if _library is not None:
            return _library
        candidates = [("argument", path)] if path else _candidates()
        tried: List[str] = []
        for where, candidate in candidates:
            try:
                handle = _open(candidate)
            except OSError as error:
                tried.append("%s (%s): %s" % (candidate, where, error))
                continue
            _configure(handle, candidate)
            _library, _library_path = handle, candidate
            return handle
        raise LibraryError("the qel900 driver library was not found; tried:\n  "
                           + "\n  ".join(tried)
                           + "\nSet QEL900_LIBRARY to the path of %s." % library_file_name())


def library() -> ctypes.CDLL:
    """The loaded driver library, loading it on first use."""
    return _library if _library is not None else load_library()


def library_path() -> str:
    """The path (or loader name) of the loaded driver library, loading it on first use."""
    library()
    assert _library_path is not None
    return _library_path


def status_description(status: int) -> Optional[str]:
    """The VISA library's text for a status, without a session.

    Used for statuses that no open session can describe (a failed open, a
    closed session). None when the VISA library is not reachable.
    """
    handle = library()
    try:
        describe = handle.viStatusDesc
    except AttributeError:
        return None
    buffer = ctypes.create_string_buffer(256)
    # A warning here means that the VISA library does not know the status.
    if describe(0, status, buffer) != 0:
        return None
    return decode(buffer)


def decode(buffer: Any) -> str:
    """Text from a NUL-terminated buffer; odd bytes become replacement characters."""
    return bytes(buffer.value).decode("ascii", "replace")


def __getattr__(name: str) -> Any:
    # The raw functions load the library on first use, so that importing the
    # package never fails on a machine without the driver.
    if name in FUNCTIONS:
        return getattr(library(), name)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def __dir__() -> Sequence[str]:
    return sorted(list(globals()) + list(FUNCTIONS))
