#!/usr/bin/env python3
"""Puts files in the page cache in one defined state: each file is dropped
from the cache, then read once from start to end, as a player's first pass
through the server leaves it (the kernel's read-ahead then caches it in large
pieces, which later reads copy faster). Files cached some other way (written
long ago, or first read in small pieces) can be read twice as slowly from the
same cache, which would favour whichever contender's files happen to be in
the better state.

With --drop the files are only dropped, for a cold read: the next read of
each comes from the disk (or from the host's cache on a virtual machine).

    bench/settle-page-cache.py [--drop] <file>...
"""
import os
import sys

PIECE = 1 << 20

drop_only = len(sys.argv) > 1 and sys.argv[1] == "--drop"
for path in sys.argv[2 if drop_only else 1:]:
    fd = os.open(path, os.O_RDONLY)
    try:
        # Pages not yet written back are not dropped: a file just copied
        # would stay cached.
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        while not drop_only and os.read(fd, PIECE):
            pass
    finally:
        os.close(fd)
