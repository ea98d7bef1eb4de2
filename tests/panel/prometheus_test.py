"""A real Prometheus server scrapes `qel900 panel --metrics-only` on the built-in simulator, and
the test reads the scraped readings back through Prometheus's own query API.

The scrape configuration the test uses is written by `scrape_config`, which also gives the
README's example for a rack of stations, so that the example is one the test has run.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

TOOL = os.environ.get("QEL900_TOOL", "qel900")
README = os.environ.get("QEL900_README")


def scrape_config(targets, interval="1s", token=None):
    """The lines that point Prometheus at qel900 panels (with the stations' token, if they have one)."""
    quoted = ", ".join('"%s"' % t for t in targets)
    text = ("scrape_configs:\n"
            "  - job_name: qel900\n"
            "    scrape_interval: %s\n" % interval)
    if token is not None:
        text += ("    authorization:\n"
                 "      credentials: %s\n" % token)
    return text + ("    static_configs:\n"
                   "      - targets: [%s]\n" % quoted)


RACK_EXAMPLE = scrape_config(["station1:8900", "station2:8900", "station3:8900"], "5s", token="T")

# The panel in the test has a token though it listens on loopback, so that the
# scrape passes only if Prometheus sends it the way the example says.
TOKEN = "5e1f0c2a9b7d4e6f8a3c1b2d4e6f8a0c"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class PrometheusScrapesThePanel(unittest.TestCase):
    def setUp(self):
        if not shutil.which("prometheus"):
            self.skipTest("prometheus is not installed")
        self.folder = tempfile.mkdtemp(prefix="qel900-prometheus-")
        self.panel = subprocess.Popen([TOOL, "--resource", "SIM::KX320::INSTR", "panel", "--metrics-only",
                                       "--listen", "127.0.0.1:0", "--rate", "5", "--token", TOKEN],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        url = self.panel.stdout.readline().strip()
        self.assertTrue(urllib.parse.urlsplit(url).path.endswith("/metrics"), url)
        target = urllib.parse.urlsplit(url).netloc
        config = os.path.join(self.folder, "prometheus.yml")
        with open(config, "w") as f:
            f.write(scrape_config([target], token=TOKEN))
        self.web = "127.0.0.1:%d" % free_port()
        self.prometheus = subprocess.Popen(
            ["prometheus", "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(self.folder, "data"),
             "--web.listen-address=" + self.web],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tearDown(self):
        stop(self.prometheus)
        stop(self.panel)
        self.panel.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def query(self, expression):
        url = "http://%s/api/v1/query?query=%s" % (self.web, urllib.parse.quote(expression))
        with urllib.request.urlopen(url, timeout=5) as answer:
            return json.load(answer)["data"]["result"]

    def test_the_scraped_readings_come_back_through_the_query_api(self):
        result = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not result:
            try:
                result = self.query('qel900_voltage_volts{model="KX320",channel="1"}')
            except OSError:
                pass   # Prometheus is still starting
            if not result:
                time.sleep(0.5)
        self.assertTrue(result, "Prometheus scraped nothing within a minute")
        self.assertAlmostEqual(float(result[0]["value"][1]), 24.0, delta=0.5)
        self.assertEqual(result[0]["metric"]["resource"], "SIM::KX320::INSTR")
        current = self.query('qel900_current_amperes{channel="1"}')
        self.assertAlmostEqual(float(current[0]["value"][1]), 0.0, delta=1e-6)
        up = self.query("qel900_up")
        self.assertEqual(up[0]["value"][1], "1")

    def test_the_readme_shows_the_configuration_this_test_writes(self):
        if not README:
            self.skipTest("QEL900_README is not set")
        with open(README) as f:
            self.assertIn(RACK_EXAMPLE, f.read())


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--rack-example":
        sys.stdout.write(RACK_EXAMPLE)
        sys.exit(0)
    unittest.main(verbosity=2)
