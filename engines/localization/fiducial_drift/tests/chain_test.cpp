// The chain on a generated blinking movie's table: tracking, correction on
// the fiducial tracks found, and a histogram of the combined tracks that
// counts each track once.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine_child.hpp"
#include "imwin/imfile.h"
#include "localization/table.hpp"

namespace {

using engine_child::contains;
using engine_child::headerLines;
using engine_child::rows;

// Three engines run in a row, each reading the file the one before it wrote, so every exit code is
// an ASSERT: a failed step would leave the next without input. The track numbers pass from the
// fiducial file to the correction's command line.
TEST(LocalizationChain, TrackCorrectAndRenderEachTrackOnce) {
    ct_test::WorkDir dir("chain");
    const std::string table = dir.file("table.txt"), tracked = dir.file("tracked.txt"),
                      fiducialFile = dir.file("fiducials.txt"),
                      corrected = dir.file("corrected.txt"), image = dir.file("image.dv");
    // 64 x 64 camera of 100 nm; 3 beads in every frame, 60 blinking
    // emitters, a linear drift of 0.4 nm per frame.
    std::mt19937 rng(17);
    std::normal_distribution<double> noise(0.0, 8.0);
    // Positions stay at least 300 nm inside the 6400 nm field. The drift adds at most 47.6 nm in Y
    // and takes 23.8 nm in X by frame 119, so no point leaves the image and the pixel sum at the
    // end can match the track count.
    std::uniform_real_distribution<double> place(300.0, 6100.0), chance(0.0, 1.0);
    std::vector<std::pair<double, double>> at;
    for (int k = 0; k < 63; ++k) at.emplace_back(place(rng), place(rng));
    std::vector<localization::TableRow> rowsOut;
    for (int f = 0; f < 120; ++f)
        for (int k = 0; k < 63; ++k) {
            // The beads, k below 3, never reach the random draw and give 120 rows each. An emitter
            // is kept in about 40 percent of the frames, roughly 48 rows, with gaps that tracking
            // has to deal with.
            if (k >= 3 && chance(rng) < 0.6) continue;
            localization::TableRow r;
            r.startFrame = f;
            r.timeStamp = 0.03 * f;
            r.y = at[k].first + 0.4 * f + noise(rng);
            r.x = at[k].second - 0.2 * f + noise(rng);
            r.yPrecision = r.xPrecision = 8.0;
            r.photons = 1500;
            r.backgroundPhotons = 30;
            rowsOut.push_back(r);
        }
    localization::TableHeader h;
    h.image = "movie.dv";
    h.wavelength = 600;
    // In micrometres, while the rows are in nm: 0.1 is the 100 nm camera pixel.
    h.pixelSizeX = h.pixelSizeY = 0.1;
    h.nPixelsX = h.nPixelsY = 64;
    h.psfSigma = 1.3;
    std::FILE* f = std::fopen(table.c_str(), "w");
    ASSERT_TRUE(f);
    ASSERT_TRUE(localization::writeLocalizationTable(f, h, rowsOut));
    std::fclose(f);

    auto r = engine_child::run(dir, "DorvinLocalizationRefinement", {table, tracked, fiducialFile});
    ASSERT_EQ(r.code, 0) << r.log;
    std::set<std::string> fiducials;
    // Column 8 is the track number; the set reduces its many rows to one entry per track.
    for (const auto& row : rows(ct_test::read_file(fiducialFile))) fiducials.insert(row[8]);
    ASSERT_EQ(fiducials.size(), 3u);
    std::string list;
    for (const std::string& t : fiducials) list += (list.empty() ? "" : ",") + t;

    r = engine_child::run(dir, "DorvinFiducialDriftCorrection",
                          {tracked, corrected, "-fiducials", list});
    ASSERT_EQ(r.code, 0) << r.log;
    const std::string correctedText = ct_test::read_file(corrected);
    EXPECT_EQ(headerLines(correctedText, "#FIDUCIAL_TRACKS"),
              std::vector<std::string>{"#FIDUCIAL_TRACKS " + list});

    r = engine_child::run(
        dir, "DorvinReconstruction",
        {corrected, image, "-CombineTracks", "-HistogramReconMode", "-ImageGain", "1"});
    ASSERT_EQ(r.code, 0) << r.log;
    const auto tracks = headerLines(correctedText, "#N_TRACKS ");
    ASSERT_EQ(tracks.size(), 1u);
    // "#N_TRACKS " is 10 characters long, so the number starts at index 10.
    const int count = std::stoi(tracks[0].substr(10));
    EXPECT_GT(count, 60);

    ASSERT_EQ(IMOpen(3, image.c_str(), "ro"), 0);
    int nx = 0, ny = 0;
    IMRtXY(3, &nx, &ny);
    std::vector<float> pixels(std::size_t(nx) * ny);
    ASSERT_EQ(IMRdSec(3, pixels.data()), 0);
    IMClose(3);
    double sum = 0;
    for (float v : pixels) sum += v;
    // With a gain of 1 each track adds 1 to one pixel, so a track drawn twice or dropped changes
    // the sum. Exact comparison works because small whole numbers have no rounding error in float
    // or double.
    EXPECT_EQ(sum, double(count));
}

}  // namespace
