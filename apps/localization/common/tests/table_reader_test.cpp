// The table reader against small tables written by the tests.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>

#include "loccommon/loc_table.hpp"
#include "ct_test/work_dir.hpp"

using namespace loccommon;

namespace {

// The regions are inclusive: X 4 to 35 is 32 pixels and Y 8 to 23 is 16. The image line ends in
// three spaces, which the reader has to drop from the name.
const char kHeader[] =
    "#Dorvin Localization Table\n"
    "#IMAGE /data/cells.lv   \n"
    "#PIXEL_SIZE_X 0.1\n#PIXEL_SIZE_Y 0.2\n#UNITS um\n"
    "#REGION_X_START 4\n#REGION_X_END 35\n#REGION_Y_START 8\n#REGION_Y_END 23\n"
    "#REGION_T_START 0\n#REGION_T_END 19\n#REGION_T_INCREMENT 1\n"
    "#N_TRACKS 2\n#MAX_TRACK_LENGTH 7\n"
    "#START_FRAME\tTIME_STAMP\tY_COORD\n##\n";

// Owns the array that loadEvents hands over. The destructor frees it even when a failed ASSERT
// leaves the test early, and freeing a null pointer does nothing if no array was given. Don't copy
// an Events: both copies would free the same block.
struct Events {
    LocalizationEvent* data = nullptr;
    int count = 0;
    int answer = 0;
    Events(const std::string& path) { answer = loadEvents(path.c_str(), &data, &count); }
    ~Events() { std::free(data); }
};

}  // namespace

TEST(LocalizationTableReader, LoadsRowsInNanometres) {
    ct_test::WorkDir dir("ltr");
    const std::string t = dir.file("cells_LOC.txt");
    // The columns are frame, time, y, y deviation, x, x deviation, photons, background, track and
    // PSF width, so y comes before x. Of the six lines, the first three have enough values; the
    // two six-value rows and the "!" line must not become events.
    ct_test::write_file(t, std::string(kHeader) +
                               "3 1.5 12.5 0.01 20.0 0.02 900 11 2 1.3\n"
                               "4 2.0 1.0 0.01 2.0 0.02 800 10\n"
                               "5 2.5 1.0 0.01 2.0 0.02 800 10 1\n"
                               "6 3.0 1.0 0.01 2.0 0.02\n"
                               "! comment row 1 2 3 4 5 6 7 8\n"
                               "1 2 3 4 5 6\n");
    Events e(t);
    ASSERT_EQ(e.answer, 0);
    ASSERT_EQ(e.count, 3);
    EXPECT_EQ(e.data[0].frame, 3);
    EXPECT_FLOAT_EQ(e.data[0].time, 1.5f);
    // Coordinates are in pixels here: 20.0 pixels of 0.1 um are 2 um, or 2000 nm. Deviations scale
    // by the same factor.
    EXPECT_DOUBLE_EQ(e.data[0].x, 20.0 * 100);
    EXPECT_DOUBLE_EQ(e.data[0].xDeviation, 0.02 * 100);
    // The y pixel is 0.2 um, so its factor is 200. The two pixel sizes differ so that swapped axes
    // would show.
    EXPECT_DOUBLE_EQ(e.data[0].y, 12.5 * 200);
    EXPECT_DOUBLE_EQ(e.data[0].yDeviation, 0.01 * 200);
    EXPECT_DOUBLE_EQ(e.data[0].psfWidth, 1.3);
    EXPECT_EQ(e.data[0].track, 2);
    EXPECT_FLOAT_EQ(e.data[0].background, 11);
    // An eight-value row keeps its eighth value as the PSF width.
    EXPECT_DOUBLE_EQ(e.data[1].psfWidth, 10);
    // Track -1 stands for no track, since 0 can be a track number in a table.
    EXPECT_EQ(e.data[1].track, -1);
    EXPECT_FLOAT_EQ(e.data[1].background, 0);
    // Nine values: neither width, track nor background.
    EXPECT_DOUBLE_EQ(e.data[2].psfWidth, 0);
    EXPECT_EQ(e.data[2].track, -1);

    EXPECT_STREQ(tableImageName(t.c_str()), "/data/cells.lv");
    EXPECT_EQ(tableLongestTrack(t.c_str()), 7);
    EXPECT_EQ(tableHasFiducialTracks(t.c_str()), 0);
}

