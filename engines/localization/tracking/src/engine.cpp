// The tracking engine's run: the table read into frame groups, tracked,
// and written back with track numbers, plus the fiducial track file.
#include "tracking/engine.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/engine_frame.hpp"
#include "localization/table.hpp"

namespace tracking {

namespace {

constexpr char kEngine[] = "DorvinLocalizationRefinement";
// Names, order and number of columns must match kRowFormat, ten in each.
constexpr char kTrackColumns[] =
    "#START_FRAME\tTIME_STAMP\tY_COORD\tY_LOCALIZATION_PRECISION\tX_COORD\t"
    "X_LOCALIZATION_PRECISION\tPHOTONS\tBGPHOTONS\tTRACK\tPSFWIDTH\n";
// Same layout as the track table with drifts in place of the precisions, which lets writeRow serve
// both files.
constexpr char kFiducialColumns[] =
    "#START_FRAME\tTIME_STAMP\tY_COORD\tY_DRIFT\tX_COORD\tX_DRIFT\tPHOTONS\tBGPHOTONS\tTRACK\t"
    "PSFWIDTH\n";
// Photon counts are rounded to whole numbers. The conversions must agree in order and type with
// the arguments in writeRow.
constexpr char kRowFormat[] = "%d\t%.3f\t%.5f\t%.8f\t%.5f\t%.8f\t%.0f\t%.0f\t%d\t%.8f\n";

// The detail goes to stderr and the short line to stdout. A null problem skips the stderr part;
// the stdout line is printed either way.
[[noreturn]] void fail(const char* function, const char* problem, const char* line) {
    std::fflush(stdout);
    if (problem) std::fprintf(stderr, "%s :: %s :: %s\n", kEngine, function, problem);
    std::printf("%s\n", line);
    frame::exitEngine(1);
}

// compare limits the length to what the text holds, so a text shorter than the prefix is simply
// unequal.
bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

struct Summary {
    long events = 0;
    int tracks = 0;
    int maxTrackLength = 0;
};

// Copies the input's header while replacing the lines whose content changes, then adds the run's
// parameters and results. Returns false at the first failed write and leaves closing the file to
// the caller.
bool writeHeader(std::FILE* out, const TrackTable& t, const Summary& s, const char* columns) {
    const Settings& st = settings();
    bool ok = true, units = false;
    for (const std::string& line : t.headerLines) {
        if (!ok) break;
        // Matches are by substring and the first hit wins, so the order of these branches decides
        // what happens to a line holding two of the words.
        if (has(line, "N_EVENTS")) {
            ok = std::fprintf(out, "#N_EVENTS %ld\n", s.events) > 0;
        } else if (has(line, "PROCESSING_DATE")) {
            ok = std::fprintf(out, "#PROCESSING_DATE %s\n",
                              localization::processingDate().c_str()) > 0;
        } else if (has(line, "UNITS")) {
            units = true;
            ok = std::fputs("#UNITS nm\n", out) >= 0;
        } else if (has(line, "NOTE") || has(line, "Y_COORD")) {
            // Dropped because a note and a column line of its own follow at the end of the header.
            continue;
        } else {
            ok = std::fputc('#', out) != EOF && std::fputs(line.c_str(), out) >= 0 &&
                 std::fputc('\n', out) != EOF;
        }
    }
    // Rows are written in nm whatever the input used, so a header without a UNITS line gets one
    // here.
    if (ok && !units) ok = std::fputs("#UNITS nm\n", out) >= 0;
    return ok &&
           std::fprintf(out,
                        "#SEARCH_RADIUS %f\n#GAP_PENALTY %f\n#TIME_WINDOW %d\n#N_TRACKS %d\n"
                        "#MAX_TRACK_LENGTH %d\n# NOTE: Start Frame is a zero-based index\n%s##\n",
                        st.searchRadius, st.gapPenalty, st.timeWindow, s.tracks, s.maxTrackLength,
                        columns) > 0;
}

// Takes all lengths in pixels and multiplies by the pixel size: 10 pixels at 133 nm become 1330.
// dy and dx are precisions for the track table and drifts for the fiducial file. psfWidth is
// written as it was read.
bool writeRow(std::FILE* out, const TrackTable& t, const SubResolutionFeatureEntity& f, double dy,
              double dx) {
    const double p = t.pixelSize;
    const auto stamp = t.timeStamps.find(f.startFrame);
    return std::fprintf(out, kRowFormat, f.startFrame,
                        stamp == t.timeStamps.end() ? 0.0 : stamp->second, f.y * p, dy * p, f.x * p,
                        dx * p, f.photons, f.backgroundPhotons, f.track, f.psfWidth) > 0;
}

bool finish(std::FILE* out) {
    // The flush brings out errors of data still in the buffer, and ferror those of earlier writes.
    const bool ok = std::fflush(out) == 0 && !std::ferror(out);
    // fclose stands first so that the file is closed even when ok is already false.
    return std::fclose(out) == 0 && ok;
}

}  // namespace

// One instance, created on the first call and shared by the argument parser, the run and the
// header writer.
Settings& settings() {
    static Settings s;
    return s;
}

// Reads the whole table, takes pixel size and unit from the header, and only then converts the
// rows to pixels, since the scale depends on both header lines.
void readTrackInfoEntity(const std::string& path, TrackTable& t) {
    constexpr char kFunction[] = "readTrackInfoEntity";
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (!in)
        fail(kFunction, "can not open input file.",
             "Can Not Open Input File. Localization Refinement Terminated");
    localization::TableContents contents;
    const bool read = localization::readLocalizationTable(in, contents);
    std::fclose(in);
    if (!read)
        fail(kFunction, "error in reading TrackInfoEntity.",
             "Error In Reading Input File. Localization Refinement Terminated");
    t.headerLines = std::move(contents.headerLines);
    for (const std::string& line : t.headerLines) {
        if (startsWith(line, "PIXEL_SIZE_X")) {
            // 12 is the length of "PIXEL_SIZE_X". The factor 1000 brings the value to nm: 0.133
            // becomes 133.
            t.pixelSize = std::strtod(line.c_str() + 12, nullptr) * 1000.0;
            t.hasPixelSize = true;
        } else if (startsWith(line, "UNITS")) {
            t.convertInput = has(line, "nm") || has(line, "NM");
        }
    }
    // Every coordinate is divided and multiplied by it.
    if (t.hasPixelSize && !(t.pixelSize > 0 && std::isfinite(t.pixelSize)))
        fail(kFunction, "PIXEL_SIZE_X is not a positive finite number.",
             "Error In Reading Input File. Localization Refinement Terminated");
    // Pixel coordinates are multiplied by the pixel size on writing: an
    // invented one would corrupt them.
    if (!t.convertInput && !t.hasPixelSize && !contents.rows.empty())
        fail(kFunction, "table in pixels has no PIXEL_SIZE_X.",
             "Error In Reading Input File. Localization Refinement Terminated");
    // For a table in nm without a pixel size the default of 133 is used to divide here and to
    // multiply on writing. The search radius is divided by it too, so the choice cancels out apart
    // from rounding.
    const double scale = t.convertInput ? 1.0 / t.pixelSize : 1.0;
    for (const localization::TableRow& r : contents.rows) {
        SubResolutionFeatureEntity f;
        f.startFrame = r.startFrame;
        f.y = r.y * scale;
        f.yPrecision = r.yPrecision * scale;
        f.x = r.x * scale;
        f.xPrecision = r.xPrecision * scale;
        f.photons = r.photons;
        f.backgroundPhotons = r.backgroundPhotons;
        f.track = r.track;
        f.psfWidth = r.psfWidth;
        // Only a change from the previous row opens a group: start frames 1, 1, 2, 1 give three
        // groups. back().back() exists because each group receives a row right after it is
        // created.
        if (t.groups.empty() || t.groups.back().back().startFrame != f.startFrame)
            t.groups.emplace_back();
        t.groups.back().push_back(f);
        // Keyed by frame, not by group, so the last row of a frame sets the stamp for all its
        // rows.
        t.timeStamps[r.startFrame] = r.timeStamp;
    }
}

// Reads the table, tracks it in place, writes each localization back in input order with its track
// number, and then writes the fiducial file if one is wanted.
int performLocalizationRefinement() {
    constexpr char kFunction[] = "performLocalizationRefinement";
    const frame::FrameState& st = frame::state();
    const Settings& s = settings();
    TrackTable t;
    readTrackInfoEntity(st.pathInputFile, t);

    TrackList fiducials;
    Summary summary;
    // The settings are in nm and the positions in pixels. With the defaults 100 / 133 gives about
    // 0.752 pixels, and the tracking receives the square, about 0.565.
    const double radius = s.searchRadius / t.pixelSize;
    // Track numbers are written into t.groups, while fiducials hold only indices into it. The
    // groups must therefore not be reordered or resized until both files are written.
    summary.tracks = generateMoleculeTrackSingleFile(
        t.groups, fiducials, radius * radius, s.maxStd / t.pixelSize, s.gapPenalty, s.timeWindow,
        s.fiduciaryThreshold, s.fiducialCount, summary.maxTrackLength);
    for (const FrameGroup& g : t.groups) summary.events += static_cast<long>(g.size());

    // An empty table stops here, before an output file is opened.
    if (summary.events == 0) {
        std::printf(
            "\nCan Not Perform Refinement With Current Parameters\nLocalization Refinement "
            "Terminated\n");
        std::fflush(stdout);
        frame::exitEngine(1);
    }

    // Rows go to a temporary name first; commitOutput is called only once they are written and the
    // file is closed.
    const std::string& temporary = frame::temporaryOutputName();
    std::FILE* out = temporary.empty() ? nullptr : std::fopen(temporary.c_str(), "w");
    if (!out)
        fail(kFunction, "can not open output file.",
             "Can Not Open Output File. Localization Refinement Terminated");
    bool ok = writeHeader(out, t, summary, kTrackColumns);
    for (const FrameGroup& g : t.groups)
        for (const SubResolutionFeatureEntity& f : g)
            if (ok) ok = writeRow(out, t, f, f.yPrecision, f.xPrecision);
    // finish comes first in the condition so that the file is closed on failure too.
    if (!finish(out) || !ok || !frame::commitOutput())
        fail(kFunction, "can not open output file.",
             "Can Not Open Output File. Localization Refinement Terminated");
    std::printf("Tracking %ld localizations.\n", summary.events);

    // Without a path or without chosen tracks no fiducial file is created, and the run still
    // counts as a success.
    if (s.pathFiducialFile.empty() || fiducials.empty()) return summary.tracks;
    // Only the event count is replaced; the track count and maximum length in the fiducial header
    // remain those of the whole run.
    Summary fiducialSummary = summary;
    fiducialSummary.events = 0;
    for (const Track& track : fiducials) fiducialSummary.events += static_cast<long>(track.size());
    const std::string& side = frame::temporarySecondOutputName(s.pathFiducialFile);
    out = side.empty() ? nullptr : std::fopen(side.c_str(), "w");
    if (!out)
        fail(kFunction, "can not open fiducial output file.",
             "Can Not Open Fiducial Output File. Localization Refinement Terminated");
    ok = writeHeader(out, t, fiducialSummary, kFiducialColumns);
    for (const Track& track : fiducials) {
        // Drift is measured from the track's first localization, so its first row shows 0. At 133
        // nm per pixel, a move from x 10.0 to 10.5 is written as 66.5. The track must not be
        // empty.
        const SubResolutionFeatureEntity& origin =
            t.groups[track.front().first][track.front().second];
        for (const auto& e : track) {
            const SubResolutionFeatureEntity& f = t.groups[e.first][e.second];
            if (ok) ok = writeRow(out, t, f, f.y - origin.y, f.x - origin.x);
        }
    }
    if (!finish(out) || !ok || !frame::commitSecondOutput())
        fail(kFunction, "can not open fiducial output file.",
             "Can Not Open Fiducial Output File. Localization Refinement Terminated");
    return summary.tracks;
}

}  // namespace tracking
