#!/usr/bin/env python3
"""Checks a conformance table: every line well formed, every case in a group
that ctest runs, and every value of each axis and every pair of values of two
axes in some case, so that an edit cannot silently lose a pair. A table whose
"# columns:" line names a method column is a table of P pictures: it has
axes of its own, and its clips and the P counters its cases require must
cover every clip, P macroblock type and sub-type, P_Skip and intra in P, and
its CABAC cases every cabac_init_idc. One that also names a bframes column is
a table of B pictures, with the B axes, and the B counters its cases require
must cover every B macroblock type and 8x8 code, B_Skip and the failed
temporal direct derivation. A table with a "# design: high" line is one of
the High profile, with axes of its own read from the host arguments and the
pictures. One that names a structure column is a table of interlaced
pictures (field pairs, super compression, MBAFF frames) with axes of its
own; its clips must cover every interlaced clip. Every table reads the
entropy coder from the host arguments (--entropy, --cabac-init-idc).

    check_pairwise.py <cases.txt> <group>...
"""
import itertools
import re
import sys

COLUMNS = ["name", "group", "size", "qp", "slices", "deblock", "cpu", "clip", "pictures", "require", "args"]
CLIPS = {"testsrc", "testsrc2", "smptebars", "mandelbrot", "noise", "stripes", "pan", "zoom", "leave", "cut", "static",
         "interlaced", "interlacedleave", "interlacedpan"}
P_EVENTS = {"pi4x4", "pi16x16", "pipcm", "p16x16", "p16x8", "p8x16", "p8x8", "p8x8ref0", "pskip", "intra", "sub8x8",
            "sub8x4", "sub4x8", "sub4x4"}
B_PAIRS = ["l0l0", "l1l1", "l0l1", "l1l0", "bil0", "bil1", "l0bi", "l1bi", "bibi"]
B_EVENTS = ({"bi4x4", "bi16x16", "bipcm", "bl0", "bl1", "bbi", "bskip", "bdirect", "b8x8", "bsubdirect", "tdfail",
             "bdirectmixed", "b8x8mixed"}
            | {"b16x8_" + k for k in B_PAIRS} | {"b8x16_" + k for k in B_PAIRS}
            | {"bsub%s_%s" % (d, s) for d in ("l0", "l1", "bi") for s in ("8x8", "8x4", "4x8", "4x4")})
EVENTS = {"pcm", "retries", "escapes", "dcraises", "zerowords", "slices", "tdcolsplit", "colmiss", "t8x8", "t8x8direct", "framepairs",
          "fieldpairs", "mixleftframe", "mixleftfield", "mixtopframe", "mixtopfield", "colfrm2fld", "colfld2frm"} | P_EVENTS | B_EVENTS


def slices_value(text):
    if re.fullmatch(r"bytes:\d+", text):
        return "size-driven"
    if re.fullmatch(r"\d+", text) and 1 <= int(text) <= 64:
        return text
    raise ValueError("slices '%s'" % text)


def deblock_value(text):
    m = re.fullmatch(r"(off|on|idc2)(?::(-?\d+):(-?\d+))?", text)
    if not m:
        raise ValueError("deblock '%s'" % text)
    kind, a, b = m.group(1), int(m.group(2) or 0), int(m.group(3) or 0)
    if not (-6 <= a <= 6 and -6 <= b <= 6):
        raise ValueError("deblocking offsets beyond -6..6 in '%s'" % text)
    if kind == "off" and (a or b):
        raise ValueError("offsets without the filter in '%s'" % text)
    if kind == "on" and (a or b):
        return "offsets"
    return kind


def qp_value(text):
    if not (re.fullmatch(r"\d+", text) and int(text) <= 51):
        raise ValueError("qp '%s'" % text)
    return text


def size_value(text):
    if not re.fullmatch(r"[1-9]\d*x[1-9]\d*", text):
        raise ValueError("size '%s'" % text)
    return text


def entropy_value(args):
    words = args.split()
    entropy = "cavlc"  # the host's default
    for option, value in zip(words, words[1:]):
        if option == "--entropy":
            entropy = value
    if entropy not in ("cavlc", "cabac"):
        raise ValueError("entropy '%s'" % entropy)
    return entropy


def cabac_init_idc_value(args):
    words = args.split()
    idc = "0"  # the host's default
    for option, value in zip(words, words[1:]):
        if option == "--cabac-init-idc":
            idc = value
    if idc not in ("0", "1", "2"):
        raise ValueError("cabac_init_idc '%s'" % idc)
    return idc


def host_flag(option, present, absent):
    """An axis read from whether the host arguments hold an option."""
    def read(args):
        return present if option in args.split() else absent
    return read


def picture_kind(text):
    if "B" in text:
        return "B"
    return "P" if "P" in text else "I"


def cpu_value(text):
    if text not in ("generic", "sse", "sse2", "sse3"):
        raise ValueError("cpu '%s'" % text)
    return text


