// The map creation run: focus images, landmarks of the reference and of
// every other channel, their pairs, and the map file.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "frame/output_file.hpp"
#include "frame/status_file.hpp"
#include "frame/termination.hpp"
#include "registration/calibration.hpp"
#include "imwin/imfile.h"

// Builds an alignment map from a multi-channel image. create4c opens and checks the image, takes
// one focus image of the reference channel, then for each other wavelength finds landmarks in both
// images, matches them and appends a correction to a DataMap that is written once at the end.
// Unusable input or a map that cannot be written ends the process through fail, whereas a channel
// whose landmarks cannot be located only changes the return code. The status path is file-level
// state, set on entry before the first UpdateStatus call.
bool g_verboseFlg = false;
bool g_diagnosticFlg = false;

namespace {

std::string pathStatusFile;
bool haveStatusFile = false;

void UpdateStatus(const char* text, int wavelength, uint64_t step, uint64_t total) {
    if (!haveStatusFile) return;
    // Integer arithmetic maps step 0 to total onto 10 to 95 percent; a total of 0 would divide by
    // zero and gives 10. With four channels total is 12, so step 4 gives 10 + 340 / 12 = 38.
    const uint64_t percent = total == 0 ? 10 : 10 + step * 85 / total;
    const std::string message = "Channel : " + std::to_string(wavelength) + " " + text;
    std::lock_guard<std::mutex> lock(frame::statusLock());
    frame::updateStatus(pathStatusFile.c_str(), message, double(percent));
}

[[noreturn]] void fail(void) {
    frame::exitProcess(1);
}

double seconds_now() {
    using namespace std::chrono;
    // The steady clock is never set back, so the difference of two calls is a valid duration.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The focus image of channel c, or an empty matrix (with a message) when
// no plane can be chosen.
math::Matrix focus(int c, const LVFileInfo& info) {
    math::Matrix image;
    int plane = -1;
    if (getfocusimage(c, info, image, plane) != 0) {
        std::printf("create4c: no usable focal plane in channel %d\n", c);
        std::fflush(stdout);
        return math::Matrix();
    }
    return image;
}

}  // namespace

int create4c(const char* input, const char* output, int channel, const char* statusFile) {
    haveStatusFile = statusFile != nullptr;
    pathStatusFile = statusFile ? statusFile : "";
    const int stream = 1;
    if (LVImgOpen(stream, input, "ro") != 0) {
        std::printf("Could not open \"%s\" for reading\n\n", input);
        std::fflush(stdout);
        fail();
    }
    // Sizes and counts are taken from the header: it must fit the file.
    if (int rc = IMCheckDataSize(stream); rc != 0) {
        std::printf("Could not open \"%s\" for reading\n%s\n\n", input, IMRtErrText(rc));
        std::fflush(stdout);
        LVImgClose(stream);
        fail();
    }
    std::printf("LV Input file Opened\n");
    std::fflush(stdout);
    LVFileInfo info;
    readLVFile(stream, info);
    if (info.numCols != info.numRows) {
        std::printf("Calibration File not Square (%d, %d)\n", info.numCols, info.numRows);
        std::fflush(stdout);
        fail();
    }
    // The range test comes first so that waves is not indexed with a bad channel, and the negated
    // comparison also rejects a NaN wavelength.
    if (channel < 0 || channel > 5 || !(info.waves[channel].wavelength > 0)) {
        std::printf("Invalid Channel Index (%d)\n", channel);
        std::fflush(stdout);
        fail();
    }
    const double refWave = info.waves[channel].wavelength;
    const int R = int(refWave);
    std::printf("Using Channel: %d (%d)\n", R, channel);
    std::fflush(stdout);
    const math::Matrix refImage = focus(channel, info);

    const std::string out = output ? output : "";
    std::string mapName;
    // An output name under three characters counts as not given. The name then comes from the
    // input less its last two characters: scan.dv with reference 528 gives
    // scan._528_ref_dewarp.txt.
    if (out.size() >= 3) {
        mapName = out;
    } else {
        const std::string in = input;
        mapName = in.substr(0, in.size() >= 2 ? in.size() - 2 : 0) + "_" + std::to_string(R) +
                  "_ref_dewarp.txt";
    }

    DataMap map;
    map.refChannel = R;
    map.mapSize = info.numCols;
    // Adding 0.5 before the truncation rounds to the nearest integer, so 0.0796 becomes 80.
    map.mapPixelSize = int(info.pixelSizeX * 1000 + 0.5);
    const int waves = std::min(info.numW, 12);
    // Four steps for each channel but the reference. The guard keeps a negative count from
    // wrapping to a huge unsigned total.
    const uint64_t total = waves > 0 ? uint64_t(4 * waves - 4) : 0;
    uint64_t step = 0;
    int result = 0;
    for (int i = 0; i < waves; ++i) {
        const double wave = info.waves[i].wavelength;
        if (wave == double(R)) continue;
        const int w = int(wave);
        UpdateStatus("Processing Channels", w, step, total);
        const double start = seconds_now();
        const math::Matrix image = focus(i, info);
        UpdateStatus("Locate Reference Peaks", w, step + 1, total);
        PeakList refPeaks, warpedPeaks;
        // A failure only sets the code: the channel is still matched and stored, and the loop goes
        // on. A later failure overwrites an earlier one, so 101 replaces 100 when both images
        // fail.
        if (refImage.size() == 0 || !locate4c(refImage, 1, refPeaks)) result = 100;
        UpdateStatus("Locate Warped Peaks", w, step + 2, total);
        if (image.size() == 0 || !locate4c(image, 2, warpedPeaks)) result = 101;
        UpdateStatus("Matching Peaks", w, step + 3, total);
        WarpCorrection correction;
        matchGlobal4c(warpedPeaks, refPeaks, int(refImage.rows()), correction);
        // Corrections and channels grow together, so entry i of one belongs to entry i of the
        // other.
        map.corrections.push_back(correction);
        map.channels.push_back(w);
        step += 4;
        if (g_verboseFlg) {
            std::printf("create4c: ellapsed time (s): %.1f\n", seconds_now() - start);
            std::fflush(stdout);
        }
    }

    if (g_verboseFlg) {
        std::printf("create4c: saving map file: ");
        std::fflush(stdout);
    }
    // Written beside its destination and renamed, so a map is whole or absent;
    // the temporary is a locked one that the next run removes after a kill.
    frame::TemporaryFile temporary;
    std::string problem;
    if (!temporary.create(mapName)) {
        problem = std::strerror(errno);
    } else {
        frame::setTerminationPath(0, temporary.path());
        if (!savemap(temporary.path(), map)) {
            problem = std::strerror(errno);
            temporary.discard();
        } else {
            // An empty string from commit means success, and the error report below relies on
            // that.
            problem = temporary.commit();
            // A committed map under the output argument's own name goes with
            // a cancel; a derived name stays.
            if (problem.empty() && mapName == out) frame::setTerminationPath(1, mapName);
        }
        frame::setTerminationPath(0, "");
    }
    if (!problem.empty()) {
        std::printf("create4c: could not write map file \"%s\": %s\n", mapName.c_str(),
                    problem.c_str());
        std::fflush(stdout);
        fail();
    }
    LVImgClose(stream);
    if (g_verboseFlg) {
        std::printf("create4c: process complete: ");
        std::fflush(stdout);
    }
    return result;
}