TEST(LocalizationTableReader, HeaderFactsCases) {
    ct_test::WorkDir dir("lth");
    struct Case {
        const char* name;
        const char* header;
        // The expected return value: true when the header gives a region. Plain pixel counts fill
        // in the size but still return false.
        bool region;
        // With both ends given the size is end - start + 1, so 4 to 35 gives 32. A missing start
        // counts as 0, so an end of 99 alone gives a width of 100.
        int x, y, w, h;
        // Whether the frame range is usable. A start of -1 makes it unknown even though the end
        // and increment are fine.
        bool frames;
    } cases[] = {
        {"pixels only", "#N_PIXELS_X 512\n#N_PIXELS_Y 256\n##\n", false, 0, 0, 512, 256, false},
        {"end before start", "#REGION_X_END 99\n#REGION_Y_END 9\n##\n", true, 0, 0, 100, 10, false},
        {"full region", kHeader, true, 4, 8, 32, 16, true},
        {"negative frame", "#REGION_T_START -1\n#REGION_T_END 5\n#REGION_T_INCREMENT 1\n##\n",
         false, -7, -7, -7, -7, false},
        {"key inside a line", "! note N_PIXELS_X 64 N_PIXELS_Y 32\n#x N_PIXELS_Y 32\n##\n", false,
         0, 0, 64, 32, false},
    };
    // The cases share one file name, so a reader that remembered facts by path would fail on the
    // next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string t = dir.file("h.txt");
        ct_test::write_file(t, c.header);
        LocalizationHeader h;
        // -7 is not a value the reader would produce from these headers, so a field that is still
        // -7 was left untouched. The "negative frame" case expects that of all four.
        h.regionX = h.regionY = h.width = h.height = -7;
        EXPECT_EQ(readHeaderFacts(t.c_str(), h, false), c.region);
        EXPECT_EQ(h.regionX, c.x);
        EXPECT_EQ(h.regionY, c.y);
        EXPECT_EQ(h.width, c.w);
        EXPECT_EQ(h.height, c.h);
        EXPECT_EQ(h.framesKnown, c.frames);
    }

    // With no file the time range stays empty, the minimum above the maximum, so that the first
    // time compared with it would replace both ends.
    LocalizationHeader missing;
    EXPECT_FALSE(readHeaderFacts(dir.file("none.txt").c_str(), missing, true));
    EXPECT_EQ(missing.minTime, FLT_MAX);
    EXPECT_EQ(missing.maxTime, -FLT_MAX);
    EXPECT_EQ(missing.events, 0);
}

