#!/usr/bin/python3
"""Expected results-file text for the engine's writer tests.

  report_reference.py DIR

Reads DIR/record.txt ("name value ..." lines) and writes DIR/expect_T.txt
for the forms T = 0, 1, 2 and DIR/head_K.txt (log-form header of a first
site of kind K). Every line is built with Python's %-formatting of the
file's own format strings; "%c" takes the separator. The date is "DATE".
"""
import math
import sys

DATE = "DATE\n"


def load_record(folder):
    r = {}
    with open(folder + "/record.txt") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0].startswith("$"):
                r[words[0][1:]] = words[1] if len(words) > 1 else ""
            else:
                values = [float(w) for w in words[1:]]
                r[words[0]] = values if len(values) != 1 else values[0]
    return r


def fill(fmt, sep, values):
    out, i = [], 0
    while i < len(fmt):
        if fmt.startswith("%%", i):
            out.append("%%")
            i += 2
        elif fmt.startswith("%c", i):
            out.append(sep)
            i += 2
        else:
            out.append(fmt[i])
            i += 1
    return "".join(out) % tuple(values)


def series(t, k, tau):
    return sum((-k) ** n / math.factorial(n) / (1.0 + n * (1.0 + 2.0 * t / tau)) for n in range(10))


def tau_of(wx, wy, d):
    return wx * wy / (4.0 * d)


def act_forward(a, m):
    if not m > a:
        return 1e-20
    d = (a - 1.0) / (m - a) + 1.0
    return 1.0 if d == 0 else 1.0 / d


def act_inverse(a, m):
    q = 1.0 / a if a > 0 else 1e20
    return (q * m - m + 1.0) / q


def frap_n(r, comps, t):
    d, f = r["diffusionCoeff"], r["mobileFraction"]
    rec = sum(f[c] * series(t, r["bleachK"], tau_of(r["BeamRadiusX"], r["BeamRadiusY"], d[c]))
              for c in comps)
    return (1.0 - sum(f[c] for c in comps)) * r["postBleachFraction"] + rec


def pa_n(r, comps, t):
    d, f = r["diffusionCoeff"], r["mobileFraction"]
    rec = sum(f[c] * series(t, r["bleachK"], tau_of(r["BeamRadiusX"], r["BeamRadiusY"], d[c]))
              for c in comps)
    x = (1.0 - sum(f[c] for c in comps)) * act_forward(r["activationAtT0"], r["MaxActFactor"]) + rec
    return act_inverse(x, r["MaxActFactor"])


def logistic(r, t):
    base, r1, r2, half = r["lgcBase"], r["lgcRate1"], r["lgcRate2"], r["lgcHalfTime"]
    x = -r1 * (t - half)
    if x < -40:
        return base + r1 / r2
    if x > 40:
        return base
    return base + r1 / ((math.exp(x) + 1.0) * r2)


def stats(values):
    if not values:
        return 0.0, 0.0
    mean = sum(values) / len(values)
    if len(values) < 2:
        return mean, 0.0
    return mean, math.sqrt(sum((v - mean) ** 2 for v in values) / (len(values) - 1))


