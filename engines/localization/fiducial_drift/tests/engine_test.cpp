// DorvinFiducialDriftCorrection run as a child: command line, the corrected
// table, drift against a generated truth, bad input and cancel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine_child.hpp"

namespace {

using engine_child::contains;
using engine_child::headerLines;
using engine_child::Result;
using engine_child::rows;

const char kName[] = "DorvinFiducialDriftCorrection";

Result run(const ct_test::WorkDir& dir, const std::vector<std::string>& args) {
    return engine_child::run(dir, kName, args);
}

// The rows below number five while N_EVENTS says 4, and the tests expect the log to report 5: the
// count must come from the rows read. The January date is there to be replaced in the output.
// Tests index the columns from 0: 2 is Y, 4 is X, 8 is the track.
const char kHeader[] =
    "#Dorvin Localization Table\n"
    "#PROCESSING_DATE Mon Jan  1 00:00:00 2001\n"
    "#PIXEL_SIZE_X 0.1\n"
    "#UNITS nm\n"
    "#N_EVENTS 4\n"
    "# NOTE: Start Frame is a zero-based index\n"
    "#START_FRAME\tTIME_STAMP\tY_COORD\tY_LOCALIZATION_PRECISION\tX_COORD\t"
    "X_LOCALIZATION_PRECISION\tPHOTONS\tBGPHOTONS\tTRACK\tPSFWIDTH\n"
    "##\n";

// Fiducial track 1 at Y 1000 nm, then 1050 nm; a third group without it.
const char kRows[] =
    "0\t0.000\t1000.00000\t5.0\t2000.00000\t5.0\t900\t10\t1\t1.5\n"
    "0\t0.000\t3000.00000\t5.0\t3000.00000\t5.0\t900\t10\t2\t1.5\n"
    "1\t0.050\t1050.00000\t5.0\t2000.00000\t5.0\t900\t10\t1\t1.5\n"
    "1\t0.050\t3050.12345\t5.0\t3000.00000\t5.0\t900\t10\t2\t1.5\n"
    "2\t9000.125\t4000.00000\t5.0\t4000.00000\t5.0\t900\n";

// Each case is one run of the engine, judged by its exit code, a piece of its log and the fiducial
// line in the output header. Refused arguments must leave no output file at all.
TEST(FiducialCommandLine, OptionsAndTheFiducialList) {
    ct_test::WorkDir dir("fdcl");
    const std::string in = dir.file("in.txt"), out = dir.file("out.txt"),
                      status = dir.file("status");
    ct_test::write_file(in, std::string(kHeader) + kRows);
    // Two file names and six option pairs make 14 words. Even k adds "-fiducials" with 1, 3 and 5,
    // odd k repeats the status file, so the case also shows that repeated lists add up instead of
    // the last one winning.
    std::vector<std::string> fourteen = {in, out};
    for (int k = 0; k < 6; ++k) {
        fourteen.push_back(k % 2 ? "-statusFile" : "-fiducials");
        fourteen.push_back(k % 2 ? status : std::to_string(k + 1));
    }
    std::vector<std::string> fifteen = fourteen;
    // The fifteenth word is an option without its value, which must give the usage text.
    fifteen.push_back("-fiducials");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* shown;
        const char* fiducialLine;  // "" when no output is expected
    };
    // Help succeeds only as the sole argument; among other words it is a usage error. In "3,,7,3"
    // the empty entry is skipped and the second 3 ignored, leaving two tracks, and "2,1" comes out
    // in ascending order. Tracks 3 and 7 are not in the table, which is no error. Without a list
    // the drift is zero, and the header line is still written, ending in a space.
    const Case cases[] = {
        {"lone help", {"-help"}, 0, "       -fiducials fiducials \n", ""},
        {"lone word", {in}, 1, "usage: ", ""},
        {"help among options", {in, out, "-help", "x"}, 1, "usage: ", ""},
        {"unknown option", {in, out, "-fiducial", "1"}, 1, "usage: ", ""},
        {"value missing", {in, out, "-fiducials"}, 1, "usage: ", ""},
        {"list with repeats and gaps",
         {in, out, "-fiducials", "3,,7,3"},
         0,
         "Fiducial Drift Correction using 2 Fiducial Tracks\n",
         "#FIDUCIAL_TRACKS 3,7"},
        {"not a number",
         {in, out, "-fiducials", "3,x"},
         1,
         "fiducials value \"x\" is not a track number.\nusage: ",
         ""},
        {"status file first",
         {in, out, "-statusFile", status, "-fiducials", "1"},
         0,
         "Drift (1) = (50,0)\n",
         "#FIDUCIAL_TRACKS 1"},
        {"status file after",
         {in, out, "-fiducials", "2,1", "-statusFile", status},
         0,
         "Drift Correction Completed",
         "#FIDUCIAL_TRACKS 1,2"},
        {"14 words", fourteen, 0, "using 3 Fiducial Tracks", "#FIDUCIAL_TRACKS 1,3,5"},
        {"15 words", fifteen, 1, "usage: ", ""},
        {"no fiducials", {in, out}, 0, "Drift (2) = (0,0)\n", "#FIDUCIAL_TRACKS "},
    };
    for (const Case& c : cases) {
        ::unlink(out.c_str());
        // The output of the case before is deleted first, so any text found afterwards was written
        // by this run. Without that, a refused case would find the older table and fail its empty
        // check.
        const Result r = run(dir, c.args);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.log;
        EXPECT_TRUE(contains(r.log, c.shown)) << c.name << "\n" << r.log;
        const std::string text = ct_test::read_file(out);
        if (*c.fiducialLine)
            EXPECT_EQ(headerLines(text, "#FIDUCIAL_TRACKS"),
                      std::vector<std::string>{c.fiducialLine})
                << c.name;
        else
            EXPECT_TRUE(text.empty()) << c.name;
    }
}

