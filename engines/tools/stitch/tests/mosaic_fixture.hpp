#pragma once
// Multi-panel test images: panels cut from a generated source at known
// stage positions, written with the image library.

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imwin/imwin.h"

namespace stitch_test {

// A smooth texture with a few beads, w x h.
inline std::vector<float> source_image(int w, int h) {
    std::vector<float> s(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 1000 + 300 * std::sin(x * 0.013) * std::cos(y * 0.017) + 0.5 * x + 0.25 * y;
            for (int b = 0; b < 6; ++b) {
                double bx = 100 + 150 * b, by = 80 + 110 * b;
                double r2 = (x - bx) * (x - bx) + (y - by) * (y - by);
                v += 2000 * std::exp(-r2 / 18.0);
            }
            s[size_t(y) * w + x] = float(std::round(v));
        }
    return s;
}

struct Mosaic {
    int cols = 4, rows = 3, panel = 256, step = 232;
    float pixel = 0.125f;  // um
    float polarity = -1.0f;
    std::vector<float> offsets;           // added to panel p (default none)
    std::function<float(int, int)> gain;  // per panel pixel (default none)
    std::vector<float> photosensor;       // value 0 of panel p (default none)
    std::vector<float> exposure;          // value 8 of panel p, seconds (default none)
    int width() const { return (cols - 1) * step + panel; }
    int height() const { return (rows - 1) * step + panel; }
};

// Writes the panels of `m` as one unsigned 16-bit file of cols x rows
// panels; stage X and Y (um) in extended-header values 2 and 3.
inline bool write_mosaic(const std::string& path, const Mosaic& m, const std::vector<float>& source,
                         int stream = 20) {
    const int np = m.cols * m.rows;
    if (IMOpen(stream, path.c_str(), "new") != 0) return false;
    if (IMCrHdr3(stream, m.panel, m.panel, 1, 1, 1, np, 0, 6) != 0) return false;
    IMAlDel2(stream, m.pixel, m.pixel, 0.2f);
    const float wave = 525;
    IMAlWav(stream, 1, &wave);
    IMAlCon(stream, 1);
    std::vector<float> buffer(size_t(m.panel) * m.panel);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) {
            int p = r * m.cols + c;
            float add = p < int(m.offsets.size()) ? m.offsets[size_t(p)] : 0.0f;
            for (int y = 0; y < m.panel; ++y)
                for (int x = 0; x < m.panel; ++x)
                    buffer[size_t(y) * m.panel + x] =
                        source[size_t(r * m.step + y) * m.width() + (c * m.step + x)] *
                            (m.gain ? m.gain(x, y) : 1.0f) +
                        add;
            // Stage moves opposite to the image with polarity -1.
            double sx = m.polarity * c * m.step * double(m.pixel);
            double sy = m.polarity * r * m.step * double(m.pixel);
            IMAlExHdrValueZWTP(stream, 0, 0, 0, p, 2, sx);
            IMAlExHdrValueZWTP(stream, 0, 0, 0, p, 3, sy);
            if (p < int(m.photosensor.size()))
                IMAlExHdrValueZWTP(stream, 0, 0, 0, p, 0, m.photosensor[size_t(p)]);
            if (p < int(m.exposure.size()))
                IMAlExHdrValueZWTP(stream, 0, 0, 0, p, 8, m.exposure[size_t(p)]);
            if (IMPosnZWTP(stream, 0, 0, 0, p) != 0 || IMWrSec(stream, buffer.data()) != 0)
                return false;
        }
    int rc = IMWrHdr2(stream, 1);
    IMClose(stream);
    return rc == 0;
}

// Reads section s of a file as floats.
inline std::vector<float> read_section(const std::string& path, int z, int w, int t, int& nx,
                                       int& ny, int stream = 21) {
    std::vector<float> out;
    if (IMOpen(stream, path.c_str(), "ro") != 0) return out;
    IMAlCon(stream, 1);
    IMRtXY(stream, &nx, &ny);
    out.resize(size_t(nx) * ny);
    if (IMPosnZWT(stream, z, w, t) != 0 || IMRdSec(stream, out.data()) != 0) out.clear();
    IMClose(stream);
    return out;
}

}  // namespace stitch_test

namespace stitch_test {

// One panel of nx x ny values in pixel mode `mode`, pixel size `pixel` um.
inline bool write_panel(const std::string& path, const std::vector<float>& values, int nx, int ny,
                        int mode, float pixel, int stream = 24) {
    if (IMOpen(stream, path.c_str(), "new") != 0) return false;
    if (IMCrHdr3(stream, nx, ny, 1, 1, 1, 1, 0, mode) != 0) return false;
    IMAlDel2(stream, pixel, pixel, 0.2f);
    const float wave = 600;
    IMAlWav(stream, 1, &wave);
    IMAlCon(stream, 1);
    IMAlExHdrValueZWTP(stream, 0, 0, 0, 0, 2, 10.0);
    IMAlExHdrValueZWTP(stream, 0, 0, 0, 0, 3, 20.0);
    bool ok = IMPosnZWTP(stream, 0, 0, 0, 0) == 0 && IMWrSec(stream, values.data()) == 0 &&
              IMWrHdr2(stream, 1) == 0;
    IMClose(stream);
    return ok;
}

}  // namespace stitch_test
