// The dewarping run: every wavelength but the map's reference resampled with
// its warp record into a new image of the input's geometry and header.
#include <omp.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "frame/output_file.hpp"
#include "frame/status_file.hpp"
#include "frame/termination.hpp"
#include "frame/test_point.hpp"
#include "math/matfile.hpp"
#include "math/point2d.hpp"
#include "registration/calibration.hpp"
#include "registration/dewarp.hpp"
#include "imwin/imfile.h"

namespace {

// Set at the start of align4c and read by status; while haveStatusFile is false, progress reports
// do nothing.
std::string pathStatusFile;
bool haveStatusFile = false;

void status(const std::string& message, double percent) {
    if (!haveStatusFile) return;
    // Held for the whole update, so that other holders of the same lock cannot interleave with it.
    std::lock_guard<std::mutex> lock(frame::statusLock());
    frame::updateStatus(pathStatusFile.c_str(), message, percent);
}

void UpdateStatus(int w, int nW, int z, int nz, int nt, int64_t done) {
    if (!haveStatusFile) return;
    // With only the reference wavelength the denominator counts as 1.
    int64_t total = int64_t(nW) * nz * nt;
    if (total <= 0) total = 1;
    // Progress starts at 10 and grows by 85 over the sections: with 10 of 40 done it is 850 / 40 +
    // 10 = 31.25. done is the count before the section being reported.
    const double percent = double(85 * done) / double(total) + 10;
    status("Wavelength: " + std::to_string(w + 1) + " Z: " + std::to_string(z + 1) + " of " +
               std::to_string(nz),
           percent);
}

// The first failing status of the setters, with the setter's name.
int SetLVParameters(const LVImageInfo& s, int stream, int z, int w, int t, const char*& step) {
    // All seven setters share one signature, so a table lets one loop call them and stop at the
    // first failure. The names are string literals, so step stays valid after the table is gone;
    // on success step is left alone.
    struct Setter {
        const char* name;
        int (*set)(int, int, int, int, double);
        double value;
    } setters[] = {
        {"LVImgSetMax", LVImgSetMax, s.max},    {"LVImgSetMin", LVImgSetMin, s.min},
        {"LVImgSetMean", LVImgSetMean, s.mean}, {"LVImgSetPosX", LVImgSetPosX, s.posX},
        {"LVImgSetPosY", LVImgSetPosY, s.posY}, {"LVImgSetPosZ", LVImgSetPosZ, s.posZ},
        {"LVImgSetTime", LVImgSetTime, s.time},
    };
    for (const Setter& setter : setters) {
        const int result = setter.set(stream, z, w, t, setter.value);
        if (result != 0) {
            step = setter.name;
            return result;
        }
    }
    return 0;
}

// Section (z, w, t) of the stream from a row-major double matrix, rounded to
// floats.
int LVImgWrite(int stream, int z, int w, int t, const double* values, int64_t count,
               const char*& step) {
    // The library call below is given no length, so count must be the number of pixels in one
    // section of the stream.
    std::vector<float> buffer(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) buffer[size_t(i)] = float(values[i]);
    int result = LVImgMoveToZWT(stream, z, w, t);
    if (result != 0) {
        step = "LVImgMoveToZWT";
        return result;
    }
    // The leading :: is needed: inside this namespace the plain name finds this function, which
    // hides the library's.
    result = ::LVImgWrite(stream, buffer.data());
    if (result != 0) step = "LVImgWrite";
    return result;
}

// Reads section (z, w, t), NaN values replaced by 0.
int readSection(int stream, int z, int w, int t, std::vector<float>& buffer, const char*& step) {
    // LVImgRead takes no position, so the stream must be moved to the section first.
    int result = LVImgMoveToZWT(stream, z, w, t);
    if (result != 0) {
        step = "LVImgMoveToZWT";
        return result;
    }
    // The buffer must already have room for a whole section, since the library is not told its
    // size.
    result = LVImgRead(stream, buffer.data());
    if (result != 0) {
        step = "LVImgRead";
        return result;
    }
    // Widened before multiplying, so large sections do not overflow int; the loop also stops at
    // the end of the buffer.
    const int64_t count = int64_t(LVImgGetNumCols(stream)) * LVImgGetNumRows(stream);
    for (int64_t i = 0; i < count && i < int64_t(buffer.size()); ++i)
        if (std::isnan(buffer[size_t(i)])) buffer[size_t(i)] = 0;
    return 0;
}

// Flushes after the line, so it appears at once even when stdout is a pipe or a file.
void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// The landmark pairs of one wavelength in image pixels.
struct Plan {
    // Index into the corrections of the map; it stays 0, the first record, when no channel matches
    // the wavelength.
    int record = 0;
    bool fallback = false;  // too few pairs inside the field: the whole map
    // One pair per column: the reference centre in P1, the warped centre in the same column of P2.
    math::Matrix P1, P2;
};

// The output under construction (LVImgCreate writes it beside its name),
// removed unless LVImgClose put it in place.
struct Output {
    // True from the successful creation until just before the final close. The destructor thus
    // also covers an exception leaving align4c, such as a failed allocation of the batch buffers.
    bool open = false;
    ~Output() {
        if (open) LVImgDiscard(2);
    }
};

// Returns -1, so that a caller can report and leave in one statement.
int failed(const char* step, const std::string& reason) {
    std::printf("align4c: %s failed: %s\n", step, reason.c_str());
    std::fflush(stdout);
    return -1;
}

int failed(const char* step, int result) {
    return failed(step, LVImgGetErrText(result));
}

}  // namespace

