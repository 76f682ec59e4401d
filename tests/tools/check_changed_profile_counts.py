#!/usr/bin/env python3
"""tools/changed-profile-counts.py names exactly the count files whose profile
changed: not those that differ only in their stamp or in the time
profiler's first-call order, but every one whose counts, checksums or
presence differ, also behind records of all-zero counters.
  check_changed_profile_counts.py <tools/changed-profile-counts.py>"""
import os
import struct
import subprocess
import sys
import tempfile

ARCS, TIME_PROFILER, FUNCTION = 0x01A10000, 0x01AF0000, 0x01000000


def record(tag, *counts):
    return struct.pack("<Ii", tag, 8 * len(counts)) + b"".join(struct.pack("<q", c) for c in counts)


def zero_record(tag, n):
    return struct.pack("<Ii", tag, -8 * n)


def count_file(stamp=1, arcs=(5, 7), first_call=3, checksum=0x1234):
    body = (struct.pack("<IiII", FUNCTION, 12, 42, checksum) + struct.pack("<I", 9)
            + zero_record(ARCS, 4) + record(TIME_PROFILER, first_call) + record(ARCS, *arcs))
    return b"adcg" + b"B22*" + struct.pack("<II", stamp, 777) + body + b"\0\0\0\0"


def changed(tool, used, new):
    with tempfile.TemporaryDirectory() as top:
        folders = []
        for files in (new, used):
            folder = os.path.join(top, str(len(folders)))
            os.mkdir(folder)
            for name, data in files.items():
                open(os.path.join(folder, name), "wb").write(data)
            folders.append(folder)
        out = subprocess.run([sys.executable, tool, *folders], check=True, capture_output=True, text=True).stdout
        return out.split()


tool = sys.argv[1]
used = {"a.gcda": count_file(), "b.gcda": count_file()}
cases = [
    ("same counts, new stamp and first-call order", {"a.gcda": count_file(stamp=2, first_call=8),
                                                    "b.gcda": count_file()}, []),
    ("one count differs", {"a.gcda": count_file(arcs=(5, 8)), "b.gcda": count_file()}, ["a.gcda"]),
    ("a function's checksum differs", {"a.gcda": count_file(), "b.gcda": count_file(checksum=0x1235)}, ["b.gcda"]),
    ("a file gone, a file new", {"a.gcda": count_file(), "c.gcda": count_file()}, ["b.gcda", "c.gcda"]),
]
failed = 0
for what, new, expected in cases:
    got = changed(tool, used, new)
    if got != expected:
        print(f"FAIL {what}: named {got}, expected {expected}")
        failed += 1
print(f"{len(cases) - failed} of {len(cases)} cases passed")
sys.exit(1 if failed else 0)