def pattern_value(text):
    m = re.fullmatch(r"g(\d+)(i\d+)?(k\d+(\+\d+)*)?", text)
    if not m:
        raise ValueError("pattern '%s'" % text)
    if m.group(3):
        return "forced"
    if m.group(2):
        return "idr"
    return "long" if m.group(1) == "0" else "gop"


def option_value(option, default, values, flag=False):
    """An axis read from the host arguments: the value after option (or, for
    a flag, whether it is there)."""
    def read(args):
        words = args.split()
        if flag:
            value = "on" if option in words else "off"
        else:
            value = default
            for name, given in zip(words, words[1:]):
                if name == option:
                    value = given
        if value not in values:
            raise ValueError("%s '%s'" % (option, value))
        return value
    return read


def choice(*values):
    def read(text):
        if text not in values:
            raise ValueError("'%s' is not one of %s" % (text, ", ".join(values)))
        return text
    return read


# The axes of the pairwise design of P pictures.
INTER_AXES = {
    "qp": (choice("18", "28", "40"), ["18", "28", "40"]),
    "method": (choice(*map(str, range(7))), [str(m) for m in range(7)]),
    "level": (choice("0", "1", "2", "3"), ["0", "1", "2", "3"]),
    "refs": (choice("1", "2", "4"), ["1", "2", "4"]),
    "slices": (slices_value, ["1", "4", "size-driven"]),
    "pattern": (pattern_value, ["long", "gop", "idr", "forced"]),
    "cpu": (cpu_value, ["generic", "sse2"]),
    "deblock": (deblock_value, ["on", "off"]),
    "entropy": (entropy_value, ["cavlc", "cabac"]),
}
INTER_CLIPS = ["pan", "zoom", "noise", "leave", "cut", "static"]

# The axes of the pairwise design of B pictures.
B_AXES = {
    "bframes": (choice("1", "2", "3", "4"), ["1", "2", "3", "4"]),
    "level": (choice("1", "2"), ["1", "2"]),
    "refs": (choice("1", "2", "4"), ["1", "2", "4"]),
    "bref": (option_value("--b-reference", None, ["off", "on"], flag=True), ["off", "on"]),
    "direct": (option_value("--direct", "spatial", ["spatial", "temporal"]), ["spatial", "temporal"]),
    "d8x8": (option_value("--direct-8x8", "0", ["0", "1"]), ["0", "1"]),
    "entropy": (entropy_value, ["cavlc", "cabac"]),
    "bipred": (option_value("--bipred", "average", ["average", "implicit"]), ["average", "implicit"]),
    "deblock": (deblock_value, ["on", "off"]),
}
B_COLUMN_OF_AXIS = {"bref": "args", "direct": "args", "d8x8": "args", "entropy": "args", "bipred": "args"}

# The axes of the High-profile design; the columns they are read from.
HIGH_AXES = {
    "qp": (qp_value, ["4", "20", "36"]),
    "slices": (slices_value, ["1", "4", "size-driven"]),
    "pictures": (picture_kind, ["I", "P", "B"]),
    "entropy": (entropy_value, ["cavlc", "cabac"]),
    "transform": (host_flag("--transform-8x8", "8x8", "4x4"), ["8x8", "4x4"]),
    "matrices": (host_flag("--scaling-matrix", "sent", "flat"), ["sent", "flat"]),
    "cpu": (cpu_value, ["generic", "sse2"]),
    "deblock": (deblock_value, ["on", "off"]),
}
HIGH_COLUMN_OF_AXIS = {"entropy": "args", "transform": "args", "matrices": "args"}

# The axes of the pairwise design of interlaced pictures; the picture kind
# (I, P or B pictures) is read from the pictures column.
INTERLACE_AXES = {
    "structure": (choice("field", "fieldsc", "mbaff"), ["field", "fieldsc", "mbaff"]),
    "kind": (picture_kind, ["I", "P", "B"]),
    "entropy": (entropy_value, ["cavlc", "cabac"]),
    "deblock": (deblock_value, ["off", "on", "offsets"]),
    "slices": (slices_value, ["1", "3"]),
    "cpu": (cpu_value, ["generic", "sse2"]),
    "size": (size_value, ["176x144", "720x480", "1920x1080"]),
}
INTERLACE_COLUMN_OF_AXIS = {"entropy": "args", "kind": "pictures"}
# Pairs no case can have.
INTERLACE_EXCLUDED_PAIRS = set()
INTERLACE_CLIPS = ["interlaced", "interlacedleave", "interlacedpan"]

# The axes of the pairwise design: how a case's cell reads as an axis value,
# and the values that must all occur. The entropy coder is read from the
# host arguments.
AXES = {
    "qp": (qp_value, ["0", "12", "26", "38", "51"]),
    "size": (size_value, ["16x16", "176x144", "175x97", "1280x720", "1920x1080"]),
    "slices": (slices_value, ["1", "3", "size-driven"]),
    "deblock": (deblock_value, ["off", "on", "offsets", "idc2"]),
    "cpu": (cpu_value, ["generic", "sse2"]),
    "entropy": (entropy_value, ["cavlc", "cabac"]),
}
COLUMN_OF_AXIS = {"entropy": "args"}


