#!/usr/bin/python3
"""Independent references for the FRAP-only engine's tests.

prep <dir>: the normalised output planes (intensity and ratio) recomputed
  in numpy float32 from the raw series and compared with the engine's.
log <dir>: the results log rebuilt with %-formatting from the values the
  test dumped after each site, compared with the engine's (dates masked).
"""

import json
import math
import re
import sys

import numpy as np


def prep(folder):
    with open(folder + "/spec.json") as f:
        spec = json.load(f)
    nx, ny, nt = spec["nx"], spec["ny"], spec["nt"]
    raw = np.fromfile(folder + "/raw.f32", dtype=np.float32).reshape(nt, ny * nx)
    photo = np.array(spec["photo"], dtype=np.float64)
    stamps = np.array(spec["stamps"], dtype=np.float64) - spec["t0"]
    bias, bkg = spec["bias"], spec["bkg"]
    pre = int(np.sum(stamps < -0.0001))
    if pre == 0:
        pre = 1
    if spec["norm"]:
        means = np.maximum(raw.astype(np.float64).mean(axis=1) - bias, 1e-10)
        mean_factor = means[0] / means
    else:
        mean_factor = np.ones(nt)
    pf = photo.mean() / photo
    photosensor = spec["photosensor"]
    if nt >= 2:
        same = np.sum((pf[1:] == 0) | (np.abs(pf[1:] - pf[:-1]) < 1e-20))
        if same > 0:
            photosensor = False
    if not photosensor:
        pf = np.ones(nt)
    factor = pf * mean_factor
    acc = np.zeros(nx * ny)
    for t in range(pre):
        acc += (raw[t].astype(np.float64) - bias) * factor[t] - bkg
    average = np.maximum(acc / pre, 0.01).astype(np.float32)
    out0 = np.fromfile(folder + "/out_w0.f32", dtype=np.float32).reshape(nt, ny * nx)
    out1 = np.fromfile(folder + "/out_w1.f32", dtype=np.float32).reshape(nt, ny * nx)
    worst = 0.0
    for t in range(nt):
        corrected = np.maximum(0.0, (raw[t].astype(np.float64) - bias) * factor[t] - bkg)
        corrected = corrected.astype(np.float32)
        ratio = corrected / average
        for mine, theirs in ((corrected, out0[t]), (ratio, out1[t])):
            scale = np.maximum(np.abs(mine), 1e-6)
            worst = max(worst, float(np.max(np.abs(mine - theirs) / scale)))
    print("pre=%d photosensor=%d worst=%.3g" % (pre, photosensor, worst))
    return 0 if worst <= 1e-5 else 1


def series(t, K, tau):
    v = 1.0 + 2.0 * t / tau
    power, factorial, total = 1.0, 1.0, 0.0
    for n in range(10):
        if n > 0:
            power *= -K
            factorial *= n
        total += (power / factorial) / (1.0 + n * v)
    return total


def model_value(s, t):
    if s["model"] == 3:
        n = min(max(s["components"], 1), 2)
        fractions, rec = 0.0, 0.0
        for k in range(n):
            fractions += s["mobile"][k]
            rec += s["mobile"][k] * series(t, s["K"], s["tau"][k])
        return (1.0 - fractions) * s["F0"] + rec
    mf = s["mobile"][0]
    return mf * series(t, s["K"], s["tau"][0]) + (1.0 - mf) * s["F0"]


