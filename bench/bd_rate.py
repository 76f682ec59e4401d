#!/usr/bin/env python3
"""Bjontegaard rate difference of two rate-distortion curves: the average
difference in bit rate of test against anchor at equal PSNR, in percent
(negative: test needs fewer bits). Each curve is four or more points
"kbit/s:psnr"; log10 of the rate is fitted as a cubic polynomial of the
PSNR (least squares) and the fits are compared over the PSNR range both
curves cover.

    bd_rate.py "rate:psnr rate:psnr ..." "rate:psnr ..."   (test, anchor)
"""
import math
import sys


def solve(matrix, vector):
    n = len(vector)
    a = [row[:] + [vector[i]] for i, row in enumerate(matrix)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(a[r][col]))
        a[col], a[pivot] = a[pivot], a[col]
        for r in range(n):
            if r != col:
                f = a[r][col] / a[col][col]
                a[r] = [x - f * y for x, y in zip(a[r], a[col])]
    return [a[i][n] / a[i][i] for i in range(n)]


def cubic_fit(xs, ys):
    # Normal equations of the least-squares cubic.
    powers = [[x ** k for k in range(4)] for x in xs]
    ata = [[sum(p[i] * p[j] for p in powers) for j in range(4)] for i in range(4)]
    aty = [sum(p[i] * y for p, y in zip(powers, ys)) for i in range(4)]
    return solve(ata, aty)


def integral(c, lo, hi):
    f = lambda x: sum(c[k] * x ** (k + 1) / (k + 1) for k in range(4))
    return f(hi) - f(lo)


def bd_rate(test, anchor):
    fits = []
    for points in (test, anchor):
        psnr = [p for _, p in points]
        lograte = [math.log10(r) for r, _ in points]
        fits.append((cubic_fit(psnr, lograte), min(psnr), max(psnr)))
    lo = max(fits[0][1], fits[1][1])
    hi = min(fits[0][2], fits[1][2])
    if hi <= lo:
        raise ValueError("the PSNR ranges of the curves do not overlap")
    diff = (integral(fits[0][0], lo, hi) - integral(fits[1][0], lo, hi)) / (hi - lo)
    return (10 ** diff - 1) * 100


def parse(text):
    return [tuple(float(v) for v in point.split(":")) for point in text.split()]


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    print("%.1f" % bd_rate(parse(sys.argv[1]), parse(sys.argv[2])))
