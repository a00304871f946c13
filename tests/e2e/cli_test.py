"""End-to-end scenarios of velmora-cli: the real program on real files, the
outcome of each image of a batch and the exit status, rights checked as an
unprivileged user, a full file system, and Ctrl-C in the middle of a copy."""

import fcntl
import glob
import json
import os
import pty
import re
import shlex
import shutil
import signal
import struct
import termios
import subprocess
import time
import unittest

from support import (missing, WorkFolderTestCase, IS_ROOT, UNCHANGED, can_mount_privately, crc,
                     image_bytes, linux_only, patched)

CLI = os.path.abspath(os.environ.get("VELMORA_CLI") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "velmora-cli"))
COMMAND = [*shlex.split(os.environ.get("VELMORA_EMULATOR", "")), CLI]
DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo")
DONE = "Изменение размера пула прошло удачно"


class CliTestCase(WorkFolderTestCase):

    def cli(self, *args, prefix=(), cwd=None):
        proc = subprocess.run([*prefix, *COMMAND, *args], cwd=cwd or self.dir,
                              capture_output=True, text=True, encoding="utf-8", timeout=120)
        lines = [json.loads(l) for l in proc.stdout.splitlines()] if "--json" in args else []
        return proc.returncode, lines, proc.stdout, proc.stderr


class ShowTest(CliTestCase):
    def test_show_finds_the_candidate_types_of_the_demo_configuration(self):
        for name in ("fwtypes.cfg", "ppsize.cfg"):
            shutil.copy(os.path.join(DEMO, name), self.dir)
        # Aurora M2 ($2040) holds 24 MB ($1800); the others hold nothing known.
        image = bytearray(0x12000)
        image[0x2040:0x2042] = (0x1800).to_bytes(2, "little")
        image[0x1000:0x1002] = (0x1234).to_bytes(2, "little")
        self.write("made.nb0", bytes(image))
        code, lines, _, _ = self.cli("show", "made.nb0", "--json")
        self.assertEqual(code, 0)
        self.assertEqual([l["type"]["label"] for l in lines if l["candidate"]], ["Aurora M2"])
        self.assertEqual(lines[0]["size"]["label"], "24 МБ")
        self.assertEqual(lines[0]["code"], 0x1800)
        self.assertEqual(len(lines), 4)
        code, _, out, _ = self.cli("show", "made.nb0")
        self.assertTrue(out.startswith("* 1\tAurora M2\t0x1800\t24 МБ\n"), out)

    def test_show_of_an_image_that_cannot_be_read(self):
        code, _, _, err = self.cli("show", "missing.nb0")
        self.assertEqual(code, 1)
        self.assertIn("Ошибка при чтении прошивки", err)