class Report:
    def __init__(self, r, rtype):
        self.r, self.type, self.sep, self.out = r, rtype, " \t,"[rtype], []
        self.npre = int(r["preCount"])
        self.last = int(r["lastIndex"])
        self.times, self.resp = r["times"], r["response"]

    def both(self, fmt, *values):
        self.out.append(fill(fmt, self.sep, values))

    def row(self, log, delimited, *values):
        self.both(log if self.type == 0 else delimited, *values)

    def title(self, text):
        self.both("\n\n%s", text)
        if self.type == 0:
            self.both("%s\n", "-" * (len(text) - 1))

    def pre(self):
        return stats(self.resp[:self.npre])

    def pos(self, site, t):
        return self.r["siteX%d" % site][t], self.r["siteY%d" % site][t]

    def measurements(self, i0, model, extra=None, before=False):
        for i in range(self.last + 1):
            t = self.times[i]
            post = i >= self.npre
            m = model(t) if post or before else 1.0
            self.both("%d%c%11.4f%c%10.3f%c%10.3f%c%10.3f%c%10.3f", i - self.npre, t, m, m * i0,
                      self.resp[i], self.resp[i] * i0)
            if post and extra:
                for v in extra(t):
                    self.both("%c%10.3f", v * i0)
            self.both("\n")

    def curve(self, i0, half, model, extra=None):
        for i in range(self.npre):
            self.both("%d%c%11.4f%c%10.3f%c%10.3f\n", i - self.npre - 1, self.times[i], 1.0, i0)
        self.both("%d%c%11.4f%c%10.3f%c%10.3f\n", -1, -0.0001, 1.0, i0)
        n = int(self.r["curvePoints"])
        if n < 3 or half <= 0:
            return
        number = 0

        def emit(t):
            nonlocal number
            m = model(t)
            self.both("%d%c%11.4f%c%10.3f%c%10.3f", number, t, m, m * i0)
            for v in (extra(t) if extra else []):
                self.both("%c%10.3f", v * i0)
            self.both("\n")
            number += 1

        step, t = 1.5 * half / (n - 1), 0.0
        while t < 1.5 * half:
            emit(t)
            t += step
        step2, t = (18 * half - 1.5 * half) / (n - 1), 1.5 * half
        while t < 18 * half:
            emit(t)
            t += step2

    def trailer(self, fmt, site):
        self.both(fmt, site + 1)
        self.both("%s\n", "-" * 71)

    def errors(self, i0, unit, merit_log="  Chi-squared:         \t%10.3f\n", counts=True):
        e = self.r["fitErrors"]
        self.row(merit_log, "Chi-squared:%c%10.3f\n", self.r["fitMerit"])
        if counts:
            self.row("  Avg Error:           \t%10.3f +/- %7.3f counts\n",
                     "Avg Error:%c%10.3f%c+/-%c%7.3f%ccounts\n", e[2] * i0, e[3] * i0)
        self.row("  Avg Error:           \t%10.4f +/- %7.4f " + unit + "\n",
                 "Avg Error:%c%10.4f%c+/-%c%7.4f%c" + unit + "\n", e[2], e[3])
        if counts:
            self.row("  Avg Abs Error:       \t%10.3f +/- %7.3f counts\n",
                     "Avg Abs Error:%c%10.3f%c+/-%c%7.3f%ccounts\n", e[0] * i0, e[1] * i0)
        self.row("  Avg Abs Error:       \t%10.4f +/- %7.4f " + unit + "\n",
                 "Avg Abs Error:%c%10.4f%c+/-%c%7.4f%c" + unit + "\n", e[0], e[1])

    # --- the file ---------------------------------------------------------
    def header(self, kind):
        heads = {0: ("FRAP Results:               %s", "=============\n\n"),
                 1: ("Activation Results:         %s", "===================\n\n"),
                 3: ("Compartmental Results:       %s", "===================\n\n")}
        first, underline = heads.get(kind, ("PK Analysis Results:               %s",
                                            "====================\n\n"))
        self.both(first, DATE)
        if self.type == 0:
            self.both("%s", underline)
        r = self.r
        self.row("  Input Image:   \t%s\n", "Input Image:%c%s\n", r["inputFileName"])
        self.row("  Result Image:  \t%s\n", "Result Image:%c%s\n", r["Output"])
        self.row("  Result File:   \t%s\n", "Result File:%c%s\n", r["Log"])

    def measurement_info(self):
        r, npre, last = self.r, self.npre, self.last
        self.both("\nPK Measurement Information:\n")
        self.row("  First Measurement:   \t%11.4f %% at %10.4f secs\n",
                 "First Measurement:%c%11.4f%% %cat%c%10.4f%csecs\n",
                 100 * self.resp[npre], self.times[npre])
        self.row("  Last  Measurement:   \t%11.4f %% at %10.4f secs\n",
                 "Last Measurement:%c%11.4f%% %cat%c%10.4f%csecs\n",
                 100 * self.resp[last], self.times[last])
        self.row("  Experiment Duration: \t%11.4f secs\n", "Experiment Duration:%c%11.4f%csecs\n",
                 self.times[last] - self.times[npre])
        self.row("  Num Pre-event  Pnts: \t%6d\n", "Num Pre-event Pnts:%c%6d\n", npre)
        self.row("  Num Post-event Pnts: \t%6d\n", "Num Post-event Pnts:%c%6d\n",
                 int(r["postCount"]))
        self.row("  Time Zero Offset:    \t%11.4f secs\n", "Time Zero Offset:%c%11.4f%csecs\n",
                 r["T0_Offset"])
        self.row("  Post-event Corr Fact:\t%11.4f X intensity factor\n",
                 "Post-event Corr:%c%11.4f%cX factor\n", r["PostEventCorrFactor"])
        self.row("  Image Bias:          \t%10.3f counts\n", "Image Bias:%c%10.3f%ccounts\n",
                 r["Bias"])
        self.row("  Background Intensity:\t%10.3f counts\n",
                 "Background Intensity:%c%10.3f %ccounts\n", r["Bkg"])
        self.row("  Photosensor Normalization:\t%s\n", "Photosensor Normalization:%c%s\n",
                 "On" if r["Photosensor"] else "Off")
        self.row("  Mean Inten. Normalization:\t%s\n", "Mean Inten. Normalization:%c%s\n",
                 "On" if r["NormToMean"] else "Off")

    def site_response(self, site):
        i0 = self.r["siteReference"][site]
        x, y = self.pos(site, self.npre)
        pm, pd = self.pre()
        fm, fd = stats(self.resp[max(self.last - 4, self.npre):self.last + 1])
        self.both("\n\n")
        self.both("Site Response Data:\n")
        self.both("-------------------\n")
        self.row("  Site:                \t%6d\n", "  Site:%c%6d\n", site + 1)
        self.row("  Location (X,Y):      \t%8.1f, %8.1f um\n",
                 "  Location (X,Y):%c%8.1f%c%8.1f%cum\n", x, y)
        self.row("  Pre-event Statistics:\t%11.6f +/- %9.6f (fractional)\n",
                 "Pre-event Statistics:%c%11.6f%c+/-%c%9.6f%c(fractional)\n", pm, pd)
        self.row("  Pre-event Statistics:\t%9.3f +/- %8.3f (counts)\n",
                 "Pre-event Statistics:%c%9.3f%c+/-%c%8.3f%c(counts)\n", i0, pd * i0)
        self.row("  Final     Statistics:\t%11.6f +/- %9.6f (fractional)\n",
                 "Final     Statistics:%c%11.6f%c+/-%c%9.6f%c(fractional)\n", fm, fd)
        self.row("  Final     Statistics:\t%9.3f +/- %8.3f (counts)\n",
                 "Final     Statistics:%c%9.3f%c+/-%c%8.3f%c(counts)\n", fm * i0, fd * i0)
        self.both("\n")
        self.both("Response Measurements:\n\n")
        self.both("Tn%cTs%cResponseF%cResponseI\n")
        for i in range(self.last + 1):
            self.both("%d%c%11.4f%c%10.3f%c%10.3f\n", i - self.npre, self.times[i], self.resp[i],
                      self.resp[i] * i0)

    def beam(self):
        self.row("  Beam Radii (X,Y):    \t%10.3f, %10.3f um\n", "Beam Radii (XY):%c%10.3f%c%10.3f%cum\n",
                 self.r["BeamRadiusX"], self.r["BeamRadiusY"])

    def location(self, site):
        x, y = self.pos(site, self.npre)
        self.row("  Location (X,Y):      \t%8.1f, %8.1f um\n", "Location (XY):%c%8.1f%c%8.1f%cum\n", x, y)

    def post_bleach(self):
        r = self.r
        f0 = r["postBleachFraction"]
        self.row("  Post Bleach Fraction:\t%10.3f %% (Bleached Frac=%7.2f%%, K=%5.3f, B=%5.3f)\n",
                 "Post Bleach Fraction:%c%10.3f%% %cBleached Frac%c%7.2f%% %cK%c%5.3f%cB%c%5.3f\n",
                 100 * f0, 100 * (1 - f0), r["bleachK"], r["halfTimeRatio"][0])

    def frap(self, site, model):
        r, i0 = self.r, self.r["siteReference"][site]
        f0, f = r["postBleachFraction"], r["mobileFraction"][0]
        tl = self.times[self.last]
        self.title("FRAP Best-Fit Results - Single Component:\n")
        self.row("  Bleach Site:         \t%6d\n", "Bleach Site:%c%6d\n", site + 1)
        self.location(site)
        self.post_bleach()
        self.row("  Mobile   Fraction:   \t%10.3f %%\n", "Mobile Fraction:%c%10.3f%c%%\n", 100 * f)
        self.row("  Final    Fraction:   \t%10.3f %%\n", "Final Fraction:%c%10.3f%c%%\n",
                 100 * (f * (1 - f0) + f0))
        self.beam()
        self.row("  Time Constant:       \t%11.4f secs\n", "Time Constant:%c%11.4f%csecs\n",
                 r["timeConstant"][0])
        self.row("  Half-time:           \t%11.4f secs (Expt. duration=%.2f half-times)\n",
                 "Half-time:%c%11.4f%csecs%c%.2f\n", r["halfTime"][0], tl / r["halfTime"][0])
        if model == 2:
            self.row("  Diffusion Coeff (2D):\t%12.5f um2/sec\n",
                     "Diffusion Coeff (2D):%c%12.5f%cum2/sec\n", r["diffusionCoeff"][0])
        self.both("\n")
        self.errors(i0, "fractional")
        self.pre_lines(i0, "Pre-bleach")
        model_f = lambda t: frap_n(r, [0], t)
        self.both("\nRecovery Measurements:\n\n")
        self.both("Tn%cTs%cModelF%cModelI%cRecoveryF%cRecoveryI\n")
        self.measurements(i0, model_f)
        self.both("\nRecovery Model:\n\n")
        self.both("Tn%cTs%cModelF%cModelI\n")
        self.curve(i0, r["halfTime"][0], model_f)
        self.trailer("Bleach Site%c%d\n", site)

    def pre_lines(self, i0, label, spaced=False):
        pm, pd = self.pre()
        self.row("  " + label + " Statistics:\t%11.6f +/- %9.6f (fractional)\n",
                 label + " Statistics:%c%11.6f%c+/-" + (" " if spaced else "") +
                 "%c%9.6f%c(fractional)\n", pm, pd)
        self.row("  " + label + " Statistics:\t%9.3f +/- %8.3f (counts)\n",
                 label + " Statistics:%c%9.3f%c+/-%c%8.3f%c(counts)\n", i0, pd * i0)

    def frap_n(self, site, n):
        r, i0 = self.r, self.r["siteReference"][site]
        f0 = r["postBleachFraction"]
        tl = self.times[self.last]
        self.title("FRAP Best-Fit Results - Multicomponent:\n")
        self.row("  Bleach Site:         \t%6d\n", "Bleach Site:%c%6d\n", site + 1)
        self.location(site)
        self.beam()
        self.post_bleach()
        for c in range(n):
            fc = r["mobileFraction"][c]
            self.row("  Component %d:\n", "Component%c%d:\n", c + 1)
            self.row("    Mobile   Fraction:   \t%10.3f %%\n", "Mobile Fraction:%c%10.3f%%\n", 100 * fc)
            self.row("    Final    Fraction:   \t%10.3f %%\n", "Final Fraction:%c%10.3f%%\n",
                     100 * (fc * (1 - f0) + f0))
            self.row("    Time Constant:       \t%11.4f secs\n", "Time Constant:%c%11.4f%csecs\n",
                     r["timeConstant"][c])
            self.row("    Half-time:           \t%11.4f secs (Expt. duration=%.2f half-times)\n",
                     "Half-time:%c%11.4f%csecs%c%.2f\n", r["halfTime"][c], tl / r["halfTime"][c])
            self.row("    Diffusion Coeff (2D):\t%12.5f um2/sec\n",
                     "Diffusion Coeff (2D):%c%12.5f%cum2/sec\n", r["diffusionCoeff"][c])
        self.both("\n")
        self.errors(i0, "fractional")
        self.pre_lines(i0, "Pre-bleach", spaced=True)
        all_f = lambda t: frap_n(r, range(n), t)
        each = lambda t: [frap_n(r, [c], t) for c in range(n)]
        self.both("\nRecovery Measurements:\n\n")
        self.both("Tn%cTs%cModelF%cModelI%cRecoveryF%cRecoveryI")
        for c in range(n):
            self.both("%cModelI_%d", c + 1)
        self.both("\n")
        self.measurements(i0, all_f, each)
        self.both("\nRecovery Model:\n\n")
        self.both("Tn%cTs%cModelF%cModelI")
        for c in range(n):
            self.both("%cModelI_%d", c + 1)
        self.both("\n")
        self.curve(i0, r["halfTime"][0], all_f, each)
        self.trailer("Bleach Site%c%d\n", site)

    def initial_activation(self):
        r = self.r
        self.row("  Initial Activation Factor:\t%10.3f X (K=%.3f, B=%.3f)\n",
                 "Initial Activation Factor:%c%10.3f%cK%c%.3f%cB%c%.3f\n",
                 r["activationAtT0"], r["bleachK"], r["halfTimeRatio"][0])

    def activation_tables(self, site, n):
        r, i0 = self.r, self.r["siteReference"][site]
        model_f = lambda t: pa_n(r, range(n), t)
        self.both("\nActivation Measurements:\n\n")
        self.both("Tn%cTs%cModelF%cModelI%cActivationF%cActivationI\n")
        self.measurements(i0, model_f)
        self.both("\nRecovery Model:\n\n")
        self.both("Tn%cTs%cModelF%cModelI\n")
        self.curve(i0, r["halfTime"][0], model_f)
        self.trailer("Activation Site%c%d\n", site)

    def pa(self, site, model):
        r, i0 = self.r, self.r["siteReference"][site]
        self.title("Photoactivation Best-Fit Results:\n")
        self.row("  Activation Site:     \t%6d\n", "Activation Site:%c%6d\n", site + 1)
        self.location(site)
        self.initial_activation()
        self.row("  Final Activation Factor:  \t%10.3f X\n", "Final Activation Factor:%c%10.3f\n",
                 r["activationFinal"][0])
        self.row("  Dispersed Fraction:       \t%10.3f\n", "Dispersed Fraction:%c%10.3f\n",
                 r["activatedFraction"][0])
        self.beam()
        self.row("  Time Constant:       \t%11.4f secs\n", "Time Constant:%c%11.4f%csecs\n",
                 r["timeConstant"][0])
        self.row("  Half-time:           \t%11.4f secs\n", "Half-time:%c%11.4f%csecs\n",
                 r["halfTime"][0])
        if model == 2:
            self.row("  Diffusion Coeff (2D):\t%12.5f um2/sec\n",
                     "Diffusion Coeff (2D):%c%12.5f%cum2/sec\n", r["diffusionCoeff"][0])
        self.both("\n")
        self.errors(i0, "X factor")
        self.pre_lines(i0, "Pre-activation")
        self.activation_tables(site, 1)

    def pa_n(self, site, model, n):
        r, i0 = self.r, self.r["siteReference"][site]
        self.title("Photoactivation Best-Fit Results - Multicomponent:\n")
        self.row("  Activation Site:     \t%6d\n", "Activation Site:%c%6d\n", site + 1)
        self.location(site)
        self.beam()
        self.initial_activation()
        for c in range(n):
            self.row("  Component %d:\n", "Component%c%d:\n", c + 1)
            self.row("    Final Activation Factor:  \t%10.3f X\n", "Final Activation Factor:%c%10.3f\n",
                     r["activationFinal"][c])
            self.row("    Dispersed Fraction:       \t%10.3f\n", "Dispersed Fraction:%c%10.3f\n",
                     r["activatedFraction"][c])
            self.row("    Time Constant:            \t%11.4f secs\n", "Time Constant:%c%11.4f%csecs\n",
                     r["timeConstant"][c])
            self.row("    Half-time:                \t%11.4f secs\n", "Half-time:%c%11.4f%csecs\n",
                     r["halfTime"][c])
            if model == 2:
                self.row("    Diffusion Coeff (2D):     \t%12.5f um2/sec\n",
                         "Diffusion Coeff (2D):%c%12.5f%cum2/sec\n", r["diffusionCoeff"][c])
        self.both("\n")
        self.errors(i0, "X factor", merit_log="  Chi-squared:         \t%11.4f\n")
        self.pre_lines(i0, "Pre-activation")
        self.activation_tables(site, n)

    def lgc(self, site):
        r, i0 = self.r, self.r["siteReference"][site]
        x, y = self.pos(site, self.npre)
        x1, y1 = self.pos(0, self.npre)
        base, r1, r2, half = r["lgcBase"], r["lgcRate1"], r["lgcRate2"], r["lgcHalfTime"]
        tl = self.times[self.last]
        if r1 > 0 and r2 > 0:
            initial, final = base, base + r1 / r2
        else:
            initial, final = base + r1 / r2, base
        self.title("Logistic Compartment Best-Fit Results:\n")
        self.row("  Measurement Site:    \t%6d\n", "Measurement Site:%c%6d\n", site + 1)
        self.row("  Location (X,Y):      \t%8.1f, %8.1f um\n", "Location (X,Y):%c%8.1f%c%8.1f%cum\n", x, y)
        self.row("  Distance from Site 1:\t%9.3f um\n", "Distance from Site 1:%c%9.3f%cum\n",
                 math.hypot(x - x1, y - y1))
        if self.type == 0:
            self.both("  Half-time:           \t%11.4f secs (Expt. duration=%.2f half-times)\n",
                      half, tl / half)
        else:
            self.both("Half-time:%c%11.4f%csecs\n", half)
        self.row("  Rate 1 (In):         \t%7.5e counts/sec\n", "Rate 1 (In):%c%7.5e%ccounts/sec\n", r1)
        self.row("  Rate 2 (Out):        \t%7.5e counts/sec\n", "Rate 2 (Out):%c%7.5e%ccounts/sec\n", r2)
        self.row("  Initial Fluorescence:\t%10.3f X\n", "Initial Fluorescence:%c%10.3f%cX\n", initial)
        self.row("  Final   Fluorescence:\t%10.3f X\n", "Final   Fluorescence:%c%10.3f%cX\n", final)
        self.row("  Initial Fluorescence:\t%10.3f (counts)\n",
                 "Initial Fluorescence:%c%10.3f%c(counts)\n", initial * i0)
        self.row("  Final   Fluorescence:\t%10.3f (counts)\n",
                 "Final   Fluorescence:%c%10.3f%c(counts)\n", final * i0)
        self.both("\n")
        saved = r["fitMerit"], r["fitErrors"]
        r["fitMerit"], r["fitErrors"] = r["lgcMerit"], r["lgcErrors"]
        self.errors(i0, "fractional", counts=False)
        r["fitMerit"], r["fitErrors"] = saved
        self.pre_lines(i0, "Pre-event")
        model_f = lambda t: logistic(r, t)
        self.both("\nResponse Measurements:\n\n")
        self.both("Tn%cTs%cModelF%cModelI%cRecoveryF%cRecoveryI\n")
        self.measurements(i0, model_f, before=True)
        self.both("\nLogistic Response Model:\n\n")
        self.both("Tn%cTs%cModelF%cModelI\n")
        n = int(r["curvePoints"])
        if n > 2:
            start = self.times[0]
            end = 18 * half if half > 0 else 2 * tl
            if end > start:
                step, t, number = (end - start) / (n - 1), start, 0
                while t < end and number < n:
                    m = model_f(t)
                    self.both("%d%c%11.4f%c%10.3f%c%10.3f\n", number, t, m, m * i0)
                    number += 1
                    t += step
        self.trailer("Site%c%d\n", site)

    def profile(self, site):
        r = self.r
        deg = 180.0 / 3.141592654
        s = r["profileStats"]
        self.both("\n\n")
        self.both("Gaussian Concentration Profile Best-Fit Results:\n")
        if self.type == 0:
            self.both("------------------------------------------------\n")
        self.both("  Model Shape:  %c%s\n", "Elliptic" if r["Elliptic"] else "Symmetric")
        self.both("\n")
        self.both("Tn%cTs%cRecovery%cPeak%cBase%csx%csy%cx0%cy0%cwx%cwy%crot%cXSQ\n")
        for t in range(self.npre, int(r["nt"])):
            x, y = self.pos(site, t)
            self.both("%3d%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f"
                      "%c%6.3f%c%6.3f\n", t - self.npre, self.times[t], self.resp[t],
                      r["profileDepth"][t], r["profileBase"][t], r["shiftX"][t], r["shiftY"][t], x,
                      y, r["profileRadiusX"][t], r["profileRadiusY"][t],
                      180 * r["profileAngle"][t] / 3.141592654, r["profileMerit"][t])
        self.both("\n")
        self.both("Gaussian Concentration Best-Fit Information:\n")
        self.row("  X Radius at T0:   \t%c%8.4f um\n", "X Radius at T0:%c%8.4f%cum\n", s[6])
        self.row("  Y Radius at T0:   \t%c%8.4f um\n", "Y Radius at T0:%c%8.4f%cum\n", s[7])
        self.row("  Size Ratio (X/Y): \t%c%8.4f\n", "Size Ratio (X/Y):%c%8.4f\n", s[6] / s[7])
        self.row("  ROI Sampling:     \t%c%3d pixels\n", "ROI Sampling:%c%3d%cpixels\n",
                 int(r["ROISampling"]))
        self.row("  Avg Radius:       \t%c%8.4f +/- %8.4f um\n", "Avg Radius:%c%8.4f%c%8.4f%cum\n",
                 s[0], s[1])
        self.row("  X Avg Radius:     \t%c%8.4f +/- %8.4f um\n", "X Avg Radius:%c%8.4f%c%8.4f%cum\n",
                 s[2], s[3])
        self.row("  Y Avg Radius:     \t%c%8.4f +/- %8.4f um\n", "Y Avg Radius:%c%8.4f%c%8.4f%cum\n",
                 s[4], s[5])
        self.row("  Avg Orientation:  \t%c%8.4f +/- %8.4f deg\n",
                 "Avg Orientation:%c%8.4f%c%8.4f%cdeg\n", s[8] * deg, s[9] * deg)
        self.row("  Final Orientation:\t%c%8.4f deg\n", "Final Orientation:%c%8.4f%cdeg\n",
                 r["profileAngle"][int(r["nt"]) - 1] * deg)

    def close(self):
        r = self.r
        total = int(r["totalSites"])
        self.both("\nNumber of Sites%c%d\n", total)
        for s in range(total):
            x, y = self.pos(s, 0)
            self.both("%d%c%.4f%c%.4f%c%s\n", s + 1, x, y, "Auto" if s < r["NumSites"] else "Manual")
        self.both("\nPK Analysis Finished%c%s", DATE)


def main():
    folder = sys.argv[1]
    r = load_record(folder)
    for rtype in (0, 1, 2):
        rep = Report(r, rtype)
        rep.header(0)
        rep.measurement_info()
        rep.site_response(0)
        rep.frap(0, 2)
        rep.frap_n(0, 2)
        rep.pa(0, 1)
        rep.pa(0, 2)
        rep.pa_n(0, 1, 2)
        rep.lgc(1)
        rep.profile(0)
        rep.close()
        with open("%s/expect_%d.txt" % (folder, rtype), "w") as f:
            f.write("".join(rep.out))
    for kind in (1, 3, 4):
        rep = Report(r, 0)
        rep.header(kind)
        with open("%s/head_%d.txt" % (folder, kind), "w") as f:
            f.write("".join(rep.out))


if __name__ == "__main__":
    main()
