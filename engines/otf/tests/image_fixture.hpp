/*
 * Turns an ImageSpec into a new mode 2 image file: the header is laid out first, then one plane
 * per z, wavelength and time point is filled from the value callback, positioned and written. The
 * header is written last, because its minimum and maximum are gathered from the planes on the way.
 */
#pragma once
// Writing small generated images for the numeric programs' tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "imwin/imfile.h"

namespace otftest {

// waves needs at least nw entries, since write_image hands its data over with nw as the count.
struct ImageSpec {
    int nx = 64, ny = 64, nz = 1, nw = 1, nt = 1;
    std::vector<float> waves{525.0f};
    float dx = 0.1f, dy = 0.1f, dz = 0.2f;
    // value(x, y, z, w, t), 0-based.
    std::function<double(int, int, int, int, int)> value;
};

inline void write_image(const std::string& path, const ImageSpec& s) {
    const int st = 8411;
    ASSERT_EQ(IMOpen(st, path.c_str(), "new"), 0);
    IMAlCon(st, 1);
    ASSERT_EQ(IMCrHdr2(st, s.nx, s.ny, s.nz, s.nw, s.nt, 0, 2), 0);
    ASSERT_EQ(IMAlWav(st, s.nw, s.waves.data()), 0);
    // A spacing of 0 is stored, with the library's complaint.
    const int del = IMAlDel2(st, s.dx, s.dy, s.dz);
    if (s.dx > 0 && s.dy > 0 && s.dz > 0) {
        ASSERT_EQ(del, 0);
    }
    std::vector<float> plane(size_t(s.nx) * s.ny);
    float mn = 1e30f, mx = -1e30f;
    for (int t = 0; t < s.nt; ++t)
        for (int w = 0; w < s.nw; ++w)
            for (int z = 0; z < s.nz; ++z) {
                for (int y = 0; y < s.ny; ++y)
                    for (int x = 0; x < s.nx; ++x) {
                        const float v = s.value ? float(s.value(x, y, z, w, t)) : 0.0f;
                        plane[size_t(y) * s.nx + x] = v;
                        mn = std::min(mn, v);
                        mx = std::max(mx, v);
                    }
                ASSERT_EQ(IMPosnZWT(st, z, w, t), 0);
                ASSERT_EQ(IMWrSec(st, plane.data()), 0);
            }
    // The mean field gets the midpoint of the extremes, so 0 and 10 give 5 whatever the other
    // pixels hold.
    ASSERT_EQ(IMWrHdr(st, "generated", 0, mn, mx, 0.5f * (mn + mx)), 0);
    ASSERT_EQ(IMClose(st), 0);
}

}  // namespace otftest