class BatchTest(CliTestCase):
    def test_a_batch_reports_each_image_and_the_worst_outcome(self):
        self.write("second.nb0", image_bytes())
        code, lines, _, err = self.cli("patch", "fw.nb0", "missing.nb0", "second.nb0",
                                       "--type-index", "0", "--size", "16 MB", "--crc", "--json")
        self.assertEqual(code, 1)
        self.assertEqual([l["status"] for l in lines], [0, 1, 0])
        self.assertEqual(lines[1]["message"],
                         f"Размер пула не изменён: файл прошивки не найден. {UNCHANGED}")
        self.assertEqual(lines[0]["image"], "fw.nb0")
        want = patched(image_bytes(), 4, 0x1000)
        self.assertEqual(self.read("fw.nb0"), want)
        self.assertEqual(self.read("second.nb0"), want)
        self.assertEqual(self.read("fw_nb0.crc"), b"%08X" % crc(want))
        self.assertEqual(lines[0]["crc"], "%08X" % crc(want))
        self.assertEqual(err.count(DONE), 2)
        self.assertFalse(os.path.exists(self.path("$$temp$$.$$$")))

    def test_dry_run_changes_no_byte(self):
        code, lines, _, _ = self.cli("patch", "fw.nb0", "--type", "Alpha", "--size-index", "1",
                                     "--dry-run", "--json")
        self.assertEqual(code, 0)
        self.assertEqual((lines[0]["old_code"], lines[0]["new_code"]), (0x0800, 0x1000))
        self.assertEqual(lines[0]["old_size"]["label"], "8 MB")
        self.assertEqual(self.read("fw.nb0"), image_bytes())
        self.assertEqual(sorted(os.listdir(self.dir)), ["fw.nb0", "fwtypes.cfg", "ppsize.cfg"])

    def test_usage_errors_name_the_choices(self):
        code, _, _, err = self.cli("patch", "fw.nb0", "--type", "Gamma", "--size-index", "0")
        self.assertEqual(code, 2)
        self.assertEqual(err, "velmora-cli: нет типа прошивки «Gamma»; есть: 0 «Alpha», "
                              "1 «Beta», 2 «Far»\n")
        code, _, _, err = self.cli("patch")
        self.assertEqual(code, 2)
        self.assertEqual(err, "velmora-cli: команде patch нужен хотя бы один файл прошивки. "
                              "Подробнее: velmora-cli --help\n")
        self.assertEqual(self.read("fw.nb0"), image_bytes())

    @linux_only("setpriv and POSIX rights as an unprivileged user")
    def test_a_read_only_image_in_a_batch_as_nobody(self):
        if not IS_ROOT or not shutil.which("setpriv"):
            missing(self, "needs root to switch to an unprivileged user")
        self.write("second.nb0", image_bytes())
        for name in os.listdir(self.dir):
            os.chown(self.path(name), 65534, 65534)
        os.chown(self.dir, 65534, 65534)
        os.chmod(self.image, 0o444)
        code, lines, _, _ = self.cli(
            "patch", "fw.nb0", "second.nb0", "--type-index", "0", "--size-index", "1", "--json",
            prefix=("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"))
        self.assertEqual(code, 1)
        self.assertEqual(lines[0]["message"], "Размер пула не изменён: файл прошивки доступен "
                                              f"только для чтения. {UNCHANGED}")
        self.assertEqual(self.read("fw.nb0"), image_bytes())
        self.assertEqual(self.read("second.nb0"), patched(image_bytes(), 4, 0x1000))

    @linux_only("setpriv and POSIX rights as an unprivileged user")
    def test_rights_that_would_stop_patch_halfway_stop_it_before_it_starts(self):
        if not IS_ROOT or not shutil.which("setpriv"):
            missing(self, "needs root to switch to an unprivileged user")
        nobody = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        crc_is_roots = ("Размер пула не изменён: нельзя записать файл CRC fw_nb0.crc (файл "
                        f"доступен только для чтения). {UNCHANGED}")

        def sticky():
            # Another user's image, writable, in a folder with the sticky bit.
            os.chmod(self.dir, 0o1777)
            os.chmod(self.image, 0o666)

        def sticky_read_only():
            # The same, the image itself not writable: that stops the Patch first.
            os.chmod(self.dir, 0o1777)
            os.chmod(self.image, 0o444)

        read_only = f"Размер пула не изменён: файл прошивки доступен только для чтения. {UNCHANGED}"

        def roots_checksum_file():
            # Left by an earlier `sudo velmora-cli patch --crc`.
            os.chown(self.dir, 65534, 65534)
            os.chown(self.image, 65534, 65534)
            self.write("fw_nb0.crc", b"0000ABCD")

        # The image could be written: it is the folder that stops the Patch
        # (each subtest has a folder of its own).
        def sticky_folder():
            return (f"Размер пула не изменён: прошивку нельзя заменить, потому что у папки "
                    f"{os.path.realpath(self.dir)} стоит бит sticky: чужой файл в ней может "
                    f"заменить только его владелец, владелец папки или root. {UNCHANGED}")
        for name, setup, options, message in (
                ("another user's image in a sticky folder", sticky, (), sticky_folder),
                ("another user's read-only image in a sticky folder", sticky_read_only, (),
                 lambda: read_only),
                ("a checksum file of root's", roots_checksum_file, ("--crc",),
                 lambda: crc_is_roots)):
            for dry in (True, False):
                with self.subTest(name, dry=dry):
                    self.setUp()
                    setup()
                    code, lines, _, _ = self.cli(
                        "patch", "fw.nb0", "--type-index", "0", "--size-index", "1", "--json",
                        *options, *(("--dry-run",) if dry else ()), prefix=nobody)
                    self.assertEqual((code, lines[0]["message"]), (1, message()))
                    self.assertEqual(self.read("fw.nb0"), image_bytes())
                    if os.path.exists(self.path("fw_nb0.crc")):
                        self.assertEqual(self.read("fw_nb0.crc"), b"0000ABCD")

        # Root patching a user's image gives a new checksum file to the user.
        self.setUp()
        os.chown(self.dir, 65534, 65534)
        os.chown(self.image, 65534, 65534)
        code, _, _, _ = self.cli("patch", "fw.nb0", "--type-index", "0", "--size-index", "1",
                                 "--crc")
        self.assertEqual(code, 0)
        self.assertEqual(os.stat(self.path("fw_nb0.crc")).st_uid, 65534)

    @linux_only("a small tmpfs in a mount namespace")
    def test_an_image_on_a_full_file_system(self):
        if not can_mount_privately():
            missing(self, "needs root and mount namespaces for a private tmpfs")
        os.mkdir(self.path("small"))
        script = (f"mount -t tmpfs -o size=1m velmora-full small && "
                  f"cp fwtypes.cfg ppsize.cfg small/ && head -c 700k /dev/urandom > small/big.nb0 && "
                  f"cd small && {shlex.join(COMMAND)} patch big.nb0 ../fw.nb0 --type-index 0 "
                  f"--size-index 1 --any-code --json; echo \"exit $?\"; ls -A")
        run = subprocess.run(["unshare", "-m", "sh", "-c", script], cwd=self.dir,
                             capture_output=True, text=True, encoding="utf-8", timeout=120)
        out = run.stdout.splitlines()
        lines = [json.loads(l) for l in out if l.startswith("{")]
        self.assertEqual([l["status"] for l in lines], [1, 0], run.stdout + run.stderr)
        self.assertIn("на диске нет места", lines[0]["message"])
        self.assertIn("exit 1", out)
        self.assertNotIn("$$temp$$.$$$", out)

    @linux_only("a tmpfs in a mount namespace")
    def test_a_ticked_patch_that_fills_the_disk_still_writes_its_checksum_file(self):
        # Room for the copy and no more: the new checksum file finds room
        # only once the old image's blocks are freed, which its late close
        # does beside the rest. Exactly that room, and one block more.
        if not can_mount_privately():
            missing(self, "needs root and mount namespaces for a private tmpfs")
        # Large enough that freeing it takes a while.
        image = image_bytes(size=32 << 20)
        want = patched(image, 4, 0x1000)
        # Pages: the two configuration files, the earlier checksum file, the
        # image and its copy.
        pages = 2 + 1 + 2 * len(image) // 4096
        for extra in (0, 1):
            with self.subTest(extra=extra):
                folder = self.path(f"small{extra}")
                os.mkdir(folder)
                self.write(f"small{extra}.nb0", image)
                script = (f"mount -t tmpfs -o size={(pages + extra) * 4}k velmora-full {folder} && "
                          f"cp fwtypes.cfg ppsize.cfg small{extra}.nb0 {folder}/ && "
                          f"printf 0000ABCD > {folder}/small{extra}_nb0.crc && cd {folder} && "
                          f"{shlex.join(COMMAND)} patch small{extra}.nb0 --type-index 0 "
                          f"--size-index 1 --crc --json; echo \"exit $?\"; ls -A; "
                          f"cat small{extra}_nb0.crc; echo "
                          f"; od -An -tx1 -j4 -N2 small{extra}.nb0")
                run = subprocess.run(["unshare", "-m", "sh", "-c", script], cwd=self.dir,
                                     capture_output=True, text=True, encoding="utf-8",
                                     timeout=120)
                out = run.stdout.splitlines()
                lines = [json.loads(l) for l in out if l.startswith("{")]
                self.assertEqual([l["status"] for l in lines], [0], run.stdout + run.stderr)
                self.assertIn("exit 0", out)
                listing = out[out.index("exit 0") + 1:out.index("exit 0") + 5]
                self.assertEqual(listing, ["fwtypes.cfg", "ppsize.cfg", f"small{extra}.nb0",
                                           f"small{extra}_nb0.crc"])
                self.assertEqual(out[out.index("exit 0") + 5], "%08X" % crc(want))
                self.assertEqual(out[-1].split(), ["00", "10"])



