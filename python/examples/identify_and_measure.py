"""Identify a load, sink 1.5 A in constant-current mode and measure.

    python3 identify_and_measure.py [RESOURCE]

Without a resource it uses the simulator built into our VISA library.
"""

import sys

import qel900


def main(resource: str) -> None:
    with qel900.Load(resource, id_query=True, reset=True) as load:
        load.error_detection = "poll"  # every refused value raises InstrumentError
        identity = load.identity
        print("%s %s, serial %s, firmware %s" % identity)
        print("driver %s, %d channel(s)" % (load.driver_revision, load.channels))
        load.mode = qel900.Mode.CURRENT
        load.current = 1.5
        load.input = True
        reading = load.measure_all()
        print("%.4f V  %.4f A  %.4f W" % reading)
        load.input = False


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "SIM::KX320::INSTR")