def check_other_cells(case):
    if case["clip"] not in CLIPS:
        raise ValueError("clip '%s'" % case["clip"])
    if not re.fullmatch(r"[KIPB]+", case["pictures"]):
        raise ValueError("pictures '%s'" % case["pictures"])
    if case["require"] != "-":
        for need in case["require"].split(","):
            m = re.fullmatch(r"([a-z][a-z0-9_]*)(?:[>=]\d+)?", need)
            if not m or m.group(1) not in EVENTS:
                raise ValueError("requirement '%s'" % need)


def main(path, groups):
    errors = []
    cases = []
    names = set()
    skips = []
    columns = COLUMNS
    with open(path) as table:
        for line in table:
            if line.startswith("# columns:"):
                columns = line[len("# columns:"):].split()
                break
    with open(path) as table:
        high = any(line.startswith("# design: high") for line in table)
    interlace = "structure" in columns
    inter = "method" in columns and not high
    bpictures = "bframes" in columns and not interlace
    axes = (HIGH_AXES if high else INTERLACE_AXES if interlace else B_AXES if bpictures else INTER_AXES if inter
            else AXES)
    column_of_axis = (HIGH_COLUMN_OF_AXIS if high else INTERLACE_COLUMN_OF_AXIS if interlace
                      else B_COLUMN_OF_AXIS if bpictures else COLUMN_OF_AXIS)
    clips, required, cabac_tables = set(), set(), set()
    with open(path) as table:
        for number, line in enumerate(table, 1):
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "skip":
                if len(words) < 3:
                    errors.append("line %d: skip needs a case name and a reason" % number)
                else:
                    skips.append((number, words[1]))
                continue
            if len(words) < len(columns):
                errors.append("line %d: %d columns, expected %d" % (number, len(words), len(columns)))
                continue
            case = dict(zip(columns, words[: len(columns) - 1]))
            case["args"] = " ".join(words[len(columns) - 1 :])
            try:
                if case["name"] in names:
                    raise ValueError("a second case named '%s'" % case["name"])
                names.add(case["name"])
                if case["group"] not in groups:
                    raise ValueError("group '%s' is not run (groups: %s)" % (case["group"], " ".join(groups)))
                check_other_cells(case)
                if (inter or high) and not re.fullmatch(r"K[KIPB]*" if bpictures or high or interlace
                                                        else r"K[KIP]*", case["pictures"]):
                    raise ValueError("pictures '%s' must start with an IDR picture" % case["pictures"])
                if high and "--profile high" not in case["args"]:
                    raise ValueError("a case of the High profile without --profile high")
                values = {axis: read(case[column_of_axis.get(axis, axis)]) for axis, (read, _) in axes.items()}
            except ValueError as fault:
                errors.append("line %d: %s" % (number, fault))
                continue
            cases.append(values)
            if values["entropy"] == "cabac":
                cabac_tables.add(cabac_init_idc_value(case["args"]))
            clips.add(case["clip"])
            if case["require"] != "-":
                required |= {re.match(r"[a-z][a-z0-9_]*", need).group(0) for need in case["require"].split(",")}
    for number, name in skips:
        if name not in names:
            errors.append("line %d: skip names no case '%s'" % (number, name))

    for axis, (_, wanted) in axes.items():
        seen = {case[axis] for case in cases}
        errors += ["no case has %s %s" % (axis, value) for value in wanted if value not in seen]
    if interlace:
        errors += ["no case codes the clip %s" % clip for clip in INTERLACE_CLIPS if clip not in clips]
    elif bpictures:
        errors += ["no case requires the counter %s" % event for event in sorted(B_EVENTS - required)]
    elif inter:
        errors += ["no case codes the clip %s" % clip for clip in INTER_CLIPS if clip not in clips]
        errors += ["no case requires the counter %s" % event for event in sorted(P_EVENTS - required)]
        errors += ["no CABAC case uses cabac_init_idc %s" % idc for idc in "012" if idc not in cabac_tables]
    excluded = INTERLACE_EXCLUDED_PAIRS if interlace else set()
    for (axis1, (_, values1)), (axis2, (_, values2)) in itertools.combinations(axes.items(), 2):
        seen = {(case[axis1], case[axis2]) for case in cases}
        errors += ["no case has %s %s with %s %s" % (axis1, v1, axis2, v2)
                   for v1 in values1 for v2 in values2
                   if (v1, v2) not in seen and ((axis1, v1), (axis2, v2)) not in excluded]

    for error in errors:
        print(error)
    pairs = sum(len(a[1]) * len(b[1]) for a, b in itertools.combinations(axes.values(), 2)) - len(excluded)
    if errors:
        print("%s: %d faults" % (path, len(errors)))
        return 1
    print("%s: %d cases cover the %d pairs of %d axes" % (path, len(cases), pairs, len(axes)))
    if skips:
        print("note: %d of them skipped by the driver: %s" % (len(skips), " ".join(name for _, name in skips)))
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
