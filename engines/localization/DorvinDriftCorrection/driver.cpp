// The run of the drift correction: read, window, render, correlate,
// interpolate and write the corrected table.
#include "driver.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "drift.hpp"
#include "frame/engine_frame.hpp"
#include "frame/status_file.hpp"
#include "localization/table.hpp"
#include "superres/correlation.hpp"
#include "superres/render.hpp"

namespace drift {

namespace {

const char kTool[] = "DorvinDriftCorrection :: ";

// Writes the log line and the user's lines, flushes and ends with 1.
[[noreturn]] void fail(const char* log, std::initializer_list<const char*> lines) {
    // Flushing stdout first puts earlier progress lines ahead of the log line when both streams
    // end in the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s%s", kTool, log);
    std::fflush(stderr);
    for (const char* line : lines) std::printf("%s\n", line);
    std::fflush(stdout);
    frame::exitEngine(1);
}

// What the reading stage hands to the run. Entry g of firstFrames and lastFrames bounds window g,
// both inclusive, as indices into frames, so they count from the first row's frame. The -1
// defaults mark header values the table did not give, and performDorvinDriftCorrection rejects
// them with its greater-than-zero check.
struct Input {
    localization::TableContents table;
    FrameEvents frames;
    std::vector<int> firstFrames, lastFrames;
    int wavelength = -1, rows = -1, cols = -1;
    double xPixelSize = -1.0, yPixelSize = -1.0;  // nm
    superres::RegionSettings region;
};

// Fills the header values of the input and turns the table's rows into events in pixel units. It
// returns only on success; an unreadable file, rows out of frame order or a time that is not
// finite end the process. A table without rows is no error here and leaves the events empty.
void readTrackInfoEntity(const std::string& path, Input& in, std::vector<TrackInfoEntity>& events) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        fail("readTrackInfoEntity :: can not open input file.\n",
             {"Error In Opening Input File. Drift Correction Terminated"});
    localization::TableContents& t = in.table;
    const bool read = localization::readLocalizationTable(file, t);
    std::fclose(file);
    if (!read)
        fail("readTrackInfoEntity :: failed in reading TrackInfoEntity.\n",
             {"Error In Reading Input File. Drift Correction Terminated"});
    in.wavelength = t.wavelength;
    in.rows = t.nPixelsY;
    in.cols = t.nPixelsX;
    // The factor 1000 turns the header's size into nanometres, so 0.1 becomes 100. A header value
    // of -1 means not given and must not be scaled, so the field keeps its own -1.
    if (t.pixelSizeX != -1) in.xPixelSize = t.pixelSizeX * 1000.0;
    if (t.pixelSizeY != -1) in.yPixelSize = t.pixelSizeY * 1000.0;
    in.region = {t.regionXStart, t.regionXEnd, t.regionYStart, t.regionYEnd};
    std::vector<localization::TableRow> rows;
    localization::rowsToPixels(t, rows);
    // From here the pixel rows carry the data, so the table's own rows are released, while its
    // other contents stay for rewriteLocalizationTable at the end of the run.
    t.rows.clear();
    t.rows.shrink_to_fit();
    events.reserve(rows.size());
    for (const localization::TableRow& r : rows) {
        // Equal frames are fine, a step back is not: the list per frame is sized from the first
        // row's frame to the last row's, and an earlier frame in between could fall outside it.
        if (!events.empty() && r.startFrame < events.back().startFrame)
            fail("readTrackInfoEntity :: rows are not in frame order.\n",
                 {"Error In Reading Input File. Drift Correction Terminated"});
        // Times key the frame map and span the windows.
        if (!std::isfinite(r.timeStamp))
            fail("readTrackInfoEntity :: a time stamp is not a finite number.\n",
                 {"Error In Reading Input File. Drift Correction Terminated"});
        TrackInfoEntity e;
        e.startFrame = r.startFrame;
        e.timeStamp = r.timeStamp;
        e.y = r.y;
        e.x = r.x;
        e.photons = r.photons;
        e.yPrecision = r.yPrecision;
        e.xPrecision = r.xPrecision;
        e.backgroundPhotons = r.backgroundPhotons;
        e.track = r.track;
        e.psfWidth = r.psfWidth;
        // The axis with the larger precision value in pixels decides, and is scaled by its own
        // pixel size: 0.20 in y and 0.15 in x at 100 nm per pixel give 20 nm.
        e.precisionNm = e.yPrecision > e.xPrecision ? e.yPrecision * in.yPixelSize
                                                    : e.xPrecision * in.xPixelSize;
        events.push_back(e);
    }
}

// Reads the events, spreads them over frames and cuts the frames into windows of the given length
// in seconds. With no events it returns with frames and windows empty, which the caller reports as
// missing track information.
void readCollectionTrackInfoEntityMultiFrame(const std::string& path, double length, Input& in) {
    std::vector<TrackInfoEntity> events;
    readTrackInfoEntity(path, in, events);
    if (events.empty()) return;
    TimeFrameMap times;
    if (!prepareCollectionTrackInfoEntityMultiFrame(events, in.frames, times)) {
        char log[160];
        std::snprintf(log, sizeof log,
                      "prepareCollectionTrackInfoEntityMultiFrame :: frames %d to %d span more "
                      "than %lld frames.\n",
                      events.front().startFrame, events.back().startFrame, kMaxFrameSpan);
        fail(log, {"Frame Range Of The Input Is Too Large. Drift Correction Terminated"});
    }
    // The frames now hold the events, so the flat list is freed before windowing. This must come
    // after the failure branch above, which still reads the first and last event.
    std::vector<TrackInfoEntity>().swap(events);
    if (!groupFrames(length, times, in.firstFrames, in.lastFrames))
        fail("groupFrames :: more time windows than event times.\n",
             {"Too Many Time Windows. Increase Time Interval", "Drift Correction Terminated"});
}

// A double buffer that reports a failed allocation as std::bad_alloc.
template <typename T>
std::vector<T> buffer(size_t count) {
    return std::vector<T>(count);
}

void checkTransform(int status) {
    if (status != 0)
        fail("performDorvinDriftCorrection :: transform failed.\n",
             {"Drift Correction Terminated"});
}

// Draws one window into the shared image. The image must be cleared first, because it still holds
// the previous window or the correlation written over it. A result of 0 means nothing was drawn,
// and the run ends there, as an empty image has no structure to correlate.
void render(const Input& in, int window, const std::vector<double>& library, int R,
            const superres::ImagePlotParameterEntity& plot, std::vector<double>& image) {
    std::fill(image.begin(), image.end(), 0.0);
    if (superres::reconSuperResolutionImage(in.frames, in.firstFrames[window],
                                            in.lastFrames[window], library, R, plot,
                                            image.data()) == 0)
        fail(
            "reconSuperResolutionImage :: no satisfactory molecule selected for image "
            "reconstruction\n",
            {"No Satisfactory Molecule Selected For Image Reconstruction. Increase Time Interval",
             "Drift Correction Terminated"});
    superres::scaleSuperResolutionImage(image.data(), image.size(), 5.0);
}

// Appends one line: window number from 1, time of the window's first event, x drift, y drift,
// number of events. Without a table it does nothing, so callers need not check. The time stays 0
// when the window's first frame holds no events.
void writeDriftLine(std::FILE* table, const Input& in, int window, double xDrift, double yDrift) {
    if (!table) return;
    const int first = in.firstFrames[window], last = in.lastFrames[window];
    double time = 0;
    if (first >= 0 && first < static_cast<int>(in.frames.size()) && !in.frames[first].empty())
        time = in.frames[first].front().timeStamp;
    long events = 0;
    // The last frame belongs to the window, hence the inclusive bound; the other limits keep the
    // index inside the frame list.
    for (int f = std::max(first, 0); f <= last && f < static_cast<int>(in.frames.size()); ++f)
        events += static_cast<long>(in.frames[f].size());
    std::fprintf(table, "%d %f %f %f %d\n", window + 1, time, xDrift, yDrift,
                 static_cast<int>(events));
    std::fflush(table);  // kept up to the window reached, also on cancel
}

// Formats one number for a header line; snprintf cuts text beyond 127 characters instead of
// writing past the buffer.
std::string formatted(const char* format, double value) {
    char text[128];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// Window 0 is the reference, and every later window is correlated with it rather than with its
// neighbour, so errors of single windows do not add up along the run. Any failure before the final
// commit ends the process without a committed output.
void performDorvinDriftCorrection(const std::string& inputPath, const std::string& outputPath) {
    (void)outputPath;  // written under the frame's temporary name
    const Settings& s = settings();
    Input in;
    readCollectionTrackInfoEntityMultiFrame(inputPath, s.TimeInterval, in);
    // Each test asks for a value above zero, so the -1 of a value not given fails, and so does a
    // pixel size that is not a number.
    if (!(in.wavelength > 0 && in.rows > 0 && in.cols > 0 && in.xPixelSize > 0 &&
          in.yPixelSize > 0))
        fail("performDorvinDriftCorrection :: invalid header\n",
             {"Invalid Header Information. Drift Correction Terminated"});
    if (in.frames.empty())
        fail("performDorvinDriftCorrection :: collectionTrackInfoEntityMultiFrame is empty\n",
             {"No Track Information Available. Drift Correction Terminated"});
    const int N = static_cast<int>(in.firstFrames.size());
    // The first window only serves as the reference, so a drift needs at least one more.
    if (N < 2)
        fail("performDorvinDriftCorrection :: invalid group of frames\n",
             {"Invalid Group of Frames. Decrease Time Interval", "Drift Correction Terminated"});

    // Made once the table is known to be one, so that a refused table leaves
    // an earlier drift table as it was. It grows a line per window and is
    // never written through a link.
    std::FILE* driftTable = nullptr;
    if (s.hasDriftFile) {
        const int fd = frame::openForRewrite(s.pathDriftFile.c_str());
        // After a successful fdopen the stream owns the descriptor and fclose releases both; if
        // fdopen fails, the descriptor must be closed here. A table that cannot be opened does not
        // stop the run, it is just not written.
        if (fd >= 0 && !(driftTable = ::fdopen(fd, "w"))) ::close(fd);
    }

    std::vector<double> library;
    int R = 0;
    superres::createGaussianLibrary(s.TeskarPixelSize, 1, 100, 1, library, R);
    std::printf("Determining Drift...\n");
    std::fflush(stdout);

    superres::ImagePlotParameterEntity plot;
    // The image geometry is set once for the whole run, because all windows must share the same
    // size and origin for their images to be compared.
    switch (superres::setImagePlotParameterEntity(in.rows, in.cols, in.yPixelSize, in.xPixelSize, 5,
                                                  100, 1, 1, s.TeskarPixelSize, in.region, plot)) {
        case superres::GeometryStatus::InvalidCropping:
            fail("setImagePlotParameterEntity :: invalid image cropping size\n",
                 {"Invalid Image Cropping Size. Drift Correction Terminated"});
        case superres::GeometryStatus::TooLarge:
            std::printf(
                "Super-Resolution Image Is Too Large. Increase Output Pixel Size.\n"
                "Drift Correction Terminated\n");
            std::fflush(stdout);
            frame::exitEngine(1);
        case superres::GeometryStatus::Ok:
            break;
    }
    const int Ny = plot.imageRows, Nx = plot.imageCols;
    // Widening before the multiplication matters: 50000 by 50000 pixels is 2.5 billion, more than
    // an int can hold.
    const size_t size = static_cast<size_t>(Ny) * Nx;
    std::vector<double> image = buffer<double>(size);
    std::vector<superres::Complex> reference = buffer<superres::Complex>(size);
    std::vector<superres::Complex> current = buffer<superres::Complex>(size);
    render(in, 0, library, R, plot, image);
    checkTransform(
        superres::fftForwardTransformRealToComplex(image.data(), Ny, Nx, 1, reference.data()));

    std::vector<double> yDrift(N, 0.0), xDrift(N, 0.0);
    // One mark per window, '1' or '0'. Window 0 keeps '1' with drift 0, since it is compared with
    // itself.
    std::vector<char> valid(N, '1');
    // The last measured drift in whole image pixels, which tells the next window's search where to
    // look for the peak.
    int prevRow = 0, prevCol = 0;
    const int w = superres::searchWindowSize(Ny, Nx);
    writeDriftLine(driftTable, in, 0, 0.0, 0.0);

    for (int g = 1; g < N; ++g) {
        render(in, g, library, R, plot, image);
        checkTransform(
            superres::fftForwardTransformRealToComplex(image.data(), Ny, Nx, 1, current.data()));
        // The correlation overwrites the rendered image, which is no longer needed once its
        // transform is in current. The reference transform has to survive until the last window.
        checkTransform(superres::performCrossCorrelation(reference.data(), current.data(), Ny, Nx,
                                                         image.data()));
        double rowDrift = 0, colDrift = 0;
        if (s.CenterOfMassDriftCorrectionMode == 1) {
            superres::calculateCenterOfMassDrift(image.data(), Ny, Nx, w, prevRow, prevCol,
                                                 rowDrift, colDrift);
            // Drifts are measured in pixels of the rendered image and kept in nm: 2.5 pixels at 10
            // nm give 25 nm.
            yDrift[g] = rowDrift * s.TeskarPixelSize;
            xDrift[g] = colDrift * s.TeskarPixelSize;
            // Rounding down rather than towards zero keeps the step uniform across zero: -0.3
            // becomes -1, where a plain cast would give 0.
            prevRow = static_cast<int>(std::floor(rowDrift));
            prevCol = static_cast<int>(std::floor(colDrift));
        } else if (calculateAbsoluteDrift(image.data(), Ny, Nx, w, prevRow, prevCol, rowDrift,
                                          colDrift) == 0 &&
                   std::fabs(rowDrift) <= 1000 && std::fabs(colDrift) <= 1000) {
            yDrift[g] = rowDrift * s.TeskarPixelSize;
            xDrift[g] = colDrift * s.TeskarPixelSize;
            prevRow = static_cast<int>(std::floor(rowDrift));
            prevCol = static_cast<int>(std::floor(colDrift));
        } else {
            // The window's drift stays 0 in the printed and written lines, but the mark keeps that
            // 0 from being used as a measurement. The next search starts from zero displacement
            // again.
            valid[g] = '0';
            prevRow = prevCol = 0;
        }
        std::printf("Time Window %d: X/Y Drift (nm): %7.2f %7.2f\n", g + 1, xDrift[g], yDrift[g]);
        std::fflush(stdout);
        writeDriftLine(driftTable, in, g, xDrift[g], yDrift[g]);
        char message[80];
        std::snprintf(message, sizeof message, "Processed group %d of %d", g, N - 1);
        // Progress stops short of 100 because interpolation and writing still follow: with four
        // windows it reads 25, 50 and 75.
        frame::writeStatus(message, g * 100.0 / N);
    }
    if (driftTable) std::fclose(driftTable);
    // The image and both transforms are done with, and the output rows built below hold a second
    // copy of the events, so the memory is given back first.
    std::vector<double>().swap(image);
    std::vector<superres::Complex>().swap(reference);
    std::vector<superres::Complex>().swap(current);

    std::printf("Applying Drift Correction...\n");
    std::fflush(stdout);
    const int F = static_cast<int>(in.frames.size());
    std::vector<double> frameY, frameX;
    std::vector<char> frameValid;
    interpolateDrift(yDrift, xDrift, valid, N, F, frameY, frameX, frameValid);

    std::printf("Writing Drift-Corrected Localization File...\n");
    std::fflush(stdout);
    const std::string& temporary = frame::temporaryOutputName();
    std::FILE* out = temporary.empty() ? nullptr : std::fopen(temporary.c_str(), "w");
    if (!out)
        fail("performDorvinDriftCorrection :: can not open output file.\n",
             {"Can Not Open Output File. Drift Correction Terminated"});
    std::vector<localization::TableRow> rows;
    for (int f = 0; f < F; ++f) {
        // Events in frames without a valid drift are left out of the output rather than written
        // uncorrected, so the corrected table can have fewer rows than the input.
        if (in.frames[f].empty() || frameValid[f] != '1') continue;
        for (const TrackInfoEntity& e : in.frames[f]) {
            localization::TableRow r;
            r.startFrame = e.startFrame;
            r.timeStamp = e.timeStamp;
            // The drift in nm is brought to camera pixels, subtracted, and the result returned to
            // nm. With y at 10 pixels, 100 nm per pixel and a drift of 25 nm this gives (10 -
            // 0.25) * 100 = 975 nm.
            r.y = (e.y - frameY[f] / in.yPixelSize) * in.yPixelSize;
            r.yPrecision = e.yPrecision * in.yPixelSize;
            r.x = (e.x - frameX[f] / in.xPixelSize) * in.xPixelSize;
            r.xPrecision = e.xPrecision * in.xPixelSize;
            r.photons = e.photons;
            r.backgroundPhotons = e.backgroundPhotons;
            r.track = e.track;
            r.psfWidth = e.psfWidth;
            rows.push_back(r);
        }
    }
    // Settings recorded with the output. The pixel size goes back from nm by the factor 1000, so
    // 10 nm is written as 0.010000.
    const std::vector<std::string> keys = {
        "DO_CENTER_OF_MASS_DRIFT_CORRECTION " + std::to_string(s.CenterOfMassDriftCorrectionMode),
        "DO_ABSOLUTE_DRIFT_CORRECTION " + std::to_string(1 - s.CenterOfMassDriftCorrectionMode),
        formatted("DLM_PIXEL_SIZE %f", s.TeskarPixelSize / 1000.0),
        formatted("TIME_INTERVAL %f", s.TimeInterval)};
    const bool written = localization::rewriteLocalizationTable(out, in.table, keys, rows);
    // Buffered data may reach the disk only at fclose, so its result counts as much as that of the
    // writing. The commit comes last and is skipped if either failed, which keeps an incomplete
    // table from becoming the output.
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed || !frame::commitOutput())
        fail("performDorvinDriftCorrection :: can not write output file.\n",
             {"Can Not Write Output File. Drift Correction Terminated"});
}

}  // namespace drift
