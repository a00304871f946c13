"""Fails when an #include points up a floor.

The code stands in floors, each folder on one and including only what is
on its own floor or below (CONTRIBUTING.md draws them):

    base/                    the standard library, and the system only where a
                             text decoder needs it
    files/                   the system's file services
    config/  image/          the core: the configuration, the Patch, and the
    workflow/                controls' state after each step
    window/                  the widget library and its backends: base/ only
    ui/  cli/  web/          the front ends: the form, the command line, the page
    app/                     the programs' entry points

A test (*_test.cpp, *_fuzz.cpp) may include what it tests and whatever it
drives it with; tests/, bench/, demo/ and tools/ are outside the floors.

The build keeps the floors too (each library sees only the headers of what
it links); this is the quick check, and it also reads what the build cannot
refuse: a path with ".." in it that leads to another floor. An include is
resolved as the compiler would: "…" beside the file first, then from the
repository's root; <…> from the root, where such a file is there.
Run from anywhere: python3 scripts/check_floors.py"""

import os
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
    "workflow": set(),
    "window": {"base"},
    "ui": {"base", "files", "config", "image", "workflow", "window"},
    "cli": {"base", "files", "config", "image"},
    "web": {"base", "files", "config", "image", "workflow"},
    "app": {"base", "files", "config", "image", "workflow", "window", "ui", "cli"},
}
OUTSIDE = {"tests", "bench", "demo", "tools"}
INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)')


def resolve(root, name, included, quoted):
    """The repository path an include names, or None for a system header."""
    candidates = [root / included]
    if quoted:
        candidates.insert(0, (root / name).parent / included)
    for candidate in candidates:
        path = pathlib.Path(os.path.normpath(candidate))
        if path.is_file() and path.is_relative_to(root):
            return path.relative_to(root).as_posix()
    return None


def main():
    if sys.argv[1:] in (["--help"], ["-h"]):
        print(__doc__)
        return
    if sys.argv[1:]:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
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
            if not match:
                continue
            included = match.group(1) or match.group(2)
            path = resolve(root, name, included, match.group(1) is not None)
            if path is None or "/" not in path:
                continue
            target = path.split("/")[0]
            if target != folder and target not in MAY_INCLUDE[folder]:
                wrong.append(f"{name}:{number}: {folder}/ may not include {included} ({path})")
    for line in wrong:
        print(line)
    if wrong:
        sys.exit(f"{len(wrong)} includes point up a floor")
    print(f"includes: {len(files)} files, every include points down a floor")


if __name__ == "__main__":
    main()
