"""Writes the Windows zip: the files given, in the order given, each under
velmora-VERSION/ with the time of SOURCE_DATE_EPOCH and fixed attributes, so
that the same inputs make the same bytes.

Usage: zip.py OUT.zip FOLDER_NAME NAME=PATH [NAME=PATH ...]
"""

import os
import sys
import time
import zipfile


def main():
    out, folder, *files = sys.argv[1:]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    # Zip times are local times without a zone, from 1980 on.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for entry in files:
            name, path = entry.split("=", 1)
            info = zipfile.ZipInfo(f"{folder}/{name}", date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            info.create_system = 0
            with open(path, "rb") as f:
                z.writestr(info, f.read())


if __name__ == "__main__":
    main()
