// The map assessment run: landmarks of every non-reference channel of a
// dewarped image and of its reference channel, paired by match4c.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "frame/status_file.hpp"
#include "frame/termination.hpp"
#include "registration/calibration.hpp"
#include "imwin/imfile.h"

namespace {

// Checks how well the channels of a dewarped image line up with its reference channel. diagnose4c
// opens and checks the image, loads the map to learn the reference wavelength, map size and pixel
// size, and then locates and matches landmarks for each other channel. Its messages go to standard
// output and its progress to the optional status file, whose path is file-level state set on
// entry. An image that cannot be opened or fails the size check ends the process, while later
// failures return to the caller.
std::string pathStatusFile;
bool haveStatusFile = false;

void status(const std::string& message, double percent) {
    if (!haveStatusFile) return;
    std::lock_guard<std::mutex> lock(frame::statusLock());
    frame::updateStatus(pathStatusFile.c_str(), message, percent);
}

// "<text><step> of <total>" at step x 85 / total + 10 percent; 10 for a
// total of 0.
void UpdateStatus(const char* text, int step, int total) {
    // Floating-point, so step 1 of 4 gives 21.25 + 10 = 31.25 percent. The test avoids a division
    // by zero for an image with a single channel.
    const double percent = total == 0 ? 10.0 : step * 85.0 / total + 10.0;
    status(std::string(text) + std::to_string(step) + " of " + std::to_string(total), percent);
}

void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

}  // namespace

int diagnose4c(const char* input, const char* mapPath, const char* statusFile) {
    haveStatusFile = statusFile != nullptr;
    pathStatusFile = statusFile ? statusFile : "";
    const auto started = std::chrono::steady_clock::now();
    if (g_verboseFlg) say("diagnose4c: process 3: assess an alignment procedure");
    status("Diagnose Started", 5);
    if (g_verboseFlg) std::printf("diagnose4c: reading dewarped image file: %s\n", input);
    const int stream = 1;
    if (LVImgOpen(stream, input, "ro") != 0) {
        std::printf("Could not open \"%s\" for reading\n\n", input);
        std::fflush(stdout);
        frame::exitProcess(1);
    }
    // Sizes and counts are taken from the header: it must fit the file.
    if (int rc = IMCheckDataSize(stream); rc != 0) {
        std::printf("Could not open \"%s\" for reading\n%s\n\n", input, IMRtErrText(rc));
        std::fflush(stdout);
        LVImgClose(stream);
        frame::exitProcess(1);
    }
    LVFileInfo info;
    readLVFile(stream, info);
    if (info.numCols != info.numRows) {
        std::printf("Calibration File not Square (%d, %d)\n", info.numCols, info.numRows);
        std::fflush(stdout);
        LVImgClose(stream);
        return -1;
    }
    if (g_verboseFlg)
        std::printf("diagnose4c: reading map file for image dewarping process: %s\n", mapPath);
    DataMap map;
    if (!loadmap(mapPath, map)) {
        std::printf("diagnose4c: could not read map file \"%s\"\n", mapPath);
        std::fflush(stdout);
        LVImgClose(stream);
        return -1;
    }

    int refIndex = 0;
    // Wavelengths are truncated to int before the comparison because create4c stores the reference
    // that way. The first match wins, and without a match refIndex stays 0.
    for (int i = 0; i < 12; ++i)
        if (int(info.waves[i].wavelength) == map.refChannel) {
            refIndex = i;
            break;
        }
    math::Matrix refImage;
    int plane = -1;
    // An empty matrix marks a failed focus search, and the loop below tests for it by size.
    if (getfocusimage(refIndex, info, refImage, plane) != 0) refImage.resize(0, 0);

    const int waves = std::min(info.numW, 12);
    int j = 0;
    for (int i = 0; i < waves; ++i) {
        // Reference channels are skipped before j advances, so j counts only the channels that are
        // assessed.
        if (int(info.waves[i].wavelength) == map.refChannel) continue;
        UpdateStatus("Loading image", j, info.numW - 1);
        ++j;
        math::Matrix image;
        if (getfocusimage(i, info, image, plane) != 0) image.resize(0, 0);
        // A missing reference image makes every assessed channel take this path, and the message
        // then names the reference instead of channel i. The run still ends normally.
        if (refImage.size() == 0 || image.size() == 0) {
            std::printf("diagnose4c: no usable focal plane in channel %d\n",
                        refImage.size() == 0 ? refIndex : i);
            std::fflush(stdout);
            continue;
        }
        PeakList refPeaks, peaks;
        // The reference landmarks are located again for each channel, into lists that start empty.
        locate4c(refImage, 1, refPeaks);
        locate4c(image, 1, peaks);
        match4c(peaks, refPeaks, double(map.mapSize), double(map.mapPixelSize));
    }

    if (g_verboseFlg) {
        std::printf("diagnose4c: elapsed time (s): %ld\n",
                    long(std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - started)
                             .count()));
        std::fflush(stdout);
    }
    LVImgClose(stream);
    if (g_verboseFlg) say("diagnose4c: process complete: ");
    // A completed run returns 1, even if channels were skipped; -1 means an image that is not
    // square or an unreadable map.
    return 1;
}