@linux_only("a pseudo-terminal")
@linux_only("strace holds the copy back")
class ChangedDuringPatchTest(CliTestCase):
    def test_an_image_that_grows_while_it_is_copied_is_never_cut_short(self):
        # Still being downloaded when Patch started: the copy's first write
        # is held back while 1 MiB is appended.
        if not shutil.which("strace"):
            missing(self, "strace is not installed")
        old = image_bytes(size=8 << 20)
        more = bytes(range(256)) * 4096
        self.write("big.nb0", old)
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                   ":detect_leaks=0")
        proc = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", "/dev/null",
             "-e", "inject=pwrite64:delay_enter=700000:when=1",
             *COMMAND, "patch", "big.nb0", "--type-index", "0", "--size-index", "1", "--crc",
             "--any-code"],
            cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            encoding="utf-8", env=env)
        # Appended once the copy has begun (its file is there, its first
        # write held back), however long the start took.
        temp = self.path("$$temp$$.$$$")
        for _ in range(4000):
            if os.path.lexists(temp) or proc.poll() is not None:
                break
            time.sleep(0.005)
        with open(self.path("big.nb0"), "ab") as f:
            f.write(more)
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 1, err)
        self.assertEqual(err, "big.nb0: Размер пула не изменён: копия прошивки не прошла проверку "
                              f"(прошивка изменилась во время копирования). {UNCHANGED}\n")
        self.assertEqual(self.read("big.nb0"), old + more)
        self.assertFalse(os.path.exists(self.path("big_nb0.crc")))
        self.assertFalse(os.path.lexists(self.path("$$temp$$.$$$")))


