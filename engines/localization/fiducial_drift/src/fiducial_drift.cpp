// Reading the table into frame groups, the drift measured on the fiducial
// tracks and subtracted, and the corrected table written.
#include "fiducial_drift/fiducial_drift.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "frame/engine_frame.hpp"
#include "localization/table.hpp"

namespace fiducial_drift {

namespace {

// Reads a localization table into frame groups, measures one displacement per group on the
// fiducial tracks, subtracts it and writes the table back. performFiducialDriftCorrection runs
// these steps in order on one Features object, whose frames correctDrift changes in place. Reading
// and writing share the pixel size: nm input is divided by it and multiplied back, while pixel
// input is only multiplied. Errors found here go through fail, which does not return.
constexpr char kEngine[] = "DorvinFiducialDriftCorrection";

// The technical reason goes to stderr and the plain line to stdout, flushed on both sides to keep
// their order. Callers rely on this not returning: they go on to use the file or data they have
// just tested.
[[noreturn]] void fail(const char* function, const char* problem, const char* line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s :: %s :: %s\n", kEngine, function, problem);
    std::printf("%s\n", line);
    std::fflush(stdout);
    frame::exitEngine(1);
}

}  // namespace

void readFeatures(const std::string& path, Features& f) {
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (!in)
        fail("readFeatures", "can not open input file.",
             "Can Not Open Input File. Drift Correction Terminated");
    localization::TableContents t;
    const bool ok = localization::readLocalizationTable(in, t);
    // Closed before the result is tested, so the failure path leaves no open stream.
    std::fclose(in);
    if (!ok)
        fail("readFeatures", "error in reading TrackInfoEntity.",
             "Error In Reading Input File. Drift Correction Terminated");
    // Only the header lines are moved out; t.rows is still needed below.
    f.headerLines = std::move(t.headerLines);
    for (const std::string& line : f.headerLines) {
        if (line.compare(0, 12, "PIXEL_SIZE_X") == 0) {
            // The header value is scaled by 1000 to nm: 0.16 becomes 160. If the line occurs
            // twice, the last one counts.
            f.originalPixelSize = std::strtod(line.c_str() + 12, nullptr) * 1000.0;
            f.hasPixelSize = true;
        } else if (line.compare(0, 5, "UNITS") == 0) {
            f.convertInput =
                line.find("nm") != std::string::npos || line.find("NM") != std::string::npos;
        }
    }
    // Pixel coordinates are multiplied by the pixel size on writing: an
    // invented one would corrupt them.
    if (!f.convertInput && !f.hasPixelSize && !t.rows.empty())
        fail("readFeatures", "table in pixels has no PIXEL_SIZE_X.",
             "Error In Reading Input File. Drift Correction Terminated");
    // Every coordinate is divided or multiplied by it: zero, a negative or
    // a non-finite size would write not-a-number or mirrored positions.
    if (f.hasPixelSize && !(std::isfinite(f.originalPixelSize) && f.originalPixelSize > 0))
        fail("readFeatures", "PIXEL_SIZE_X is not a positive number.",
             "Error In Reading Input File. Drift Correction Terminated");
    // With a size of 160, an nm position of 1600 becomes 10 pixels. An nm table without a size
    // uses the default of 100, which cancels out when writing multiplies by it again.
    const double scale = f.convertInput ? 1.0 / f.originalPixelSize : 1.0;
    for (const localization::TableRow& r : t.rows) {
        SubResolutionFeatureEntity e;
        e.frame = r.startFrame;
        e.timeStamp = r.timeStamp;
        e.y = r.y * scale;
        e.yPrecision = r.yPrecision * scale;
        e.x = r.x * scale;
        e.xPrecision = r.xPrecision * scale;
        e.photons = r.photons;
        e.backgroundPhotons = r.backgroundPhotons;
        e.track = r.track;
        e.psfWidth = r.psfWidth;
        // A group is a run of adjacent rows with the same frame, so frames 0, 0, 1, 0 make three
        // groups, and a frame without rows makes none. The inner back() always finds a row because
        // a new group is filled at once.
        if (f.frames.empty() || f.frames.back().back().frame != e.frame) f.frames.emplace_back();
        f.frames.back().push_back(e);
    }
}

// Drift is the total displacement from the reference positions, not a step from group to group. If
// a fiducial lies at y 10 in the first group and 10.4 in the second, the second group's drift is
// 0.4 and all its rows move back by that much.
std::vector<std::pair<double, double>> correctDrift(Frames& frames,
                                                    const std::set<int32_t>& fiducials) {
    std::map<int32_t, double> referenceY, referenceX;
    double carriedY = 0, carriedX = 0;
    std::vector<std::pair<double, double>> drifts;
    for (std::size_t g = 0; g < frames.size(); ++g) {
        double sumY = 0, sumX = 0;
        long count = 0;
        for (const SubResolutionFeatureEntity& e : frames[g]) {
            if (!fiducials.count(e.track)) continue;
            // A fiducial met later starts where its displacement is the
            // carried drift.
            if (!referenceY.count(e.track)) {
                // With a carried drift of 0.4, a new fiducial at 20.4 gets reference 20.0 and
                // contributes 0.4. Taking 20.4 itself would contribute 0 and pull the mean down.
                referenceY[e.track] = e.y - carriedY;
                referenceX[e.track] = e.x - carriedX;
            }
            sumY += e.y - referenceY[e.track];
            sumX += e.x - referenceX[e.track];
            // Counts localizations, not tracks: a fiducial with two rows in the group weighs
            // twice.
            ++count;
        }
        // A group without fiducials repeats the last drift, or 0 if none has been measured yet,
        // which also avoids dividing by zero.
        const double driftY = count > 0 ? sumY / double(count) : carriedY;
        const double driftX = count > 0 ? sumX / double(count) : carriedX;
        drifts.emplace_back(driftY, driftX);
        // The first group stays as read, and the carried drift stays 0 for the second.
        if (g == 0) continue;
        for (SubResolutionFeatureEntity& e : frames[g]) {
            // Must follow the summing loop, since references and displacements are taken from
            // uncorrected positions.
            e.y -= driftY;
            e.x -= driftX;
        }
        carriedY = driftY;
        carriedX = driftX;
    }
    return drifts;
}

void writeFeatures(const Features& f, const std::set<int32_t>& fiducials) {
    if (f.frames.empty()) return;
    const std::string& temporary = frame::temporaryOutputName();
    // An empty temporary name is handled as a failed open.
    std::FILE* out = temporary.empty() ? nullptr : std::fopen(temporary.c_str(), "w");
    if (!out)
        fail("writeFeatures", "can not open output file.",
             "Can Not Open Output File. Drift Correction Terminated");
    localization::TableContents header;
    header.headerLines = f.headerLines;
    std::string list = "FIDUCIAL_TRACKS ";
    // The set iterates in ascending order, so tracks given as "7,3" are listed as "FIDUCIAL_TRACKS
    // 3,7".
    for (auto it = fiducials.begin(); it != fiducials.end(); ++it)
        list += (it == fiducials.begin() ? "" : ",") + std::to_string(*it);
    std::vector<localization::TableRow> rows;
    const double p = f.originalPixelSize;
    for (const auto& group : f.frames)
        for (const SubResolutionFeatureEntity& e : group) {
            localization::TableRow r;
            r.startFrame = e.frame;
            r.timeStamp = e.timeStamp;
            // Back from pixels to nm: 10 pixels at a size of 160 give 1600. The psfWidth below is
            // copied unscaled, as it was on reading.
            r.y = e.y * p;
            r.yPrecision = e.yPrecision * p;
            r.x = e.x * p;
            r.xPrecision = e.xPrecision * p;
            r.photons = e.photons;
            r.backgroundPhotons = e.backgroundPhotons;
            r.track = e.track;
            r.psfWidth = e.psfWidth;
            rows.push_back(r);
        }
    const bool written = localization::rewriteLocalizationTable(out, header, {list}, rows);
    // fclose writes out what is still buffered, so a full disk may show only here. It runs even
    // after a failed write, to release the stream.
    const bool closed = std::fclose(out) == 0;
    // The order matters: commitOutput is reached only when both writing and closing succeeded, so
    // a partial table is not published.
    if (!written || !closed || !frame::commitOutput())
        fail("writeFeatures", "can not open output file.",
             "Can Not Open Output File. Drift Correction Terminated");
    std::printf("Localization Fiducial Drift Correction, %ld localizations.\n",
                static_cast<long>(rows.size()));
}

// The output path is left unnamed because writeFeatures takes its file name from
// frame::temporaryOutputName().
void performFiducialDriftCorrection(const std::string& input, const std::string&,
                                    const std::set<int32_t>& fiducials) {
    Features f;
    readFeatures(input, f);
    std::printf("Fiducial Drift Correction using %ld Fiducial Tracks\n",
                static_cast<long>(fiducials.size()));
    if (f.frames.empty())
        fail("performFiducialDriftCorrection", "features are empty",
             "No Track Information Available. Drift Correction Terminated");
    std::printf("Determining Drift %ld Frames...\n", static_cast<long>(f.frames.size()));
    const auto drifts = correctDrift(f.frames, fiducials);
    // Prints y before x, in nm: 0.4 pixels at a size of 160 show as 64. The index is the group's
    // position, not its frame number.
    for (std::size_t g = 0; g < drifts.size(); ++g)
        std::printf("Drift (%zu) = (%g,%g)\n", g, drifts[g].first * f.originalPixelSize,
                    drifts[g].second * f.originalPixelSize);
    writeFeatures(f, fiducials);
    std::fflush(stdout);
}

}  // namespace fiducial_drift