// Stream 1 is the input and stream 2 the output. The landmark pairs of all wavelengths are worked
// out and checked before stream 2 is created, so a map that cannot serve one of them ends the run
// without output. Returns 1 on success and -1 on failure; an input that cannot be opened or does
// not fit its header ends the process with exit code 1.
int align4c(const char* input, const char* output, const char* mapPath, unsigned column,
            unsigned row, const char* statusFile) {
    haveStatusFile = statusFile != nullptr;
    // A null pointer must not reach std::string, so it becomes an empty path and haveStatusFile
    // carries the difference.
    pathStatusFile = statusFile ? statusFile : "";
    if (g_verboseFlg) {
        say("Version 4C");
        say("align4c: process 2: apply alignment procedure");
        std::printf("align4c: reading map file for image dewarping process: %s\n", mapPath);
    }
    status("Alignment Started", 1.0);
    std::printf("Using Alignment Parameters File: %s\n", mapPath);
    std::fflush(stdout);

    DataMap map;
    // An empty list of corrections is refused because record 0 is the default below and would be
    // out of range.
    if (!loadmap(mapPath, map) || map.corrections.empty()) {
        std::printf("align4c: map file \"%s\" holds no warp record\n", mapPath);
        std::fflush(stdout);
        return -1;
    }
    std::string outName;
    if (output) {
        outName = output;
    } else {
        const std::string in = input;
        // Drops the three characters of the extension: "scan.lv" with reference channel 528
        // becomes "scan_528_dewarp.lv". A name shorter than three characters contributes nothing.
        outName = in.substr(0, in.size() >= 3 ? in.size() - 3 : 0) + "_" +
                  std::to_string(map.refChannel) + "_dewarp.lv";
    }

    if (LVImgOpen(1, input, "ro") != 0) {
        std::printf("Could not open \"%s\" for reading\n\n", input);
        std::fflush(stdout);
        frame::exitProcess(1);
    }
    // Sizes and counts are taken from the header: it must fit the file.
    if (int rc = IMCheckDataSize(1); rc != 0) {
        std::printf("Could not open \"%s\" for reading\n%s\n\n", input, IMRtErrText(rc));
        std::fflush(stdout);
        LVImgClose(1);
        frame::exitProcess(1);
    }
    if (g_verboseFlg) std::printf("align4c: reading .lv image file to be dewarped: %s\n", input);
    LVFileInfo info;
    readLVFile(1, info);
    const int nx = info.numCols, ny = info.numRows, nz = info.numZ, nw = info.numW, nt = info.numT;
    const int waves = std::min(nw, 12);
    // An exact comparison: 528.0 matches channel 528, 528.5 does not.
    auto isReference = [&](int w) { return info.waves[w].wavelength == double(map.refChannel); };
    int nW = nw;
    for (int w = 0; w < waves; ++w)
        if (isReference(w)) {
            --nW;
            break;
        }
    std::printf("align4c: found %d wavelengths to process in: %s\n", nW, input);
    std::fflush(stdout);
    // From here on n stands for both sides and the matrices are n x n, which matches the pixel
    // count nx * ny only for square images.
    if (nx != ny) {
        std::printf("Calibration File not Square (%d, %d)\n", nx, ny);
        std::fflush(stdout);
        LVImgClose(1);
        return -1;
    }

    // Derived values and the pairs of every wavelength, before any output.
    const double p = 1000.0 * info.pixelSizeX;
    // Image pixels per map pixel, rounded to the nearest whole number: a map pixel of 320 with p =
    // 160 gives 2, and a ratio of 2.5 gives 3.
    const int s = int(map.mapPixelSize / p + 0.5);
    // Side of the map in image pixels, for example 512 * 2 = 1024. The unsigned product wraps
    // instead of overflowing as a signed one would.
    const double E = double(uint32_t(map.mapSize) * uint32_t(s));
    const int n = nx;
    // Indexed by wavelength; the entry of a reference wavelength keeps its defaults and is not
    // used.
    std::vector<Plan> plans(static_cast<size_t>(waves));
    for (int w = 0; w < waves; ++w) {
        if (isReference(w)) continue;
        Plan& plan = plans[size_t(w)];
        const int channel = int(info.waves[w].wavelength);
        plan.record = 0;
        // The index is used for corrections as well as channels, so the shorter list bounds the
        // search. The first match wins.
        for (size_t i = 0; i < map.channels.size() && i < map.corrections.size(); ++i)
            if (map.channels[i] == channel) {
                plan.record = int(i);
                break;
            }
        const WarpCorrection& c = map.corrections[size_t(plan.record)];
        // The map covers more than the image, for example 1024 against 512, so the pairs are
        // chosen for the field at this column and row.
        if (E > nx) {
            shiftScaleFind(c.refCentres, c.warpedCentres, s, int(column), int(row), n, plan.P1,
                           plan.P2);
            plan.fallback = plan.P1.size() <= 2 || plan.P2.size() <= 2;
        }
        // Taken when the map is no larger than the image or the field gave too few pairs. The
        // whole map is then scaled to image pixels: with s = 2 a centre at (100, 50) moves to
        // (200, 100).
        if (!(E > nx) || plan.fallback) {
            plan.P1 = double(s) * c.refCentres;
            plan.P2 = double(s) * c.warpedCentres;
        }
        // Tested after the fallback, on the pairs that warpGrid will get. The input is the only
        // open stream here, so closing it is enough.
        if (!definesAffine(plan.P1, plan.P2)) {
            std::printf(
                "align4c: wavelength %d has %d usable landmark pairs; 3 not on one line "
                "are needed\n",
                channel, int(std::min(plan.P1.cols(), plan.P2.cols())));
            std::fflush(stdout);
            LVImgClose(1);
            return -1;
        }
    }

    Output out;
    {
        // An empty text means the path is accepted. A refusal closes only the input, as stream 2
        // does not exist yet.
        const std::string refusal = frame::outputPathRefusal(outName);
        if (!refusal.empty()) {
            LVImgClose(1);
            return failed("LVImgCreate", refusal);
        }
    }
    // Clears open after the discard, so that the destructor of out does not discard the stream a
    // second time.
    auto closeAll = [&] {
        if (out.open) LVImgDiscard(2);
        out.open = false;
        LVImgClose(1);
    };
    auto stop = [&](const char* step, int result) {
        closeAll();
        return failed(step, result);
    };
    int result = LVImgCreate(2, outName.c_str(), nx, ny, nz, nw, info.pixelSizeX, info.pixelSizeY,
                             info.pixelSizeZ, nt, info.imageSequence, info.dataType, 1);
    if (result != 0) return stop("LVImgCreate", result);
    // Set only once creation has succeeded, so a stop for a failed LVImgCreate leaves stream 2
    // alone.
    out.open = true;
    frame::reachPoint("output open");
    writeLVFile(2, info);

    if (column > unsigned(map.mapSize) || column > unsigned(map.mapSize) / 2 + 1)
        say("align4c: column value invalid");
    if (row > unsigned(map.mapSize) || row > unsigned(map.mapSize) / 2 + 1)
        say("align4c: row value invalid");
    if (g_verboseFlg) {
        std::cout << "align4c: warped image pixel size: " << p << std::endl;
        say("align4c: performing global alignment");
    }
    const auto started = std::chrono::steady_clock::now();
    int64_t done = 0;
    const int64_t pixels = int64_t(nx) * ny;

    for (int w = 0; w < waves; ++w) {
        result = LVImgSetWavelength(2, w, info.waves[w].wavelength);
        if (result != 0) return stop("LVImgSetWavelength", result);
        auto record = [&](int z, int t) -> const LVImageInfo& {
            // Section records are stored with t running fastest, then w, then z: with nt = 2 and
            // nw = 3, section z = 1, w = 2, t = 1 is record 1 + 2 * (2 + 3) = 11.
            return info.sections[size_t(t + nt * (w + nw * z))];
        };
        // The reference wavelength is copied without resampling; its floats go straight through,
        // apart from NaN, which readSection turns into 0.
        if (isReference(w)) {
            if (g_verboseFlg) say("align4c: saving reference data");
            std::vector<float> buffer(static_cast<size_t>(pixels));
            for (int z = 0; z < nz; ++z)
                for (int t = 0; t < nt; ++t) {
                    UpdateStatus(w, nW, z, nz, nt, done);
                    // Filled in by the call that fails and read only in that case.
                    const char* step = "";
                    if ((result = readSection(1, z, w, t, buffer, step)) != 0)
                        return stop(step, result);
                    if ((result = LVImgMoveToZWT(2, z, w, t)) != 0)
                        return stop("LVImgMoveToZWT", result);
                    if ((result = ::LVImgWrite(2, buffer.data())) != 0)
                        return stop("LVImgWrite", result);
                    if ((result = SetLVParameters(record(z, t), 2, z, w, t, step)) != 0)
                        return stop(step, result);
                }
            std::fflush(stdout);
            ++done;
            continue;
        }

        const Plan& plan = plans[size_t(w)];
        // Record 0 is used even when the map lists no channels, so the index is checked and 0
        // printed instead.
        std::cout << "align4c: processing wavelength " << info.waves[w].wavelength << " ("
                  << (size_t(plan.record) < map.channels.size() ? map.channels[size_t(plan.record)]
                                                                : 0)
                  << ")" << std::endl;
        if (plan.fallback) say("align4c: Invalid Alignment, not enough centroids found!");

        // Declared outside the try block because the batches below use both; the pointer lets the
        // resampler be built inside it.
        GridWarp warp;
        std::unique_ptr<GridResampler> resampler;
        try {
            if (g_verboseFlg) say("align4c: performing local alignment");
            warp = warpGrid(plan.P1, plan.P2, n);
            std::printf("align4c: max global warp (%.3f, %.3f)\n", warp.DX.maxCoeff(),
                        warp.DY.maxCoeff());
            std::fflush(stdout);
            if (g_verboseFlg)
                say("align4c: performing local alignment interpolation/extrapolation");
            // Built once per wavelength and used for all its sections, since the warp is the same
            // for every z and t.
            resampler = std::make_unique<GridResampler>(warp.XL, warp.YL, n);
        } catch (const math::Exception& e) {
            closeAll();
            // closeAll and the text overload are used here, not stop, because an exception brings
            // a message and no status number.
            return failed("scatteredInterpolant", e.what());
        }

        // Sections are resampled in batches, each weight read once for the
        // batch; reads, status, diagnostics and writes go in section order.
        int planesBegun = 0;
        constexpr int kBatch = 8;
        // Allocated once per wavelength and reused by all its batches, so memory depends on kBatch
        // and not on the number of sections.
        std::vector<std::vector<float>> buffers(kBatch, std::vector<float>(size_t(pixels)));
        std::vector<math::Matrix> values(kBatch, math::Matrix(n, n));
        std::vector<math::Vector> results(kBatch, math::Vector(pixels));
        std::vector<std::pair<int, int>> sections;
        for (int z = 0; z < nz; ++z)
            for (int t = 0; t < nt; ++t) sections.emplace_back(z, t);
        for (size_t first = 0; first < sections.size(); first += kBatch) {
            // The last batch may be short: 20 sections go as 8, 8 and 4.
            const int count = int(std::min<size_t>(kBatch, sections.size() - first));
            std::vector<const double*> in(static_cast<size_t>(count));
            // This out hides the Output of the same name within the loop; stop and closeAll still
            // act on the outer one, which they captured above.
            std::vector<double*> out(static_cast<size_t>(count));
            for (int b = 0; b < count; ++b) {
                const auto [z, t] = sections[first + size_t(b)];
                const char* step = "";
                if ((result = readSection(1, z, w, t, buffers[size_t(b)], step)) != 0)
                    return stop(step, result);
                // The samples are widened to double in file order, into a matrix whose n * n
                // elements equal pixels.
                double* v = values[size_t(b)].data();
                for (int64_t i = 0; i < pixels; ++i) v[i] = buffers[size_t(b)][size_t(i)];
                in[size_t(b)] = v;
                out[size_t(b)] = results[size_t(b)].data();
            }
            resampler->resample(in.data(), out.data(), count);
            for (int b = 0; b < count; ++b) {
                const auto [z, t] = sections[first + size_t(b)];
                // Sections come in z order with t from 0, so a new plane begins at t == 0 and
                // planesBegun - 1 equals z.
                if (t == 0) ++planesBegun;
                UpdateStatus(w, nW, planesBegun - 1, nz, nt, done);
                if (g_verboseFlg) {
                    std::printf("Wave: %d, Z: %d of %d\n", w + 1, planesBegun, nz);
                    say("align4c: resampling warped data");
                }
                if (g_diagnosticFlg) {
                    math::matwrite("X", warp.XL);
                    math::matwrite("Y", warp.YL);
                    math::matwrite("V", values[size_t(b)]);
                }
                if (g_verboseFlg) {
                    std::printf("align4c: evaluating %i\n", z);
                    std::printf("align4c: writing %d\n", z);
                }
                const char* step = "";
                // Seven arguments select the helper above, which rounds the results to float and
                // moves the stream before writing.
                result = LVImgWrite(2, z, w, t, results[size_t(b)].data(), pixels, step);
                // Skipped after a failed write, so that result and step still describe the write.
                if (result == 0) result = SetLVParameters(record(z, t), 2, z, w, t, step);
                if (result != 0) return stop(step, result);
                ++done;
            }
        }
    }

    if (g_verboseFlg)
        std::printf("align4c: elapsed time (s): %ld\n",
                    long(std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - started)
                             .count()));
    LVImgClose(1);
    // Cleared before the close, so that the destructor does not discard the stream after
    // LVImgClose has dealt with it.
    out.open = false;
    // The status matters because the close is what puts the output in place under its name; a
    // failure here means the run has failed.
    result = LVImgClose(2);
    if (result != 0) return failed("LVImgClose", result);
    if (g_verboseFlg) say("align4c: process complete: ");
    return 1;
}
