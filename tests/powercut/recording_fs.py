"""A FUSE file system that passes every call through to a backing folder and
records, in order, each call that changes or flushes something, so that the
states a power cut after any of them could leave can be worked out offline
(the LazyFS and ALICE idea).

    /usr/bin/python3 recording_fs.py BACKING MOUNTPOINT RECORD_FOLDER

Files are told apart by identity, never by path, so a renamed or removed
file keeps it: the backing file's inode with a generation, since the
backing file system hands a freed inode to the next new file. What an fsync makes durable is
the file's whole content at that moment, kept in RECORD_FOLDER/data/N; the
calls go one JSON object a line into RECORD_FOLDER/calls.jsonl.

Mounted with hard_remove (otherwise libfuse turns a rename over an open file
into two renames) and big_writes. Runs in the foreground until unmounted.
"""

import errno
import json
import os
import sys
import threading

from fusepy import FUSE, FuseOSError, Operations


class RecordingFS(Operations):
    def __init__(self, backing, record):
        self.backing = backing
        self.record_folder = record
        os.makedirs(os.path.join(record, "data"), exist_ok=True)
        self.calls = open(os.path.join(record, "calls.jsonl"), "w", encoding="utf-8")
        self.mutex = threading.Lock()
        self.snapshots = 0
        # inode -> generation, for every file there is or was.
        self.generation = {}
        for folder, _, names in os.walk(backing):
            for name in names:
                self.generation[os.lstat(os.path.join(folder, name)).st_ino] = 0
        self.handles = {}  # descriptor -> identity of its file

    # ---- helpers ----

    def real(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    @staticmethod
    def split(path):
        folder, name = os.path.split(path)
        return folder or "/", name

    def record(self, **call):
        with self.mutex:
            self.calls.write(json.dumps(call) + "\n")
            self.calls.flush()

    def identity(self, ino):
        return f"{ino}.{self.generation.setdefault(ino, 0)}"

    def of_path(self, path):
        return self.identity(os.lstat(self.real(path)).st_ino)

    def snapshot(self, fd):
        """The whole content of the open file `fd`, kept as a numbered file."""
        with open(f"/proc/self/fd/{fd}", "rb") as f:
            content = f.read()
        with self.mutex:
            self.snapshots += 1
            name = f"data/{self.snapshots}"
        with open(os.path.join(self.record_folder, name), "wb") as f:
            f.write(content)
        return name

    @staticmethod
    def passing(call, *args):
        try:
            return call(*args)
        except OSError as e:
            raise FuseOSError(e.errno) from e

    # ---- what is read ----

    def getattr(self, path, fh=None):
        st = self.passing(os.lstat, self.real(path))
        return {key: getattr(st, key) for key in (
            "st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_atime", "st_mtime",
            "st_ctime", "st_ino")}

    def readdir(self, path, fh):
        return [".", ".."] + self.passing(os.listdir, self.real(path))

    def readlink(self, path):
        return self.passing(os.readlink, self.real(path))

    def access(self, path, amode):
        if not os.access(self.real(path), amode):
            raise FuseOSError(errno.EACCES)

    def statfs(self, path):
        st = self.passing(os.statvfs, self.real(path))
        return {key: getattr(st, key) for key in (
            "f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
            "f_flag", "f_frsize", "f_namemax")}

    def open(self, path, flags):
        fd = self.passing(os.open, self.real(path), flags)
        self.handles[fd] = self.identity(os.fstat(fd).st_ino)
        return fd

    def read(self, path, size, offset, fh):
        return self.passing(os.pread, fh, size, offset)

    def release(self, path, fh):
        self.handles.pop(fh, None)
        os.close(fh)
        return 0

    def flush(self, path, fh):
        return 0

    # ---- what changes or flushes ----

    def create(self, path, mode, fi=None):
        fd = self.passing(os.open, self.real(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)
        ino = os.fstat(fd).st_ino
        self.generation[ino] = self.generation.get(ino, -1) + 1
        self.handles[fd] = self.identity(ino)
        folder, name = self.split(path)
        self.record(call="create", dir=folder, name=name, id=self.handles[fd])
        return fd

    def write(self, path, data, offset, fh):
        written = self.passing(os.pwrite, fh, data, offset)
        self.record(call="write", id=self.handles[fh], offset=offset, size=written)
        return written

    def truncate(self, path, length, fh=None):
        if fh is None:
            self.passing(os.truncate, self.real(path), length)
            identity = self.of_path(path)
        else:
            self.passing(os.ftruncate, fh, length)
            identity = self.handles[fh]
        self.record(call="truncate", id=identity, size=length)

    def fsync(self, path, datasync, fh):
        self.passing(os.fsync, fh)
        self.record(call="fsync", id=self.handles[fh], data=self.snapshot(fh))
        return 0

    def fsyncdir(self, path, datasync, fh):
        self.record(call="fsyncdir", dir=path)
        return 0

    def rename(self, old, new):
        self.passing(os.rename, self.real(old), self.real(new))
        self.record(call="rename", **{"from": self.split(old), "to": self.split(new)})

    def unlink(self, path):
        self.passing(os.lstat, self.real(path))
        identity = self.of_path(path)
        self.passing(os.unlink, self.real(path))
        folder, name = self.split(path)
        self.record(call="unlink", dir=folder, name=name, id=identity)

    def mkdir(self, path, mode):
        self.passing(os.mkdir, self.real(path), mode)
        self.record(call="mkdir", dir=path)

    def chmod(self, path, mode):
        self.passing(os.chmod, self.real(path), mode)
        self.record(call="chmod", id=self.of_path(path))

    def chown(self, path, uid, gid):
        self.passing(os.chown, self.real(path), uid, gid)
        self.record(call="chown", id=self.of_path(path))

    def utimens(self, path, times=None):
        self.passing(os.utime, self.real(path), times)


def main():
    backing, mountpoint, record = sys.argv[1:4]
    FUSE(RecordingFS(os.path.abspath(backing), os.path.abspath(record)), mountpoint,
         foreground=True, nothreads=True, hard_remove=True, big_writes=True,
         default_permissions=True, allow_other=False)


if __name__ == "__main__":
    main()
