#!/usr/bin/python3
"""Races real Patches against other programs' writes and counts what is lost.

Each run patches a fresh image with velmora-cli while one other program
writes to it, started at a random moment near the replacement; nothing is
slowed down, so the figures are what a user meets. After both have ended the
image's bytes must be the writer's change applied to the original with a
refusal, or applied to the patched image with a success. A success whose
image lacks the writer's change is a lost write.

Run by hand, as root (it mounts a tmpfs and an XFS loop file in a mount
namespace of its own); it is too long for the test command:

    /usr/bin/python3 tests/race/race_campaign.py --patches 100 --fs ext4,tmpfs
    /usr/bin/python3 tests/race/race_campaign.py --patches 2000 --crc --json race.json
    /usr/bin/python3 tests/race/race_campaign.py --as-user nobody --patches 500

Writers: dd (1 MiB in place, conv=notrunc), append (>> of a 4 KiB tail),
truncate (truncate -s shorter), cp (cp of another image over it: truncates
and rewrites), held (opens the image while the copy is made and writes
through that descriptor the moment inotify shows the exchange).
"""

import argparse
import ctypes
import json
import multiprocessing
import os
import random
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))

FWTYPES = b"Alpha -> 4\r\nBeta -> $1FFF\r\nFar -> $FFFFFFFF"
PPSIZE = b"8 MB -> $0800\r\n16 MB -> $1000\r\n\xcc\xe0\xeb\xfb\xe9 -> 1"
OFFSET = 4
OLD_CODE = 0x0800
NEW_CODE = 0x1000
IMAGE = "fw.nb0"
CRC_FILE = "fw_nb0.crc"
TEMP = "$$temp$$.$$$"
CONFIG = ("fwtypes.cfg", "ppsize.cfg")

FILE_SYSTEMS = ("ext4", "tmpfs", "xfs", "staged")
WRITERS = ("dd", "append", "truncate", "cp", "held")

IN_MOVED_FROM = 0x40
IN_MOVED_TO = 0x80
IN_CREATE = 0x100
EVENT = struct.Struct("iIII")

# What a run can come to; the table shows them in this order.
COUNTS = ("runs", "status0", "status3", "refused", "lost", "wrong", "damaged", "corrupt",
          "leftover", "leftover_said", "stale_crc", "writer_idle")


# ---------------------------------------------------------------- the image

