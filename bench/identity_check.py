#!/usr/bin/env python3
"""Byte identity of two test-host builds: every case of the conformance
tables, and a few 1080p camera-pan configurations, coded by both hosts in
each of the four processor slots; the streams and the reconstructions must
be equal byte for byte (each slot's own, and all slots alike). Cases marked
stream-only are coded without a reconstruction file: the host then sets no
reconstruction hook, so the encoder may start a picture's slices while the
last picture is still being filtered, a path the other cases never take.

    identity_check.py --run WINE_RUN --host NEW.exe --reference OLD.exe
                      --tables T1 [T2...] --clips CLIP_FOLDER --work WORK
                      [--jobs N] [--reference-cache FOLDER] [--quick]

The reference outputs can be kept (--reference-cache, a folder named after
the reference revision), so that a second check against the same revision
codes only the new build. Prints one line per case and a summary; exits 1 on
any difference or failure.
"""
import argparse
import concurrent.futures
import hashlib
import os
import re
import shlex
import subprocess
import sys

SLOTS = ("generic", "sse", "sse2", "sse3")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GENERATORS = os.path.join(ROOT, "tests", "support", "generator_clips.sh")

# Not a host option: the case is coded without --recon (see above).
STREAM_ONLY = "stream-only"

# Configurations beyond the tables, on the benchmark's kind of picture: a
# camera pan at 1080p (few frames, every slot), and the search procedures on
# a smaller pan.
EXTRA_CASES = [
    # name, clip, size, frames, host options
    ("pan1080_intra", "pan", "1920x1080", 3, "--gop 1 --qp 26 --deblock on"),
    ("pan1080_ippp", "pan", "1920x1080", 6,
     "--gop 60 --bframes 0 --search-range 23,15 --deblock on --qp 26"),
    ("pan1080_ippp_qp34_8sl", "pan", "1920x1080", 5,
     "--gop 60 --bframes 0 --search-range 23,15 --deblock on --qp 34 --slices 8"),
    ("pan1080_cabac_4sl", "pan", "1920x1080", 5,
     "--gop 60 --bframes 0 --search-range 23,15 --deblock on --qp 22 --slices 4 --entropy cabac"),
    ("pan1080_ibbp", "pan", "1920x1080", 7,
     "--gop 60 --bframes 2 --search-range 23,15 --deblock on --qp 26 --deblock-all"),
    ("pan1080_ibbp_cabac_8sl", "pan", "1920x1080", 7,
     "--gop 60 --bframes 2 --search-range 23,15 --deblock on --qp 30 --slices 8 --entropy cabac --deblock-all"),
    ("pan1080_intra_8sl_stream", "pan", "1920x1080", 4, STREAM_ONLY + " --gop 1 --qp 26 --deblock on --slices 8"),
    ("pan1080_intra_3sl_cabac_stream", "pan", "1920x1080", 4,
     STREAM_ONLY + " --gop 1 --qp 30 --deblock on --slices 3 --entropy cabac"),
    ("pan1080_ippp_8sl_stream", "pan", "1920x1080", 5,
     STREAM_ONLY + " --gop 60 --bframes 0 --search-range 23,15 --deblock on --qp 26 --slices 8"),
    ("pan1080_ibbp_8sl_stream", "pan", "1920x1080", 7,
     STREAM_ONLY + " --gop 60 --bframes 2 --search-range 23,15 --deblock on --qp 26 --slices 8"),
] + [
    ("pan640_m%d_l%d" % (method, level), "pan", "640x360", 4,
     "--gop 0 --bframes 0 --qp 28 --me-method %d --me-level %d --refs 2 --search-range 16,12" % (method, level))
    for method, level in [(m, 1) for m in range(7)] + [(3, 0), (3, 2), (3, 3)]
]


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_table(path):
    """The cases of a conformance table as dicts of its columns."""
    columns = "name group size qp slices deblock cpu clip pictures require args".split()
    cases, skips = [], set()
    for line in open(path):
        m = re.match(r"#\s*columns:\s*(.*)", line)
        if m:
            columns = m.group(1).split()
            continue
        cells = line.split()
        if not cells or cells[0].startswith("#"):
            continue
        if cells[0] == "skip":
            skips.add(cells[1])
            continue
        case = {}
        for i, column in enumerate(columns):
            if column == "args":
                case["args"] = " ".join(cells[i:])
                break
            case[column] = cells[i] if i < len(cells) else ""
        if case["name"] not in skips:
            cases.append(case)
    return cases


