"""`qel900 panel` as a process against qel900-sim: a stop switches the input off, and a lost
connection ends the panel with exit status 1 after saying so, with the input switched off."""
import os
import re
import signal
import socket
import subprocess
import time
import unittest
import urllib.request
import json

TOOL = os.environ["QEL900_TOOL"]
SIM = os.environ["QEL900_SIM_SERVER"]


class Simulator:
    def __init__(self, *options):
        self.process = subprocess.Popen([SIM, "--socket-port", "auto", *options],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"socket=([\d.]+):(\d+)", line)
        assert match, line
        self.host, self.port = match.group(1), int(match.group(2))
        self.resource = "TCPIP::%s::%d::SOCKET" % (self.host, self.port)

    def query(self, text):
        with socket.create_connection((self.host, self.port), timeout=5) as s:
            s.sendall(text.encode() + b"\n")
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
            return reply.decode().strip()

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


def start_panel(resource):
    panel = subprocess.Popen([TOOL, "--resource", resource, "panel", "--listen", "127.0.0.1:0", "--rate", "20"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    url = panel.stdout.readline().strip()
    assert url.startswith("http://127.0.0.1:"), url
    return panel, url


def post(url, control, value):
    page = urllib.request.urlopen(url, timeout=5).read().decode()
    token = re.search(r'name="qel900-token" content="([0-9a-f]+)"', page).group(1)
    request = urllib.request.Request(url + "api/control", data=json.dumps({"control": control, "value": value}).encode(),
                                     headers={"Content-Type": "application/json", "X-Qel900-Token": token})
    return json.load(urllib.request.urlopen(request, timeout=5))


class PanelProcess(unittest.TestCase):
    def test_a_stop_switches_the_input_off(self):
        sim = Simulator()
        try:
            panel, url = start_panel(sim.resource)
            post(url, "current", 1.0)
            post(url, "input", True)
            self.assertEqual(sim.query("INP?"), "1")
            panel.send_signal(signal.SIGINT)
            self.assertEqual(panel.wait(15), 130)
            panel.stdout.close()
            panel.stderr.close()
            self.assertEqual(sim.query("INP?"), "0")
        finally:
            sim.close()

    def test_a_lost_connection_ends_the_panel_with_status_1_and_the_input_off(self):
        # The simulator drops the panel's connection after a few hundred messages,
        # with the input on: the panel switches it off over a fresh connection.
        sim = Simulator("--close-after", "300")
        try:
            panel, url = start_panel(sim.resource)
            post(url, "current", 1.0)
            post(url, "input", True)
            try:
                status = panel.wait(60)
            except subprocess.TimeoutExpired:
                panel.kill()
                self.fail("the panel did not notice the lost connection")
            self.assertEqual(status, 1)
            err = panel.stderr.read()
            self.assertIn("lost", err)
            panel.stdout.close()
            panel.stderr.close()
            self.assertEqual(sim.query("INP?"), "0")
        finally:
            sim.close()

    def test_many_open_pages_leave_room_for_controls_and_metrics(self):
        panel, url = start_panel("SIM::KX320::INSTR")
        host, port = re.match(r"http://([\d.]+):(\d+)/", url).groups()
        streams = []
        try:
            for _ in range(60):
                s = socket.create_connection((host, int(port)), timeout=10)
                s.sendall(b"GET /api/events HTTP/1.1\r\nHost: %s:%s\r\n\r\n" % (host.encode(), port.encode()))
                streams.append(s)
            # Each stream has its answer (events or a refusal) before the panel is asked. A
            # refusal says Connection: close, and the refused page goes as a browser's would.
            refused = 0
            for s in streams:
                head = s.recv(4096)
                if head.startswith(b"HTTP/1.1 503"):
                    self.assertIn(b"Connection: close", head)
                    s.close()
                    refused += 1
                else:
                    self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
            self.assertGreater(refused, 0)
            self.assertLess(refused, len(streams))
            self.assertEqual(urllib.request.urlopen(url + "metrics", timeout=5).status, 200)
            self.assertTrue(post(url, "input", False)["ok"])
        finally:
            for s in streams:
                s.close()
            panel.send_signal(signal.SIGTERM)
            panel.wait(15)
            panel.stdout.close()
            panel.stderr.close()

    def test_an_address_in_use_is_said_and_not_blamed_on_the_instrument(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            address = "127.0.0.1:%d" % taken.getsockname()[1]
            result = subprocess.run([TOOL, "--resource", "SIM::KX320::INSTR", "panel", "--listen", address],
                                    capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("cannot listen on " + address, result.stderr)
        self.assertNotIn("instrument was lost", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
