#!/usr/bin/env python3
"""Names the count files (GCC's .gcda) of a training run whose profile differs
from the one in use: one name a line, files that are new or gone included.

The same code trained on the same clip repeats its counts exactly but for
two fields: the file's stamp (new on every compile of the instrumented
object) and the time profiler's first-call order of the functions, which
the encoder's threads shuffle from run to run. Neither is worth a recompile:
the stamp is not read when the counts are used, and the first-call order
only moves functions between sections. So both are left out of the
comparison.
  tools/changed-profile-counts.py <new-counts-folder> <counts-folder-in-use>
"""
import os
import struct
import sys

TIME_PROFILER = 0x01AF0000


def profile(path):
    """The file's records, the first-call times cleared, without the stamp."""
    data = open(path, "rb").read()
    # magic, version, stamp, checksum; then records of tag, length in bytes
    # (negative: that many bytes of counters, all zero, not written), data;
    # a zero word ends the file.
    out = [data[0:8], data[12:16]]
    at = 16
    while at + 8 <= len(data):
        tag, length = struct.unpack_from("<Ii", data, at)
        size = max(length, 0)
        body = data[at + 8:at + 8 + size]
        out.append(data[at:at + 8] + (bytes(len(body)) if tag == TIME_PROFILER else body))
        at += 8 + size
    out.append(data[at:])
    return b"".join(out)


def counts(folder):
    return {name for name in os.listdir(folder) if name.endswith(".gcda")} if os.path.isdir(folder) else set()


new, used = sys.argv[1], sys.argv[2]
for name in sorted(counts(new) | counts(used)):
    a, b = os.path.join(new, name), os.path.join(used, name)
    if not (os.path.exists(a) and os.path.exists(b)) or profile(a) != profile(b):
        print(name)
