"""A zip whose bytes depend only on the files it holds: entries sorted by
name, one fixed time for all of them, fixed permissions, no extra fields.

  make_zip.py ZIP FOLDER EPOCH

EPOCH (seconds since 1970, UTC) becomes the time of every entry; zip times
have two-second steps and start in 1980.
"""

import os
import sys
import time
import zipfile


def entry_time(epoch):
    stamp = time.gmtime(max(int(epoch), 315532800))  # 1980-01-01
    return stamp[:5] + (stamp[5] & ~1,)


def make_zip(path, folder, epoch):
    names = []
    for top, folders, files in os.walk(folder):
        folders.sort()
        for name in files:
            full = os.path.join(top, name)
            names.append(os.path.relpath(full, folder).replace(os.sep, "/"))
    names.sort()
    when = entry_time(epoch)
    with zipfile.ZipFile(path, "w") as archive:
        for name in names:
            info = zipfile.ZipInfo(name, when)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the mode below is read
            executable = name.lower().endswith((".exe", ".dll"))
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            with open(os.path.join(folder, name), "rb") as source:
                archive.writestr(info, source.read(), compresslevel=9)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    make_zip(sys.argv[1], sys.argv[2], sys.argv[3])