def table_options(case):
    """The host options the conformance runner gives a case (its --cpu aside)."""
    opts = ["--stats", "--deblock-all", "--bframes", "0"]
    pattern = case.get("pattern", "")
    if not pattern:
        opts += ["--gop", "1"]
    else:
        gop = re.match(r"g(\d+)", pattern).group(1)
        opts += ["--gop", gop]
        m = re.search(r"i(\d+)", pattern)
        if m:
            opts += ["--idr-interval", m.group(1)]
        m = re.search(r"k([0-9+]+)", pattern)
        if m:
            opts += ["--key-frames", m.group(1).replace("+", ",")]
        opts += ["--me-method", case["method"], "--me-level", case["level"], "--refs", case["refs"]]
    if case.get("bframes"):
        opts += ["--bframes", case["bframes"]]
    opts += ["--bitrate", "100"] if case["qp"] == "51" else ["--qp", case["qp"]]
    slices = case["slices"]
    opts += ["--slice-bytes", slices[6:]] if slices.startswith("bytes:") else ["--slices", slices]
    parts = case["deblock"].split(":")
    idc = {"off": "off", "on": "on", "idc2": "no-across-slices"}[parts[0]]
    opts += ["--deblock", idc, "--deblock-alpha", parts[1] if len(parts) > 1 else "0",
             "--deblock-beta", parts[2] if len(parts) > 2 else "0"]
    if case["args"] != "-":
        opts += shlex.split(case["args"])
    return opts


def make_clip(folder, kind, size, frames):
    path = os.path.join(folder, "%s-%s-%d.y4m" % (kind, size, frames))
    if not os.path.exists(path):
        graph = subprocess.run(["bash", "-c", 'source "$0"; source_graph "$1" "$2"', GENERATORS, kind, size],
                               check=True, capture_output=True, text=True).stdout.strip()
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i", graph,
                        "-frames:v", str(frames), "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "-y", path + ".part"],
                       check=True)
        os.replace(path + ".part", path)
    return path


def digest(*paths):
    h = hashlib.sha256()
    for p in paths:
        with open(p, "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:16]


def encode(run, host, clip, options, out_base):
    """Codes one clip; the digest of stream and reconstruction (of the stream
    alone for a stream-only case), or an error text."""
    stream, recon = out_base + ".264", out_base + ".recon"
    outputs = [stream] if STREAM_ONLY in options else [stream, recon]
    options = [o for o in options if o != STREAM_ONLY]
    recon_option = ["--recon", winpath(recon)] if recon in outputs else []
    done = subprocess.run([run, host, "-i", winpath(clip), "-o", winpath(stream)] + recon_option + options,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        return "host failed (%d): %s" % (done.returncode, done.stderr.strip().splitlines()[-1:])
    value = digest(*outputs)
    for p in outputs:
        os.remove(p)
    return value


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--run", required=True)
    ap.add_argument("--host", required=True)
    ap.add_argument("--reference", required=True)
    ap.add_argument("--tables", nargs="+", required=True)
    ap.add_argument("--clips", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--reference-cache")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--quick", action="store_true", help="generic and sse3 only")
    args = ap.parse_args()
    os.makedirs(args.clips, exist_ok=True)
    os.makedirs(args.work, exist_ok=True)
    slots = ("generic", "sse3") if args.quick else SLOTS

    jobs = []  # (name, clip, options)
    for table in args.tables:
        for case in read_table(table):
            jobs.append((case["name"], ("table", case["clip"], case["size"], len(case["pictures"])),
                         table_options(case)))
    for name, kind, size, frames, options in EXTRA_CASES:
        jobs.append((name, ("extra", kind, size, frames), ["--stats"] + shlex.split(options)))

    cache = {}
    cache_file = None
    if args.reference_cache:
        os.makedirs(args.reference_cache, exist_ok=True)
        cache_file = os.path.join(args.reference_cache, "digests.txt")
        if os.path.exists(cache_file):
            for line in open(cache_file):
                key, value = line.rstrip("\n").split("\t")
                cache[key] = value

    clips = {}
    for _, (_, kind, size, frames), _ in jobs:
        if (kind, size, frames) not in clips:
            clips[(kind, size, frames)] = make_clip(args.clips, kind, size, frames)

    def one(task):
        name, which, slot, options = task
        clip = clips[which[1:]]
        full = options + ["--cpu", slot]
        key = "%s|%s|%s" % (name, slot, " ".join(full))
        base = os.path.join(args.work, "%s-%s" % (name, slot))
        ref = cache.get(key)
        if ref is None:
            ref = encode(args.run, args.reference, clip, full, base + "-ref")
        new = encode(args.run, args.host, clip, full, base + "-new")
        return name, slot, key, ref, new

    tasks = [(name, which, slot, options) for name, which, options in jobs for slot in slots]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for name, slot, key, ref, new in pool.map(one, tasks):
            results.setdefault(name, []).append((slot, key, ref, new))

    failures = 0
    new_cache = dict(cache)
    for name, _, _ in jobs:
        rows = results[name]
        problems = []
        for slot, key, ref, new in rows:
            if len(ref) == 16:
                new_cache[key] = ref
            if len(ref) != 16 or len(new) != 16:
                problems.append("%s: reference %s, new %s" % (slot, ref, new))
            elif ref != new:
                problems.append("%s: stream or reconstruction differs" % slot)
        if len({new for _, _, _, new in rows}) > 1:
            problems.append("the slots disagree")
        if problems:
            failures += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
        else:
            print("ok   %s: %s in %s" % (name, rows[0][3], ", ".join(s for s, _, _, _ in rows)))
    if cache_file:
        with open(cache_file, "w") as f:
            for key, value in sorted(new_cache.items()):
                f.write("%s\t%s\n" % (key, value))
    print("identity: %d cases x %d slots, %d differ" % (len(jobs), len(slots), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