class OtherProgramsDuringPatchTest(CliTestCase):
    """Another program, a process of its own, at the moments around the
    exchange that a check of the image's stamp cannot see."""

    ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")

    def setUp(self):
        super().setUp()
        if not shutil.which("strace"):
            missing(self, "strace is not installed")
        self.old = image_bytes(size=4 << 20)
        self.write("fw.nb0", self.old)

    def patch(self, *strace):
        return subprocess.Popen(
            ["strace", "-f", "-qq", "-o", "/dev/null", *strace,
             *COMMAND, "patch", "fw.nb0", "--type-index", "0", "--size-index", "1", "--crc",
             "--any-code"],
            cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            encoding="utf-8", env=self.ENV)

    def wait_until(self, proc, ready):
        """Polls `ready` while `proc` runs; True once it holds."""
        for _ in range(2000):
            if ready():
                return True
            if proc.poll() is not None:
                return False
            time.sleep(0.005)
        return False

    def exchanged(self, before):
        return lambda: os.stat(self.path("fw.nb0")).st_ino != before

    @linux_only("a lease, and strace")
    def test_a_write_through_a_descriptor_opened_during_the_copy_is_never_lost(self):
        # The writer opens the image while Patch copies it and writes the
        # moment the image's name holds the copy; the old image's removal is
        # held back so that the write lands after every check of its stamp.
        before = os.stat(self.path("fw.nb0")).st_ino
        proc = self.patch("-e", "inject=pwrite64:delay_enter=300000:when=1",
                          "-e", "inject=unlink:delay_enter=500000")
        temp = self.path("$$temp$$.$$$")
        self.assertTrue(self.wait_until(proc, lambda: os.path.exists(temp)), "no copy was made")
        theirs = b"W" * (1 << 20)
        with open(self.path("fw.nb0"), "r+b") as image:
            self.wait_until(proc, self.exchanged(before))
            image.seek(1 << 20)
            image.write(theirs)
        _, err = proc.communicate(timeout=60)
        want = self.old[:1 << 20] + theirs + self.old[2 << 20:]
        self.assertEqual(self.read("fw.nb0"), want, "the other program's write was lost")
        self.assertEqual(proc.returncode, 1, err)
        self.assertEqual(err, "fw.nb0: Размер пула не изменён: не удалось заменить прошивку "
                              f"(прошивка изменилась во время копирования). {UNCHANGED}\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["fw.nb0", "fwtypes.cfg", "ppsize.cfg"])

    @linux_only("a lease")
    def test_an_image_open_for_writing_is_refused_up_front(self):
        with open(self.path("fw.nb0"), "ab"):
            for args in ((), ("--dry-run",)):
                status, _, _, err = self.cli("patch", "fw.nb0", "--type-index", "0",
                                             "--size-index", "1", "--any-code", *args)
                self.assertEqual(status, 1, err)
                self.assertEqual(err, "fw.nb0: Размер пула не изменён: прошивка открыта для записи "
                                      f"другой программой. {UNCHANGED}\n")
        self.assertEqual(self.read("fw.nb0"), self.old)

    @linux_only("the exchange, and strace")
    def test_the_old_image_a_refused_patch_leaves_is_named_and_never_removed(self):
        # Another program moves its file over the image right after the
        # exchange: its file stays, the old image stays under the temporary
        # name, which the message names; the next Patch keeps it too.
        before = os.stat(self.path("fw.nb0")).st_ino
        theirs = image_bytes(size=4 << 20, code_at_4=0x1234)[::-1]
        self.write("theirs.nb0", theirs)
        proc = self.patch("-e", "inject=renameat2:delay_exit=400000")
        self.assertTrue(self.wait_until(proc, self.exchanged(before)), "no exchange was made")
        os.rename(self.path("theirs.nb0"), self.path("fw.nb0"))
        _, err = proc.communicate(timeout=60)
        temp = self.path("$$temp$$.$$$")
        self.assertEqual(proc.returncode, 1, err)
        self.assertEqual(err, "fw.nb0: Размер пула не изменён: не удалось заменить прошивку "
                              "(прошивку тем временем заменил другой файл); прежняя прошивка "
                              f"оставлена под именем {temp}. {UNCHANGED}\n")
        self.assertEqual(self.read("fw.nb0"), theirs)
        self.assertEqual(self.read("$$temp$$.$$$"), self.old)
        status, _, _, err = self.cli("patch", "fw.nb0", "--type-index", "0", "--size-index", "1",
                                     "--any-code")
        self.assertEqual(status, 1, err)
        self.assertEqual(err, "fw.nb0: Размер пула не изменён: не удалось создать временный файл "
                              f"$$temp$$.$$$ в папке {self.dir} (под этим именем лежит файл, "
                              "который не является более ранней копией этой прошивки и может быть "
                              "единственной копией другой: он не удалён, переименуйте или удалите "
                              f"его сами). {UNCHANGED}\n")
        self.assertEqual(self.read("$$temp$$.$$$"), self.old)
        self.assertEqual(self.read("fw.nb0"), theirs)


def read_text(path):
    """A file's text; "" for one of a process that has ended."""
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def held_in_call(strace, call, whence=None, names=""):
    """Waits until a thread of the program that `strace` runs is held in
    the system call `call` (x86-64 numbers) on a descriptor whose file's
    path contains `names`, and with `whence` as its third argument where
    given. False once the program has ended without it."""
    while strace.poll() is None:
        for children in glob.glob(f"/proc/{strace.pid}/task/*/children"):
            for pid in read_text(children).split():
                for task in glob.glob(f"/proc/{pid}/task/*"):
                    try:
                        args = read_text(f"{task}/syscall").split()
                        if args[0] != str(call):
                            continue
                        if whence is not None and int(args[3], 16) != whence:
                            continue
                        if names in os.readlink(f"/proc/{pid}/fd/{int(args[1], 16)}"):
                            return True
                    except (OSError, IndexError, ValueError):
                        continue
        time.sleep(0.005)
    return False


@linux_only("strace holds a call back while another program acts")
class ActedOnDuringPatchTest(CliTestCase):
    """Another program acts on the image or its folder while strace holds
    one call of a Patch back; the test sees the Patch held in that very
    call before it acts."""
    FSYNC, LSEEK, SEEK_HOLE = 74, 8, 4

    def setUp(self):
        super().setUp()
        if not shutil.which("strace"):
            missing(self, "strace is not installed")
        if os.uname().machine != "x86_64":
            self.skipTest("the system calls' numbers are x86-64's")

    def held(self, options, args):
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                   ":detect_leaks=0")
        return subprocess.Popen(
            ["strace", "-f", "-qq", "-o", "/dev/null", *options, *COMMAND, *args], cwd=self.dir,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, encoding="utf-8", env=env)

    def test_a_folder_moved_while_the_checksum_file_is_written_is_said_and_left_clean(self):
        os.mkdir(self.path("d"))
        os.rename(self.image, self.path("d/fw.nb0"))
        self.write("d/fw_nb0.crc", b"0000ABCD")
        # Each flush held back 1.5 s; the folder is moved while the one of
        # the checksum file's temporary file is.
        proc = self.held(["-e", "inject=fsync:delay_enter=1500000"],
                         ["patch", "d/fw.nb0", "--type-index", "0", "--size-index", "1", "--crc",
                          "--json"])
        caught = held_in_call(proc, self.FSYNC, names="fw_nb0.crc.")
        if caught:
            os.rename(self.path("d"), self.path("moved"))
        out, err = proc.communicate(timeout=120)
        self.assertTrue(caught, err)
        self.assertEqual(proc.returncode, 3, err)
        self.assertEqual(json.loads(out)["message"],
                         "Размер пула изменён, но файл CRC d/fw_nb0.crc не записан (папка "
                         f"{self.path('d')} перемещена или переименована во время изменения); "
                         "прежний файл CRC удалён, потому что он не соответствует новой прошивке.")
        # The new image, and nothing else: no older checksum file, no
        # temporary file.
        self.assertEqual(os.listdir(self.path("moved")), ["fw.nb0"])
        self.assertEqual(self.read("moved/fw.nb0"), patched(image_bytes(), 4, 0x1000))
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["fwtypes.cfg", "moved", "ppsize.cfg"])

    def test_an_image_cut_short_while_its_holes_are_looked_for_is_said_to_have_changed(self):
        # `cp other fw.nb0` empties the image first: here right between the
        # two seeks that look for its data and its holes.
        proc = self.held(["-P", self.image, "-e", "inject=lseek:delay_enter=1500000"],
                         ["patch", "fw.nb0", "--type-index", "0", "--size-index", "1", "--json"])
        caught = held_in_call(proc, self.LSEEK, whence=self.SEEK_HOLE, names="fw.nb0")
        if caught:
            os.truncate(self.image, 0)
        out, err = proc.communicate(timeout=120)
        self.assertTrue(caught, err)
        self.assertEqual(proc.returncode, 1, err)
        self.assertEqual(json.loads(out)["message"],
                         "Размер пула не изменён: копия прошивки не прошла проверку (прошивка "
                         f"изменилась во время копирования). {UNCHANGED}")
        self.assertEqual(self.read("fw.nb0"), b"")
        self.assertEqual(sorted(os.listdir(self.dir)), ["fw.nb0", "fwtypes.cfg", "ppsize.cfg"])