def fit_tail(s, half):
    c = s["sep"]
    I = s["I"]
    pre, last = s["pre"], s["last"]
    times, rec = s["times"], s["recovery"]
    out = []
    out.append("\n  Chi-squared:         \t%10.3f\n" % s["chi2"])
    out.append("  Avg Error:           \t%10.3f +/- %7.3f counts\n" % (s["err"] * I, s["errsd"] * I))
    out.append("  Avg Abs Error:       \t%10.3f +/- %7.3f counts\n" % (s["abs"] * I, s["abssd"] * I))
    out.append("\nFRAP Measurement Information:\n")
    out.append("  First Measurement:   \t%10.3f %% at %10.4f secs (%5.3f half-times)\n"
               % (rec[pre] * 100, times[pre], times[pre] / half))
    out.append("  Last  Measurement:   \t%10.3f %% at %10.4f secs (%5.2f half-times)\n"
               % (rec[last] * 100, times[last], times[last] / half))
    out.append("  Experiment Duration: \t%10.3f secs\n" % (times[last] - times[pre]))
    out.append("  Num Pre-bleach  Pnts:\t%6d\n" % pre)
    out.append("  Num Post-bleach Pnts:\t%6d\n" % s["post"])
    out.append("  Time Zero Offset:    \t%10.3f secs\n" % s["t0"])
    out.append("  Image Bias:          \t%10.3f counts\n" % s["bias"])
    out.append("  Background Intensity:\t%10.3f counts\n" % s["bkg"])
    out.append("  Photosensor Normalization:\t%s\n" % ("On" if s["photosensor"] else "Off"))
    out.append("  Mean Inten. Normalization:\t%s\n" % ("On" if s["norm"] else "Off"))
    pre_values = rec[:pre]
    mean = sum(pre_values) / len(pre_values)
    sd = 0.0
    if len(pre_values) > 1:
        sd = math.sqrt(sum((v - mean) ** 2 for v in pre_values) / (len(pre_values) - 1))
    out.append("  Pre-bleach Statistics:\t%11.6f +/- %9.6f (fractional)\n" % (mean, sd))
    out.append("  Pre-bleach Statistics:\t%9.3f +/- %8.3f (counts)\n" % (I, I * sd))
    out.append("\nRecovery Measurements:\n\n")
    out.append("Tn%cTs%cModelF%cModelI%cRecoveryF%cRecoveryI\n" % (c, c, c, c, c))
    for t in range(last + 1):
        m = 1.0 if t < pre else model_value(s, times[t])
        out.append("%d%c%10.3f%c%10.3f%c%10.3f%c%10.3f%c%10.3f\n"
                   % (t - pre, c, times[t], c, m, c, m * I, c, rec[t], c, rec[t] * I))
    out.append("\nRecovery Model:\n\n")
    out.append("Tn%cTs%cModelF%cModelI\n" % (c, c, c))
    for t in range(pre):
        out.append("%d%c%10.3f%c%10.3f%c%10.3f\n" % (t - pre, c, times[t], c, 1.0, c, I))
    n = s["points"]
    if n > 2 and half > 0:
        row, time = 0, 0.0
        while time < 1.5 * half:
            m = model_value(s, time)
            out.append("%d%c%10.3f%c%10.3f%c%10.3f\n" % (row, c, time, c, m, c, m * I))
            row += 1
            time += 1.5 * half / (n - 1)
        while time < 18 * half:
            m = model_value(s, time)
            out.append("%d%c%10.3f%c%10.3f%c%10.3f\n" % (row, c, time, c, m, c, m * I))
            row += 1
            time += (18 * half - 1.5 * half) / (n - 1)
    out.append("Bleach Site %d\n" % (s["site"] + 1))
    return out


def single(s):
    F0, MF = s["F0"], s["mobile"][0]
    pre = s["pre"]
    out = ["\n\n", "FRAP Best-Fit Results - Single Component:\n",
           "-----------------------------------------\n"]
    out.append("  Bleach Point:        \t%6d\n" % (s["site"] + 1))
    out.append("  Location (X,Y):      \t%8.1f, %8.1f um\n" % (s["cx"][pre], s["cy"][pre]))
    out.append("  Post Bleach Fraction:\t%10.3f %% (Bleached Frac=%7.2f%%, K=%5.3f, B=%5.3f)\n"
               % (F0 * 100, s["bleached"] * 100, s["K"], s["B"][0]))
    out.append("  Mobile   Fraction:   \t%10.3f %%\n" % (MF * 100))
    out.append("  Final    Fraction:   \t%10.3f %%\n" % ((MF * (1 - F0) + F0) * 100))
    out.append("  Beam Radii (X,Y):    \t%10.3f, %10.3f um\n" % (s["beamx"], s["beamy"]))
    out.append("  Time Constant:       \t%10.3f secs\n" % s["tau"][0])
    out.append("  Half-time:           \t%10.3f secs\n" % s["half"][0])
    if s["model"] == 2:
        out.append("  Diffusion Coeff (2D):\t%12.5f um2/sec\n" % s["D"][0])
    out += fit_tail(s, s["half"][0])
    out.append("------------------------------------------\n")
    return out


