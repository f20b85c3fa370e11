"""Files the runners make once under the build folder and keep: a lock for runs that make
the same file at the same time, and the test of whether a kept file is still current."""

import fcntl
import os


class Lock:
    """An exclusive lock on a file of the build folder, for runs that make the same
    files at the same time."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        self.handle = open(self.path, "w")
        fcntl.flock(self.handle, fcntl.LOCK_EX)
        return self

    def __exit__(self, *_):
        fcntl.flock(self.handle, fcntl.LOCK_UN)
        self.handle.close()


def newer(path, than):
    """True when path exists and is no older than any of the files than."""
    return os.path.isfile(path) and all(os.path.getmtime(path) >= os.path.getmtime(other) for other in than)
