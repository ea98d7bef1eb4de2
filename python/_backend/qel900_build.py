"""The package's build backend: setuptools, plus one fallback.

setuptools (before 70.1) needs the separate ``wheel`` package to build a
wheel. Debian ships it with pip, but other Pythons (pyenv, python.org builds)
often have setuptools without it, and with no package index it cannot be
fetched. On such a Python this module writes the wheel itself: the package
is a folder of modules plus the driver library, so the wheel is a plain zip
with the standard metadata files.

``driver_files`` is shared with setup.py: which built libraries go into the
package, taken from the build tree (``QEL900_BUILD_DIR``, by default
``build/plain`` of the checkout).
"""

import base64
import configparser
import hashlib
import os
import re
import sys
import zipfile
from pathlib import Path

from setuptools import build_meta as _setuptools

PROJECT = Path(__file__).resolve().parent.parent
CHECKOUT = PROJECT.parent


def _build_dir():
    setting = os.environ.get("QEL900_BUILD_DIR")
    return Path(setting) if setting else CHECKOUT / "build" / "plain"


def driver_files(report=False):
    """(source path, name in the package) of the driver and its VISA library."""
    if sys.platform in ("win32", "cygwin"):
        bits = "64" if sys.maxsize > 2 ** 32 else "32"
        folder = CHECKOUT / "build" / ("win" + bits) / "bin"
        wanted = [(folder / ("qel900_%s.dll" % bits)), (folder / ("visa%s.dll" % bits))]
        found = [(str(p), p.name) for p in wanted if p.is_file()]
    else:
        build = _build_dir()
        driver = build / "src" / "libqel900.so"
        found = []
        if driver.is_file():
            found.append((str(driver), driver.name))
            # The VISA library under its SONAME (libqelvisa.so.1), the name
            # by which the driver asks for it.
            names = sorted((p for p in (build / "visa").glob("libqelvisa.so.*")
                            if re.fullmatch(r"libqelvisa\.so\.\d+", p.name)),
                           key=lambda p: p.name)
            if names:
                found.append((str(names[0].resolve()), names[0].name))
    if report:
        if found:
            print("qel900: bundling %s" % ", ".join(source for source, _ in found),
                  file=sys.stderr)
        else:
            print("qel900: no driver library in %s; the package will look for it at run time "
                  "(QEL900_LIBRARY, the build tree, the system's loader)" % _build_dir(),
                  file=sys.stderr)
    return found


def _have_wheel():
    try:
        import wheel.bdist_wheel  # noqa: F401
    except ImportError:
        return False
    return True


# Everything setuptools offers stays as it is.
get_requires_for_build_sdist = _setuptools.get_requires_for_build_sdist
build_sdist = _setuptools.build_sdist

if _have_wheel():
    get_requires_for_build_wheel = _setuptools.get_requires_for_build_wheel
    prepare_metadata_for_build_wheel = _setuptools.prepare_metadata_for_build_wheel
    build_wheel = _setuptools.build_wheel
    if hasattr(_setuptools, "build_editable"):
        get_requires_for_build_editable = _setuptools.get_requires_for_build_editable
        prepare_metadata_for_build_editable = _setuptools.prepare_metadata_for_build_editable
        build_editable = _setuptools.build_editable
else:
    def get_requires_for_build_wheel(config_settings=None):
        return []

    def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
        return _write_wheel(Path(wheel_directory))


def _metadata():
    config = configparser.ConfigParser()
    config.read(PROJECT / "setup.cfg")
    meta = config["metadata"]
    version_file = (PROJECT / "qel900" / "_version.py").read_text()
    version = re.search(r'__version__ = "([^"]+)"', version_file).group(1)
    lines = ["Metadata-Version: 2.1", "Name: " + meta["name"], "Version: " + version,
             "Summary: " + meta["description"],
             "Requires-Python: " + config["options"]["python_requires"]]
    lines += ["Classifier: " + c.strip() for c in meta["classifiers"].splitlines() if c.strip()]
    return meta["name"], version, "\n".join(lines) + "\n"


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def _write_wheel(directory):
    name, version, metadata = _metadata()
    files = []
    package = PROJECT / name
    for path in sorted(package.iterdir()):
        if path.suffix == ".py" or path.name == "py.typed":
            files.append(("%s/%s" % (name, path.name), path.read_bytes()))
    for source, target in driver_files(report=True):
        files.append(("%s/%s" % (name, target), Path(source).read_bytes()))
    info = "%s-%s.dist-info" % (name, version)
    files.append((info + "/METADATA", metadata.encode()))
    files.append((info + "/WHEEL", b"Wheel-Version: 1.0\nGenerator: qel900_build\n"
                                   b"Root-Is-Purelib: true\nTag: py3-none-any\n"))
    files.append((info + "/top_level.txt", (name + "\n").encode()))
    record = [_record_line(n, d) for n, d in files] + [info + "/RECORD,,"]
    wheel_name = "%s-%s-py3-none-any.whl" % (name, version)
    directory.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(directory / wheel_name, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry, data in files:
            info_entry = zipfile.ZipInfo(entry, date_time=(1980, 1, 1, 0, 0, 0))
            # Shared libraries keep their execute bit.
            mode = 0o755 if entry.endswith((".so", ".dll")) or ".so." in entry else 0o644
            info_entry.external_attr = (mode | 0o100000) << 16
            info_entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info_entry, data)
        archive.writestr(info + "/RECORD", "\n".join(record) + "\n")
    return wheel_name
