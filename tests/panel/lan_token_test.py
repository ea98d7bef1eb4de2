"""`qel900 panel` listening beyond loopback makes a token of its own, prints the address with it,
and refuses every request without it.

The panel listens on a veth address inside a network namespace that the test makes for itself
(`unshare -n`), so nothing is offered on the machine's real interfaces. Skipped where no
namespace can be made."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest
import urllib.error
import urllib.request

TOOL = os.environ.get("QEL900_TOOL", "qel900")
ADDRESS = "10.78.0.1"
INSIDE = "QEL900_IN_TEST_NAMESPACE"


def enter_namespace():
    """Runs this file again in a network namespace of its own; returns only where none can be made."""
    if os.environ.get(INSIDE) == "1" or not shutil.which("unshare") or not shutil.which("ip"):
        return
    for flags in (["-n"], ["-rn"]):
        if subprocess.run(["unshare", *flags, "true"], capture_output=True).returncode == 0:
            os.environ[INSIDE] = "1"
            os.execvp("unshare", ["unshare", *flags, sys.executable, os.path.abspath(__file__), *sys.argv[1:]])


def status_of(request):
    try:
        with urllib.request.urlopen(request, timeout=5) as answer:
            return answer.status
    except urllib.error.HTTPError as refusal:
        return refusal.code


class PanelBeyondLoopback(unittest.TestCase):
    def setUp(self):
        if os.environ.get(INSIDE) != "1":
            self.skipTest("no network namespace can be made here")
        for command in (["ip", "link", "set", "lo", "up"],
                        ["ip", "link", "add", "qp0", "type", "veth", "peer", "name", "qp1"],
                        ["ip", "addr", "add", ADDRESS + "/24", "dev", "qp0"],
                        ["ip", "link", "set", "qp0", "up"], ["ip", "link", "set", "qp1", "up"]):
            subprocess.run(command, check=True)
        self.panel = subprocess.Popen([TOOL, "--resource", "SIM::KX320::INSTR", "panel", "--listen",
                                       ADDRESS + ":0", "--rate", "5"],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def tearDown(self):
        if self.panel.poll() is None:
            self.panel.send_signal(signal.SIGTERM)
            try:
                self.panel.wait(15)
            except subprocess.TimeoutExpired:
                self.panel.kill()
                self.panel.wait()
        self.panel.stdout.close()
        self.panel.stderr.close()

    def test_a_token_of_its_own_guards_every_request(self):
        url = self.panel.stdout.readline().strip()
        match = re.fullmatch(r"(http://10\.78\.0\.1:\d+/)\?token=([0-9a-f]{32})", url)
        self.assertTrue(match, url)
        base, token = match.groups()

        self.assertEqual(status_of(url), 200)
        for path in ("", "api/info", "metrics", "api/events"):
            with self.subTest(path=path):
                self.assertEqual(status_of(base + path), 403)
                self.assertEqual(status_of(base + path + "?token=" + "0" * 32), 403)
        self.assertEqual(status_of(urllib.request.Request(
            base + "metrics", headers={"Authorization": "Bearer " + token})), 200)

        # The access token alone does not make a change: a POST needs the page's write token.
        change = urllib.request.Request(base + "api/control?token=" + token, method="POST",
                                        data=json.dumps({"control": "input", "value": True}).encode(),
                                        headers={"Content-Type": "application/json"})
        self.assertEqual(status_of(change), 403)


if __name__ == "__main__":
    enter_namespace()
    unittest.main(verbosity=2)
