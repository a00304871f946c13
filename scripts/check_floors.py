"""Fails when the code leaves its floors.

The floors are the table under "Where a change belongs" in CONTRIBUTING.md:
each folder on one, and the folders in backticks in its last column the
only others it may include. This script reads that table and checks what
must agree with it:

  - every #include of a folder's sources (a test, *_test.cpp or *_fuzz.cpp,
    may include what it tests and whatever it drives it with; tests/,
    bench/, demo/ and tools/ stand outside the floors), including a path
    with ".." in it that the build cannot refuse;
  - every library of CMakeLists.txt: the libraries it links are of its own
    folder or of one it may include (a library's folder is its sources');
  - the page's build, web/CMakeLists.txt: the folders it puts on the page's
    include path are exactly those web/ may include, and it compiles
    nothing of another.

An include is resolved as the compiler would: "…" beside the file first,
then from the repository's root; <…> from the root, where such a file is.
Run from anywhere: python3 scripts/check_floors.py"""

import os
import pathlib
import re
import subprocess
import sys

OUTSIDE = {"tests", "bench", "demo", "tools"}
INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)')
FOLDER = re.compile(r"`(\w+)/`")


def floors(root):
    """What each folder may include besides itself, from CONTRIBUTING.md."""
    table = {}
    rows = False
    for line in (root / "CONTRIBUTING.md").read_text(encoding="utf-8").splitlines():
        if line.startswith("| floor | folder |"):
            rows = True
            continue
        if rows and not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not rows or len(cells) != 4 or not FOLDER.fullmatch(cells[1]):
            continue
        table[FOLDER.fullmatch(cells[1]).group(1)] = set(FOLDER.findall(cells[3]))
    if not table:
        sys.exit("CONTRIBUTING.md has no table of the floors")
    return table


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


def check_includes(root, may, wrong):
    files = subprocess.run(["git", "ls-files", "*.cpp", "*.h"], cwd=root, check=True,
                           capture_output=True, text=True).stdout.split()
    for name in files:
        folder = name.split("/")[0]
        if folder in OUTSIDE or re.search(r"_(test|fuzz)\.cpp$", name):
            continue
        if folder not in may:
            wrong.append(f"{name}: the folder {folder}/ stands on no floor of CONTRIBUTING.md")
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
            if target != folder and target not in may[folder]:
                wrong.append(f"{name}:{number}: {folder}/ may not include {included} ({path})")
    return len(files)


def check_build(root, may, wrong):
    """The native build's libraries link only what their folder may include."""
    text = (root / "CMakeLists.txt").read_text(encoding="utf-8")
    libraries = {}
    for name, body in re.findall(r"add_library\((\w+)\s+STATIC\s([^)]*)\)", text):
        sources = {token.split("/")[0] for token in body.split() if "/" in token}
        if len(sources) == 1:
            libraries[name] = sources.pop()
    for name, body in re.findall(r"target_link_libraries\((\w+)\s([^)]*)\)", text):
        folder = libraries.get(name)
        if folder is None or folder in OUTSIDE:
            continue
        for linked in body.split():
            other = libraries.get(linked)
            if other and other != folder and other not in may.get(folder, set()):
                wrong.append(f"CMakeLists.txt: {name} ({folder}/) links {linked} ({other}/)")


def check_page_build(root, may, wrong):
    """The page's build sees and compiles only what web/ may include."""
    text = (root / "web" / "CMakeLists.txt").read_text(encoding="utf-8")
    staged = re.search(r"foreach\(folder ([^)]*)\)\s*file\(CREATE_LINK", text)
    if not staged:
        wrong.append("web/CMakeLists.txt: no include path of staged folders found")
        return
    if set(staged.group(1).split()) != may["web"]:
        wrong.append(f"web/CMakeLists.txt: the page sees {sorted(staged.group(1).split())}, "
                     f"CONTRIBUTING.md lets web/ include {sorted(may['web'])}")
    for folder in sorted(set(re.findall(r"\$\{root\}/(\w+)/", text)) - may["web"]):
        wrong.append(f"web/CMakeLists.txt: the page compiles {folder}/, which web/ may not include")


def main():
    if sys.argv[1:] in (["--help"], ["-h"]):
        print(__doc__)
        return
    if sys.argv[1:]:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    root = pathlib.Path(__file__).resolve().parent.parent
    may = floors(root)
    wrong = []
    count = check_includes(root, may, wrong)
    check_build(root, may, wrong)
    check_page_build(root, may, wrong)
    for line in wrong:
        print(line)
    if wrong:
        sys.exit(f"{len(wrong)} places leave their floors")
    print(f"floors: {len(may)} folders; {count} files, the build and the page's build keep them")


if __name__ == "__main__":
    main()
