#!/usr/bin/env python3
"""Per function: its share of sampled user processor time (perf report
--stdio --sort symbol) against its share of instructions (callgrind_annotate)
of the same native host, clip and options. A ratio above 1 marks code that
runs slower per instruction than the encoder's average: cache misses,
mispredicted branches, other stalls that an instruction count does not show.
Kernel samples are left out of the time shares. Given the host, the
samples perf files under a local label (".L1990": GCC leaves some in the
symbol table) count for the function the label lies in.
  time_per_instruction.py <perf-report.txt> <callgrind-functions.txt> [rows [host]]"""
import re
import subprocess
import sys
from collections import Counter


def base_name(name):
    """The qualified name without return type and arguments, in both tools' spellings."""
    name = name.replace("(anonymous namespace)", "ANON")
    depth, cut = 0, len(name)
    for i, ch in enumerate(name):  # the argument list: the first '(' outside a template
        depth += (ch == "<") - (ch == ">")
        if ch == "(" and depth == 0:
            cut = i
            break
    name = name[:cut]
    depth, start = 0, 0
    for i, ch in enumerate(name):  # the return type: up to the last space outside a template
        depth += (ch == "<") - (ch == ">")
        if ch == " " and depth == 0:
            start = i + 1
    return name[start:].replace("ANON::", "").strip()


def label_owners(host):
    """Each local label of the host's code: the function symbol before it."""
    owners, owner = {}, None
    listing = subprocess.run(["nm", "-n", "-C", host], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        fields = line.split(" ", 2)
        if len(fields) < 3 or fields[1] not in "tTwW":
            continue
        if fields[2].startswith(".L"):
            if owner:
                owners[fields[2]] = owner
        else:
            owner = base_name(fields[2])
    return owners


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    owners = label_owners(sys.argv[4]) if len(sys.argv) > 4 else {}
    time, kernel = Counter(), 0.0
    for line in open(sys.argv[1]):
        m = re.match(r"\s*([\d.]+)%\s+\[(.)\]\s+(.*?)\s*(-\s+-\s*)?$", line)
        if not m:
            continue
        if m.group(2) == "k":
            kernel += float(m.group(1))
        else:
            name = m.group(3)
            time[owners.get(name, base_name(name))] += float(m.group(1))
    instructions, total = Counter(), None
    for line in open(sys.argv[2]):
        m = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)$", line)
        if not m:
            continue
        count, rest = int(m.group(1).replace(",", "")), m.group(2)
        if rest.startswith("PROGRAM TOTALS"):
            total = count
            continue
        function = rest.split(":", 1)[1] if ":" in rest else rest
        instructions[base_name(re.sub(r" \[[^\]]*\]$", "", function))] += count
    total = total or sum(instructions.values())
    user = sum(time.values()) or 1.0
    print(f"Kernel samples: {kernel:.1f} % of all, left out below.\n")
    print("| function | user time % | instructions % | time / instructions |")
    print("| --- | ---: | ---: | ---: |")
    for name, share in time.most_common(rows):
        t, i = 100.0 * share / user, 100.0 * instructions.get(name, 0) / total
        ratio = f"{t / i:.2f}" if i > 0 else "-"
        print(f"| {name[:80]} | {t:.2f} | {i:.2f} | {ratio} |" if i > 0 else f"| {name[:80]} | {t:.2f} | - | - |")


if __name__ == "__main__":
    main()
