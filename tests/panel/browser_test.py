"""The front panel in a real browser: Debian's chromium, headless, driven through chromedriver.

Starts `qel900 panel` on the built-in simulator, sets CC 2 A and switches the input on through
the page's controls, sees the current reach 2 A and the chart grow, sees a refused value
reported next to its control, switches the input off and keeps a screenshot.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

TOOL = os.environ["QEL900_TOOL"]
SHOTS = os.environ.get("QEL900_PANEL_SCREENSHOT_DIR", tempfile.gettempdir())


def find_browser():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    raise unittest.SkipTest("no chromium on PATH")


class PanelInBrowser(unittest.TestCase):
    def setUp(self):
        self.panel = subprocess.Popen([TOOL, "panel", "--listen", "127.0.0.1:0", "--rate", "20"],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.url = self.panel.stdout.readline().strip()
        self.assertTrue(self.url.startswith("http://127.0.0.1:"), self.url)
        options = webdriver.ChromeOptions()
        options.binary_location = find_browser()
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=1400,1220"):
            options.add_argument(flag)
        # Chromium refuses to start as root with its sandbox; ordinary users keep it.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.profile = tempfile.mkdtemp(prefix="qel900-panel-browser-")
        options.add_argument("--user-data-dir=" + self.profile)
        driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
        self.browser = webdriver.Chrome(service=Service(driver_path), options=options)
        self.wait = WebDriverWait(self.browser, 20, poll_frequency=0.1)

    def tearDown(self):
        self.browser.quit()
        shutil.rmtree(self.profile, ignore_errors=True)
        if self.panel.poll() is None:
            self.panel.send_signal(signal.SIGTERM)
            try:
                self.panel.wait(10)
            except subprocess.TimeoutExpired:
                self.panel.kill()
                self.panel.wait()
        self.panel.stdout.close()
        self.panel.stderr.close()

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def number(self, element_id):
        try:
            return float(self.text(element_id))
        except ValueError:
            return float("nan")

    def set_level(self, value):
        field = self.browser.find_element(By.ID, "level")
        field.clear()
        field.send_keys(value)
        self.browser.find_element(By.ID, "level-set").click()

    def test_set_current_switch_on_see_the_reading_and_a_refusal(self):
        b = self.browser
        b.get(self.url)
        self.wait.until(lambda _: self.text("voltage") != "--")
        self.assertIn("KX311", self.text("identity"))

        self.set_level("2")
        self.wait.until(lambda _: b.find_element(By.ID, "level").get_attribute("value").startswith("2.0"))
        b.find_element(By.CSS_SELECTOR, 'button[data-control="input"][data-value="true"]').click()
        self.wait.until(lambda _: abs(self.number("current") - 2.0) < 0.01)
        self.assertEqual(self.text("input-state"), "input on")

        points = int(b.find_element(By.ID, "chart").get_attribute("data-points") or 0)
        self.wait.until(lambda _: int(b.find_element(By.ID, "chart").get_attribute("data-points") or 0) > points + 5)
        self.assertTrue(b.find_elements(By.CSS_SELECTOR, "#chart canvas"), "the chart is drawn")

        self.set_level("1e6")
        error = b.find_element(By.CSS_SELECTOR, '[data-error-for="level"]')
        self.wait.until(lambda _: "-222" in error.text)
        self.wait.until(lambda _: len(b.find_elements(By.CSS_SELECTOR, "#errors li")) > 0)

        b.save_screenshot(os.path.join(SHOTS, "panel.png"))

        b.find_element(By.CSS_SELECTOR, 'button[data-control="input"][data-value="false"]').click()
        self.wait.until(lambda _: self.text("input-state") == "input off")
        self.wait.until(lambda _: abs(self.number("current")) < 0.001)

        self.panel.send_signal(signal.SIGTERM)
        self.assertEqual(self.panel.wait(10), 128 + signal.SIGTERM)


if __name__ == "__main__":
    unittest.main(verbosity=2)
