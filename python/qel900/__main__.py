"""``python3 -m qel900 --version``: the package's and the driver's revisions."""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional

from . import lib
from ._version import __version__
from .errors import Error
from .load import Load

# The driver reports its revision only through a session; the simulator
# built into our VISA library gives one without an instrument.
_BUILT_IN = "SIM::KX320::INSTR"


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m qel900",
                                     description="The qel900 Python package.")
    parser.add_argument("--version", action="store_true",
                        help="print the package and driver revisions")
    parser.add_argument("--resource", default=_BUILT_IN,
                        help="the instrument to ask for the driver revision (default %s)"
                        % _BUILT_IN)
    arguments = parser.parse_args(argv)
    if not arguments.version:
        parser.print_help()
        return 0
    print("qel900 %s (Python package)" % __version__)
    try:
        path = lib.library_path()
    except Error as error:
        print("driver: %s" % error, file=sys.stderr)
        return 1
    try:
        with Load(arguments.resource, id_query=False, reset=False) as load:
            driver, instrument = load.revision
    except Error as error:
        print("driver %s: revision unavailable: %s" % (path, error), file=sys.stderr)
        return 1
    print("driver %s (%s)" % (driver, path))
    if arguments.resource != _BUILT_IN:
        print("instrument %s" % instrument)
    return 0


if __name__ == "__main__":
    sys.exit(main())
