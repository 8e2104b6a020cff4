#!/usr/bin/python3
"""Reference evaluation of the lens optics, in single precision with numpy.

Reads one case per line from the file named by the first argument:
  dof <na> <type text without blanks> <wavelength nm>
  oil <method> <na> <wd> <type> <n_cov> <n_lens> <n_imm> <t_cov> <cov_type> <depth> <n_spec> <temp>
and prints one result line per case: "ok <value>" for dof, "ok <n_imm> <distance>"
or "fail <message>" for oil.
"""
import sys

import numpy as np

F = np.float32  # the lens arithmetic is single precision


def design_rfi(type_text):
    for word, rfi in (("oil", 1.515), ("glycerol", 1.47), ("water", 1.35)):
        if word in type_text:
            return F(rfi)
    return F(1.0)


def asin(v):
    with np.errstate(invalid="ignore"):
        return np.arcsin(F(v))


def positive(v):
    return bool(v > 0)  # False for NaN


def oil_match(method, na, wd, type_text, n_cov, n_lens, n_imm, t_cov, cov_type, depth, n_spec, temp):
    na, wd, n_cov, n_lens, n_imm, t_cov, depth, n_spec = (
        F(v) for v in (na, wd, n_cov, n_lens, n_imm, t_cov, depth, n_spec))
    n_des = design_rfi(type_text)
    distance = wd
    if not positive(n_des):
        return "fail Standard lens RFI is 0, or less."
    t_nom = {1: F(150), 2: F(170), 3: t_cov}.get(cov_type, F(0))
    if not positive(t_nom + wd):
        return "fail Virtual distance is 0, or less."
    theta_s = asin(na / n_des)
    if not positive(theta_s):
        return "fail Specimen theta is 0, or less."
    theta_p = asin(n_spec * na / (n_des * n_des))
    if not positive(theta_p):
        return "fail Primary theta is 0, or less."
    if method == 1:
        # The constant 2 and 1/x are applied in double precision.
        ratio = float(np.tan(theta_s) / np.tan(theta_p))
        x = F(float(t_cov + wd) - float(depth) * (ratio + 2.0))
        distance = x - t_cov
        if not positive(x):
            return "fail Distance from lens to the coverslip is 0, or less."
        numerator = ((t_cov + x + depth) * (n_des * wd + t_cov * n_cov) / (t_nom + wd)
                     - t_cov * n_cov - n_spec * depth)
        n_imm = F(float(numerator) * (1.0 / float(x)))
    elif method == 2:
        t0 = asin(na / n_des)
        t1 = asin(np.sin(asin(na / n_lens)) * n_lens / n_imm)
        t2 = asin(np.sin(t1) * n_imm / n_cov)
        t3 = asin(np.sin(t2) * n_cov / n_spec)
        x = ((t_cov + wd) * np.tan(t0) - t_cov * np.tan(t2) - depth * np.tan(t3)) / np.tan(t1)
        distance = x
        if not positive(x):
            return "fail Distance from lens to the coverslip is 0, or less."
        if x > wd:
            return "fail Distance from lens to the coverslip is greater than WD."
        n_imm = n_des if x == wd else n_spec * depth / (wd - x)
    elif method == 3:
        n_imm = (((F(120) + wd) * n_des + (t_nom * n_cov - t_cov * n_cov) / F(10) - n_spec * depth)
                 / (F(120) + wd - depth))
    # The temperature terms are applied in double precision.
    t = min(max(float(temp), 15.0), 35.0)
    n_imm = max(F(float(n_imm) + (t - 25.0) * 0.000391), F(1))
    return "ok %.9g %.9g" % (float(n_imm), float(distance))


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            words = line.split()
            if not words:
                continue
            if words[0] == "dof":
                na, type_text, wavelength = float(words[1]), words[2], float(words[3])
                na = F(na)
                value = wavelength * 0.001 * float(design_rfi(type_text)) / float(na * na) if na > 0 else 0.0
                print("ok %.9g" % value)
            else:
                method = int(words[1])
                values = [float(w) for w in words[2:4]] + [words[4]] + [float(w) for w in words[5:]]
                values[7] = int(values[7])
                print(oil_match(method, *values))


main()
