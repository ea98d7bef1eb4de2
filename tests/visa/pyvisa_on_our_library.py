#!/usr/bin/env python3
"""PyVISA (Debian python3-pyvisa) with our VISA library as its backend, against qel900-sim.

usage: pyvisa_on_our_library.py LIBQELVISA QEL900_SIM

Lists resources (an alias among them), opens SOCKET, VXI-11, HiSLIP, serial (a pseudo-terminal that
socat joins to the simulator's socket) and SIM resources, queries and writes, reads the status
byte, clears, triggers, locks, and waits for service requests by queue and by handler.
Exits 77 (skipped) with the reason when PyVISA is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77

try:
    import pyvisa
    from pyvisa import constants
except ImportError as error:
    print("SKIPPED: PyVISA is not installed for %s (%s)" % (sys.executable, error))
    sys.exit(SKIP)

library, simulator = sys.argv[1], sys.argv[2]
failures = []


def check(what, condition, detail=""):
    print(("ok: " if condition else "FAILED: ") + what + ("" if condition else " " + str(detail)))
    if not condition:
        failures.append(what)


def port_of(line, key):
    for field in line.split()[1:]:
        name, _, address = field.partition("=")
        if name == key and address != "off":
            return int(address.rsplit(":", 1)[1])
    return 0


sim = subprocess.Popen([simulator, "--socket-port", "auto", "--vxi11-port", "auto", "--portmapper",
                        "--portmapper-port", "auto", "--no-rpcbind", "--exit-on-eof", "--hislip-port", "auto"],
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
line = sim.stdout.readline().strip()
socket_port, portmapper_port, hislip_port = port_of(line, "socket"), port_of(line, "portmapper"), port_of(line, "hislip")
home = tempfile.mkdtemp(prefix="qelvisa-pyvisa-")
bridge = None
try:
    # Where our library finds the simulator's portmapper, and an alias for its socket.
    os.environ["QEL900_VXI11_PORTMAPPER_PORT"] = str(portmapper_port)
    os.environ["XDG_CONFIG_HOME"] = home
    os.environ.pop("QEL900_VISA_DISCOVERY", None)
    os.makedirs(os.path.join(home, "qel900"))
    with open(os.path.join(home, "qel900", "visa.conf"), "w") as conf:
        conf.write("Bench = TCPIP::127.0.0.1::%d::SOCKET\n" % socket_port)

    rm = pyvisa.ResourceManager(library)
    found = rm.list_resources("?*")
    socket_name = "TCPIP::127.0.0.1::%d::SOCKET" % socket_port
    check("list_resources finds the alias's resource", socket_name in found, found)
    info = rm.resource_info("Bench")
    check("resource_info resolves the alias", info.alias == "Bench" and info.resource_class == "SOCKET", info)

    # SOCKET, through the alias.
    inst = rm.open_resource("Bench", read_termination="\n", write_termination="\n")
    idn = inst.query("*IDN?")
    check("SOCKET query", idn.startswith("KX"), idn)
    inst.write("*CLS")
    inst.close()

    # VXI-11: query, status byte, clear, trigger, lock, events.
    vxi = rm.open_resource("TCPIP::127.0.0.1::INSTR")
    check("VXI-11 query", vxi.query("*IDN?").startswith("KX"))
    vxi.write("*CLS;*ESE 60;*SRE 32")
    check("read_stb", vxi.read_stb() == 0)
    vxi.clear()
    vxi.assert_trigger()
    check("after clear and trigger", vxi.query("*OPC?").strip() == "1")

    with vxi.lock_context(timeout=1000):
        other = rm.open_resource("TCPIP::127.0.0.1::INSTR")
        try:
            other.write("*CLS")
            check("a second session is kept out while locked", False)
        except pyvisa.VisaIOError as error:
            check("a second session is kept out while locked", error.error_code == constants.StatusCode.error_resource_locked,
                  error)
        check("lock state", vxi.lock_state == constants.AccessModes.exclusive_lock)
    other.write("*CLS")
    other.close()

    vxi.enable_event(constants.EventType.service_request, constants.EventMechanism.queue)
    vxi.write("NO:SUCH:COMMAND")
    response = vxi.wait_on_event(constants.EventType.service_request, 5000)
    check("wait_on_event gets the service request", not response.timed_out)
    check("the status byte says why", vxi.read_stb() & 0x40 != 0)
    vxi.write("*CLS")
    vxi.disable_event(constants.EventType.service_request, constants.EventMechanism.queue)

    called = []
    done = threading.Event()

    def on_srq(resource, event, user_handle):
        called.append(event.event_type)
        done.set()

    wrapped = vxi.wrap_handler(on_srq)
    user = vxi.install_handler(constants.EventType.service_request, wrapped, 42)
    vxi.enable_event(constants.EventType.service_request, constants.EventMechanism.handler)
    vxi.write("NO:SUCH:COMMAND")
    check("the handler is called", done.wait(5))
    time.sleep(0.2)
    check("once", len(called) == 1, called)
    vxi.disable_event(constants.EventType.service_request, constants.EventMechanism.handler)
    vxi.uninstall_handler(constants.EventType.service_request, wrapped, user)
    vxi.write("*CLS")
    vxi.close()

    # HiSLIP, with a service request by queue.
    hislip = rm.open_resource("TCPIP::127.0.0.1::hislip0,%d::INSTR" % hislip_port)
    check("HiSLIP query", hislip.query("*IDN?").startswith("KX"))
    hislip.write("*CLS;*ESE 60;*SRE 32")
    hislip.enable_event(constants.EventType.service_request, constants.EventMechanism.queue)
    hislip.write("NO:SUCH:COMMAND")
    check("HiSLIP service request", not hislip.wait_on_event(constants.EventType.service_request, 5000).timed_out)
    hislip.write("*CLS")
    hislip.close()

    # Serial: a pseudo-terminal joined to the simulator's socket by socat.
    if shutil.which("socat"):
        link = os.path.join(home, "tty")
        bridge = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + link, "tcp:127.0.0.1:%d" % socket_port],
                                  stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(link):
                break
            time.sleep(0.05)
        serial = rm.open_resource("ASRL%s::INSTR" % os.path.realpath(link), read_termination="\n",
                                  write_termination="\n")
        check("serial query", serial.query("*IDN?").startswith("KX"))
        serial.close()
    else:
        print("socat is missing; the serial resource is left out")

    # The in-process simulator: PyVISA passes the name through.
    simulated = rm.open_resource("SIM::KX311::INSTR")
    check("SIM query", simulated.query("*IDN?").startswith("KX"))
    simulated.close()
    rm.close()
finally:
    if bridge:
        bridge.terminate()
        bridge.wait()
    sim.stdin.close()
    sim.terminate()
    sim.wait(timeout=10)
    shutil.rmtree(home, ignore_errors=True)

sys.exit(1 if failures else 0)