def scattered(path, size):
    """A file of `size` bytes, zeros, with data (4 KiB) at every 16 MiB and
    holes between."""
    with open(path, "wb") as f:
        for at in range(0, size, 16 << 20):
            f.seek(at)
            f.write(b"\0" * 4096)
        f.truncate(size)


class ProgressTest(CliTestCase):
    def test_progress_shows_on_a_terminal_only(self):
        if not shutil.which("strace"):
            missing(self, "strace slows the copy down")
        # 128 MiB with data in every 16 MiB (a hole is copied as a hole, in
        # no time), each of its eight writes (or the clone) held back 0.2 s:
        # the copy takes longer than half a second.
        scattered(self.path("big.nb0"), 128 << 20)
        args = ["patch", "big.nb0", "--type-index", "0", "--size-index", "1", "--any-code"]
        slow = ["strace", "-f", "-qq", "-o", "/dev/null",
                "-e", "inject=pwrite64,ioctl:delay_exit=200000"]
        # LeakSanitizer cannot run under ptrace; every other run checks leaks.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                   ":detect_leaks=0")
        master, slave = pty.openpty()
        proc = subprocess.Popen([*slow, *COMMAND, *args], cwd=self.dir, env=env,
                                stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        seen = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the other side closed
                break
            if not chunk:
                break
            seen += chunk
        os.close(master)
        self.assertEqual(proc.wait(timeout=120), 0)
        # Wine's console hides the cursor around each write, and may show it
        # again after the last.
        text = re.sub(r"\x1b\[\?25[hl]", "", seen.decode("utf-8"))
        self.assertRegex(text, r"\rbig\.nb0: \d+ %, \d+ МБ/с")
        self.assertTrue(text.rstrip().endswith(DONE), text[-200:])
        # Not when standard error is not a terminal, nor with --json.
        _, _, _, err = self.cli(*args)
        self.assertNotIn("%", err)
        self.assertEqual(err, f"big.nb0: {DONE}\n")


    @linux_only("a pseudo-terminal of a set size")
    def test_the_progress_line_never_wraps(self):
        # A long Cyrillic name (two bytes, one column a letter) on a terminal
        # 30 columns wide: every redraw stays within 29 columns.
        if not shutil.which("strace"):
            missing(self, "strace slows the copy down")
        name = "прошивка-с-очень-длинным-именем-для-проверки.nb0"
        scattered(self.path(name), 128 << 20)
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                   ":detect_leaks=0")
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 30, 0, 0))
        proc = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", "/dev/null",
             "-e", "inject=pwrite64,ioctl:delay_exit=200000", *COMMAND, "patch", name,
             "--type-index", "0", "--size-index", "1", "--any-code"],
            cwd=self.dir, env=env, stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        seen = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        os.close(master)
        self.assertEqual(proc.wait(timeout=120), 0)
        text = seen.decode("utf-8")
        drawn = [part for part in text.split("\r") if "МБ/с" in part]
        self.assertTrue(drawn, text)
        for part in drawn:
            self.assertLessEqual(len(part.rstrip("\n")), 29, part)
        self.assertIn("…", drawn[0])

