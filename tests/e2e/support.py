"""What the end-to-end tests share: the driver's path, a test image and the
model of what Patch makes of it."""

import json
import os
import shlex
import shutil
import subprocess
import tempfile
import unittest
import zlib

SCRIPT = os.path.abspath(os.environ.get("VELMORA_SCRIPT") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "velmora-script"))
IS_ROOT = os.geteuid() == 0
# The Windows build's driver runs under the emulator ctest names (Wine).
WINDOWS_BUILD = SCRIPT.lower().endswith(".exe")
COMMAND = [*shlex.split(os.environ.get("VELMORA_EMULATOR", "")), SCRIPT]


IN_CI = os.environ.get("CI") == "true"


def missing(test, what):
    """A scenario whose machine lacks `what`: skipped where a developer runs
    it, a failure that names it in the test command (CI=true), which
    installs everything the scenarios need."""
    if IN_CI:
        test.fail(f"CI=true, and {what}")
    test.skipTest(what)


def linux_only(why):
    """For a scenario that only the Linux build can be put through."""
    return unittest.skipIf(WINDOWS_BUILD, f"Linux only: {why}")


def windows_only(why):
    """For a scenario of the Windows build alone."""
    return unittest.skipUnless(WINDOWS_BUILD, f"Windows only: {why}")


def shown_path(path):
    """An absolute path as the tool shows it: under Wine the host's root
    folder is drive Z:."""
    return "Z:" + path.replace("/", "\\") if WINDOWS_BUILD else path

FWTYPES = b"Alpha -> 4\r\nBeta -> $1FFF\r\nFar -> $FFFFFFFF"
# "\xcc\xe0\xeb\xfb\xe9" is "Малый" in Windows-1251.
PPSIZE = b"8 MB -> $0800\r\n16 MB -> $1000\r\n\xcc\xe0\xeb\xfb\xe9 -> 1"
# A label that is not UTF-8 shows in the legacy code page: Windows-1251 on
# Linux, the system's ANSI code page on Windows. Wine takes that from the
# locale; in C it is 1252, an English Windows's.
if WINDOWS_BUILD:
    os.environ["LC_ALL"] = "C.UTF-8"
SMALL = b"\xcc\xe0\xeb\xfb\xe9".decode("cp1252" if WINDOWS_BUILD else "cp1251")

DONE = {"box": "information", "caption": "Информация",
        "text": "Изменение размера пула прошло удачно"}
UNCHANGED = "Прошивка осталась без изменений."
TEMP = "$$temp$$.$$$"


def crc(data):
    """The tool's checksum: CRC-32 from 0 with no final inversion."""
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def image_bytes(size=0x3000, code_at_4=0x0800):
    data = bytearray((i * 7 + 3) & 0xFF for i in range(size))
    data[4:6] = code_at_4.to_bytes(2, "little")
    return bytes(data)


def patched(data, offset, code):
    data = bytearray(data)
    for i, byte in enumerate(code.to_bytes(2, "little")):
        if offset + i < len(data):
            data[offset + i] = byte
    return bytes(data)


def json_lines(text):
    return [json.loads(l) for l in text.splitlines() if l.startswith("{")]


def can_mount_privately():
    return (IS_ROOT and shutil.which("unshare") is not None and
            subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0)


class WorkFolderTestCase(unittest.TestCase):
    """Each test in a fresh folder of its own, holding the two configuration
    files and the image fw.nb0 (`self.image`)."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="velmora_e2e_")
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.write("fwtypes.cfg", FWTYPES)
        self.write("ppsize.cfg", PPSIZE)
        self.image = self.write("fw.nb0", image_bytes())

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()
