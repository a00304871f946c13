"""Fails when an #include points up a floor.

The code stands in floors, each folder on one and including only what is
on its own floor or below (CONTRIBUTING.md draws them):

    base/                    the standard library, and the system only where a
                             text decoder needs it
    files/                   the system's file services
    config/  image/          the core: the configuration, the Patch
    window/                  the widget library and its backends: base/ only
    ui/  cli/                the front ends: the form, the command line
    app/                     the programs' entry points

A test (*_test.cpp, *_fuzz.cpp) may include what it tests and whatever it
drives it with; tests/, bench/, demo/ and tools/ are outside the floors.
Run from anywhere: python3 scripts/check_floors.py"""

import pathlib
import re
import subprocess
import sys

# What each folder may include besides itself.
MAY_INCLUDE = {
    "base": set(),
    "files": {"base"},
    "config": {"base", "files"},
    "image": {"base", "files"},
    "window": {"base"},
    "ui": {"base", "files", "config", "image", "window"},
    "cli": {"base", "files", "config", "image"},
    "app": {"base", "files", "config", "image", "window", "ui", "cli"},
}
OUTSIDE = {"tests", "bench", "demo", "tools"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    files = subprocess.run(["git", "ls-files", "*.cpp", "*.h"], cwd=root, check=True,
                           capture_output=True, text=True).stdout.split()
    wrong = []
    for name in files:
        folder = name.split("/")[0]
        if folder in OUTSIDE or re.search(r"_(test|fuzz)\.cpp$", name):
            continue
        if folder not in MAY_INCLUDE:
            wrong.append(f"{name}: the folder {folder}/ stands on no floor (scripts/check_floors.py)")
            continue
        lines = (root / name).read_text(encoding="utf-8").splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match or "/" not in match.group(1):
                continue
            target = match.group(1).split("/")[0]
            if target != folder and target not in MAY_INCLUDE[folder]:
                wrong.append(f"{name}:{number}: {folder}/ may not include {match.group(1)}")
    for line in wrong:
        print(line)
    if wrong:
        sys.exit(f"{len(wrong)} includes point up a floor")
    print(f"includes: {len(files)} files, every include points down a floor")


if __name__ == "__main__":
    main()
