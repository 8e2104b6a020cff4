"""Reference of the box measurements in numpy.

Usage: probe_reference.py cases.txt  -> for each case, its statistics text and
record line on two lines.
       probe_reference.py --confidence triples.txt -> one normal cumulative
probability per line "mean deviation value" (scipy.stats.norm).
"""
import math
import sys

import numpy as np


def spans(columns, rows, circle):
    if not circle:
        return [(0, columns)] * rows
    c, h = columns // 2, rows // 2
    r2 = min((c - 1.1) ** 2, (h - 1.1) ** 2)
    out = []
    for i in range(rows):
        e = r2 - float(i - h) ** 2
        if e < 0:
            out.append((c, c))
            continue
        s = math.sqrt(e)
        first = min(max(int(c - s - 0.5), 0), columns)
        end = min(max(int(c + s + 0.5) + 1, 0), columns)
        out.append((first, end))
    return out


def inside_mask(columns, rows, circle):
    m = np.zeros((rows, columns), dtype=bool)
    for i, (a, b) in enumerate(spans(columns, rows, circle)):
        m[i, a:b] = True
    return m


def seqsum(a):
    a = np.asarray(a, dtype=np.float64)
    return float(np.cumsum(a)[-1]) if a.size else 0.0


def confidence(m, s, v):
    with np.errstate(divide="ignore", invalid="ignore"):
        z = np.float64(v - m) / np.float64(s * 1.414213562)
    z = float(z)
    if m < v:
        return 0.5 * (1.0 + math.erf(z))
    return 0.5 * math.erfc(z)


def intensity(c, vals):
    cols, rows, mode = c["cols"], c["rows"], c["mode"]
    mask = inside_mask(cols, rows, c["circle"])
    v = vals.reshape(rows, cols)[mask]
    n = v.size
    total = seqsum(v)
    mean = total / n if n else 0.0
    sd = math.sqrt(seqsum((v.astype(np.float64) - mean) ** 2) / (n - 1)) if n >= 2 else 0.0
    lo = float(v.min()) if n else float(np.finfo(np.float32).max)
    hi = float(v.max()) if n else -float(np.finfo(np.float32).max)
    if mode in (2, 4):
        form = ("%.1f / %.1f / %.3f, +/- %.2f, n=%d, Total: %.1f" if hi - lo >= 100
                else "%.4f / %.4f / %.4f, +/- %.4f, n=%d, Total: %.4f")
    else:
        form = "%.0f / %.0f / %.3f, +/- %.4f, n=%d, Total: %.0f"
    d = min(cols, rows)
    stats = form % (lo, hi, mean, sd, n, total)
    rec = "%.0f %.4f %.4f %d %d %d %.0f %.0f %.4f %.0f %.4f" % (
        c["w1"], c["sx"], c["sy"], d, d, n, lo, hi, mean, total, sd)
    return stats, rec


def ratio(c, num, den):
    cols, rows = c["cols"], c["rows"]
    mask = inside_mask(cols, rows, c["circle"]).ravel()
    bn, bd = (c["cn"], c["cd"]) if c["subc"] else (0.0, 0.0)
    local = c["local"] and c["circle"]
    sn = sdd = 0.0
    if local:
        on, od = num[~mask], den[~mask]
        nb = on.size
        bn = float(np.float32(seqsum(on) / nb)) if nb else 0.0
        bd = float(np.float32(seqsum(od) / nb)) if nb else 0.0
        if nb >= 2:
            sn = math.sqrt(seqsum((on.astype(np.float64) - bn) ** 2) / (nb - 1))
            sdd = math.sqrt(seqsum((od.astype(np.float64) - bd) ** 2) / (nb - 1))
    q = c["conf"] / 100.0
    dns, dds = [], []
    for k in np.nonzero(mask)[0]:
        a, b = float(num[k]), float(den[k])
        if local and not (confidence(bn, sn, a) > q and confidence(bd, sdd, b) > q):
            continue
        dn, dd = a - bn, b - bd
        if dn > 0 and dd > 0:
            dns.append(dn)
            dds.append(dd)
    dns, dds = np.array(dns), np.array(dds)
    rs = dns / dds if dns.size else np.array([])
    n = dns.size
    mn = seqsum(dns) / n if n else 0.0
    md = seqsum(dds) / n if n else 0.0
    mr = seqsum(rs) / n if n else 0.0
    rt = mn / md if n else 0.0
    sr = math.sqrt(seqsum((rs - mr) ** 2) / (n - 1)) if n >= 2 else 0.0
    if n < 1:
        stats = "No points in ratio calculation. Check background subtraction."
    elif md <= 0:
        stats = "Ratio (%.0fnm/%.0fnm) is invalid. Denominator is <=0." % (c["w1"], c["w2"])
    elif mr > 0:
        stats = "Average Ratio = %.3f +/- %.4f (n=%d, Ratio CV=%.3f)" % (mr, sr, n, sr / mr)
    else:
        stats = "Average Ratio = %.3f +/- %.4f (n=%d)" % (mr, sr, n)
    if md <= 0:
        rec = "ERROR: Intensity of %.0f nm channel below background." % c["w2"]
    elif mn <= 0:
        rec = "ERROR: Intensity of %.0f nm channel below background." % c["w1"]
    else:
        d = min(cols, rows)
        rec = "%.0f %.0f %.4f %.4f %d %d %d %.4f %.4f %.0f %.0f %f %f %f" % (
            c["w1"], c["w2"], c["sx"], c["sy"], d, d, n, mn, md, bn, bd, rt, sr, mr)
    return stats, rec


def main():
    if sys.argv[1] == "--confidence":
        from scipy.stats import norm
        for line in open(sys.argv[2]):
            m, s, v = map(float, line.split())
            print("%.17g" % norm.cdf(abs(v - m) / s))
        return
    lines = open(sys.argv[1]).read().splitlines()
    i = 0
    while i < len(lines):
        f = lines[i].split()
        i += 1
        keys = ["kind", "cols", "rows", "circle", "mode", "w1", "w2", "sx", "sy",
                "subc", "cn", "cd", "local", "conf"]
        c = dict(zip(keys, f))
        for k in ("cols", "rows", "circle", "mode", "subc", "local"):
            c[k] = int(c[k])
        for k in ("w1", "w2", "sx", "sy", "cn", "cd", "conf"):
            c[k] = float(np.float32(float(c[k])))
        num = np.array(lines[i].split(), dtype=np.float32)
        i += 1
        if c["kind"] == "I":
            stats, rec = intensity(c, num)
        else:
            den = np.array(lines[i].split(), dtype=np.float32)
            i += 1
            stats, rec = ratio(c, num, den)
        print(stats)
        print(rec)


main()
