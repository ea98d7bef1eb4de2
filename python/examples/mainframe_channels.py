"""Read every channel of a mainframe: mode, input state and V, I, P.

    python3 mainframe_channels.py [RESOURCE]

Without a resource it uses a simulated six-channel KX310.
"""

import sys

import qel900


def main(resource: str) -> None:
    with qel900.Load(resource, id_query=True, reset=False) as load:
        print("%s %s: %d channel(s)" % (load.identity.manufacturer, load.identity.model,
                                        load.channels))
        first = load.channel
        try:
            for channel in range(1, load.channels + 1):
                load.channel = channel
                mode = load.mode.name.lower()
                state = "on" if load.input else "off"
                v, i, p = load.measure_all()
                print("channel %d: %-10s input %-3s %8.4f V %8.4f A %8.4f W"
                      % (channel, mode, state, v, i, p))
        finally:
            load.channel = first  # leave the mainframe on the channel it was on


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "SIM::KX310::INSTR")
