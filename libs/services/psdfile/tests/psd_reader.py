#!/usr/bin/env python3
"""An independent reader of layered raster documents for the tests.

psd_reader.py summary DOC        header, resource blocks, layer length, image data
psd_reader.py profile DOC        the colour profile of block 1039
psd_reader.py pillow DOC RAW     Pillow's decode of DOC against planar bytes RAW
psd_reader.py thumbnail DOC RAW W H
                                 the thumbnail against a nearest-sample reduction
                                 of planar RAW (W x H)
psd_reader.py layered OUT        writes a two-layer document with ImageMagick
Each prints one key=value per line."""
import io
import math
import struct
import subprocess
import sys


def u16(b, o):
    return struct.unpack_from(">H", b, o)[0]


def u32(b, o):
    return struct.unpack_from(">I", b, o)[0]


def read_doc(path):
    b = open(path, "rb").read()
    doc = {"bytes": b}
    assert b[0:4] == b"8BPS"
    doc["version"] = u16(b, 4)
    doc["channels"] = u16(b, 12)
    doc["rows"] = u32(b, 14)
    doc["columns"] = u32(b, 18)
    doc["depth"] = u16(b, 22)
    doc["mode"] = u16(b, 24)
    o = 26
    cm = u32(b, o)
    o += 4 + cm
    res_len = u32(b, o)
    o += 4
    end = o + res_len
    blocks = []
    while o < end:
        sig = b[o:o + 4]
        rid = u16(b, o + 4)
        nl = b[o + 6]
        n = nl + 1 if nl % 2 == 0 else nl
        o += 6 + 1 + n
        size = u32(b, o)
        o += 4
        data = b[o:o + size]
        o += size + (size & 1)
        blocks.append((sig, rid, size, data))
    assert o == end, (o, end)
    doc["blocks"] = blocks
    doc["layer_length"] = u32(b, o)
    o += 4 + doc["layer_length"]
    doc["compression"] = u16(b, o)
    doc["data"] = b[o + 2:]
    return doc


def summary(path):
    d = read_doc(path)
    for k in ("version", "channels", "rows", "columns", "depth", "mode", "layer_length",
              "compression"):
        print(f"{k}={d[k]}")
    print("blocks=" + ",".join(str(r) for _, r, _, _ in d["blocks"]))
    print("signatures=" + ",".join(s.decode() for s, _, _, _ in d["blocks"]))
    for _, rid, size, data in d["blocks"]:
        print(f"block{rid}.size={size}")
        if rid == 1005:
            print(f"block1005.data={data.hex()}")
        if rid == 1036:
            f = struct.unpack_from(">IIIIIIHH", data, 0)
            print("block1036.fields=" + ",".join(str(v) for v in f))
            print(f"block1036.jpeg_starts={data[28:30].hex()}")
    print(f"data_len={len(d['data'])}")
    if len(d["data"]) <= 64:
        print(f"data={d['data'].hex()}")


def srgb_decode(x):
    return x / 12.92 if x <= 0.04045 else ((x + 0.055) / 1.055) ** 2.4


def profile(path):
    import numpy as np
    d = read_doc(path)
    p = [data for _, rid, _, data in d["blocks"] if rid == 1039][0]
    print(f"block_size={len(p)}")
    print(f"profile_size={u32(p, 0)}")
    print(f"version={p[8:10].hex()}")
    print(f"class={p[12:16].decode()}")
    print(f"space={p[16:20].decode()}")
    print(f"pcs={p[20:24].decode()}")
    print("date=" + ",".join(str(u16(p, 24 + 2 * i)) for i in range(6)))
    print(f"acsp={p[36:40].decode()}")
    print(f"platform={p[40:44].decode()}")
    print(f"illuminant={p[68:80].hex()}")
    n = u32(p, 128)
    print(f"tags={n}")
    tags = {}
    for i in range(n):
        tid, off, size = struct.unpack_from(">4sII", p, 132 + 12 * i)
        tags[tid.decode()] = (off, size)
        print(f"tag.{tid.decode()}={off},{size}")
        pad = (size + 3) & ~3
        assert p[off + size:off + pad] == b"\0" * (pad - size)
    wtpt = tags["wtpt"]
    print(f"wtpt={p[wtpt[0] + 8:wtpt[0] + 20].hex()}")
    off, size = tags["rTRC"]
    count = u32(p, off + 8)
    curve = np.frombuffer(p, dtype=">u2", count=count, offset=off + 12).astype(np.int64)
    ref = np.array([math.floor(65535 * srgb_decode(i / 1023) + 0.5) for i in range(1024)])
    print(f"curve_count={count}")
    print(f"curve_equal={int(np.array_equal(curve, ref))}")
    for t in ("gTRC", "bTRC"):
        o2, _ = tags[t]
        print(f"{t}_same={int(p[o2:o2 + size] == p[off:off + size])}")
    desc = tags["desc"]
    print(f"desc={p[desc[0] + 12:desc[0] + 12 + u32(p, desc[0] + 8) - 1].decode()}")


