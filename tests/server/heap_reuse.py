"""Keeps the C heap's freed memory for reuse in the test server process.

Every reply of a bulk or large result builds buffers of a megabyte or more
(row images, masks, compressed chunks, packets).  With glibc's defaults such
blocks are mapped afresh and returned at once, so each one faults all its
pages in again; on virtual machines where a page fault is expensive that
costs more than the work itself.  Blocks up to 32 MiB (glibc's largest mmap
threshold) therefore come from the heap, and the heap keeps up to 1 GiB of
free memory instead of trimming it.  Without glibc this does nothing.
"""

import ctypes

_M_TRIM_THRESHOLD, _M_MMAP_THRESHOLD = -1, -3


def keep_freed_memory():
    """True when the allocator took the settings."""
    try:
        # The process's own symbols: C's mallopt without asking ldconfig
        # (a process of its own) where the C library is.
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):
        return False
    mallopt.argtypes = (ctypes.c_int, ctypes.c_int)
    return bool(mallopt(_M_MMAP_THRESHOLD, 32 << 20)) and bool(mallopt(_M_TRIM_THRESHOLD, 1 << 30))
