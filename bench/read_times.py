#!/usr/bin/env python3
"""Times the reads a viewer makes of JPEG 2000 files through GDAL, the
files alternating and each round starting with another one; prints the
median wall and CPU (user + system) seconds per file and read (a
benchmark helper, not a test). CPU time is the steadier figure on a
shared machine.

    bench/read_times.py [--runs N] [--reads open,1,5,window] FILE.jp2 ...

Reads: open (gdalinfo), 1 and 5 (a 1 % and a 5 % overview through
gdal_translate -outsize), window (a 512 x 512 window in the middle at full
resolution through gdal_translate -srcwin)."""
import argparse
import os
import statistics
import subprocess
import tempfile
import time


def size_of(path):
    out = subprocess.run(["gdalinfo", path], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.startswith("Size is"):
            w, h = line[len("Size is"):].split(",")
            return int(w), int(h)
    raise SystemExit(f"{path}: gdalinfo gives no size")


def command(read, path, size, out):
    w, h = size
    if read == "open":
        return ["gdalinfo", path]
    if read == "window":
        return ["gdal_translate", "-q", "-srcwin", str(w // 2 - 256), str(h // 2 - 256), "512", "512",
                "-of", "GTiff", path, out]
    return ["gdal_translate", "-q", "-outsize", f"{read}%", f"{read}%", "-of", "GTiff", path, out]


def timed(argv):
    start = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        raise SystemExit(f"failed: {' '.join(argv)}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--reads", default="open,1,5,window")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    reads = args.reads.split(",")
    sizes = {f: size_of(f) for f in args.files}
    times = {(f, r): [] for f in args.files for r in reads}
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "read.tif")
        for run in range(args.runs):
            order = args.files[run % len(args.files):] + args.files[:run % len(args.files)]
            for f in order:
                for r in reads:
                    times[(f, r)].append(timed(command(r, f, sizes[f], out)))
    print(f"medians of {args.runs} alternating runs, wall / CPU seconds, load average {os.getloadavg()[0]:.1f}")
    print(f"{'file':30} " + " ".join(f"{r:>15}" for r in reads))
    for f in args.files:
        cells = []
        for r in reads:
            walls = [t[0] for t in times[(f, r)]]
            cpus = [t[1] for t in times[(f, r)]]
            cells.append(f"{statistics.median(walls):.3f}/{statistics.median(cpus):.3f}")
        print(f"{os.path.basename(f):30} " + " ".join(f"{c:>15}" for c in cells))


if __name__ == "__main__":
    main()
