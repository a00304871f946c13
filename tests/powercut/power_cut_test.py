"""A power cut after every step of a Patch.

A killed process loses nothing the kernel already holds, so killing the tool
says nothing about a power cut. Here one Patch runs on a FUSE file system
(recording_fs.py) that records every call that changes or flushes
something. From that record the states a power cut after each call could
leave are worked out offline, by the strictest POSIX reading: a file's data
survives as of its last fsync; each folder's entries as of its last fsync,
and beyond that any prefix of its own later changes, whatever the other
folders hold; a rename between two folders is two such changes, the entry
gone from one folder and the entry made in the other, each reaching the
disk with its own folder (so the new entry may be there while the old one
is still in the other folder).

For every such state: the image is the whole old or the whole new one; the
checksum file is the old one, or the new one and then beside the new image;
after a Patch that said it succeeded, what is durable at its end holds the
new image (and the new checksum file when ticked); and the next Patch, on a
tmpfs laid out as that state, succeeds.

Linux only, as root with /dev/fuse and Debian's python3-fusepy (run under
/usr/bin/python3).
"""

import itertools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from support import FWTYPES, PPSIZE, SCRIPT, crc, image_bytes, json_lines, patched  # noqa: E402

CLI = os.path.abspath(os.environ.get("VELMORA_CLI") or os.path.join(
    os.path.dirname(SCRIPT), "velmora-cli"))
# Three of the pipeline's buffers: the copy is several writes.
OLD = image_bytes(size=600 * 1024)
NEW = patched(OLD, 4, 0x1000)
OLD_CRC = b"%08X" % crc(OLD)
NEW_CRC = b"%08X" % crc(NEW)
DONE = "Изменение размера пула прошло удачно"
ACTIONS = "load {image}\nselect-type 0\nchoose-size 1\n{tick}patch\nexit\n"

COUNTS = {"runs": 0, "calls": 0, "states": 0, "image old": 0, "image new": 0,
          "checksum file old": 0, "checksum file new": 0, "next Patch succeeded": 0}


def folder_changes(initial, calls):
    """The calls that change folders, each as the changes it makes to each
    folder: (i, folder, change). A rename within a folder is one change; a
    rename between two folders is two independent ones, the entry removed
    from one and made in the other, since each folder reaches the disk on its
    own."""
    live = {f: dict(entries) for f, entries in initial["folders"].items()}
    out = []
    for i, c in enumerate(calls):
        if c["call"] == "create":
            live[c["dir"]][c["name"]] = c["id"]
            out.append((i, c["dir"], ("set", c["name"], c["id"])))
        elif c["call"] == "unlink":
            live[c["dir"]].pop(c["name"], None)
            out.append((i, c["dir"], ("remove", c["name"])))
        elif c["call"] == "rename":
            (fd, fn), (td, tn) = c["from"], c["to"]
            ino = live[fd].pop(fn, None)
            if ino is None:
                continue
            live[td][tn] = ino
            if fd == td:
                out.append((i, fd, ("move", fn, tn, ino)))
            else:
                out.append((i, fd, ("remove", fn)))
                out.append((i, td, ("set", tn, ino)))
    return out


def cut_states(initial, calls, data_folder):
    """Every state a power cut after each call could leave: as
    {folder: {name: bytes}}, without repeats, and the state that is surely
    durable once the last call has returned. Each folder holds its entries
    as of its last fsync and any prefix of its own later changes, whatever
    the other folders hold."""
    seen = {}
    durable_at_end = None
    loaded = {}

    def content(name):
        if name not in loaded:
            with open(os.path.join(data_folder, name), "rb") as f:
                loaded[name] = f.read()
        return loaded[name]

    for k in range(len(calls) + 1):
        before = calls[:k]
        data = dict(initial["data"])
        for call in before:
            if call["call"] == "create":
                data[call["id"]] = b""  # never flushed: nothing of it survives
            elif call["call"] == "fsync":
                data[call["id"]] = content(call["data"])
        changes = folder_changes(initial, before)
        # Per folder: the changes surely on the disk (a flush of that folder
        # came after them) and those that may be, in order.
        surely, maybe = {}, {}
        for folder in initial["folders"]:
            own = [(i, change) for i, f, change in changes if f == folder]
            flushed = [j for j, c in enumerate(before) if c["call"] == "fsyncdir" and
                       c["dir"] == folder]
            last = flushed[-1] if flushed else -1
            surely[folder] = [change for i, change in own if i < last]
            maybe[folder] = [change for i, change in own if i >= last]
        folders = sorted(initial["folders"])
        for taken in itertools.product(*(range(len(maybe[f]) + 1) for f in folders)):
            state_ids = {}
            for folder, j in zip(folders, taken):
                entries = dict(initial["folders"][folder])
                for change in surely[folder] + maybe[folder][:j]:
                    if change[0] == "set":
                        entries[change[1]] = change[2]
                    elif change[0] == "remove":
                        entries.pop(change[1], None)
                    else:
                        entries.pop(change[1], None)
                        entries[change[2]] = change[3]
                state_ids[folder] = entries
            state = {f: {n: data.get(ino, b"") for n, ino in entries.items()}
                     for f, entries in state_ids.items()}
            key = json.dumps({f: {n: crc(b) for n, b in e.items()} for f, e in state.items()},
                             sort_keys=True)
            seen.setdefault(key, state)
            if k == len(calls) and not any(taken):
                durable_at_end = state
    return list(seen.values()), durable_at_end


class PowerCutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Skipped where a developer lacks them; in the test command (CI=true),
        # which installs everything, a failure that names what is missing.
        lacking = [what for have, what in ((os.geteuid() == 0, "root"),
                                           (os.path.exists("/dev/fuse"), "/dev/fuse"),
                                           (shutil.which("fusermount"), "fusermount")) if not have]
        if lacking:
            if os.environ.get("CI") == "true":
                raise AssertionError("CI=true, and the power-cut test lacks " + ", ".join(lacking))
            raise unittest.SkipTest("needs " + ", ".join(lacking))

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="velmora_powercut_")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def lay_out(self, folder, state):
        for sub, entries in state.items():
            os.makedirs(os.path.join(folder, sub.lstrip("/")), exist_ok=True)
            for name, content in entries.items():
                with open(os.path.join(folder, sub.lstrip("/"), name), "wb") as f:
                    f.write(content)

    def patch(self, top, script, tick, work=None):
        """One Patch with the current folder top/work (or `work`); True when
        it said it succeeded."""
        image = os.path.join(top, "images", "fw.nb0")
        work = work or os.path.join(top, "work")
        if script:
            actions = ACTIONS.format(image=image, tick="tick\n" if tick else "")
            run = subprocess.run([SCRIPT], input=actions.encode(), cwd=work,
                                 capture_output=True, timeout=60, check=False)
            return {"box": "information", "caption": "Информация",
                    "text": DONE} in json_lines(run.stdout.decode())
        command = [CLI, "patch", image, "--type-index", "0", "--size-index", "1"]
        run = subprocess.run(command + (["--crc"] if tick else []), cwd=work,
                             capture_output=True, timeout=60, check=False)
        return run.returncode == 0

    def record_one_patch(self, script, tick, staged=False):
        backing = os.path.join(self.root, "backing")
        mount = os.path.join(self.root, "mount")
        record = os.path.join(self.root, "record")
        initial = {"/work": {"fwtypes.cfg": FWTYPES, "ppsize.cfg": PPSIZE},
                   "/images": {"fw.nb0": OLD, "fw_nb0.crc": OLD_CRC}}
        self.lay_out(backing, initial)
        os.makedirs(mount)
        snapshot = {"folders": {}, "data": {}}
        for sub, entries in initial.items():
            snapshot["folders"][sub] = {}
            for name, content in entries.items():
                ino = os.lstat(os.path.join(backing, sub.lstrip("/"), name)).st_ino
                snapshot["folders"][sub][name] = f"{ino}.0"
                snapshot["data"][f"{ino}.0"] = content

        fs = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "recording_fs.py"),
                               backing, mount, record])
        try:
            for _ in range(200):
                if os.path.ismount(mount):
                    break
                time.sleep(0.05)
            self.assertTrue(os.path.ismount(mount), "the recording file system did not mount")
            # Staged: the current folder on another file system (a tmpfs),
            # so the copy is made again beside the image.
            work = None
            if staged:
                work = tempfile.mkdtemp(prefix="velmora_staged_work_", dir="/dev/shm")
                self.addCleanup(shutil.rmtree, work, ignore_errors=True)
                self.lay_out(work, {"/": initial["/work"]})
            succeeded = self.patch(mount, script, tick, work)
        finally:
            subprocess.run(["fusermount", "-u", mount], check=False)
            fs.wait(timeout=30)
        with open(os.path.join(record, "calls.jsonl"), encoding="utf-8") as f:
            calls = [json.loads(line) for line in f]
        return snapshot, calls, os.path.join(record), succeeded

    def check(self, script=False, tick=True, staged=False):
        snapshot, calls, record, succeeded = self.record_one_patch(script, tick, staged)
        self.assertTrue(succeeded, "the recorded Patch itself failed")
        states, at_end = cut_states(snapshot, calls, record)
        COUNTS["runs"] += 1
        COUNTS["calls"] += len(calls)
        COUNTS["states"] += len(states)

        self.assertIsNotNone(at_end)
        self.assertEqual(at_end["/images"].get("fw.nb0"), NEW,
                         "after the success box the new image is not surely on the disk")
        if tick:
            self.assertEqual(at_end["/images"].get("fw_nb0.crc"), NEW_CRC,
                             "after the success box the checksum file is not surely on the disk")

        for n, state in enumerate(states):
            with self.subTest(state=n):
                image = state["/images"].get("fw.nb0")
                self.assertIn(image, (OLD, NEW), "the image is neither the old nor the new one")
                COUNTS["image old" if image == OLD else "image new"] += 1
                checksum = state["/images"].get("fw_nb0.crc")
                self.assertIn(checksum, (OLD_CRC, NEW_CRC))
                if checksum == NEW_CRC:
                    self.assertEqual(image, NEW, "the new checksum file beside the old image")
                    COUNTS["checksum file new"] += 1
                else:
                    COUNTS["checksum file old"] += 1
                # The next Patch, on a tmpfs laid out as the cut left it.
                top = tempfile.mkdtemp(prefix="velmora_after_cut_", dir="/dev/shm")
                try:
                    self.lay_out(top, state)
                    self.assertTrue(self.patch(top, script, tick), "the next Patch failed")
                    with open(os.path.join(top, "images", "fw.nb0"), "rb") as f:
                        self.assertEqual(f.read(), NEW)
                    COUNTS["next Patch succeeded"] += 1
                finally:
                    shutil.rmtree(top, ignore_errors=True)

    def test_velmora_cli_ticked(self):
        self.check(tick=True)

    def test_velmora_cli_unticked(self):
        self.check(tick=False)

    def test_velmora_script(self):
        self.check(script=True, tick=True)

    def test_velmora_cli_ticked_with_the_current_folder_on_another_file_system(self):
        self.check(tick=True, staged=True)

    @classmethod
    def tearDownClass(cls):
        print("\npower cut: " + ", ".join(f"{k} {v}" for k, v in COUNTS.items()))


if __name__ == "__main__":
    unittest.main()