// The same input file is rewritten for each part, and the expected numbers can be worked out by
// hand: the drift of a group is the mean shift of its fiducials from their references, and it is
// subtracted from every row of that group.
TEST(FiducialTable, WorkedCaseCarriedDriftAndHeader) {
    ct_test::WorkDir dir("fdtab");
    const std::string in = dir.file("in.txt"), out = dir.file("out.txt");
    ct_test::write_file(in, std::string(kHeader) + kRows);
    // Track 1 sets its reference of 1000 nm in group 0. Group 1 has it at 1050, a drift of 50.
    // Group 2 has no fiducial, so it takes over the 50 of the group before.
    Result r = run(dir, {in, out, "-fiducials", "1"});
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(contains(r.log,
                         "Determining Drift 3 Frames...\nDrift (0) = (0,0)\n"
                         "Drift (1) = (50,0)\nDrift (2) = (50,0)\n"
                         "Localization Fiducial Drift Correction, 5 localizations.\n"))
        << r.log;
    const std::string text = ct_test::read_file(out);
    const auto body = rows(text);
    ASSERT_EQ(body.size(), 5u);
    EXPECT_EQ(body[0][2], "1000.00000");  // the first group is never shifted
    EXPECT_EQ(body[1][2], "3000.00000");
    EXPECT_EQ(body[2][2], "1000.00000");
    // 3050.12345 less 50. A float near 3000 has steps of about 0.00024, so single precision would
    // change the last decimals.
    EXPECT_EQ(body[3][2], "3000.12345");  // double precision kept
    // The input row stops after PHOTONS. The missing background, track and width are filled in as
    // 1000, -1 and 0, and the carried drift takes Y from 4000 to 3950.
    EXPECT_EQ(body[4],
              (std::vector<std::string>{"2", "9000.125", "3950.00000", "5.00000000", "4000.00000",
                                        "5.00000000", "900", "1000", "-1", "0.00000000"}));
    // One of each shows that the input's own title, note and column lines are not copied beside
    // the ones the engine writes.
    EXPECT_EQ(headerLines(text, "#Dorvin Localization Table").size(), 1u);
    EXPECT_EQ(headerLines(text, "# NOTE").size(), 1u);
    EXPECT_EQ(headerLines(text, "#START_FRAME").size(), 1u);
    EXPECT_TRUE(headerLines(text, "#PROCESSING_DATE Mon Jan  1").empty());
    EXPECT_EQ(headerLines(text, "#UNITS"), std::vector<std::string>{"#UNITS nm"});

    // A fiducial met later starts at the carried drift: no jump.
    ct_test::write_file(in, std::string(kHeader) +
                                "0 0 1000 5 2000 5 900 10 1 1\n"
                                "1 0 1040 5 2000 5 900 10 1 1\n"
                                "2 0 1060 5 2000 5 900 10 1 1\n"
                                "2 0 5000 5 5000 5 900 10 4 1\n"
                                "3 0 1080 5 2000 5 900 10 1 1\n"
                                "3 0 5040 5 5000 5 900 10 4 1\n");
    // Track 4 first appears in group 2, where the carried drift is 40, so its reference becomes
    // 5000 - 40 = 4960. Group 2 is then the mean of 60 from track 1 and 40 from track 4, which is
    // 50. In group 3 both give 80. These rows are separated by spaces, so tabs are not required.
    r = run(dir, {in, out, "-fiducials", "1,4"});
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(contains(r.log, "Drift (1) = (40,0)\nDrift (2) = (50,0)\nDrift (3) = (80,0)\n"))
        << r.log;

    // A table in pixels: its UNITS line becomes "#UNITS nm" in its place.
    ct_test::write_file(in,
                        "#PIXEL_SIZE_X 0.1\n#UNITS pixels\n#OTHER 1\n##\n"
                        "0 0 10 0.1 20 0.1 900 10 1 1\n1 0 10.5 0.1 20 0.1 900 10 1 1\n");
    // With 0.1 micrometre pixels, 10 and 10.5 become 1000 and 1050 nm before the drift is taken,
    // hence the 50 in the log and a corrected second row back at 1000.
    r = run(dir, {in, out, "-fiducials", "1"});
    ASSERT_EQ(r.code, 0) << r.log;
    const std::string pixelText = ct_test::read_file(out);
    EXPECT_TRUE(contains(pixelText, "#PIXEL_SIZE_X 0.1\n#UNITS nm\n#OTHER 1\n#FIDUCIAL_TRACKS 1\n"))
        << pixelText;
    EXPECT_EQ(rows(pixelText)[1][2], "1000.00000");
    EXPECT_TRUE(contains(r.log, "Drift (1) = (50,0)")) << r.log;

    // In pixels with no pixel size: refused.
    ct_test::write_file(in, "#UNITS pixels\n##\n0 0 10 0.1 20 0.1 900 10 1 1\n");
    ::unlink(out.c_str());
    // The output of the run above was deleted first, so the empty check below proves that this run
    // wrote nothing.
    r = run(dir, {in, out, "-fiducials", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.log,
                         "DorvinFiducialDriftCorrection :: readFeatures :: table in pixels "
                         "has no PIXEL_SIZE_X.\n"))
        << r.log;
    EXPECT_TRUE(contains(r.log, "Error In Reading Input File. Drift Correction Terminated"));
    EXPECT_TRUE(ct_test::read_file(out).empty());

    // A pixel size that cannot scale the coordinates: refused, nothing
    // written, in either unit.
    for (const char* units : {"nm", "pixels"})
        for (const char* size : {"0", "-0.1", "nan", "inf"}) {
            // "nan" and "inf" are listed because a plain test for zero or less lets both through:
            // comparisons with NaN are false and infinity is positive. The nm tables need no
            // scaling, yet a bad size is refused there too. No delete is needed between the runs,
            // since none of them may create the output.
            SCOPED_TRACE(std::string(units) + " " + size);
            ct_test::write_file(in, std::string("#PIXEL_SIZE_X ") + size + "\n#UNITS " + units +
                                        "\n##\n0 0 10 0.1 20 0.1 900 10 1 1\n"
                                        "1 0 11 0.1 20 0.1 900 10 1 1\n");
            r = run(dir, {in, out, "-fiducials", "1"});
            EXPECT_EQ(r.code, 1);
            EXPECT_TRUE(contains(r.log,
                                 "DorvinFiducialDriftCorrection :: readFeatures :: "
                                 "PIXEL_SIZE_X is not a positive number.\n"))
                << r.log;
            EXPECT_TRUE(ct_test::read_file(out).empty());
        }
}

