#!/usr/bin/env python3
"""Runs a command and writes its user processor time in seconds, to the
microsecond, to the file named first: /usr/bin/time's %U has only 10 ms,
about 1.5 % of a benchmark run of 0.7 s. The command's own output is
dropped; the exit status is passed on.
    user_time.py <result-file> <command> [arguments...]"""
import os
import subprocess
import sys

result, command = sys.argv[1], sys.argv[2:]
with open(os.devnull, "wb") as null:
    child = subprocess.Popen(command, stdout=null, stderr=null)
    _, status, usage = os.wait4(child.pid, 0)
with open(result, "w") as out:
    out.write(f"{usage.ru_utime:.6f}\n")
sys.exit(os.waitstatus_to_exitcode(status))