def multi(s):
    F0 = s["F0"]
    pre = s["pre"]
    out = ["\n\n", "FRAP Best-Fit Results - Multicomponent:\n",
           "---------------------------------------\n"]
    out.append("  Bleach Point:        \t%6d\n" % (s["site"] + 1))
    out.append("  Location (X,Y):      \t%8.1f, %8.1f um\n" % (s["cx"][pre], s["cy"][pre]))
    out.append("  Beam Radii (X,Y):    \t%10.3f, %10.3f um\n" % (s["beamx"], s["beamy"]))
    out.append("  Post Bleach Fraction:\t%10.3f %% (Bleached Frac=%7.2f%%, K=%5.3f, B=%5.3f)\n"
               % (F0 * 100, s["bleached"] * 100, s["K"], s["B"][0]))
    for k in range(min(max(s["components"], 1), 2)):
        MF = s["mobile"][k]
        out.append("  Component %d:\n" % (k + 1))
        out.append("    Mobile   Fraction:   \t%10.3f %%\n" % (MF * 100))
        out.append("    Final    Fraction:   \t%10.3f %%\n" % ((MF * (1 - F0) + F0) * 100))
        out.append("    Time Constant:       \t%10.3f secs\n" % s["tau"][k])
        out.append("    Half-time:           \t%10.3f secs\n" % s["half"][k])
        out.append("    Diffusion Coeff (2D):\t%12.5f um2/sec\n" % s["D"][k])
    out += fit_tail(s, s["half"][0])
    out.append("-----------------------------------------------------------------------\n")
    return out


def profile(s):
    c = s["sep"]
    deg = 180.0 / 3.141592654
    out = ["\n\n", "Gaussian Concentration Profile Best-Fit Results:\n",
           "------------------------------------------------\n"]
    out.append("  Model Shape:  %c%s\n" % (c, "Elliptic" if s["elliptic"] else "Symmetric"))
    out.append("\nTn%cTs%cRecovery%cPeak%cBase%csx%csy%cx0%cy0%cwx%cwy%crot%cXSQ\n" % ((c,) * 12))
    pre = s["pre"]
    for t in range(pre, pre + s["post"]):
        values = (t - pre, s["times"][t], s["recovery"][t], s["peak"][t], s["base"][t],
                  s["sx"][t], s["sy"][t], s["cx"][t], s["cy"][t], s["rx"][t], s["ry"][t],
                  s["rot"][t] * deg, s["xsq"][t])
        fmt = "%3d" + "%c%6.3f" * 12 + "\n"
        args = [values[0]]
        for v in values[1:]:
            args += [c, v]
        out.append(fmt % tuple(args))
    st = s["stats"]
    out.append("\nGaussian Concentration Best-Fit Information:\n")
    out.append("  X Radius at T0:   \t%c%8.4f um\n" % (c, st[0]))
    out.append("  Y Radius at T0:   \t%c%8.4f um\n" % (c, st[1]))
    out.append("  Size Ratio (X/Y): \t%c%8.4f\n" % (c, st[0] / st[1]))
    out.append("  ROI Sampling:     \t%c%3d pixels\n" % (c, s["sampling"]))
    out.append("  Avg Radius:       \t%c%8.4f +/- %8.4f um\n" % (c, st[2], st[3]))
    out.append("  X Avg Radius:     \t%c%8.4f +/- %8.4f um\n" % (c, st[4], st[5]))
    out.append("  Y Avg Radius:     \t%c%8.4f +/- %8.4f um\n" % (c, st[6], st[7]))
    out.append("  Avg Orientation:  \t%c%8.4f +/- %8.4f deg\n" % (c, st[8] * deg, st[9] * deg))
    out.append("  Final Orientation:\t%c%8.4f deg\n" % (c, s["rot"][pre + s["post"] - 1] * deg))
    return out


DATE = "Sun Jan  1 00:00:00 2000\n"


def log(folder):
    with open(folder + "/run.json") as f:
        run = json.load(f)
    out = ["FRAP Results:               %s" % DATE, "=============\n\n",
           "  Input Image:   \t%s\n" % run["input"],
           "  Result Image:  \t%s\n" % run["output"],
           "  Result File:   \t%s\n" % run["log"]]
    for s in run["sites"]:
        s["sep"] = " "
        if s["source"] == 1:
            out += profile(s)
        if s["model"] in (1, 2):
            out += single(s)
        elif s["model"] == 3:
            out += multi(s)
    out.append("\nFRAP Analysis Finished %s" % DATE)
    expected = "".join(out)
    with open(run["log"]) as f:
        actual = f.read()
    actual = re.sub(r"^(FRAP Results: {15}).*\n", lambda m: m.group(1) + DATE, actual, count=1)
    actual = re.sub(r"(\nFRAP Analysis Finished ).*\n$", lambda m: m.group(1) + DATE, actual)
    if actual == expected:
        return 0
    a, e = actual.splitlines(True), expected.splitlines(True)
    for i in range(max(len(a), len(e))):
        la = a[i] if i < len(a) else "<missing>"
        le = e[i] if i < len(e) else "<missing>"
        if la != le:
            print("line %d differs:\n engine:   %r\n expected: %r" % (i + 1, la, le))
            break
    return 1


if __name__ == "__main__":
    command, folder = sys.argv[1], sys.argv[2]
    sys.exit({"prep": prep, "log": log}[command](folder))