def image_bytes(size, code=OLD_CODE, salt=0):
    """The e2e tests' image (byte i is 7i+3), or with a salt another one of
    the same length that holds the same code."""
    period = bytes(((i * 7 + 3 + salt) & 0xFF) for i in range(256))
    data = bytearray(period * (size // 256) + period[:size % 256])
    data[OFFSET:OFFSET + 2] = code.to_bytes(2, "little")
    return bytes(data)


def patched(data):
    """Patch's result: the new code at the offset, where the image has it."""
    if len(data) < OFFSET + 2:
        return data
    return data[:OFFSET] + NEW_CODE.to_bytes(2, "little") + data[OFFSET + 2:]


def crc(data):
    """The tool's checksum: CRC-32 from 0, no final inversion."""
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def mark(tag, length):
    """Bytes no image holds by chance: the run's tag over and over."""
    unit = tag.encode()
    return (unit * (length // len(unit) + 1))[:length]


# ---------------------------------------------------------------- inotify

_libc = ctypes.CDLL(None, use_errno=True)


class Watch:
    """inotify on one folder: the names created and moved there."""

    def __init__(self, folder):
        self.fd = _libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if _libc.inotify_add_watch(self.fd, os.fsencode(folder),
                                   IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO) < 0:
            err = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(err, "inotify_add_watch", folder)

    def events(self):
        """The events waiting now, as (mask, name)."""
        try:
            buf = os.read(self.fd, 65536)
        except BlockingIOError:
            return []
        out = []
        at = 0
        while at + EVENT.size <= len(buf):
            _, mask, _, length = EVENT.unpack_from(buf, at)
            name = buf[at + EVENT.size:at + EVENT.size + length].rstrip(b"\0")
            out.append((mask, os.fsdecode(name)))
            at += EVENT.size + length
        return out

    def close(self):
        os.close(self.fd)


def is_exchange(mask, name):
    return bool(mask & (IN_MOVED_FROM | IN_MOVED_TO)) and name in (TEMP, IMAGE)


def held_writer(folder, offset, block_path, control_fd):
    """The writer that holds the image open: it opens the image by name when
    Patch creates its copy beside it, and writes its block through that
    descriptor as soon as the exchange shows. It says on standard output
    that it wrote, and whether the checksum file was there yet right after,
    or, when Patch ended (the control pipe closed) without an exchange, that
    it wrote only then, or never opened the image."""
    with open(block_path, "rb") as f:
        block = f.read()
    watch = Watch(folder)
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    fd = None
    poller = select.poll()
    poller.register(watch.fd, select.POLLIN)
    poller.register(control_fd, select.POLLIN)
    while True:
        ready = dict(poller.poll())
        for mask, name in watch.events():
            if fd is None and mask & IN_CREATE and name == TEMP:
                fd = os.open(os.path.join(folder, IMAGE), os.O_WRONLY | os.O_CLOEXEC)
            elif fd is not None and is_exchange(mask, name):
                os.pwrite(fd, block, offset)
                crc_then = os.path.lexists(os.path.join(folder, CRC_FILE))
                os.close(fd)
                sys.stdout.write(f"wrote {int(crc_then)}\n")
                return 0
        if control_fd in ready:
            if fd is None:
                sys.stdout.write("idle\n")
                return 0
            # Patch ended without an exchange (it refused): the write goes
            # into the image all the same, which must then hold it.
            os.pwrite(fd, block, offset)
            os.close(fd)
            sys.stdout.write("late 1\n")
            return 0


# ---------------------------------------------------------------- the places

def run_quietly(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


class Places:
    """The folders each file system gives the runs, and the mounts behind
    them, undone by close() (the private mount namespace undoes them too,
    should this process be killed)."""

    def __init__(self, wanted, size, base_parent):
        self.base = tempfile.mkdtemp(prefix="velmora_race_", dir=base_parent)
        os.chmod(self.base, 0o755)
        self.mounts = []
        self.loop_file = None
        self.roots = {}
        try:
            self._make(wanted, size)
        except BaseException:
            self.close()
            raise

    def _folder(self, *parts):
        path = os.path.join(self.base, *parts)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, 0o755)
        return path

    def _mount(self, path, *command):
        run_quietly(*command, path)
        self.mounts.append(path)
        os.chmod(path, 0o755)

    def _make(self, wanted, size):
        if "ext4" in wanted or "staged" in wanted:
            self.roots["ext4"] = (self._folder("ext4"), None)
        if "tmpfs" in wanted or "staged" in wanted:
            tmpfs = self._folder("tmpfs")
            self._mount(tmpfs, "mount", "-t", "tmpfs", "-o",
                        f"size={max(256 << 20, 32 * size)}", "tmpfs")
            self.roots["tmpfs"] = (tmpfs, None)
        if "staged" in wanted:
            # The copy is made in the current folder, on the tmpfs, and
            # staged once more beside the image, on ext4.
            self.roots["staged"] = (self._folder("ext4"), self._folder("tmpfs", "cwd"))
        if "xfs" in wanted:
            self.loop_file = os.path.join(self.base, "xfs.img")
            with open(self.loop_file, "wb") as f:
                f.truncate(max(1 << 30, 40 * size))
            run_quietly("mkfs.xfs", "-q", "-m", "reflink=1", self.loop_file)
            xfs = self._folder("xfs")
            self._mount(xfs, "mount", "-o", "loop", self.loop_file)
            self.roots["xfs"] = (xfs, None)
        for name in wanted:
            if name not in self.roots:
                raise SystemExit(f"race_campaign: no file system {name!r}")

    def run_folders(self, fs, tag):
        """A fresh image folder, current folder and writer's folder for one run."""
        image_root, cwd_root = self.roots[fs]
        image_dir = os.path.join(image_root, tag)
        os.mkdir(image_dir)
        cwd = image_dir
        if cwd_root is not None:
            cwd = os.path.join(cwd_root, tag)
            os.mkdir(cwd)
        aux = os.path.join(image_root, tag + ".w")
        os.mkdir(aux)
        return image_dir, cwd, aux

    def close(self):
        for path in reversed(self.mounts):
            if subprocess.run(["umount", path], stderr=subprocess.DEVNULL).returncode != 0:
                subprocess.run(["umount", "-l", path], stderr=subprocess.DEVNULL)
        self.mounts = []
        if self.loop_file:
            # A loop mount clears its device on umount; a lazy one may not yet.
            found = subprocess.run(["losetup", "-j", self.loop_file], capture_output=True,
                                   text=True).stdout
            for line in found.splitlines():
                subprocess.run(["losetup", "-d", line.split(":", 1)[0]],
                               stderr=subprocess.DEVNULL)
        shutil.rmtree(self.base, ignore_errors=True)


# ---------------------------------------------------------------- one run

class Setup:
    """What every run of the campaign shares (handed to the workers)."""

    def __init__(self, args, places):
        self.cli = args.cli
        self.size = args.size
        self.crc = args.crc
        self.as_user = args.as_user
        self.places = places
        self.block = min(1 << 20, args.size // 4)
        self.timing = {}

    def prefix(self):
        if not self.as_user:
            return []
        group = subprocess.run(["id", "-gn", self.as_user], capture_output=True,
                               text=True).stdout.strip() or self.as_user
        return ["setpriv", f"--reuid={self.as_user}", f"--regid={group}", "--clear-groups"]


def prepare(setup, fs, tag):
    image_dir, cwd, aux = setup.places.run_folders(fs, tag)
    for name, data in zip(CONFIG, (FWTYPES, PPSIZE)):
        with open(os.path.join(cwd, name), "wb") as f:
            f.write(data)
    image = os.path.join(image_dir, IMAGE)
    original = image_bytes(setup.size)
    with open(image, "wb") as f:
        f.write(original)
    if setup.as_user:
        # Owned by root, written by anyone: Patch runs as a user who is not
        # the image's owner.
        os.chmod(image, 0o666)
        for folder in {image_dir, cwd}:
            os.chmod(folder, 0o777)
    return image_dir, cwd, aux, image, original


def patch_command(setup, image, image_dir, cwd):
    target = IMAGE if cwd == image_dir else image
    command = [*setup.prefix_cache, setup.cli, "patch", target, "--type-index", "0",
               "--size-index", "1"]
    if setup.crc:
        command.append("--crc")
    return command


def make_writer(kind, rng, size, block_len, aux, image, tag):
    """The writer's command and what its change makes of an image."""
    if kind in ("dd", "held"):
        offset = rng.randrange(OFFSET + 2 + 4096, size - block_len + 1)
        block = mark(f"<{tag} {kind} @{offset}>", block_len)
        path = os.path.join(aux, "block")
        with open(path, "wb") as f:
            f.write(block)

        def change(data):
            return data[:offset] + block + data[offset + block_len:]
        if kind == "held":
            command = [sys.executable, os.path.abspath(__file__), "--held-writer",
                       os.path.dirname(image), str(offset), path]
        else:
            command = ["dd", f"if={path}", f"of={image}", f"bs={block_len}", "count=1",
                       f"seek={offset}", "oflag=seek_bytes", "conv=notrunc", "status=none"]
        return command, change, {"offset": offset}
    if kind == "append":
        tail = mark(f"<{tag} tail>", 4096)
        path = os.path.join(aux, "tail")
        with open(path, "wb") as f:
            f.write(tail)
        return (["sh", "-c", 'cat "$1" >> "$2"', "sh", path, image],
                lambda data: data + tail, {})
    if kind == "truncate":
        length = rng.randrange(OFFSET + 2 + 4096, size)
        return (["truncate", "-s", str(length), image], lambda data: data[:length],
                {"length": length})
    if kind == "cp":
        other = image_bytes(size, salt=1 + rng.randrange(250))
        other = other[:OFFSET + 2] + mark(f"<{tag} cp>", 64) + other[OFFSET + 66:]
        path = os.path.join(aux, "other.nb0")
        with open(path, "wb") as f:
            f.write(other)
        return ["cp", path, image], lambda data: other, {}
    raise ValueError(kind)


def folder_names(*folders):
    names = set()
    for folder in set(folders):
        names.update(os.path.join(folder, n) for n in os.listdir(folder))
    return names


def race(setup, fs, kind, index, shuffle, delay_s):
    """One Patch raced by one writer; what became of it."""
    rng = random.Random(shuffle)
    tag = f"{fs}-{kind}-{index}"
    image_dir, cwd, aux, image, original = prepare(setup, fs, tag)
    try:
        writer, change, where = make_writer(kind, rng, setup.size, setup.block, aux, image, tag)
        patch = patch_command(setup, image, image_dir, cwd)
        outcome = {"tag": tag, "delay_ms": round(delay_s * 1000, 3), **where}
        if kind == "held":
            control_read, control_write = os.pipe()
            held = subprocess.Popen([*writer, str(control_read)],
                                    stdout=subprocess.PIPE, text=True,
                                    pass_fds=(control_read,))
            os.close(control_read)
            if held.stdout.readline().strip() != "ready":
                raise RuntimeError("the held writer did not start")
            start = time.monotonic()
            proc = subprocess.Popen(patch, cwd=cwd, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            _, err = proc.communicate()
            patch_end = time.monotonic()
            os.close(control_write)
            said = held.communicate()[0].split()
            writer_ok = held.returncode == 0 and said[:1] in (["wrote"], ["late"])
            writer_before_crc = writer_ok and said[1:2] == ["0"]
            outcome["held"] = said[:1]
        else:
            start = time.monotonic()
            proc = subprocess.Popen(patch, cwd=cwd, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            pause = start + delay_s - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            other = subprocess.Popen(writer, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            seen = {}

            def wait_for_writer():
                # Once the writer has ended, its change is made: a checksum
                # file not there yet is renamed after it.
                seen["err"] = other.communicate()[1]
                seen["crc_then"] = os.path.lexists(os.path.join(image_dir, CRC_FILE))
            waiter = threading.Thread(target=wait_for_writer)
            waiter.start()
            _, err = proc.communicate()
            patch_end = time.monotonic()
            waiter.join()
            writer_ok = other.returncode == 0
            if not writer_ok:
                outcome["writer_error"] = seen["err"].decode("utf-8", "replace").strip()[-200:]
            writer_before_crc = writer_ok and not seen["crc_then"]
        outcome["patch_ms"] = round((patch_end - start) * 1000, 3)
        status = proc.returncode
        err = err.decode("utf-8", "replace")
        with open(image, "rb") as f:
            final = f.read()
        if not writer_ok:
            def change(data):
                return data
        judge(outcome, status, original, final, change, writer_ok)
        check_crc(outcome, setup, status, image_dir, original, final, change, writer_before_crc)
        expected = {os.path.join(cwd, n) for n in CONFIG} | {image,
                                                             os.path.join(image_dir, CRC_FILE)}
        left = sorted(folder_names(image_dir, cwd) - expected)
        said = [p for p in left if os.path.basename(p) in err]
        outcome["leftover"] = len(left) - len(said)
        outcome["leftover_said"] = len(said)
        if left:
            outcome["left"] = [os.path.basename(p) for p in left]
        outcome["status"] = status
        shown = err.replace(image_dir, "<image folder>").replace(cwd, "<current folder>")
        outcome["message"] = shown.strip()[-400:]
        return outcome
    finally:
        shutil.rmtree(image_dir, ignore_errors=True)
        shutil.rmtree(aux, ignore_errors=True)
        if cwd != image_dir:
            shutil.rmtree(cwd, ignore_errors=True)


def judge(outcome, status, original, final, change, writer_ok):
    """The oracle. A success must leave the writer's change on the patched
    image; a refusal must leave it on the original, untouched otherwise."""
    outcome["writer_idle"] = not writer_ok
    if status in (0, 3):
        good = {change(patched(original)), patched(change(original))}
        if final in good:
            verdict = "kept"
        elif final == patched(original):
            verdict = "lost"
        elif final in (original, change(original)):
            verdict = "wrong"
        else:
            verdict = "corrupt"
            # Patch took the image while the writer was midway, and the rest
            # of the writer's work went into the replaced file.
            whole = patched(change(original))
            if len(final) < len(whole) and final == whole[:len(final)]:
                outcome["shape"] = "patched, cut short: the writer's result up to its length"
    else:
        verdict = "kept" if final == change(original) else "damaged"
    outcome["verdict"] = verdict
    if verdict not in ("kept",):
        outcome["final_len"] = len(final)
        outcome["final_code"] = final[OFFSET:OFFSET + 2].hex()


def check_crc(outcome, setup, status, image_dir, original, final, change, writer_before_crc):
    """With --crc: a success's checksum file states the image's bytes where
    the writer's change was made before the checksum file was renamed into
    place; where that is not certain it may state the image as Patch made
    it instead. A refusal writes none."""
    if not setup.crc:
        return
    path = os.path.join(image_dir, CRC_FILE)
    try:
        with open(path, "rb") as f:
            stated = f.read()
    except FileNotFoundError:
        stated = None
    if status not in (0, 3):
        outcome["stale_crc"] = stated is not None
        return
    if stated is None:
        outcome["stale_crc"] = status == 0
        return
    allowed = {crc(final)}
    if not writer_before_crc:
        allowed |= {crc(patched(original)), crc(patched(change(original)))}
    outcome["stale_crc"] = stated not in {b"%08X" % c for c in allowed}


# ---------------------------------------------------------------- calibration

def timed_patch(setup, fs, tag):
    """One Patch raced by nothing: how long it took, when the exchange
    showed in the image's folder (seconds from its start), and its status."""
    image_dir, cwd, aux, image, _ = prepare(setup, fs, tag)
    try:
        watch = Watch(image_dir)
        try:
            start = time.monotonic()
            proc = subprocess.Popen(patch_command(setup, image, image_dir, cwd), cwd=cwd,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            exchanged = None
            while exchanged is None and proc.poll() is None:
                select.select([watch.fd], [], [], 0.002)
                now = time.monotonic()
                if any(is_exchange(m, n) for m, n in watch.events()):
                    exchanged = now - start
            proc.wait()
            end = time.monotonic() - start
            if exchanged is None and any(is_exchange(m, n) for m, n in watch.events()):
                exchanged = end
        finally:
            watch.close()
        return end, exchanged, proc.returncode
    finally:
        for folder in {image_dir, cwd, aux}:
            shutil.rmtree(folder, ignore_errors=True)


def timed_writer(setup, fs, kind, tag, rng):
    """How long a writer takes from its start to its end, on its own."""
    image_dir, cwd, aux, image, _ = prepare(setup, fs, tag)
    try:
        command, _, _ = make_writer(kind, rng, setup.size, setup.block, aux, image, tag)
        start = time.monotonic()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        return time.monotonic() - start
    finally:
        for folder in {image_dir, cwd, aux}:
            shutil.rmtree(folder, ignore_errors=True)


def calibrate(setup, fs, kinds, rounds=7):
    patches = [timed_patch(setup, fs, f"cal-{fs}-{i}") for i in range(rounds)]
    bad = [s for _, _, s in patches if s != 0]
    if bad:
        raise SystemExit(f"race_campaign: an unraced Patch on {fs} ended with status {bad[0]}")
    took = statistics.median(t for t, _, _ in patches)
    seen = [x for _, x, _ in patches if x is not None]
    exchange = statistics.median(seen) if seen else took
    rng = random.Random(0)
    writers = {k: statistics.median(timed_writer(setup, fs, k, f"cal-{fs}-{k}-{i}", rng)
                                    for i in range(rounds))
               for k in kinds if k != "held"}
    return {"patch_s": took, "exchange_s": exchange, "exchange_seen": len(seen),
            "writer_s": writers}


def delay_for(rng, timing, kind, spread):
    """When to start a writer, from the Patch's start: most land within
    `spread` of the exchange, the rest anywhere in the Patch."""
    if kind == "held":
        return 0.0
    if rng.random() < 0.8:
        land = rng.uniform(timing["exchange_s"] - spread, timing["exchange_s"] + spread)
    else:
        land = rng.uniform(0.0, timing["patch_s"])
    return max(0.0, land - timing["writer_s"][kind])


# ---------------------------------------------------------------- the campaign

_SETUP = None


def _worker_init(setup):
    global _SETUP
    _SETUP = setup


def _worker_run(task):
    fs, kind, index, shuffle, delay = task
    try:
        return fs, kind, race(_SETUP, fs, kind, index, shuffle, delay)
    except Exception as e:  # a broken run is reported, not a broken campaign
        return fs, kind, {"tag": f"{fs}-{kind}-{index}", "verdict": "error", "error": repr(e)}


def tally(outcomes):
    counts = dict.fromkeys(COUNTS, 0)
    statuses = {}
    for o in outcomes:
        counts["runs"] += 1
        status = o.get("status")
        statuses[str(status)] = statuses.get(str(status), 0) + 1
        if status == 0:
            counts["status0"] += 1
        elif status == 3:
            counts["status3"] += 1
        else:
            counts["refused"] += 1
        verdict = o["verdict"]
        if verdict in ("lost", "wrong", "damaged", "corrupt"):
            counts[verdict] += 1
        counts["leftover"] += o.get("leftover", 0) > 0
        counts["leftover_said"] += o.get("leftover_said", 0) > 0
        counts["stale_crc"] += bool(o.get("stale_crc"))
        counts["writer_idle"] += bool(o.get("writer_idle"))
    counts["errors"] = sum(o["verdict"] == "error" for o in outcomes)
    return counts, statuses


HEADER = ("fs", "writer", "runs", "st0", "st3", "refused", "LOST", "wrong", "damaged",
          "corrupt", "leftover", "left+said", "stale crc", "idle", "s/100")


def table_row(fs, kind, counts, seconds):
    per100 = seconds * 100 / counts["runs"] if counts["runs"] else 0
    values = [fs, kind] + [counts[k] for k in COUNTS] + [f"{per100:.1f}"]
    return values


def print_table(rows, header=True):
    widths = [max(len(str(r[i])) for r in [HEADER, *rows]) for i in range(len(HEADER))]
    widths = [max(w, 8 if i < 2 else 0) for i, w in enumerate(widths)]
    for r in [HEADER, *rows] if header else rows:
        print("  ".join(str(v).rjust(w) if i > 1 else str(v).ljust(w)
                        for i, (v, w) in enumerate(zip(r, widths))))
    sys.stdout.flush()


def campaign(args):
    kinds = args.writers
    places = Places(args.fs, args.size, args.base)
    try:
        setup = Setup(args, places)
        setup.prefix_cache = setup.prefix()
        rng = random.Random(args.shuffle)
        report = {"cli": args.cli, "size": args.size, "patches": args.patches, "crc": args.crc,
                  "as_user": args.as_user, "shuffle": args.shuffle, "workers": args.workers,
                  "spread_ms": args.spread_ms, "kernel": os.uname().release,
                  "calibration": {}, "cells": []}
        rows = []
        for fs in args.fs:
            timing = calibrate(setup, fs, kinds)
            report["calibration"][fs] = timing
            print(f"{fs}: unraced Patch {timing['patch_s'] * 1000:.1f} ms, exchange seen at "
                  f"{timing['exchange_s'] * 1000:.1f} ms; writers "
                  + ", ".join(f"{k} {v * 1000:.1f} ms" for k, v in timing["writer_s"].items()),
                  flush=True)
            for kind in kinds:
                tasks = [(fs, kind, i, rng.randrange(1 << 62),
                          delay_for(rng, timing, kind, args.spread_ms / 1000))
                         for i in range(args.patches)]
                began = time.monotonic()
                with multiprocessing.get_context("fork").Pool(
                        args.workers, initializer=_worker_init, initargs=(setup,)) as pool:
                    outcomes = [o for _, _, o in pool.imap_unordered(_worker_run, tasks)]
                seconds = time.monotonic() - began
                counts, statuses = tally(outcomes)
                refusals = {}
                for o in outcomes:
                    if o.get("status") not in (0, 3, None):
                        why = o.get("message", "").split(": ", 1)[-1]
                        refusals[why] = refusals.get(why, 0) + 1
                odd = [o for o in outcomes if o["verdict"] != "kept" or o.get("leftover")
                       or o.get("stale_crc")]
                report["cells"].append({"fs": fs, "writer": kind, **counts,
                                        "statuses": statuses, "refusals": refusals,
                                        "seconds": round(seconds, 2),
                                        "examples": odd[:args.examples],
                                        "each": [[o.get("delay_ms"), o.get("patch_ms"),
                                                  o.get("status"), o["verdict"]]
                                                 for o in outcomes]})
                rows.append(table_row(fs, kind, counts, seconds))
                print_table(rows[-1:], header=len(rows) == 1)
                if counts["errors"]:
                    print(f"  {counts['errors']} runs failed to run, e.g. "
                          + next(o["error"] for o in outcomes if o["verdict"] == "error"),
                          flush=True)
        print()
        print_table(rows)
        if args.json:
            with open(args.json, "w") as f:
                json.dump(report, f, indent=1)
                f.write("\n")
        return 0
    finally:
        places.close()


def size_arg(text):
    units = {"k": 1 << 10, "m": 1 << 20, "g": 1 << 30}
    scale = units.get(text[-1:].lower(), 1)
    size = int(text[:-1] if scale != 1 else text) * scale
    if size < 64 << 10:
        raise argparse.ArgumentTypeError("at least 64K")
    return size


def list_arg(choices):
    def parse(text):
        items = [t for t in text.split(",") if t]
        bad = [t for t in items if t not in choices]
        if bad or not items:
            raise argparse.ArgumentTypeError(f"choose from {','.join(choices)}")
        return items
    return parse


def main(argv):
    if argv[:1] == ["--held-writer"]:
        folder, offset, block, control = argv[1:5]
        return held_writer(folder, int(offset), block, int(control))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", default=os.path.join(REPO, "build", "velmora-cli"))
    parser.add_argument("--patches", type=int, default=100,
                        help="runs per file system and writer (default 100)")
    parser.add_argument("--size", type=size_arg, default=8 << 20,
                        help="image size, e.g. 8M (default)")
    parser.add_argument("--fs", type=list_arg(FILE_SYSTEMS), default=list(FILE_SYSTEMS),
                        help="of " + ",".join(FILE_SYSTEMS))
    parser.add_argument("--writers", type=list_arg(WRITERS), default=list(WRITERS),
                        help="of " + ",".join(WRITERS))
    parser.add_argument("--crc", action="store_true", help="patch with --crc")
    parser.add_argument("--as-user", metavar="USER",
                        help="run the CLI as USER (e.g. nobody), the image root's")
    parser.add_argument("--json", metavar="FILE", help="write the figures here")
    parser.add_argument("--workers", type=int, default=2, choices=(1, 2))
    parser.add_argument("--shuffle", type=int, default=None,
                        help="which random moments (the same ones for the same number)")
    parser.add_argument("--spread-ms", type=float, default=3.0,
                        help="most writers land within this of the exchange (default 3)")
    parser.add_argument("--examples", type=int, default=5,
                        help="odd runs kept per cell in the JSON (default 5)")
    parser.add_argument("--base", default="/var/tmp",
                        help="folder on the root file system for the ext4 runs")
    args = parser.parse_args(argv)
    args.cli = os.path.abspath(args.cli)
    if args.shuffle is None:
        args.shuffle = random.randrange(1 << 31)
    if not os.access(args.cli, os.X_OK):
        parser.error(f"no velmora-cli at {args.cli}")
    if os.geteuid() != 0:
        parser.error("run as root: it mounts file systems and may switch users")
    if os.environ.get("VELMORA_RACE_NAMESPACE") != "1":
        # The mounts live in a namespace of their own and go with it.
        os.environ["VELMORA_RACE_NAMESPACE"] = "1"
        os.execvp("unshare", ["unshare", "-m", "--propagation", "private",
                              sys.executable, os.path.abspath(__file__), *argv])
    return campaign(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
