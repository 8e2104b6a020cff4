"""References of the numerics tests: numpy/scipy on matrices written by the
test (rows of numbers), results written back the same way.

usage: numerics_ref.py <command> <in...> <out>
"""
import sys

import numpy as np


def load(path):
    return np.atleast_2d(np.loadtxt(path, ndmin=2))


def save(path, a):
    np.savetxt(path, np.atleast_2d(a), fmt="%.17g")


def xcorr(a_path, b_path, out):
    from scipy.signal import correlate2d
    save(out, correlate2d(load(a_path), load(b_path), "full"))


def ncc_steps(t, a):
    """The eight steps of the normalised correlation, with the small
    denominator treated as zero and the result clamped."""
    from scipy.signal import correlate2d
    n = t.size
    t0 = t - t.sum() / n
    num = correlate2d(a, t0, "full")
    s1 = correlate2d(a, np.full(t.shape, 1.0 / n), "full")
    s2 = correlate2d(a * a, np.ones(t.shape), "full")
    d = s2 - n * s1 * s1
    e = (t0 * t0).sum()
    with np.errstate(all="ignore"):
        den = np.sqrt(e * d)
        z = num / den
    largest = np.nanmax(den) if np.any(np.isfinite(den)) else 0.0
    z[np.isnan(z)] = 0
    z[~(den > largest * 2.0**-26)] = 0
    return np.clip(z, -1, 1)


def ncc(t_path, a_path, out_steps, out_full):
    t, a = load(t_path), load(a_path)
    save(out_steps, ncc_steps(t, a))
    # Correlation coefficient of every full-overlap placement, by definition
    # (what template matching computes).
    mt, nt = t.shape
    res = np.zeros((a.shape[0] - mt + 1, a.shape[1] - nt + 1))
    tc = t - t.mean()
    for r in range(res.shape[0]):
        for c in range(res.shape[1]):
            w = a[r:r + mt, c:c + nt]
            wc = w - w.mean()
            res[r, c] = (wc * tc).sum() / np.sqrt((wc * wc).sum() * (tc * tc).sum())
    save(out_full, res)


def pinv(a_path, out):
    save(out, np.linalg.pinv(load(a_path)))


def knn(x_path, y_path, k, out_idx, out_dist):
    x, y = load(x_path), load(y_path)
    k = int(k)
    d = np.sqrt(((y[:, None, :] - x[None, :, :]) ** 2).sum(axis=2))
    order = np.argsort(d, axis=1, kind="stable")[:, :k]
    save(out_idx, order)
    save(out_dist, np.take_along_axis(d, order, axis=1))


def gauss_fit(data_path, x0_path, out):
    from scipy.optimize import leastsq
    data = load(data_path)
    u, v, y = data[:, 0], data[:, 1], data[:, 2]
    x0 = load(x0_path).ravel()

    def residual(p):
        return y - (p[0] + p[1] * np.exp(-0.5 * ((u - p[2]) / p[4]) ** 2)
                    * np.exp(-0.5 * ((v - p[3]) / p[4]) ** 2))

    p, info = leastsq(residual, x0)
    save(out, np.concatenate([p, [np.linalg.norm(residual(p)), info]]))


if __name__ == "__main__":
    globals()[sys.argv[1]](*sys.argv[2:])
