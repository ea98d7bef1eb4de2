"""Build steps beyond setup.cfg: the driver library goes into the package."""

import os
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "_backend"))
from qel900_build import driver_files  # noqa: E402


class BuildWithDriver(build_py):
    """Copies the driver and its VISA library beside the package's modules."""

    def run(self):
        super().run()
        for source, name in driver_files(report=True):
            self.copy_file(source, os.path.join(self.build_lib, "qel900", name))


class DriverDistribution(Distribution):
    # A package that carries a shared library is specific to its platform.
    def has_ext_modules(self):
        return bool(driver_files())


setup(cmdclass={"build_py": BuildWithDriver}, distclass=DriverDistribution)
