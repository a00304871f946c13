#!/usr/bin/python3
"""How long another program's open of the image for writing waits while
Patch holds its lease: run by hand, as root (or as the image's owner), not
part of the test command.

Each round copies a fresh image, starts `velmora-cli patch` on it, and at a
random moment of the Patch (spread over the time an unraced Patch takes)
opens the image for writing from this process, timing the open. An open
that meets the lease waits until Patch has answered the break; one that does
not returns at once. Prints the median, the 99th percentile and the longest
wait, and how many opens met a lease (Patch then refuses)."""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def patch(cli, folder):
    return subprocess.Popen([cli, "patch", "fw.nb0", "--type-index", "0", "--size-index", "1",
                             "--any-code", "--crc"], cwd=folder, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", default=os.path.join(ROOT, "build", "velmora-cli"))
    parser.add_argument("--rounds", type=int, default=500)
    parser.add_argument("--size-mib", type=int, default=64)
    parser.add_argument("--folder", help="where to work (default: a new folder in /var/tmp)")
    parser.add_argument("--shuffle", type=int, default=1,
                        help="which random moments (the same ones for the same number)")
    args = parser.parse_args()
    rng = random.Random(args.shuffle)
    folder = tempfile.mkdtemp(prefix="velmora_stall_", dir=args.folder or "/var/tmp")
    try:
        for name in ("fwtypes.cfg", "ppsize.cfg"):
            shutil.copy(os.path.join(ROOT, "demo", name), folder)
        original = os.path.join(folder, "original.nb0")
        with open(original, "wb") as f:
            f.write(os.urandom(1 << 20) * args.size_mib)
        image = os.path.join(folder, "fw.nb0")

        # How long an unraced Patch takes here.
        took = []
        for _ in range(5):
            shutil.copy(original, image)
            start = time.monotonic()
            patch(args.cli, folder).wait()
            took.append(time.monotonic() - start)
        span = statistics.median(took)

        waits = []
        refused = 0
        for _ in range(args.rounds):
            shutil.copy(original, image)
            proc = patch(args.cli, folder)
            time.sleep(rng.uniform(0, span))
            start = time.monotonic()
            fd = os.open(image, os.O_WRONLY)
            waits.append(time.monotonic() - start)
            os.close(fd)
            _, err = proc.communicate()
            if proc.returncode == 1:
                refused += 1
        waits.sort()
        p99 = waits[min(len(waits) - 1, int(len(waits) * 0.99))]
        print(f"{args.rounds} opens during Patches of {args.size_mib} MiB "
              f"(an unraced Patch: {span * 1000:.0f} ms); {refused} Patches refused")
        print(f"wait of the open: median {statistics.median(waits) * 1000:.2f} ms, "
              f"p99 {p99 * 1000:.2f} ms, longest {waits[-1] * 1000:.2f} ms")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