class InterruptTest(CliTestCase):
    def test_ctrl_c_finishes_the_image_being_copied_and_stops(self):
        # 512 MiB of data (holes would be copied in no time): the copy takes
        # a while, and it is in it that the signal arrives. Under Wine,
        # SIGINT to the .exe's process reaches its console handler as Ctrl-C.
        big = self.path("big.nb0")
        size = 512 << 20
        with open(big, "wb") as f:
            block = b"\x01" * (1 << 20)
            for _ in range(size >> 20):
                f.write(block)
        self.write("second.nb0", image_bytes())
        proc = subprocess.Popen(
            [*COMMAND, "patch", "big.nb0", "second.nb0", "--type-index", "0", "--size-index", "1",
             "--any-code", "--json"], cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, encoding="utf-8")
        # Wait until the copy has started.
        deadline = time.monotonic() + 30
        while not os.path.exists(self.path("$$temp$$.$$$")) and time.monotonic() < deadline:
            time.sleep(0.01)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=120)
        # It dies of the signal, so that a shell loop around it stops too;
        # Windows has no such death, and says 130.
        windows = CLI.lower().endswith(".exe")
        self.assertEqual(proc.returncode, 130 if windows else -signal.SIGINT, err)
        self.assertFalse(os.path.exists(self.path("$$temp$$.$$$")))
        # The image being copied is old or new, whole; the next one untouched.
        with open(big, "rb") as f:
            head = f.read(8)
        self.assertIn(head[4:6], (b"\x01\x01", b"\x00\x10"))
        self.assertEqual(os.path.getsize(big), size)
        self.assertEqual(self.read("second.nb0"), image_bytes())
        # The image not started has its record, and the interrupt is said.
        records = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(len(records), 2)
        self.assertEqual(records[1], {"image": "second.nb0", "image_hex": "second.nb0".encode().hex(),
                                      "status": 130, "message":
                                      "не начата: прервано Ctrl-C, прошивка не изменена",
                                      "way": None, "crc": None, "skipped": False})
        self.assertEqual(set(records[0]), set(records[1]))
        self.assertIn("прервано Ctrl-C: начатая прошивка доделана, следующие не начаты", err)

    @linux_only("strace, and a death by SIGINT")
    def test_ctrl_c_ends_the_commands_that_only_read_at_once(self):
        # Each read of ppsize.cfg slowed down, so that the signal comes
        # while the command is at work. Nothing is left to finish: the command dies of
        # the first Ctrl-C, as a shell loop around it needs.
        for args in (["types"], ["sizes"], ["show", "fw.nb0"]):
            with self.subTest(args[0]):
                proc = subprocess.Popen(
                    ["strace", "-f", "-qq", "-o", "/dev/null", "-P", "ppsize.cfg",
                     "-e", "inject=read,pread64:delay_enter=1000000", *COMMAND, *args],
                    cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                time.sleep(0.5)
                # To the tool alone, not to strace: strace reports how its
                # child ended, a death by a signal as its own.
                with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                    child = int(f.read().split()[0])
                os.kill(child, signal.SIGINT)
                proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, -signal.SIGINT)


if __name__ == "__main__":
    unittest.main()
