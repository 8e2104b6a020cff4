// The calibration run: focus sections, per-channel fits and the parameter
// file, written whole under a temporary name.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "alignora/alignora.hpp"
#include "frame/output_file.hpp"
#include "frame/termination.hpp"
#include "imwin/imfile.h"
#include "run.hpp"

namespace alignora {

// One object serves the whole process: the calibration and the correction create and commit it,
// and finish discards it whichever step ended the run. Being a function-local static, it is built
// on first use.
frame::TemporaryFile& temporaryOutput() {
    static frame::TemporaryFile file;
    return file;
}

namespace {

// Set close only while stream 1 is open. A null line or an empty diagnostic is left out; the exit
// code is 1 in all cases.
[[noreturn]] void stopCalibration(const char* line, const std::string& diagnostic, bool close) {
    if (line) say(line);
    say("Calibration Stopped");
    if (!diagnostic.empty()) std::fputs(diagnostic.c_str(), stderr);
    if (close) IMClose(1);
    finish(1);
}

[[noreturn]] void readFailed(const std::string& diagnostic) {
    stopCalibration("Reading LV Input File Failed\n", diagnostic, true);
}

// Leaves the prepared focus section of one channel in image and its Z index in index. The section
// is read as float and widened to double, because the preparation and the fit work on doubles. A
// read failure ends the run here, so callers need no check.
void focusImage(int channel, int nz, int ny, int nx, std::vector<double>& image, int& index) {
    say("Locating Channel Focus Of Z Section...");
    std::vector<float> section;
    const std::string failure =
        getFocusImagePerChannel(1, channel, 0, nz, ny, nx, 4, 4, section, index);
    if (!failure.empty()) readFailed(failure);
    image.assign(section.begin(), section.end());
    prepareFocusImage(image.data(), ny, nx);
}

void progress(const char* message, int percent) {
    std::printf("%s %d percent\n\n", message, percent);
    std::fflush(stdout);
    updateStatus(message, percent);
}

// write may take just part of the text, so the loop advances by what was taken. An interrupted
// call is repeated; a result of 0 counts as failure, as it would otherwise loop without progress.
// An empty text succeeds at once.
bool writeAll(int fd, const std::string& text) {
    const char* at = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        left -= size_t(n);
    }
    return true;
}

void writeParameterFile(const std::string& path, const std::vector<ParameterLine>& lines) {
    frame::TemporaryFile& file = temporaryOutput();
    int fd = -1;
    if (!file.create(path, &fd)) {
        say("Can Not Open Alignment Parameter Output File\n");
        finish(1);
    }
    // Registered as soon as the file exists, so that a termination by signal can remove the
    // partial file.
    frame::setTerminationPath(0, file.path());
    say("Alignment Parameter Output File Opened");
    const bool written = writeAll(fd, formatAlignmentParameter(lines));
    // Closed even when the write failed, and before the commit, so a late write error reported by
    // close still prevents publication.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || !file.commit().empty()) {
        say("Can Not Close Alignment Parameter Output File\n");
        finish(1);
    }
    // After the commit the temporary name no longer belongs to this run, so it is taken off the
    // termination list.
    frame::setTerminationPath(0, "");
    say("Alignment Paramenter Output File Closed\n");
}

}  // namespace

// The way out for failed steps as well, so it has to work when no temporary was created or when it
// was already committed.
void finish(int code) {
    frame::setTerminationPath(0, "");
    temporaryOutput().discard();
    frame::exitProcess(code);
}

void performCalibration(const std::string& imagePath, const std::string& parameterPath,
                        int reference, int iterations, double maxResidual, int affine,
                        int highOrder) {
    if (IMOpen(1, imagePath.c_str(), "ro") != 0) {
        say("Can Not Open LV Input File\n");
        finish(1);
    }
    if (int rc = IMCheckDataSize(1); rc != 0) {
        say("Can Not Open LV Input File");
        say(IMRtErrText(rc));
        IMClose(1);
        finish(1);
    }
    IMAlCon(1, 1);
    say("LV Input File Opened\n");

    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, sequence = 0;
    float dx = 0, dy = 0, dz = 0;
    if (IMRtXY(1, &nx, &ny) != 0) readFailed("calibrationReadInputFileHeader: IMRtXY failed.\n");
    if (IMRtZWT(1, &nz, &nw, &nt, &sequence) != 0)
        readFailed("calibrationReadInputFileHeader: IMRtZWT failed.\n");
    if (IMRtDel2(1, &dx, &dy, &dz) != 0)
        readFailed("calibrationReadInputFileHeader: IMRtDel2 failed.\n");

    // The index counts from zero: with nw = 4 the last valid reference is 3.
    if (reference >= nw) stopCalibration("Reference Channel Index Out Of Boundary\n", "", true);
    float wavelength = 0;
    if (IMRtWav2(1, reference, &wavelength) != 0)
        readFailed("performCalibrationPerFile: IMRtWav2 failed.\n");
    // Kept apart because the loop below reuses wavelength for the other channels, while the
    // reference line is written after it.
    const float referenceWavelength = wavelength;
    std::printf("Reference Channel %d\n", int(wavelength));

    std::vector<double> referenceImage, targetImage;
    int referenceFocus = 0;
    focusImage(reference, nz, ny, nx, referenceImage, referenceFocus);
    std::printf("Channel Focus Of Z Section: %d\n\n", referenceFocus);
    // A quarter of a channel's share is reported for the reference focus: with 4 channels 0.25 / 4
    // * 100 is 6.25, shown as 6.
    progress("Calibration in progress", int(0.25 / nw * 100));

    std::vector<ParameterLine> lines;
    int calibrated = 0;
    for (int c = 0; c < nw; ++c) {
        if (c == reference) continue;
        if (IMRtWav2(1, c, &wavelength) != 0)
            readFailed("performCalibrationPerFile: IMRtWav2 failed.\n");
        std::printf("Calibrating Channel %d Started\n", int(wavelength));
        // Each channel starts from a fresh model, so one channel's fit does not influence the
        // next.
        Model p = startModel(nx, ny, affine);
        double err1 = -1, err2 = -1;
        int focus = 0;
        focusImage(c, nz, ny, nx, targetImage, focus);
        std::printf("Channel Focus Of Z Section: %d\n", focus);
        std::fflush(stdout);
        performCalibrationPerChannel(targetImage.data(), referenceImage.data(), ny, nx, iterations,
                                     maxResidual, affine, highOrder, p.data(), err1, err2);
        std::printf("Calibrating Channel %d Completed\n\n", int(wavelength));
        // The Z offset is relative to the reference: a focus at section 12 against 10 gives 2.
        lines.push_back(channelLine(wavelength, affine, err1, err2, focus - referenceFocus,
                                    p.data(), dx, dy, dz));
        ++calibrated;
        // The reference is not counted, so 4 channels report 25, 50 and 75 and the loop ends below
        // 100.
        progress("Calibration in progress", int(double(calibrated) / nw * 100));
    }
    // Must stay last: the correction takes the pixel spacings and the affine flag from the last
    // line and treats that line's channel as the reference.
    lines.push_back(referenceLine(referenceWavelength, affine, nx, ny, dx, dy, dz));
    if (IMClose(1) != 0)
        say("Can Not Close LV Input File\n");
    else
        say("LV Input File Closed\n");
    writeParameterFile(parameterPath, lines);
}

}  // namespace alignora
