#!/usr/bin/env python3
"""Drives qel900-sim with an independent client, PyVISA with the pyvisa-py backend.

usage: pyvisa_interop.py QEL900_SIM socket|vxi11

Exits 77 (skipped) with the reason when PyVISA is missing or, for VXI-11, when neither our own
portmapper on port 111 nor a running rpcbind can lead pyvisa-py to the server.
"""
import socket
import struct
import subprocess
import sys

SKIP = 77


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


try:
    import pyvisa
except ImportError as error:
    skip("PyVISA is not installed for %s (%s)" % (sys.executable, error))


def port_in_use(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def start(options):
    sim = subprocess.Popen([sys.argv[1]] + options, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    line = sim.stdout.readline().strip()
    return sim, line


def stop(sim):
    sim.terminate()
    try:
        sim.wait(timeout=5)
    except subprocess.TimeoutExpired:
        sim.kill()


def port_of(line, key):
    for field in line.split()[1:]:
        name, _, where = field.partition("=")
        if name == key and where != "off":
            return int(where.rsplit(":", 1)[1])
    return 0


def registered_with_rpcbind(port):
    """Portmapper version 2 GETPORT for the VXI-11 core program, asked over TCP."""
    call = struct.pack(">10I", 1, 0, 2, 100000, 2, 3, 0, 0, 0, 0) + struct.pack(">4I", 0x0607AF, 1, 6, 0)
    with socket.create_connection(("127.0.0.1", 111), timeout=3) as s:
        s.sendall(struct.pack(">I", 0x80000000 | len(call)) + call)
        reply = b""
        while len(reply) < 4 + 28:
            chunk = s.recv(64)
            if not chunk:
                return False
            reply += chunk
    return struct.unpack(">I", reply[-4:])[0] == port


def exercise(resource):
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(resource)
    inst.read_termination = "\n"
    inst.write_termination = "\n"
    inst.timeout = 3000
    try:
        idn = inst.query("*IDN?")
        assert idn == "KX Instruments,KX320,SIM00001,1.0", idn
        inst.write("*RST;*CLS")
        inst.write("CURR 2.5")
        assert float(inst.query("CURR?")) == 2.5
        assert inst.query("MODE?") == "CURR"
        inst.write("INP 1")
        current = float(inst.query("MEAS:CURR?"))
        voltage = float(inst.query("MEAS:VOLT?"))
        assert abs(current - 2.5) < 1e-6, current
        assert abs(voltage - (24 - 2.5 * 0.05)) < 1e-6, voltage
        assert inst.query("SYST:ERR?") == '+0,"No error"'
        if resource.endswith("INSTR"):
            inst.write("*SRE 16")
            inst.write("*TST?")
            assert inst.read_stb() & 0x10, "MAV missing from the status byte"
            assert inst.read() == "+0"
        # A second session is a client of its own: a query between another's write and read takes
        # nothing from it and interrupts nothing.
        other = rm.open_resource(resource)
        other.read_termination = "\n"
        other.write_termination = "\n"
        other.timeout = 3000
        try:
            inst.write("*IDN?")
            assert other.query("*TST?") == "+0"
            assert inst.read() == idn
            assert other.query("SYST:ERR?") == '+0,"No error"'
        finally:
            other.close()
    finally:
        inst.close()
        rm.close()
    print("ok: %s -> %s" % (resource, idn))


def main():
    mode = sys.argv[2]
    if mode == "socket":
        sim, line = start(["--model", "KX320", "--socket-port", "auto"])
        try:
            exercise("TCPIP0::127.0.0.1::%d::SOCKET" % port_of(line, "socket"))
        finally:
            stop(sim)
        return
    # pyvisa-py asks the portmapper on port 111 only.
    if port_in_use(111):
        options = ["--model", "KX320", "--socket-port", "0", "--vxi11-port", "auto"]
    else:
        options = ["--model", "KX320", "--socket-port", "0", "--vxi11-port", "auto", "--portmapper"]
    sim, line = start(options)
    if not line.startswith("listening"):
        error = sim.stderr.read()
        stop(sim)
        skip("qel900-sim could not serve VXI-11 for pyvisa-py: " + error.strip())
    try:
        if "--portmapper" not in options and not registered_with_rpcbind(port_of(line, "vxi11")):
            skip("the rpcbind on port 111 did not take qel900-sim's registration")
        exercise("TCPIP0::127.0.0.1::INSTR")
    finally:
        stop(sim)


if __name__ == "__main__":
    main()