TEST(LocalizationTableReader, EdgeTables) {
    ct_test::WorkDir dir("lte");
    const std::string row = "1 0.5 1.0 0.1 2.0 0.1 100 5 0 1.0\n";
    // Fifty rows are well above the stated count of 3, so a reader that sized or stopped its array
    // by N_EVENTS would give the wrong number.
    std::string many;
    for (int i = 0; i < 50; ++i) many += row;
    // The path is a slash and 299 letters, 300 characters in all, longer than the 256 that
    // tableImageName returns.
    const std::string longImage = "#IMAGE /" + std::string(299, 'a') + "\n";
    struct Case {
        const char* name;
        std::string text;
        int answer, count;
        // The x of the first event in nm. With UNITS nm the 2.0 is kept; with no units and no
        // pixel size it is 2.0 pixels of 1 um, so 2000; with 0.1 um pixels it is 200.
        double x0;
    } cases[] = {
        {"no N_EVENTS", "#UNITS nm\n##\n" + many, 0, 50, 2.0},
        {"more rows than N_EVENTS", "#N_EVENTS 3\n#UNITS nm\n##\n" + many, 0, 50, 2.0},
        {"bad N_EVENTS", "#N_EVENTS -5\n#N_EVENTS x\n#UNITS nanometers\n##\n" + many, 0, 50, 2.0},
        // A count no file of this size can hold sizes nothing beyond it.
        {"huge N_EVENTS", "#N_EVENTS 2147483647\n#UNITS nm\n##\n" + many, 0, 50, 2.0},
        {"micrometres default pixel", "##\n" + row, 0, 1, 2000.0},
        {"six values only", "##\n1 2 3 4 5 6 \n1 2 3 4 5 6 \n", 1, 0, 0},
        {"short lines skipped", "##\n1 2 3 4 5 6 7\n\n123456789\n", 0, 1, 5000.0},
        // A long image line stays one line: no phantom row from its tail.
        {"long header line", longImage + "#PIXEL_SIZE_X 0.1\n#UNITS um\n##\n" + row, 0, 1, 200.0},
        {"long row",
         "#UNITS nm\n##\n1 0.5 1.0 0.1 2.0 0.1 100 5 0 1.0 " + std::string(300, '9') + "\n", 0, 1,
         2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string t = dir.file("e.txt");
        ct_test::write_file(t, c.text);
        Events e(t);
        EXPECT_EQ(e.answer, c.answer);
        EXPECT_EQ(e.count, c.count);
        // A failed or empty load may leave no array to look into.
        if (e.count > 0) {
            EXPECT_DOUBLE_EQ(e.data[0].x, c.x0);
        }
    }
    const std::string t = dir.file("img.txt");
    ct_test::write_file(t, longImage + "##\n");
    // The 300-character path is cut to 256 characters.
    EXPECT_EQ(std::string(tableImageName(t.c_str())).size(), 256u);
    ct_test::write_file(t, "#no image\n##\n");
    // The name outlives the call that read it, so a table without an image line returns the
    // previous one. This check depends on the long name having been read just before.
    EXPECT_EQ(std::string(tableImageName(t.c_str())).size(), 256u);  // left as it was
    Events none(dir.file("missing.txt"));
    EXPECT_EQ(none.answer, 1);
    EXPECT_EQ(loadEvents("", &none.data, &none.count), 1);
}

TEST(LocalizationTableReader, TimeRangeAndStatistics) {
    ct_test::WorkDir dir("ltt");
    const std::string t = dir.file("t.txt");
    // The larger time comes first, so both ends of the range must be updated on their own. If the
    // short last line counted, the maximum would be 9.
    ct_test::write_file(
        t,
        "#REGION_X_START 0\n#REGION_X_END 9\n#REGION_Y_START 0\n#REGION_Y_END 9\n##\n"
        "1 4.5 1 1 1 1 1\n2 -1.25 1 1 1 1 1\n3 9\n");
    LocalizationHeader h;
    EXPECT_TRUE(readHeaderFacts(t.c_str(), h, true));
    EXPECT_FLOAT_EQ(h.minTime, -1.25f);
    EXPECT_FLOAT_EQ(h.maxTime, 4.5f);  // "3 9" is shorter than a row

    const float v[] = {1, 2, 3, 4};
    float lo = 0, hi = 0, mean = 0, sd = 0;
    floatStatistics(v, 4, &lo, &hi, &mean, &sd);
    EXPECT_FLOAT_EQ(lo, 1);
    EXPECT_FLOAT_EQ(hi, 4);
    EXPECT_FLOAT_EQ(mean, 2.5f);
    // The sample deviation, dividing by n - 1: the squares 2.25, 0.25, 0.25 and 2.25 sum to 5, and
    // the root of 5 / 3 is 1.29099. Dividing by 4 would give 1.118.
    EXPECT_NEAR(sd, 1.2909944f, 1e-6);
    float untouched = -3;
    // A count of zero returns before anything is written, so the outputs keep their old values.
    floatStatistics(v, 0, &untouched, nullptr, nullptr, nullptr);
    EXPECT_EQ(untouched, -3);
}

// A large table of good and damaged rows read in chunks on several threads
// gives the single-thread result, event for event and bit for bit, for
// splits that put chunk edges on every kind of line.
TEST(LocalizationTableReader, ChunkedReadEqualsOneThread) {
    ct_test::WorkDir dir("ltc");
    // Used as printf formats with the row number and a track number. Formats that take fewer
    // arguments ignore the rest, which C allows.
    const char* const lines[] = {
        "%d 0.05 1.2345 0.01234 2.5 0.02 900.5 18.25 %d 1.125\n",  // ten values
        "%d 0.1 1.0 0.01 2.0 0.02 800 10\n",                       // eight
        "%d 0.1 1.0 0.01 2.0 0.02 800\n",                          // seven
        "%d 0.1 1.0 0.01 2.0\n",                                   // too few
        "1 2 3 4\n",                                               // short
        "\n",
        "! %d a comment row 1 2 3 4 5 6 7\n",
        "#PIXEL_SIZE_X 0.5 after the header\n",
        "%d 0.1 abc 0.01 2.0 0.02 800 10 1 1\n",  // damaged number
        "%d 0.1 +1.5 1e999 0x1A 0.02 800 10 %d 1\r\n",
        "99999999999 0.1 1 1 1 1 1 1 3e12 1\n",  // frame and track beyond int
        "%d 0.1 1 1 1 1 1 1 1 1",                // cut short: no line end
    };
    // The seed is fixed and the generator's sequence is set by the C++ standard. Taking a
    // remainder instead of using a library distribution gives the same table with every standard
    // library.
    std::mt19937 rng(11);
    std::string text = "#IMAGE /data/cells.lv\n#PIXEL_SIZE_X 0.1\n#PIXEL_SIZE_Y 0.2\n";
    text += "#N_EVENTS 3\n1 0.5 1 1 1 1 1 1 1 1\n##\n";  // a row before the header ends
    char buffer[128];
    for (int i = 0; i < 40000; ++i) {
        const std::size_t kind = rng() % std::size(lines);
        const int n = std::snprintf(buffer, sizeof buffer, lines[kind], i, i % 97);
        text.append(buffer, n);
        // The last kind has no line end of its own; without this one the next line would run on
        // from it.
        if (kind == std::size(lines) - 1) text += '\n';
        // The null goes in after the line end, so it is the first byte of the following line. It
        // happens for i = 17, 5017 and so on to 35017, eight times.
        if (i % 5000 == 17) text.push_back('\0');  // a null inside a line
    }
    text += "7 0.1 1 1 1 1 1 1 1 1";  // the file ends without a line end
    const std::string t = dir.file("large_LOC.txt");
    ct_test::write_file(t, text);

    Events one(t);
    ASSERT_EQ(one.answer, 0);
    // Frees its array like Events but leaves the load to the test, which chooses the chunk size
    // and the thread count.
    struct Split {
        LocalizationEvent* data = nullptr;
        int count = 0;
        ~Split() { std::free(data); }
    } reference;
    // One chunk of unlimited size on one thread is the reference for all the splits below.
    ASSERT_EQ(loadEventsSplit(t.c_str(), &reference.data, &reference.count, SIZE_MAX, 1), 0);
    ASSERT_EQ(one.count, reference.count);
    // Three of the twelve kinds would give about 10000 events. The bound keeps two equally empty
    // results from passing as equal.
    EXPECT_GT(one.count, 40000 * 3 / 12);
    // Comparing bytes also tells -0 from 0, accepts equal NaNs, and covers any padding, so the
    // loaders must fill whole records the same way.
    EXPECT_EQ(std::memcmp(one.data, reference.data, one.count * sizeof(LocalizationEvent)), 0);

    // Chunk bytes and threads. Sizes of 1 and 13 are shorter than a full row, so many edges fall
    // inside a line; 65536 puts whole runs of lines in one chunk.
    const std::pair<std::size_t, int> splits[] = {{1, 4}, {13, 3}, {64, 8}, {4096, 5}, {65536, 2}};
    for (const auto& [bytes, threads] : splits) {
        SCOPED_TRACE(bytes);
        Split s;
        ASSERT_EQ(loadEventsSplit(t.c_str(), &s.data, &s.count, bytes, threads), 0);
        ASSERT_EQ(s.count, reference.count);
        for (int i = 0; i < s.count; ++i) {
            // Compared one event at a time so that a failure names the first event that differs.
            ASSERT_EQ(std::memcmp(&s.data[i], &reference.data[i], sizeof(LocalizationEvent)), 0)
                << "event " << i;
        }
    }
    // The row before "##" is read with the pixel sizes given above it.
    EXPECT_DOUBLE_EQ(reference.data[0].x, 100.0);
    // The row has 1 for both coordinates: 0.1 um gives x = 100 nm and 0.2 um gives y = 200 nm.
    EXPECT_DOUBLE_EQ(reference.data[0].y, 200.0);
    // The last row has no line end and must still be read.
    EXPECT_EQ(reference.data[reference.count - 1].frame, 7);
}