// A statistical check against known positions: 4 beads seen in every group give the drift, 30
// blinking emitters show how well it is removed. Both limits are derived from the 8 nm noise, so
// changing sigma or K moves them along.
TEST(FiducialQuality, DriftAndCorrectedPositionsAgainstTheTruth) {
    ct_test::WorkDir dir("fdq");
    const std::string in = dir.file("in.txt"), out = dir.file("out.txt");
    const int K = 4, emitters = 30, groups = 200;
    const double sigma = 8.0;  // nm
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, sigma);
    std::uniform_real_distribution<double> place(500.0, 20000.0);
    // A steady slope plus a slow wave in Y, so that a straight-line fit would not be enough, and a
    // slope of the other sign in X, so that swapped axes or a wrong sign show up.
    auto driftY = [](int g) { return 0.8 * g + 15.0 * std::sin(g / 20.0); };
    auto driftX = [](int g) { return -0.5 * g; };
    std::vector<std::pair<double, double>> truth;
    for (int k = 0; k < K + emitters; ++k) truth.emplace_back(place(rng), place(rng));
    std::string text = kHeader;
    char line[200];
    for (int g = 0; g < groups; ++g)
        for (int k = 0; k < K + emitters; ++k) {
            // Emitters blink: about half of them in a group.
            if (k >= K && (g + k) % 2) continue;
            // Tracks are numbered from 1, which makes the beads 1 to 4, the list passed to the
            // engine below.
            std::snprintf(line, sizeof line, "%d\t%.3f\t%.5f\t5\t%.5f\t5\t900\t10\t%d\t1\n", g,
                          0.05 * g, truth[k].first + driftY(g) + noise(rng),
                          truth[k].second + driftX(g) + noise(rng), k + 1);
            text += line;
        }
    ct_test::write_file(in, text);
    const Result r = run(dir, {in, out, "-fiducials", "1,2,3,4"});
    ASSERT_EQ(r.code, 0);

    // Printed drift: relative to the first group, where the beads set their
    // references.
    double sum = 0;
    int count = 0;
    for (int g = 1; g < groups; ++g) {
        // The closing bracket is part of the key, so group 1 cannot match the line of group 10.
        const std::string key = "Drift (" + std::to_string(g) + ") = (";
        const std::size_t at = r.log.find(key);
        ASSERT_NE(at, std::string::npos) << g;
        double dy = 0, dx = 0;
        ASSERT_EQ(std::sscanf(r.log.c_str() + at + key.size(), "%lf,%lf", &dy, &dx), 2);
        const double ey = dy - (driftY(g) - driftY(0)), ex = dx - (driftX(g) - driftX(0));
        sum += ey * ey + ex * ex;
        count += 2;
    }
    // The mean of 4 beads has an error of 8 / 2 = 4 nm, and so has the reference from group 0.
    // Their difference is 8 * sqrt(2 / 4) = 5.66 nm, and the factor 1.2 allows 6.79. The margin is
    // needed because the reference error is shared by all groups and does not average out.
    EXPECT_LE(std::sqrt(sum / count), 1.2 * sigma * std::sqrt(2.0 / K));

    sum = 0;
    count = 0;
    for (const auto& row : rows(ct_test::read_file(out))) {
        const int k = std::stoi(row[8]) - 1;
        // Beads are left out: their own noise went into the drift, so their corrected positions
        // would look better than those of independent emitters.
        if (k < K) continue;
        const double ey = std::stod(row[2]) - truth[k].first - driftY(0);
        const double ex = std::stod(row[4]) - truth[k].second - driftX(0);
        sum += ey * ey + ex * ex;
        count += 2;
    }
    // Each emitter appears in 100 of the 200 groups, which makes 3000 rows and a count of 6000
    // over both axes. The lower bound stops a nearly empty output from passing, and keeps the
    // division below away from zero.
    ASSERT_GT(count, 1000);
    // An emitter's own noise adds to the drift error: 8 * sqrt(1 + 2 / 4) = 9.80 nm, or 10.78 with
    // the margin.
    EXPECT_LE(std::sqrt(sum / count), 1.1 * sigma * std::sqrt(1.0 + 2.0 / K));
}