def pillow(path, raw):
    from PIL import Image, ImageCms
    im = Image.open(path)
    im.load()
    print(f"size={im.size[0]}x{im.size[1]}")
    print(f"mode={im.mode}")
    planes = open(raw, "rb").read()
    w, h = im.size
    got = im.tobytes()
    ok = all(got[3 * i + c] == planes[c * w * h + i] for c in range(3) for i in range(w * h))
    print(f"pixels_equal={int(ok)}")
    icc = im.info.get("icc_profile")
    print(f"has_profile={int(icc is not None)}")
    if icc:
        prof = ImageCms.ImageCmsProfile(io.BytesIO(icc))
        print(f"description={ImageCms.getProfileDescription(prof).strip()}")
        srgb = ImageCms.createProfile("sRGB")
        test = Image.frombytes("RGB", (4, 1), bytes([10, 200, 30, 128, 128, 128, 255, 0, 0, 0, 0, 255]))
        a = ImageCms.profileToProfile(test, prof, srgb).tobytes()
        diff = max(abs(x - y) for x, y in zip(a, test.tobytes()))
        print(f"srgb_max_diff={diff}")


def thumbnail(path, raw, w, h):
    import numpy as np
    from PIL import Image
    d = read_doc(path)
    data = [data for _, rid, _, data in d["blocks"] if rid == 1036][0]
    cs = u32(data, 20)
    jpeg = data[28:28 + cs]
    im = Image.open(io.BytesIO(jpeg))
    im.load()
    print(f"thumb={im.size[0]}x{im.size[1]}")
    print(f"comment={im.info.get('comment', b'').decode()}")
    planes = np.frombuffer(open(raw, "rb").read(), dtype=np.uint8).reshape(3, h, w)
    tw, th = im.size
    s = np.float32(w) / np.float32(112)
    ys = (np.arange(th, dtype=np.float32) * s).astype(np.int64)
    xs = (np.arange(tw, dtype=np.float32) * s).astype(np.int64)
    ref = planes[:, ys][:, :, xs].transpose(1, 2, 0).astype(np.int64)
    got = np.asarray(im.convert("RGB")).astype(np.int64)
    print(f"thumb_max_diff={int(np.abs(got - ref).max())}")


def layered(out):
    # Two layers from two PNGs, each its own size and place.
    subprocess.check_call(["convert", "-size", "40x30", "xc:red", out + ".a.png"])
    subprocess.check_call(["convert", "-size", "20x10", "xc:blue", out + ".b.png"])
    subprocess.check_call(["convert", "-size", "64x48", "xc:white", "(", out + ".a.png",
                           "-set", "label", "first", "-repage", "+5+6", ")",
                           "(", out + ".b.png", "-set", "label", "second", "-repage", "+30+20",
                           ")", out])
    r = subprocess.run(["identify", "-format", "%w %h %X %Y %l\\n", out], check=True,
                       capture_output=True, text=True)
    for i, line in enumerate(r.stdout.strip().splitlines()):
        print(f"frame{i}={line}")


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "summary":
        summary(sys.argv[2])
    elif cmd == "profile":
        profile(sys.argv[2])
    elif cmd == "pillow":
        pillow(sys.argv[2], sys.argv[3])
    elif cmd == "thumbnail":
        thumbnail(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif cmd == "layered":
        layered(sys.argv[2])
