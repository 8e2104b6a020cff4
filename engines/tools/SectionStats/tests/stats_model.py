#!/usr/bin/python3
"""The group, first-plane and overall timing blocks of the section report,
computed from the extended-header values read with struct.

  stats_model.py FILE [BIAS]   prints the blocks as the report words them

The file: little-endian, image type 100, extended header of 8 integers and
32 floats per section; value code k is float k of the section's record.
"""
import math
import struct
import sys

SEQUENCES = ["ZTWP", "WZTP", "ZWTP"]
SHORTEST = 0.001001001001001001


def read(path):
    with open(path, "rb") as f:
        data = f.read()

    def get(fmt, off):
        return struct.unpack_from("<" + fmt, data, off)[0]

    sections, ints, floats = get("i", 8), get("h", 128), get("h", 130)
    nw, nt, npanel = get("H", 196), get("i", 852), max(get("i", 880), 1)
    sequence = get("h", 182)
    nz = sections // (nw * nt * npanel)
    assert sequence in (0, 2)
    record = 4 * (ints + floats)

    def section_number(z, w, t, p):
        if sequence == 2:   # ZWTP
            return z + nz * (w + nw * (t + nt * p))
        return z + nz * (t + nt * (w + nw * p))  # ZTWP

    def value(z, w, t, p, code):
        start = 1024 + section_number(z, w, t, p) * record + 4 * (ints + code)
        return struct.unpack_from("<f", data, start)[0]

    return nz, nw, nt, npanel, value


def group(sections, bias, spread_divisor, rate_divisor):
    dt = [b[0] - a[0] for a, b in zip(sections, sections[1:])]
    avg = [s[2] - bias for s in sections[1:]]
    ps = [s[1] for s in sections[1:]]
    ratio = [a / p for a, p in zip(avg, ps)]
    rates = [(a / d, p / d) for a, p, d in zip(avg, ps, dt) if d > 0]
    n, c = len(dt), len(rates)
    mean = lambda v, k: sum(v) / k
    sd = lambda v, m, k: math.sqrt(sum((x - m) ** 2 for x in v) / k)
    g = {"n": n, "dt_min": min(dt), "dt_max": max(dt), "ps_min": min(ps), "ps_max": max(ps)}
    g["dt"] = mean(dt, n)
    g["avg"], g["ps"], g["ratio"] = mean(avg, n), mean(ps, n), mean(ratio, n)
    ad = [r[0] for r in rates]
    pd = [r[1] for r in rates]
    g["ad"], g["pd"] = mean(ad, c or 1), mean(pd, c or 1)
    g["dt_sd"] = sd(dt, g["dt"], spread_divisor)
    g["avg_sd"] = sd(avg, g["avg"], spread_divisor)
    g["ps_sd"] = sd(ps, g["ps"], spread_divisor)
    g["ratio_sd"] = sd(ratio, g["ratio"], spread_divisor)
    g["ad_sd"] = sd(ad, g["ad"], rate_divisor(c))
    g["pd_sd"] = sd(pd, g["pd"], rate_divisor(c))
    if g["dt"] < SHORTEST:
        g["dt"], g["fps"] = SHORTEST, 999.0
    else:
        g["fps"] = 1.0 / g["dt"]
    for key in ("avg", "ps", "ratio", "ad", "pd"):
        g[key] = max(g[key], 1e-30)
    return g


