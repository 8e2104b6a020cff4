// The PSF fit run and its table.
#include "psf_gauge/psf_run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "frame/engine_frame.hpp"
#include "frame/test_point.hpp"
#include "imwin/imfile.h"

namespace psf_gauge {

// Runs the PSF fit from input image to published table, with one settings object shared between
// the command line and the run. The header is read and checked first, then the region and frame
// range are settled, and each frame is read, widened to double and passed to the spot finder.
// Spots are held in memory until the last frame, because the table states their total ahead of the
// rows. Access to input stream 1 goes through one lock, which is released before any exit helper
// is called, as those helpers take it themselves.
Settings& settings() {
    static Settings s;
    return s;
}

namespace {

using Code = frame::LocalizationExitCode;

const char kReadLine[] = "Error In Reading Input File. PSF Fit Terminated";

// The inner scope drops the lock before exitEngine is called. Callers must not hold it, since a
// std::mutex cannot be locked twice by the same thread. Use this only while stream 1 is open.
[[noreturn]] void closeInputAndExit(Code code) {
    {
        std::lock_guard<std::mutex> lock(frame::inputStreamLock());
        IMClose(1);
    }
    frame::exitEngine(int(code));
}

[[noreturn]] void inputFailure(const char* diagnostic) {
    std::fputs(diagnostic, stderr);
    std::printf("%s\n", kReadLine);
    std::fflush(stdout);
    closeInputAndExit(Code::FailedToReadInput);
}

[[noreturn]] void outputFailure() {
    std::fputs("PSFFit :: performPSFFit :: can not open output file.\n", stderr);
    std::printf("Error In Opening Output File. PSF Fit Terminated.\n");
    std::fflush(stdout);
    closeInputAndExit(Code::CouldNotOpenOutput);
}

void status(int frameIndex, int frames, double percent) {
    char message[96];
    std::snprintf(message, sizeof message, "Processed frame %d of %d", frameIndex, frames);
    frame::writeStatus(message, percent);
}

}  // namespace

bool writePsfTable(std::FILE* out, const TableHeader& h, const std::vector<FrameSpots>& frames,
                   double nmX, double nmY) {
    // Counted up front because N_EVENTS is printed before the rows.
    long events = 0;
    for (const FrameSpots& f : frames) events += static_cast<long>(f.spots.size());
    std::fprintf(out, "#PSF Fit Table\n");
    std::fprintf(out, "#IMAGE %s\n", h.image.c_str());
    // No line end in the format: the date text brings its own.
    std::fprintf(out, "#PROCESSING_DATE %s", h.processingDate.c_str());
    std::fprintf(out, "#WAVELENGTH %d\n", h.wavelength);
    std::fprintf(out, "#UNITS nm\n");
    std::fprintf(out, "#PSFSIGMA %f\n", h.psfSigma);
    std::fprintf(out, "#PIXEL_SIZE_X %f\n", h.pixelSizeX);
    std::fprintf(out, "#PIXEL_SIZE_Y %f\n", h.pixelSizeY);
    std::fprintf(out, "#N_PIXELS_X %d\n", h.nPixelsX);
    std::fprintf(out, "#N_PIXELS_Y %d\n", h.nPixelsY);
    std::fprintf(out, "#REGION_X_START %d\n#REGION_X_END %d\n", h.regionXStart, h.regionXEnd);
    std::fprintf(out, "#REGION_Y_START %d\n#REGION_Y_END %d\n", h.regionYStart, h.regionYEnd);
    std::fprintf(out, "#REGION_T_START %d\n#REGION_T_END %d\n#REGION_T_INCREMENT %d\n",
                 h.regionTStart, h.regionTEnd, h.regionTIncrement);
    std::fprintf(out, "#N_EVENTS %ld\n", events);
    std::fprintf(out, "# NOTE: Start Frame is a zero-based index\n");
    std::fprintf(out,
                 "#START_FRAME\tTIME_STAMP\tY_COORD\tY_LOCALIZATION_PRECISION\tX_COORD\t"
                 "X_LOCALIZATION_PRECISION\tPHOTONS\tBGPHOTONS\tTRACK\tPEAK_SIGMA\n");
    std::fprintf(out, "##\n");
    // Positions are relative to the region, so its start is added before scaling: row 2.5 in a
    // region starting at row 100 with 100 nm pixels prints as 10250. Precisions are lengths and
    // get the scale only.
    for (const FrameSpots& f : frames)
        for (const SubResolutionFeatureEntity& s : f.spots)
            std::fprintf(out, "%d\t%.3f\t%.5f\t%.8f\t%.5f\t%.8f\t%.0f\t%.0f\t0\t%.8f\n", f.frame,
                         f.timeStamp, (h.regionYStart + s.y) * nmY, s.yPrecision * nmY,
                         (h.regionXStart + s.x) * nmX, s.xPrecision * nmX, s.photons,
                         s.backgroundPhotons, std::max(s.sigmaX, s.sigmaY));
    // The stream's error flag stays set once raised, so one test covers all the writes above. Data
    // still buffered can fail later, which is why the caller also checks fclose.
    return !std::ferror(out);
}

void performPSFFit() {
    Settings& s = settings();
    const frame::FrameState& st = frame::state();
    std::printf("Parameters:\n");
    std::printf("  Acquired Image:    %s\n", st.pathInputFile.c_str());
    std::printf("  PSF Fit Data: %s\n", st.pathOutputFile.c_str());
    std::printf("  Options:  X %d:%d, Y %d:%d, T: %d:%d %s\n", s.xStart, s.xEnd, s.yStart, s.yEnd,
                s.tStart, s.tEnd, s.tStart == s.tEnd ? "(all)" : "");
    std::printf("            -numericalAperture %f\n", s.numericalAperture);
    std::printf("\n");
    std::fflush(stdout);

    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, sequence = 0, bytes = 0;
    float dx = 0, dy = 0, dz = 0, wave = 0;
    {
        // A unique_lock, because the failure paths must unlock by hand before they exit.
        std::unique_lock<std::mutex> lock(frame::inputStreamLock());
        if (IMOpen(1, st.pathInputFile.c_str(), "ro") != 0) {
            lock.unlock();
            std::fputs("PSFFit :: performPSFFit :: IMOpen failed.\n", stderr);
            std::printf("Error In Opening Input File. PSF Fit Terminated\n");
            std::fflush(stdout);
            frame::exitEngine(int(Code::FailedToOpenInput));
        }
        IMAlCon(1, 1);
        // The chain stops at the first failing call and keeps its message, which is reported only
        // after the lock is released.
        const char* failed = nullptr;
        if (IMRtXY(1, &nx, &ny) != 0)
            failed = "PSF Fit :: performPSFFit :: IMRtXY failed.\n";
        else if (IMRtZWT(1, &nz, &nw, &nt, &sequence) != 0)
            failed = "PSFFit :: performPSFFit :: IMRtZWT failed.\n";
        else if (IMRtBytesPerPixel(1, &bytes) != 0)
            failed = "PSFFit :: performPSFFit :: IMRtBytesPerPixel failed. \n";
        else if (IMRtDel2(1, &dx, &dy, &dz) != 0)
            failed = "PSFFit :: performPSFFit :: IMRtDel2 failed. \n";
        else if (IMRtWav2(1, 0, &wave) != 0)
            failed = "PSFFit :: performPSFFit :: IMRtWav2 failed. \n";
        // Sizes and counts are taken from the header: it must fit the file.
        const int size_rc = failed ? 0 : IMCheckDataSize(1);
        // Closed here while the lock is held, because the exit for this case calls exitEngine
        // directly and not closeInputAndExit.
        if (size_rc != 0) IMClose(1);
        lock.unlock();
        if (failed) inputFailure(failed);
        if (size_rc != 0) {
            std::printf("Error In Opening Input File. PSF Fit Terminated\n%s\n",
                        IMRtErrText(size_rc));
            std::fflush(stdout);
            frame::exitEngine(int(Code::FailedToOpenInput));
        }
    }

    // One pixel size for the fit; each axis keeps its own in the table.
    const double pixelSize = static_cast<double>(1000.0f * (dx <= dy ? dx : dy));
    // The header's micrometres become nanometres in float arithmetic and are widened afterwards:
    // 0.125 becomes 125.
    const double nmX = static_cast<double>(1000.0f * dx), nmY = static_cast<double>(1000.0f * dy);

    int xStart = 0, xEnd = nx - 1, yStart = 0, yEnd = ny - 1;
    // Giving either start replaces all four bounds, so X and Y are needed together: with X alone,
    // Y stays -1:-1, which makes 1 row and is refused below.
    if (s.xStart != -1 || s.yStart != -1) {
        xStart = s.xStart;
        xEnd = s.xEnd;
        yStart = s.yStart;
        yEnd = s.yEnd;
        // Both ends are inclusive, so 0:63 is 64 rows and just passes. The sum is done in long
        // long so that a huge end cannot overflow before the test. The whole image, used by
        // default, does not go through this minimum.
        const long long rows = static_cast<long long>(yEnd) + 1 - yStart;
        const long long columns = static_cast<long long>(xEnd) + 1 - xStart;
        if (rows < 64 || columns < 64) {
            std::printf("CropImageRowSize: %lld\n", rows);
            std::printf("CropImageColSize: %lld\n", columns);
            std::printf("MinImageRowSize: %d\n", 64);
            std::printf("MinImageColSize: %d\n", 64);
            std::printf("Invalid Image Size. PSF Fit Terminated\n");
            std::fflush(stdout);
            closeInputAndExit(Code::InvalidInputRoiSize);
        }
    }
    const int rows = yEnd + 1 - yStart, columns = xEnd + 1 - xStart;
    // A region outside the section cannot be read; its buffers are not made.
    const bool readable =
        xStart >= 0 && yStart >= 0 && xEnd < nx && yEnd < ny && rows > 0 && columns > 0;

    int tStart = 0, tEnd = nt - 1, tIncrement = 1;
    // The start alone decides whether the given range or the whole series is used.
    if (s.tStart != -1) {
        tStart = s.tStart;
        tEnd = s.tEnd;
        tIncrement = s.tIncrement;
    }
    // Counts both ends: 0:10:3 gives 10 / 3 + 1 = 4 frames, namely 0, 3, 6 and 9. A series of no
    // frames gives 0 and the loop is skipped.
    const int frames = (tEnd - tStart) / tIncrement + 1;
    std::printf("Processing %d frames\n", frames);
    std::fflush(stdout);
    const int cadence = frames > 100000 ? 1000 : 100;

    const std::size_t pixels = readable ? static_cast<std::size_t>(rows) * columns : 0;
    std::vector<float> buffer(pixels);
    std::vector<double> work(pixels);
    std::vector<FrameSpots> perFrame;
    // Capped by the file's frame count, so an oversized T range does not reserve memory for frames
    // that the file lacks.
    perFrame.reserve(static_cast<std::size_t>(std::max(0, std::min(frames, nt))));
    std::vector<SubResolutionFeatureEntity> found;

    long total = 0;
    int processed = 0, step = 2;
    double lastPercent = 0;
    for (int t = tStart; t <= tEnd; t += tIncrement) {
        std::printf("Frame %d\n", t);
        std::fflush(stdout);
        {
            // Positioning and reading share one lock, because the read depends on the position
            // just set. It is released before the fit, so the stream is free during the long part.
            std::unique_lock<std::mutex> lock(frame::inputStreamLock());
            if (IMPosnZWT(1, 0, 0, t) != 0) {
                lock.unlock();
                inputFailure("PSFFit :: performPSFFit :: IMPosnZWT failed. \n");
            }
            // An unreadable region stops here, before the read call is given the empty buffer.
            if (!readable ||
                IMRdPas(1, buffer.data(), columns, rows, xStart, xEnd, yStart, yEnd) != 0) {
                lock.unlock();
                inputFailure("PSFFit :: performPSFFit :: IMRdSec failed. \n");
            }
        }
        std::copy(buffer.begin(), buffer.end(), work.begin());
        // The spot finder appends, so without this the previous frame's spots would be counted
        // again.
        found.clear();
        // The settings go in by reference: a negative psfWidth is replaced on the first frame and
        // reused by the later ones, so frame order matters.
        automatedROIFitPSF(work.data(), rows, columns, static_cast<double>(wave),
                           s.numericalAperture, pixelSize, s.spots, found);
        FrameSpots entry;
        entry.frame = t;
        entry.spots = found;
        perFrame.push_back(std::move(entry));

        ++processed;
        const int percent = static_cast<int>(static_cast<double>(processed) / frames * 100.0);
        // True once percent reaches step, which then grows by 2. Over 1000 frames the first report
        // comes at frame count 20, or 2 percent; with 4 frames each one reports.
        if (percent / step != 0) {
            status(t, frames, percent);
            lastPercent = percent;
            step += 2;
        }
        total += static_cast<long>(found.size());
        // Tests the frame number, not the count of processed frames, and repeats the last reported
        // percentage.
        if (t % cadence == 0) {
            status(t, frames, lastPercent);
            std::printf("Features found: %ld\n", total);
            std::fflush(stdout);
        }
        if (t > tEnd - tIncrement) break;  // the next t would overflow
    }
    std::printf("Total number of Features found: %ld\n", total);
    std::fflush(stdout);

    for (FrameSpots& f : perFrame) {
        if (f.spots.empty()) continue;
        std::lock_guard<std::mutex> lock(frame::inputStreamLock());
        // A missing time stamp is not fatal: the frame's rows show 0. Frames without spots are
        // skipped because they print no rows.
        if (IMRtExHdrValueZWT(1, 0, 0, f.frame, 1, &f.timeStamp) != 0) f.timeStamp = 0.0;
    }

    TableHeader header;
    header.image = st.pathInputFile;
    const std::time_t now = std::time(nullptr);
    char date[64];
    // ctime_r needs at least 26 bytes and ends its text with a line feed. Should it fail, the bare
    // line feed still closes the header line.
    header.processingDate = ctime_r(&now, date) ? date : "\n";
    header.wavelength = static_cast<int>(wave);
    // Read after the loop, so a width derived on the first frame is the one shown.
    header.psfSigma = s.spots.psfWidth;
    header.pixelSizeX = dx;
    header.pixelSizeY = dy;
    header.nPixelsX = nx;
    header.nPixelsY = ny;
    header.regionXStart = xStart;
    header.regionXEnd = xEnd;
    header.regionYStart = yStart;
    header.regionYEnd = yEnd;
    header.regionTStart = tStart;
    header.regionTEnd = tEnd;
    header.regionTIncrement = tIncrement;

    // Written under the temporary name and published whole.
    const std::string& temporary = frame::temporaryOutputName();
    // An empty temporary name is handled like a file that cannot be opened.
    std::FILE* out = temporary.empty() ? nullptr : std::fopen(temporary.c_str(), "w");
    if (!out) outputFailure();
    frame::reachPoint("output open");
    const bool written = writePsfTable(out, header, perFrame, nmX, nmY);
    // The order matters: fclose comes first so that the file is closed in every case and late
    // write errors surface, and commitOutput is reached only when both the writing and the closing
    // succeeded.
    if (std::fclose(out) != 0 || !written || !frame::commitOutput()) outputFailure();
    {
        std::lock_guard<std::mutex> lock(frame::inputStreamLock());
        IMClose(1);
    }
}

}  // namespace psf_gauge