// Every case must exit with 1, log both messages and leave the file "out" as it was. For the three
// input failures "out" is the named output, so this shows that the engine does not open it for
// writing before the table has been read and found to have rows.
TEST(FiducialBadInput, MessagesAndTheOlderOutputStays) {
    ct_test::WorkDir dir("fdbad");
    const std::string in = dir.file("in.txt"), out = dir.file("out.txt");
    ct_test::write_file(in, std::string(kHeader) + kRows);
    ct_test::write_file(dir.file("empty.txt"), kHeader);
    ct_test::write_file(out, "older\n");
    ::mkdir(dir.file("folder").c_str(), 0700);
    const std::string prefix = "DorvinFiducialDriftCorrection :: ";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string log, line;
    };
    // A folder can be opened for reading on Linux and fails only at the first read, hence a read
    // error there and not "can not open". Opening a folder for writing fails at once, so the last
    // case gives the same message as a missing folder.
    const Case cases[] = {
        {"missing input",
         {dir.file("none"), out},
         prefix + "readFeatures :: can not open input file.\n",
         "Can Not Open Input File. Drift Correction Terminated"},
        {"folder input",
         {dir.file("folder"), out},
         prefix + "readFeatures :: error in reading TrackInfoEntity.\n",
         "Error In Reading Input File. Drift Correction Terminated"},
        {"no rows",
         {dir.file("empty.txt"), out},
         prefix + "performFiducialDriftCorrection :: features are empty\n",
         "No Track Information Available. Drift Correction Terminated"},
        {"unwritable folder",
         {in, dir.file("missing/out.txt")},
         prefix + "writeFeatures :: can not open output file.\n",
         "Can Not Open Output File. Drift Correction Terminated"},
        {"folder output",
         {in, dir.file("folder")},
         prefix + "writeFeatures :: can not open output file.\n",
         "Can Not Open Output File. Drift Correction Terminated"},
    };
    for (const Case& c : cases) {
        const Result r = run(dir, c.args);
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_TRUE(contains(r.log, c.log)) << c.name << "\n" << r.log;
        EXPECT_TRUE(contains(r.log, c.line)) << c.name << "\n" << r.log;
        EXPECT_EQ(ct_test::read_file(out), "older\n") << c.name;
    }
}

