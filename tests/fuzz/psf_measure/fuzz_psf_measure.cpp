// A PSF region from outside conditioned and measured as the PSF-to-OTF
// program does. Bytes 0-2 give the region's sizes (1 to 16 each), byte 3
// the switches (bit 0 confocal squaring, bit 1 smoothing, bits 2-3 flip, top
// or bottom half copy, bits 4-7 the roll-off width), byte 4 the Z spacing
// (0 for none); then 32-bit floats fill the region (finite ones only, as the
// program refuses others), the rest 0. Console text goes to /dev/null.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "otf/psf.hpp"

namespace {

std::FILE* quiet() {
    static std::FILE* out = [] {
        std::FILE* f = std::fopen("/dev/null", "w");
        if (!f) std::abort();
        return f;
    }();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const int nxs = data[0] % 16 + 1, ny0 = data[1] % 16 + 1, nz0 = data[2] % 16 + 1;
    const unsigned switches = data[3];
    const double dx = 0.1, dy = 0.1, dz = data[4] * 0.01;
    const otf::PsfSizes s = otf::PsfSizes::from_region(nxs, ny0, nz0);
    std::vector<double> volume(size_t(s.voxels()), 0.0);
    size_t at = 5;
    for (int z = 1; z <= nz0; ++z)
        for (int y = 1; y <= ny0; ++y)
            for (int x = 1; x <= nxs; ++x) {
                float v = 0;
                if (at + 4 <= size) std::memcpy(&v, data + at, 4);
                at += 4;
                volume[size_t(s.index(x, y, z))] = std::isfinite(v) ? v : 0.0;
            }
    double* vol = volume.data();
    std::FILE* out = quiet();

    if (switches & 2) otf::smoothzsections(vol, s, 3, 3, out);
    if (switches & 1) otf::squarepsf(vol, s);
    otf::PsfStep first;
    otf::calcstats(vol, s, first.min, first.max, first.mean);
    otf::PsfStep step;
    step.background = otf::findandsubbkg(vol, s, first.mean);
    const int roll = std::min(int(switches >> 4), s.nxp / 4);
    otf::rolloff(vol, s, roll);
    otf::measure(vol, s, step, out);
    otf::measure_symmetry(vol, s, step, out);
    otf::report(2, "Measured PSF Statistics", step, out);
    otf::HalfMax widths[otf::kHalfMaxDirections];
    otf::measurehmax(vol, s, step.px, step.py, step.pz, 0, dx, dy, dz, nullptr, widths);

    switch ((switches >> 2) & 3) {
        case 1:
            otf::flippsf(vol, s);
            break;
        case 2:
        case 3:
            otf::copyhalfpsf(vol, s, int(step.pz + 0.5),
                             (switches >> 2 & 3) == 2 ? otf::HalfCopy::top : otf::HalfCopy::bottom,
                             step.px, step.py);
            break;
        default:
            break;
    }
    otf::applywindow(vol, s, step.px, step.py, step.pz, out);
    otf::measure(vol, s, step, out);
    otf::report(3, "Modified PSF Statistics", step, out);
    return 0;
}