def show(g, by_time):
    pct = lambda a, b: a * 100 / b
    print("  Timing: %.4f/ %.4f/ %.4f +/- %.4f secs (CV=%6.2f%%, n=%d, fps=%7.3f)" % (
        g["dt_min"], g["dt_max"], g["dt"], g["dt_sd"], pct(g["dt_sd"], g["dt"]), g["n"],
        g["fps"]))
    disruption = g["dt_max"] - g["dt"]
    form = "  Max Disruption: %9.2f (%7.3f%%)" if by_time else "  Max Disruption: %12.4f (%7.3f%%)"
    print(form % (disruption, pct(disruption, g["dt"])))
    print("  Avg AvgI:       %9.2f +/- %9.3f    (%7.3f%%)" % (
        g["avg"], g["avg_sd"], pct(g["avg_sd"], g["avg"])))
    if by_time:
        print("  PS:          %9.6e/ %9.6e/ %9.6e +/- %9.6e (%7.3f%%)" % (
            g["ps_min"], g["ps_max"], g["ps"], g["ps_sd"], pct(g["ps_sd"], g["ps"])))
    else:
        print("  PS:          %9.6e / %9.6e / %9.6e +/- %9.2e (%7.3f%%)" % (
            g["ps_min"], g["ps_max"], g["ps"], g["ps_sd"], pct(g["ps_sd"], g["ps"])))
    spread = "%9.6e" if by_time else "%9.2e"
    for label, key in (("Avg AvgI/PS", "ratio"), ("Avg AvgI/DT", "ad"), ("Avg   PS/DT", "pd")):
        print(("  %s: %%9.6e +/- %s (%%7.3f%%%%)" % (label, spread)) % (
            g[key], g[key + "_sd"], pct(g[key + "_sd"], g[key])))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    bias = float(sys.argv[2]) if len(sys.argv) == 3 else 0.0
    nz, nw, nt, npanel, value = read(sys.argv[1])
    groups = []
    if nz > 3:
        for t in range(nt):
            for p in range(npanel):
                for w in range(nw):
                    s = [(value(z, w, t, p, 1), value(z, w, t, p, 0), value(z, w, t, p, 7))
                         for z in range(nz)]
                    g = group(s, bias, nz - 2, lambda c: c - 1 if c > 1 else 1)
                    print("ZWTP %3d,%3d,%3d,%3d Stats:" % (nz, w, t, p))
                    show(g, False)
                    groups.append(g)
    elif nt > 3:
        for p in range(npanel):
            for w in range(nw):
                for z in range(nz):
                    s = [(value(z, w, t, p, 1), value(z, w, t, p, 0), value(z, w, t, p, 7))
                         for t in range(nt)]
                    g = group(s, bias, nt - 2, lambda c: c if c > 1 else 2)
                    print("ZWTP %3d,%3d,%3d,%3d Stats:" % (z, w, nt, p))
                    show(g, True)
                    groups.append(g)
    if groups and nt > 3 and nz > 1:
        times = [value(0, 0, t, 0, 1) for t in range(nt)]
        d = [b - a for a, b in zip(times, times[1:])]
        m = sum(d) / (nt - 1)
        print()
        print("Z0,W0 Timing Statistics (n=%d):" % (nt - 1))
        print("  Min Interval: %12.4f secs" % min(d))
        print("  Max Interval: %12.4f secs" % max(d))
        print("  Avg Interval: %12.4f +/- %12.6f secs" % (
            m, math.sqrt(sum((x - m) ** 2 for x in d) / (nt - 2))))
    if len(groups) > 1:
        raw = sum(g["dt"] for g in groups) / len(groups)
        mean = max(raw, SHORTEST)
        fps = 999.0 if raw < SHORTEST else 1.0 / mean
        lo = max(min(g["dt_min"] for g in groups), SHORTEST)
        hi = max(max(g["dt_max"] for g in groups), SHORTEST)
        print()
        print("Overall Timing Statistics (n=%d):" % len(groups))
        print("  Min Interval: %12.4f secs (%10.6f below avg, %10.7f%%)" % (
            lo, mean - lo, (mean - lo) * 100 / mean))
        print("  Max Interval: %12.4f secs (%10.6f above avg, %10.7f%%)" % (
            hi, hi - mean, (hi - mean) * 100 / mean))
        print("  Avg Interval: %12.4f secs (%10.6f fps)" % (mean, fps))
        sds = [g["dt_sd"] for g in groups]
        print("  Min SD:       %12.4f secs" % max(min(sds), SHORTEST))
        print("  Max SD:       %12.4f secs" % max(max(sds), SHORTEST))
        print("  Avg SD:       %12.4f secs" % max(sum(sds) / len(sds), SHORTEST))


if __name__ == "__main__":
    main()
