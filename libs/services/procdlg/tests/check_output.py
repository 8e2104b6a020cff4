#!/usr/bin/python3
"""Reads an input and an output image file with struct and numpy (not with
the image library) and checks the output's pixels against a known function
of the input over the region, planes, time points and wavelengths given.

Prints key=value lines: the output's counts, wavelengths, titles, the first
wavelength's maximum, minimum and mean as stored and as numpy finds them in
the expected output, and pixels=ok or pixels=<first difference>."""

import argparse
import struct
import sys

import numpy as np

DTYPES = {0: np.uint8, 1: np.int16, 2: np.float32, 6: np.uint16}


def read_image(path):
    with open(path, "rb") as f:
        raw = f.read()
    if len(raw) < 1024:
        raise SystemExit(f"{path}: {len(raw)} bytes, no header")
    order = "<" if struct.unpack_from("<h", raw, 96)[0] == -16224 else ">"
    nx, ny, nsec, mode = struct.unpack_from(order + "4i", raw, 0)
    wmin, wmax, wmean = struct.unpack_from(order + "3f", raw, 76)
    ext_bytes = struct.unpack_from(order + "i", raw, 92)[0]
    image_type = struct.unpack_from(order + "h", raw, 160)[0]
    nt16, sequence = struct.unpack_from(order + "Hh", raw, 180)
    nw = struct.unpack_from(order + "H", raw, 196)[0] or 1
    waves = list(struct.unpack_from(order + "5h", raw, 198))[:nw]
    ntitles = struct.unpack_from(order + "h", raw, 222)[0]
    nt = nt16 or 1
    np_ = 1
    if image_type >= 100:
        nt = struct.unpack_from(order + "i", raw, 852)[0] or nt
        np_ = struct.unpack_from(order + "i", raw, 880)[0] or 1
    room = 10 if image_type < 100 else 4
    titles = [raw[224 + 80 * i:304 + 80 * i].split(b"\0")[0].decode("latin-1").rstrip()
              for i in range(min(ntitles, room))]
    nz = nsec // (nw * nt * np_)
    dtype = np.dtype(DTYPES[mode]).newbyteorder(order)
    count = nx * ny * nsec
    start = 1024 + ext_bytes
    data = np.frombuffer(raw, dtype=dtype, count=count, offset=start)
    # Sequence 0 stores Z fastest, then T, W and P.
    if sequence != 0:
        raise SystemExit(f"{path}: sequence {sequence} not handled")
    data = data.reshape(np_, nw, nt, nz, ny, nx).astype(np.float64)
    return dict(nx=nx, ny=ny, nz=nz, nw=nw, nt=nt, np=np_, mode=mode, waves=waves,
                titles=titles, wmax=wmax, wmin=wmin, wmean=wmean, data=data)


def expected(args, image):
    x0, y0, nx, ny = args.xy
    z0, z1, dz = args.z
    t0, t1, dt = args.t
    waves = [int(w) for w in args.waves.split(",")]
    d = image["data"][:, waves][:, :, t0:t1 + 1:dt, z0:z1 + 1:dz, y0:y0 + ny, x0:x0 + nx]
    if args.func == "double":
        return 2 * d + 1
    if args.func == "identity":
        return d
    if args.func == "whole":
        return 3 * d
    if args.func == "timesum":
        return np.cumsum(d, axis=2)
    if args.func == "type2":
        total = d.sum(axis=2, keepdims=True)
        return np.repeat(total, d.shape[2], axis=2)
    raise SystemExit(f"unknown function {args.func}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--input", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--func", default="double")
    parser.add_argument("--xy", type=int, nargs=4, required=True)
    parser.add_argument("--z", type=int, nargs=3, required=True)
    parser.add_argument("--t", type=int, nargs=3, required=True)
    parser.add_argument("--waves", required=True)
    args = parser.parse_args()
    src = read_image(args.input)
    out = read_image(args.output)
    print(f"nx={out['nx']} ny={out['ny']} nz={out['nz']} nw={out['nw']} nt={out['nt']} "
          f"np={out['np']} mode={out['mode']}")
    print("waves=" + ",".join(str(w) for w in out["waves"]))
    for i, title in enumerate(out["titles"]):
        print(f"title{i}={title}")
    print(f"max0={out['wmax']:g} min0={out['wmin']:g} mean0={out['wmean']:.9g}")
    want = expected(args, src)
    if out["mode"] in (0, 1, 6):
        info = np.iinfo(DTYPES[out["mode"]])
        want = np.clip(want, info.min, info.max)
    first = want[:, 0].astype(np.float64)
    print(f"want_max0={first.max():g} want_min0={first.min():g} want_mean0={first.mean():.9g}")
    got = out["data"]
    if got.shape != want.shape:
        print(f"pixels=shape {got.shape} wanted {want.shape}")
        return 0
    bad = np.argwhere(np.abs(got - want) > 1e-3 * np.maximum(1, np.abs(want)))
    if len(bad):
        i = tuple(bad[0])
        print(f"pixels=at {i} got {got[i]} wanted {want[i]}")
    else:
        print("pixels=ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
