"""Crash and error matrices: a whole Patch through velmora-script under
strace, with a SIGKILL or an error injected into every class of file-system
call that Patch makes, at each such call (first, middle and last where there
are many).

After a kill the image must be the old one or the complete new one, and the
next Patch must succeed and leave nothing behind. After an error the image is
the old one with an error box saying so, or (for a fault after the image was
replaced) the new one with a box saying what was not done; a success box only
where the failing call is one Patch rightly works around. No temporary file
is ever left after an error.

Run through velmora-script, and once through velmora-cli (the same engine
behind another program), in each layout and with each way of copying: the image on the current
folder's file system (a clone is refused, the pipeline copies); the
current folder on a tmpfs of its own, which makes Patch stage the copy again
beside the image; and both on an XFS file system with reflink in a loop file,
where the copy is a clone. With the checksum ticked, a clone's proof reads
the image (and where its maps do not vouch for it, the copy) back, and those
reads are faulted too.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from support import (missing, FWTYPES, PPSIZE, SCRIPT, TEMP, UNCHANGED, can_mount_privately, crc,
                     image_bytes, json_lines, linux_only, patched)

CLASSES = {
    "open": ("openat",),
    "read": ("read", "pread64"),
    "write": ("write", "pwrite64"),
    "clone": ("ioctl",),
    "flush": ("fsync", "fdatasync"),
    "rename": ("rename", "renameat", "renameat2"),
    "unlink": ("unlink", "unlinkat"),
    "chmod/chown": ("fchmod", "fchown", "fchmodat", "fchownat"),
    "extended attributes": ("flistxattr", "fgetxattr", "fsetxattr"),
    "folder lock": ("flock",),
}
ERRORS = ("ENOSPC", "EIO", "EFBIG", "EXDEV", "EPERM", "EACCES")
# Failures Patch is right to work around: a refused change of owner (only
# root may give a file away), a rename across file systems (it stages), and a
# folder that cannot be locked (opened or flock()ed: an NFS folder answers
# EBADF), where Patch goes on without the lock and checks its own copy before
# the rename instead. Only another Patch's lock (EWOULDBLOCK) stops it.
# A clone refused as not possible here (EXDEV, EPERM) is taken up by the
# pipeline.
# A checksum file that finds the disk full is written once more, after the
# old image's late close has freed its blocks: one full disk on its way is
# taken up by the second attempt.
TOLERATED = {("fchown", "EPERM"), ("rename", "EXDEV"), ("renameat", "EXDEV"),
             ("renameat2", "EXDEV")} | {("flock", e) for e in ERRORS} | {
             ("ioctl", e) for e in ("EXDEV", "EPERM")} | {
             (call, "ENOSPC") for call in ("open", "openat", "write", "fsync", "fdatasync",
                                           "fchmod", "fchown", "fsetxattr", "rename", "renameat",
                                           "renameat2")}

CLI = os.path.abspath(os.environ.get("VELMORA_CLI") or os.path.join(
    os.path.dirname(SCRIPT), "velmora-cli"))
OLD = image_bytes(size=1 << 20)
NEW = patched(OLD, 4, 0x1000)
ACTIONS = ["load {image}", "select-type 0", "choose-size 1", "tick", "state", "patch", "exit"]
SEPARATOR = "=== next patch ==="
# A call as strace -f starts it: "PID name(args" (the rest may follow on a
# "<... name resumed>" line when another thread cut in).
LINE = re.compile(r"^(\d+) +(\w+)\((.*)")
RESUMED = re.compile(r"^(\d+) +<\.\.\. \w+ resumed>.*= (-?\w+)")

STATS = {"points": 0, "kills": 0, "errors": 0, "unchanged": 0, "changed, but": 0,
         "worked around": 0}


class Environment:
    """Where a Patch runs: `work` is the current folder, the image lies in
    `images`. With `tmpfs`, `work` is a fresh tmpfs in a mount namespace of its
    own for each run."""

    def __init__(self, root, tmpfs, cli=False):
        self.root = root
        self.tmpfs = tmpfs
        self.cli = cli
        self.script = SCRIPT
        self.work = os.path.join(root, "work")
        self.images = os.path.join(root, "images")
        self.image = os.path.join(self.images, "fw.nb0")
        os.makedirs(self.work)
        os.makedirs(self.images)
        for name, data in (("fwtypes.cfg", FWTYPES), ("ppsize.cfg", PPSIZE)):
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)

    def reset(self):
        with open(self.image, "wb") as f:
            f.write(OLD)
        for folder in (self.work, self.images):
            for name in os.listdir(folder):
                if name not in ("fw.nb0", "fw_nb0.crc"):
                    os.remove(os.path.join(folder, name))
        # The checksum file of an earlier Patch: it must never be left beside
        # the new image unless the message says so.
        with open(os.path.join(self.images, "fw_nb0.crc"), "wb") as f:
            f.write(b"%08X" % crc(OLD))

    def run(self, strace_args, then_patch_again=False):
        """Runs Patch, under strace with `strace_args`, and optionally a plain
        second Patch in the same current folder. Returns the two outputs and
        what the current folder held after each."""
        actions = "\\n".join(a.format(image=self.image) for a in ACTIONS)
        program = CLI if self.cli else self.script
        if self.cli:
            command = f"{{program}} patch {self.image} --type-index 0 --size-index 1 --crc --json"
        else:
            command = f"printf '{actions}\\n' | {{program}}"
        patch = command.format(program=program)
        traced = command.format(program=f"strace -f -qq {strace_args} {program}")
        # The checksum file as the first Patch left it: whole or not there.
        crc_file = os.path.join(self.images, "fw_nb0.crc")
        again = (f"; echo \"crc:$(cat {crc_file} 2>/dev/null)\"; ls -A; echo '{SEPARATOR}'; "
                 f"{patch}; ls -A" if then_patch_again else "; ls -A")
        setup = "cp ../fwtypes.cfg ../ppsize.cfg . && "
        if self.tmpfs:
            script = (f"mount -t tmpfs -o size=64m velmora-matrix work && cd work && "
                      f"{setup}{traced}{again}")
            command = ["unshare", "-m", "sh", "-c", script]
        else:
            command = ["sh", "-c", f"cd work && {setup}{traced}{again}"]
        run = subprocess.run(command, cwd=self.root, capture_output=True, text=True,
                             encoding="utf-8", timeout=120)
        first, _, second = run.stdout.partition(SEPARATOR + "\n")
        self.crc_after_first = next(
            (l[4:] for l in first.splitlines() if l.startswith("crc:")), None)
        return split_listing(first, self.cli), split_listing(second, self.cli)


def as_box(line):
    """velmora-cli's line for an image as the window's box would say it."""
    if "status" not in line:
        return line
    if line["status"] == 0:
        return {"box": "information", "caption": "Информация", "text": line["message"]}
    return {"box": "error", "caption": "Ошибка", "text": line["message"]}


def split_listing(output, cli=False):
    lines = output.splitlines()
    listing = sorted(l for l in lines if l and not l.startswith(("{", "crc:")))
    records = json_lines(output)
    if cli:
        records = [as_box(r) for r in records]
    return records, [n for n in listing if n not in ("fwtypes.cfg", "ppsize.cfg")]


def patch_calls(trace_path, root, cli=False):
    """The traced calls that Patch itself makes on its files, as (name, n,
    text), where an injection at when=n lands on this call, and the set of
    (name, n) of the opens of folders to lock them. Calls on other files (a
    sanitizer's own pipe, say) are left out.

    strace counts calls per thread, so an injection at when=n lands on the
    first call, in time, that is the n-th of its name in its own thread; a
    call that another thread's n-th call comes before cannot be reached."""
    counts = {}
    reached = set()
    calls = []
    # velmora-script's Patch lies between a state line and its box;
    # velmora-cli does nothing but Patch once its configuration is read.
    inside = cli
    ours = set()      # descriptors open on Patch's files
    pending = {}      # pid -> the openat that another thread's line cut off
    opened = {}       # descriptor -> (name, n) of the openat that gave it
    lock_opens = set()
    folder_opens = {}  # descriptor of an opened folder -> "untouched" or "used"

    def our_path(args):
        # The image is named by an O_PATH descriptor first, then opened
        # through /proc/self/fd/N.
        reopened = re.search(r'"/proc/self/fd/(\d+)"', args)
        if reopened:
            return reopened.group(1) in ours
        return root in args or TEMP in args or args.startswith('AT_FDCWD, "."')

    with open(trace_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            resumed = RESUMED.match(line)
            if resumed:
                pid, result = resumed.group(1), resumed.group(2)
                if pid in pending and result.isdigit():
                    ours.add(result)
                pending.pop(pid, None)
                continue
            m = LINE.match(line)
            if not m:
                continue
            pid, name, args = m.groups()
            n = counts[pid, name] = counts.get((pid, name), 0) + 1
            if name == "openat" and our_path(args) and ".cfg" not in args:
                done = re.search(r"= (\d+)$", line.strip())
                if done:
                    ours.add(done.group(1))
                    opened[done.group(1)] = (name, n)
                elif "<unfinished" in line:
                    pending[pid] = True
            if name == "flock":
                lock_opens.add(opened.get(args.split(",")[0]))
            # A folder opened to claim it and found claimed by this Patch
            # already is closed untouched: failing to open it is passing it
            # over, as for a folder that cannot be locked.
            fd = args.split(",")[0].split(")")[0]
            if name == "close" and folder_opens.pop(fd, None) == "untouched":
                lock_opens.add(opened.get(fd))
            elif fd in folder_opens:
                folder_opens[fd] = "used"
            if name == "openat" and "O_DIRECTORY" in args:
                done = re.search(r"= (\d+)$", line.strip())
                if done:
                    folder_opens[done.group(1)] = "untouched"
            if name == "close":
                ours.discard(args.split(")")[0])
                continue
            first = (name, n) not in reached
            reached.add((name, n))
            if name == "write" and args.startswith("1,"):
                if '{\\"state\\"' in args:
                    inside = True
                elif '{\\"box\\"' in args:
                    inside = False
                continue
            on_our_file = our_path(args) if name in ("openat", "rename", "unlink") else \
                args.split(",")[0].split(")")[0] in ours
            if inside and first and on_our_file:
                calls.append((name, n, line.split(" ", 1)[1].strip()[:90]))
    return calls, lock_opens


def injection_points(calls):
    """Every call of each name in each class, or its first, middle and last
    where there are many (the reads and writes of a large image)."""
    points = []
    for class_name, names in CLASSES.items():
        for name in names:
            numbers = [n for (c, n, _) in calls if c == name]
            if not numbers:
                continue
            picked = numbers if len(numbers) <= 6 else sorted(
                {numbers[0], numbers[len(numbers) // 2], numbers[-1]})
            text = {n: t for (c, n, t) in calls if c == name}
            points += [(class_name, name, n, text[n]) for n in picked]
    return points


@linux_only("strace injects the faults into Linux system calls")
class FaultMatrixTest(unittest.TestCase):
    def check_environment(self, tmpfs=False, xfs=False, classes=tuple(CLASSES), cli=False):
        """Every class of `classes` must be among the calls of the Patch."""
        if not shutil.which("strace"):
            missing(self, "strace is not installed")
        if tmpfs and not can_mount_privately():
            missing(self, "needs root and mount namespaces for a private tmpfs")
        if xfs and not os.environ.get("VELMORA_REFLINK_DIR"):
            missing(self, "no XFS with reflink: run under tests/reflink/with_reflink_fs.sh")
        root = tempfile.mkdtemp(prefix="velmora_matrix_",
                                dir=os.environ["VELMORA_REFLINK_DIR"] if xfs else None)
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        env = Environment(root, tmpfs, cli)

        env.reset()
        trace = os.path.join(root, "trace.txt")
        names = ",".join(sorted({n for ns in CLASSES.values() for n in ns} | {"close"}))
        (lines, leftovers), _ = env.run(f"-o {trace} -e trace={names}")
        self.assertIn({"box": "information", "caption": "Информация",
                       "text": "Изменение размера пула прошло удачно"}, lines)
        calls, lock_opens = patch_calls(trace, root, cli)
        points = injection_points(calls)
        if os.environ.get("VELMORA_MATRIX_VERBOSE"):
            print("".join(f"\n  {c}: {name}#{n} {t}" for c, name, n, t in points))
        self.assertEqual({p[0] for p in points}, set(classes))
        STATS["points"] += len(points)

        for class_name, name, n, text in points:
            with self.subTest(kill=f"{name}#{n}", call=text):
                env.reset()
                (first, left), (second, left_after) = env.run(
                    f"-o /dev/null -e inject={name}:signal=SIGKILL:when={n}",
                    then_patch_again=True)
                STATS["kills"] += 1
                self.check_killed(env, first, left, second, left_after)
            for error in ERRORS:
                with self.subTest(error=f"{name}#{n}={error}", call=text):
                    env.reset()
                    (lines, left), _ = env.run(
                        f"-o /dev/null -e inject={name}:error={error}:when={n}")
                    STATS["errors"] += 1
                    self.check_failed(env, name, error, lines, left,
                                      tolerated=(name, n) in lock_opens)

    def image(self, env):
        with open(env.image, "rb") as f:
            return f.read()

    def checksum_file(self, env):
        path = os.path.join(env.images, "fw_nb0.crc")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def check_killed(self, env, first, left, second, left_after):
        # Whatever the kill left, the image is whole: old or new.
        boxes = [l for l in first if "box" in l]
        self.assertEqual(boxes, [], "the tool was killed before it could say anything")
        # The checksum file is never cut short: none yet, or the whole one.
        self.assertIn(env.crc_after_first, ("%08X" % crc(OLD), "%08X" % crc(NEW)))
        # The second Patch ran on what the first left behind.
        self.assertIn({"box": "information", "caption": "Информация",
                       "text": "Изменение размера пула прошло удачно"}, second)
        self.assertEqual(self.image(env), NEW)
        self.assertEqual(self.checksum_file(env), b"%08X" % crc(NEW))
        self.assertEqual(left_after, [])
        self.assertNotIn(TEMP, os.listdir(env.images))

    def check_failed(self, env, name, error, lines, left, tolerated=False):
        boxes = [l for l in lines if "box" in l]
        self.assertEqual(len(boxes), 1, lines)
        box = boxes[0]
        image = self.image(env)
        self.assertIn(image, (OLD, NEW), "the image is neither the old nor the new one")
        if box["box"] == "information":
            if not tolerated:
                self.assertIn((name, error),
                              TOLERATED | {(n, error) for n in ("unlink", "unlinkat")},
                              "a failed call was reported as success")
            self.assertEqual(image, NEW)
            self.assertEqual(self.checksum_file(env), b"%08X" % crc(NEW))
            if name not in ("unlink", "unlinkat"):
                self.assertEqual(left, [])
            STATS["worked around"] += 1
        elif box["text"].startswith("Размер пула не изменён: "):
            self.assertTrue(box["text"].endswith(UNCHANGED), box["text"])
            self.assertEqual(image, OLD, "the box says unchanged, the image was changed")
            self.assertEqual(self.checksum_file(env), b"%08X" % crc(OLD))
            self.assertEqual(left, [])
            STATS["unchanged"] += 1
        else:
            self.assertTrue(box["text"].startswith("Размер пула изменён, но"), box["text"])
            self.assertEqual(image, NEW)
            # The old checksum file stays beside the new image only where the
            # message says that the new one was not written.
            crc_file = self.checksum_file(env)
            if "; прежний файл CRC удалён, потому что он не соответствует" in box["text"]:
                self.assertIsNone(crc_file, box["text"])
            elif "не записан" in box["text"]:
                self.assertIn(crc_file, (b"%08X" % crc(OLD), b"%08X" % crc(NEW)))
            else:
                self.assertEqual(crc_file, b"%08X" % crc(NEW), box["text"])
            # A used copy, or the old image that the exchange put under the
            # temporary name beside the new one, is left only where the
            # message names it.
            in_images = TEMP in os.listdir(env.images)
            kept = "; прежняя прошивка оставлена под именем "
            if kept in box["text"]:
                named = box["text"].split(kept, 1)[1].rstrip(".")
                self.assertEqual(named, os.path.join(env.images, TEMP)
                                 if in_images else os.path.join(env.work, TEMP), box["text"])
                with open(named, "rb") as f:
                    self.assertEqual(f.read(), OLD, "what is said to be the old image is not")
            elif "не удалось удалить временный файл" in box["text"]:
                named = box["text"].split("временный файл ", 1)[1].split(" (")[0]
                if named == os.path.join(env.images, TEMP):
                    self.assertEqual((left, in_images), ([], True), box["text"])
                else:
                    self.assertEqual((left, in_images), ([TEMP], False), box["text"])
            else:
                self.assertEqual((left, in_images), ([], False))
            STATS["changed, but"] += 1
            return
        self.assertNotIn(TEMP, os.listdir(env.images))

    def test_image_on_the_current_folders_file_system(self):
        # A clone is tried and refused (ext4, tmpfs), the pipeline copies.
        self.check_environment()

    def test_current_folder_on_another_file_system(self):
        self.check_environment(tmpfs=True)

    def test_velmora_cli_on_the_current_folders_file_system(self):
        self.check_environment(cli=True)

    def test_image_on_a_file_system_that_clones(self):
        self.check_environment(xfs=True)

    @classmethod
    def tearDownClass(cls):
        print("\nfault matrix: " + ", ".join(f"{k} {v}" for k, v in STATS.items()))


if __name__ == "__main__":
    unittest.main()