// The named pipe holds the engine in the middle of its input, so the signal arrives during reading
// without relying on timing.
TEST(FiducialCancel, QuitWhileReadingRemovesNothingOlder) {
    ct_test::WorkDir dir("fdquit");
    const std::string fifo = dir.file("in.fifo"), out = dir.file("out.txt"),
                      status = dir.file("status"), log = dir.file("quit.log");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ct_test::write_file(out, "older\n");
    const pid_t pid =
        engine_child::spawn(kName, {fifo, out, "-fiducials", "1", "-statusFile", status}, log);
    // Must come before the kill: a pid of 0 or -1 would send the signal to the test's own process
    // group or to every process it may signal.
    ASSERT_GT(pid, 0);
    // The text ends inside a row, and the descriptor stays open until the child has ended. Closing
    // it earlier would give the child an end of file, and it would go on instead of waiting.
    const int fd = engine_child::feedFifo(fifo, std::string(kHeader) + "0 0 10");
    ASSERT_GE(fd, 0);
    // Waiting for this line shows that the child has started up. SIGQUIT by default simply ends a
    // process, so sent too early it would leave neither the exit code 1 nor the messages checked
    // below.
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return contains(ct_test::read_file(log), "  Drift Corrected Data: "); }));
    ::kill(pid, SIGQUIT);
    EXPECT_EQ(engine_child::exitCode(pid), 1);
    ::close(fd);
    EXPECT_EQ(ct_test::read_file(status),
              "0.00\nDorvin drift correction was terminated. Output was removed.");
    // The messages speak of removed output, but the older file must survive: this run was stopped
    // before it had a complete table to write.
    EXPECT_EQ(ct_test::read_file(out), "older\n");
    EXPECT_TRUE(contains(ct_test::read_file(log),
                         "--- Drift correction was interrupted. Output was removed."));
}

}  // namespace
