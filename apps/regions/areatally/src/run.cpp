/*
 * Measures a region section by section and sends the numbers two ways: as delimited text to the
 * results file, and as time and mean values to one curve per selected wavelength. run() gathers
 * the image's header data, claims its memory, opens the file and writes the title before it reads
 * a section. It then goes through time, Z and wavelength, with wavelength innermost so that one
 * text row holds the selected wavelengths side by side. The stream's conversion setting is changed
 * for the reading and put back both after an interrupt and at the normal end.
 */
#include "run.hpp"

#include <cstdio>
#include <ctime>
#include <new>

#include "imwin/imfile.h"
#include "lvlens/lvlens.h"
#include "tally.hpp"

namespace areatally {

namespace {

// ctime_r ends its text with a newline, which write_title counts on. It needs 26 bytes, so the
// buffer is ample.
std::string now_text() {
    std::time_t t = std::time(nullptr);
    char buffer[64];
    ctime_r(&t, buffer);
    return buffer;
}

struct Place {
    double photosensor = 0, x = 0, y = 0, z = 0, time = 0;
};

void read_place(int stream, int z, int w, int t, Place& p) {
    // A nonzero return means no value was had, and the fallback is used: 1.0 for photosensor and
    // position, 0.0 for time.
    auto value = [&](int code, double fallback) {
        double v = 0;
        return IMRtExHdrValueZWT(stream, z, w, t, code, &v) == 0 ? v : fallback;
    };
    p.photosensor = value(0, 1.0);
    p.x = value(2, 1.0);
    p.y = value(3, 1.0);
    p.z = value(4, 1.0);
    p.time = value(1, 0.0);
}

}  // namespace

std::string jpeg_name_for(const std::string& results) {
    std::string name = results;
    size_t txt = name.find(".txt");
    if (txt != std::string::npos) name.resize(txt);
    return name + ".jpg";
}

// Numbers from 4 up share the sets {0, 9}, so later curves on one plot use the same pair.
CurveStyle curve_style(int n) {
    switch (n) {
        case 0:
            return {2, 15};
        case 1:
            return {7, 16};
        case 2:
            return {8, 17};
        case 3:
            return {1, 18};
        default:
            return {0, 9};
    }
}

RunResult run(const RunSetup& s, const RunHooks& hooks) {
    RunResult result;
    const int w = s.x1 - s.x0 + 1, h = s.y1 - s.y0 + 1;
    const int nz = s.z1 - s.z0 + 1, nt = s.t1 - s.t0 + 1;
    // An empty range returns before the results file is touched or a hook is called. No flag is
    // set, so the caller sees a finished run without curves.
    if (w < 1 || h < 1 || nz < 1 || nt < 1) return result;

    int type = 0, lensId = 0, d1 = 0, d2 = 0;
    float v1 = 0, v2 = 0;
    IMRtDat(s.stream, &type, &lensId, &d1, &d2, &v1, &v2);
    LVL_LensStruct lens{};
    LVL_iGetLensStruct(lensId, &lens);
    float spacing[3] = {0, 0, 0};
    IMRtDel(s.stream, spacing);
    int waveCount = 0;
    float waveValues[12] = {};
    IMRtWav(s.stream, &waveCount, waveValues);
    int inz = 1, inw = 1, int_ = 1, sequence = 0;
    IMRtZWT(s.stream, &inz, &inw, &int_, &sequence);

    // Position i in this list is also the index into result.curves: with flags 0 and 2 set,
    // wavelength 2 is curve 1. Flags beyond the image's own wavelength count are ignored.
    std::vector<int> selected;
    for (int k = 0; k < 5 && k < inw; ++k)
        if (s.waves[k]) selected.push_back(k);

    std::vector<float> plane;
    // Memory is claimed before open_results empties the file, so running out leaves earlier
    // results as they were. The reserve covers one value per section, so push_back in the loop
    // need not allocate.
    try {
        plane.resize(size_t(w) * size_t(h));
        for (int k : selected) {
            Curve c;
            c.wave = k;
            c.time.reserve(size_t(nz) * size_t(nt));
            c.mean.reserve(size_t(nz) * size_t(nt));
            result.curves.push_back(std::move(c));
        }
    } catch (const std::bad_alloc&) {
        result.failed = true;
        result.curves.clear();
        return result;
    }
    const long total = long(selected.size()) * nz * nt;
    if (hooks.progress) hooks.progress(0);

    FILE* file = open_results(s.resultsName);
    if (!file && hooks.unwritable) hooks.unwritable(s.resultsName);
    result.wroteFile = file != nullptr;
    const char d = s.delimiter;
    if (file && s.addTitle) {
        Title t;
        t.dataFile = s.dataFile;
        t.date = s.date.empty() ? now_text() : s.date;
        t.lensName = lens.name;
        t.lensId = lensId;
        t.dx = spacing[0];
        t.dy = spacing[1];
        t.dz = spacing[2];
        t.width = w;
        t.height = h;
        t.nz = nz;
        // This is the image's wavelength count, while the other sizes are those of the region.
        t.nw = inw;
        t.nt = nt;
        for (int k : selected) t.waves.push_back(k < 12 ? waveValues[k] : 0.0f);
        t.x0 = s.x0;
        t.x1 = s.x1;
        t.y0 = s.y0;
        t.y1 = s.y1;
        t.z0 = s.z0;
        t.z1 = s.z1;
        t.t0 = s.t0;
        t.t1 = s.t1;
        write_title(file, d, t);
    }

    int extType = 0, extBytes = 0, extInts = 0, extFloats = 0;
    IMRtExHdrInfo(s.stream, &extType, &extBytes, &extInts, &extFloats);
    // Without an extended header read_place is skipped and place keeps its zeros, photosensor
    // included.
    const bool extended = extBytes > 0;
    int convert = 1;
    IMRtCon(s.stream, &convert);
    IMAlCon(s.stream, 1);
    Place place;
    long done = 0;
    for (int t = s.t0; t <= s.t1; ++t) {
        for (int z = s.z0; z <= s.z1; ++z) {
            for (size_t i = 0; i < selected.size(); ++i) {
                const int k = selected[i];
                if (extended) read_place(s.stream, z, k, t, place);
                // Fresh for each section: when positioning or reading fails, zeros go to the file
                // and the curve, and the run goes on.
                Stats stats;
                if (IMPosnZWT(s.stream, z, k, t) == 0 &&
                    IMRdPas(s.stream, plane.data(), w, h, s.x0, s.x1, s.y0, s.y1) == 0)
                    stats = region_stats(plane.data(), plane.size());
                if (file) {
                    // The row's position and time come from its first selected wavelength;
                    // photosensor is written for each one.
                    if (i == 0)
                        write_row_start(file, d, z, t, place.x, place.y, place.z, place.time);
                    write_wave(file, d, stats, place.photosensor);
                }
                ++done;
                // Rounded down: with 12 sections the first gives 8 and the fifth 41. The product
                // is formed in long before the division.
                const int percent = total > 0 ? int(done * 100 / total) : 100;
                // The section just measured is already in the file, so an interrupt can leave a
                // last row without its remaining columns and newline.
                if (hooks.progress && hooks.progress(percent)) {
                    IMAlCon(s.stream, convert);
                    if (file) std::fclose(file);
                    result.interrupted = true;
                    result.curves.clear();
                    return result;
                }
                result.curves[i].time.push_back(place.time);
                result.curves[i].mean.push_back(stats.mean);
            }
            if (file && !selected.empty()) std::fputc('\n', file);
        }
    }
    IMAlCon(s.stream, convert);
    if (file) std::fclose(file);
    return result;
}

}  // namespace areatally
