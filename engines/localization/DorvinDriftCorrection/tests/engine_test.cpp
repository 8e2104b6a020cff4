// DorvinDriftCorrection run as a child: command line, table details, bad
// input, cancel, and the drift found against a generated ground truth.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "localization/table.hpp"

namespace {

// Runs the engine binary below CT_STAGE as a child process and judges it by its exit code, its log
// and the files it leaves. run() starts it, waits and collects the log; the quit test forks by
// itself because it must send a signal while the engine works. DriftEngine tests write small
// tables of four fixed points, whereas DriftQuality tests share two generated scenes with known
// drift and have a Python script measure what is left of it.
std::string engine() {
    const char* stage = std::getenv("CT_STAGE");
    return std::string(stage ? stage : "") + "/bin/x86_64/DorvinDriftCorrection";
}

// code starts at -1, which is neither of the exit codes 0 and 1 that the tests expect.
struct Result {
    int code = -1;
    std::string log;
};

// The static counter gives each run its own log name, so a later run in the same directory leaves
// the earlier log in place. The engine path goes in front as the program name, which the usage
// text prints. The child gets 300 seconds.
Result run(const ct_test::WorkDir& dir, std::vector<std::string> args) {
    static int count = 0;
    const std::string log = dir.file("log" + std::to_string(++count));
    args.insert(args.begin(), engine());
    Result r;
    r.code = ct_test::run_program(args, log, std::chrono::seconds(300));
    r.log = ct_test::read_file(log);
    return r;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// getline drops the line ends, and a final newline adds no empty entry, so the size is the number
// of rows in a drift table. Empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The pixel size is 0.1 um, so the tests turn nm into camera pixels by dividing by 100. The region
// ends are inclusive indices, hence pixels - 1.
localization::TableHeader cameraHeader(int pixels) {
    localization::TableHeader h;
    h.image = "generated.dv";
    h.wavelength = 660;
    h.pixelSizeX = h.pixelSizeY = 0.1;
    h.nPixelsX = h.nPixelsY = pixels;
    h.regionXEnd = h.regionYEnd = pixels - 1;
    h.regionTEnd = 100;
    return h;
}

// Uses the project's own table writer on a memory stream, so the tests edit the same text that a
// table file would hold.
std::string tableText(const localization::TableHeader& h,
                      const std::vector<localization::TableRow>& rows) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    localization::writeLocalizationTable(f, h, rows);
    // text and size are settled once the stream is closed or flushed, so the close must come
    // before the copy. The buffer then belongs to the caller and is freed below.
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

// Removes the first line that begins with linePrefix and returns the text unchanged if there is
// none. The search includes the preceding newline, so a match inside a line does not count, and
// the very first line cannot be removed.
std::string without(std::string text, const std::string& linePrefix) {
    const size_t at = text.find("\n" + linePrefix);
    // The newline before the line stays and the one after it goes. In "a\nb\nc" with prefix "b",
    // at is 1 and the next line end is 3, so two characters from index 2 are erased, leaving
    // "a\nc".
    if (at != std::string::npos) text.erase(at + 1, text.find('\n', at + 1) - at);
    return text;
}

// A small scene: `sites` fixed points of a 32 x 32 px camera, each seen
// in every frame of 0.5 s from 0 to `seconds` (nm, no drift).
std::vector<localization::TableRow> smallScene(double seconds, double startAt = 0) {
    std::vector<localization::TableRow> rows;
    const double sites[][2] = {{800, 900}, {1500, 2100}, {2400, 1200}, {1000, 2500}};
    int frame = 0;
    // The margin keeps the last frame when the sum of steps is slightly off. 60 seconds give 121
    // frames of four rows, the 484 events expected in the corrected table. Frame numbers begin at
    // 0 whatever startAt is.
    for (double t = startAt; t <= seconds + 1e-9; t += 0.5, ++frame)
        for (const auto& s : sites) {
            localization::TableRow r;
            r.startFrame = frame;
            r.timeStamp = t;
            r.y = s[0];
            r.x = s[1];
            r.yPrecision = r.xPrecision = 15;
            // The fraction lets a test see that photons are written as a whole number, 1235.
            r.photons = 1234.6;
            r.backgroundPhotons = 20;
            rows.push_back(r);
        }
    return rows;
}

// googletest builds a new fixture object for each test, so the tests do not share a WorkDir
// object.
class DriftEngine : public ::testing::Test {
  protected:
    ct_test::WorkDir dir{"drift"};
    std::string in() const { return dir.file("in.txt"); }
    std::string out() const { return dir.file("out.txt"); }
};

TEST_F(DriftEngine, CommandLines) {
    ct_test::write_file(in(), tableText(cameraHeader(32), smallScene(60)));
    // The name counts the program itself: these twelve words plus argv[0] make thirteen, the
    // longest command line that spec.max_arguments admits.
    std::vector<std::string> thirteen = {in(),
                                         out(),
                                         "-TimeInterval",
                                         "30",
                                         "-TeskarPixelSize",
                                         "10",
                                         "-doAbsoluteDriftCorrection",
                                         "-doCenterOfMassDriftCorrection",
                                         "-DriftTableFile",
                                         dir.file("drift.txt"),
                                         "-statusFile",
                                         dir.file("st")};
    auto fourteen = thirteen;
    // Repeats an option that is valid and already present, so the number of words is what makes
    // this line fail.
    fourteen.push_back("-doAbsoluteDriftCorrection");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string text;
    };
    // Option words need the leading dash and their exact case, and -help is accepted alone but
    // refused after the two paths. "inf" and "1e999" both become infinity in strtod, so they pass
    // the test for > 0 and are stopped by the one for finite values.
    const std::vector<Case> cases = {
        {{"-help"}, 0, "usage: "},
        {{"x"}, 1, "usage: "},
        {{in(), out(), "-help"}, 1, "usage: "},
        {{in(), out(), "-TimeInterval", "0"}, 1, "TimeInterval value should be positive number."},
        {{in(), out(), "-TeskarPixelSize", "abc"},
         1,
         "TeskarPixelSize value should be positive number."},
        // Infinity is no size and no interval.
        {{in(), out(), "-TeskarPixelSize", "inf"},
         1,
         "TeskarPixelSize value should be positive number."},
        {{in(), out(), "-TimeInterval", "1e999"},
         1,
         "TimeInterval value should be positive number."},
        {{in(), out(), "-DriftTableFile"}, 1, "usage: "},
        {{in(), out(), "TimeInterval", "30"}, 1, "usage: "},
        {{in(), out(), "-timeinterval", "30"}, 1, "usage: "},
        {fourteen, 1, "usage: "},
        {thirteen, 0, "Drift Correction Completed"},
        {{in(), out()},
         0,
         "  Options: Method: Weighted center-of-mass\n"
         "           Pixel Size 10.000 (nm), Time Window Interval 30.000 (sec)\n"},
    };
    for (const Case& c : cases) {
        Result r = run(dir, c.args);
        EXPECT_EQ(r.code, c.code) << c.args.size() << " words:\n" << r.log;
        EXPECT_TRUE(contains(r.log, c.text)) << r.log;
        if (c.code == 1) {
            // Refusals print the usage or the option's own message and nothing generic, as
            // argument_messages = false in main.cpp asks.
            EXPECT_FALSE(contains(r.log, "Not enough arguments")) << r.log;
            EXPECT_FALSE(contains(r.log, "Invalid argument")) << r.log;
        }
    }
    Result r = run(dir, {"-help"});
    // rfind with position 0 can match at the start alone, so this checks that the log begins with
    // the usage and that %s was filled with the path the engine was started by.
    EXPECT_EQ(r.log.rfind("usage: " + engine() + " pathInputFile pathOutputFile \n", 0), 0u);
    EXPECT_TRUE(contains(r.log, "       [ -statusFile pathStatusFile ]\n       [ -help]\n"));
}

// Links planted at the drift table's and the status file's names are not
// written through: the run goes on without them, their targets keep their
// bytes. A device given as the input table is refused at once, and an
// earlier drift table stays as it was.
TEST_F(DriftEngine, PlantedLinksAndDevicesAreNeitherWrittenNorRead) {
    ct_test::write_file(in(), tableText(cameraHeader(32), smallScene(60)));
    const std::string target = dir.file("target"), driftLink = dir.file("drift.txt"),
                      statusLink = dir.file("status");
    // The known content shows whether a run wrote through either link.
    ct_test::write_file(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), driftLink.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), statusLink.c_str()), 0);
    Result r = run(dir, {in(), out(), "-DriftTableFile", driftLink, "-statusFile", statusLink});
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(ct_test::read_file(target), "keep");
    localization::TableContents t;
    // A readable output table shows that the run went to its end although neither linked file was
    // written.
    EXPECT_TRUE(localization::readLocalizationTable(out(), t));

    // A refused input leaves an earlier drift table as it was.
    const std::string earlier = dir.file("earlier-drift.txt");
    ct_test::write_file(earlier, "1 0.000000 0.000000 0.000000 240\n");
    // /dev/zero has no end, so reading it as a table would not finish. The refusal must also come
    // before the drift table is opened for writing, or its earlier row would be lost.
    r = run(dir, {"/dev/zero", dir.file("zero.txt"), "-DriftTableFile", earlier});
    EXPECT_EQ(r.code, 1) << r.log;
    EXPECT_TRUE(contains(r.log, "Error In Reading Input File. Drift Correction Terminated"))
        << r.log;
    EXPECT_EQ(ct_test::read_file(earlier), "1 0.000000 0.000000 0.000000 240\n");
}

TEST_F(DriftEngine, CorrectedTableKeepsHeaderAndRecordsTheRun) {
    auto rows = smallScene(60);
    ct_test::write_file(in(), tableText(cameraHeader(32), rows));
    const std::string status = dir.file("status"), driftFile = dir.file("drift.txt");
    Result r = run(dir, {in(), out(), "-DriftTableFile", driftFile, "-statusFile", status});
    ASSERT_EQ(r.code, 0) << r.log;
    // 60.5 s of frames: two windows; no start or end status.
    EXPECT_EQ(ct_test::read_file(status), "50.00\nProcessed group 1 of 1");
    EXPECT_TRUE(contains(r.log, "Time Window 2: X/Y Drift (nm): "));
    const auto drift = lines(ct_test::read_file(driftFile));
    ASSERT_EQ(drift.size(), 2u);
    // Window 1 is the reference, with a drift of exactly zero. Its 30 seconds hold 60 frames of
    // four rows, hence 240 events.
    EXPECT_EQ(drift[0], "1 0.000000 0.000000 0.000000 240");
    EXPECT_EQ(drift[1].rfind("2 30.000000 ", 0), 0u) << drift[1];

    localization::TableContents t;
    ASSERT_TRUE(localization::readLocalizationTable(out(), t));
    ASSERT_EQ(t.rows.size(), rows.size());
    EXPECT_EQ(t.rows[0].photons, 1235);  // written without decimals
    EXPECT_EQ(t.rows[0].track, 0);
    const std::string text = ct_test::read_file(out());
    EXPECT_TRUE(contains(text, "#N_EVENTS 484\n#PSF_SIGMA"));
    EXPECT_TRUE(contains(text, "#UNITS nm\n"));
    // The default pixel size of 10 nm is recorded in um as 0.010000. The run's keys must stand
    // after the existing ones and before the note that precedes the column names.
    EXPECT_TRUE(contains(text,
                         "#ALPHA_LOCAL_MAX 0.000000\n#DO_CENTER_OF_MASS_DRIFT_CORRECTION 1\n"
                         "#DO_ABSOLUTE_DRIFT_CORRECTION 0\n#DLM_PIXEL_SIZE 0.010000\n"
                         "#TIME_INTERVAL 30.000000\n# NOTE: Start Frame is a zero-based index\n"
                         "#START_FRAME\t"));
    // The comparison stops after the PROCESSING_DATE key because its value is not fixed.
    EXPECT_EQ(text.rfind("#Dorvin Localization Table\n#IMAGE generated.dv\n#PROCESSING_DATE ", 0),
              0u);

    // Corrected again, by the other method: the first run's keys stay, in place.
    const std::string twice = dir.file("twice.txt");
    // Feeds the corrected table back in. Method, interval and pixel size all differ from the first
    // run, so the two groups of keys cannot be mistaken for each other.
    r = run(dir, {out(), twice, "-doAbsoluteDriftCorrection", "-TimeInterval", "20",
                  "-TeskarPixelSize", "20"});
    ASSERT_EQ(r.code, 0) << r.log;
    const std::string again = ct_test::read_file(twice);
    // The second group follows the first one directly, and its pixel size of 20 nm appears as
    // 0.020000.
    EXPECT_TRUE(contains(again,
                         "#DO_CENTER_OF_MASS_DRIFT_CORRECTION 1\n"
                         "#DO_ABSOLUTE_DRIFT_CORRECTION 0\n#DLM_PIXEL_SIZE 0.010000\n"
                         "#TIME_INTERVAL 30.000000\n#DO_CENTER_OF_MASS_DRIFT_CORRECTION 0\n"
                         "#DO_ABSOLUTE_DRIFT_CORRECTION 1\n#DLM_PIXEL_SIZE 0.020000\n"
                         "#TIME_INTERVAL 20.000000\n# NOTE"))
        << again.substr(0, 1200);
}

TEST_F(DriftEngine, RowsInPixelsShortRowsAndUnits) {
    // The same scene in pixels (no UNITS line), one row of seven numbers.
    auto rows = smallScene(60);
    // The table is made without rows, so the text ends after the header and rows in other units
    // and lengths can be appended by hand.
    std::string text = without(tableText(cameraHeader(32), {}), "#UNITS");
    text = without(text, "#PROCESSING_DATE");
    for (const auto& r : rows) {
        char line[256];
        // Dividing by 100 turns nm into pixels of 0.1 um: 800 nm is written as 8.00000. The row
        // stops after the photons and leaves out the last three columns.
        std::snprintf(line, sizeof line, "%d\t%.3f\t%.5f\t%.8f\t%.5f\t%.8f\t%.0f\n", r.startFrame,
                      r.timeStamp, r.y / 100, r.yPrecision / 100, r.x / 100, r.xPrecision / 100,
                      r.photons);
        text += line;
    }
    // Neither the text line nor the empty line may become a row or end the reading; the row count
    // below checks this.
    text += "stray text line\n\n";
    ct_test::write_file(in(), text);
    // The Gaussian fit finds no drift between identical windows.
    Result r = run(dir, {in(), out(), "-doAbsoluteDriftCorrection"});
    ASSERT_EQ(r.code, 0) << r.log;
    localization::TableContents t;
    ASSERT_TRUE(localization::readLocalizationTable(out(), t));
    ASSERT_EQ(t.rows.size(), rows.size());
    // The values that rows of seven numbers get for their missing columns: 1000 background
    // photons, track -1 and PSF width 0.
    EXPECT_EQ(t.rows[0].backgroundPhotons, 1000);
    EXPECT_EQ(t.rows[0].track, -1);
    EXPECT_EQ(t.rows[0].psfWidth, 0);
    // 8 pixels must come back as 800 nm. The 1 nm margin leaves room for the small remainder of
    // the fitted drift.
    EXPECT_NEAR(t.rows[0].y, 800, 1.0);  // pixels written in nm
    EXPECT_NEAR(t.rows[0].yPrecision, 15, 1e-6);
    const std::string written = ct_test::read_file(out());
    // A header key absent from the input is not added to the output, whereas the units line is,
    // because positions are now in nm.
    EXPECT_FALSE(contains(written, "PROCESSING_DATE"));
    EXPECT_TRUE(contains(written, "#ALPHA_LOCAL_MAX 0.000000\n#UNITS nm\n#DO_CENTER"));

    // "#UNITS nm" at 0.1 um: 1234.5 nm is 12.345 px; without it 1234.5 px.
    for (bool nm : {true, false}) {
        std::string table = tableText(cameraHeader(32), {});
        if (!nm) table = without(table, "#UNITS");
        for (const auto& row : smallScene(60)) {
            char line[256];
            // Rows of frame 3 get the same number in both units. Read as pixels, 1234.5 is 123450
            // nm, far outside the 3200 nm camera field, and the row must still reach the output.
            const double y = row.startFrame == 3 ? 1234.5 : (nm ? row.y : row.y / 100);
            const double x = nm ? row.x : row.x / 100, p = nm ? 15 : 0.15;
            std::snprintf(line, sizeof line, "%d\t%.3f\t%.5f\t%.8f\t%.5f\t%.8f\t1000\t10\t0\t0\n",
                          row.startFrame, row.timeStamp, y, p, x, p);
            table += line;
        }
        ct_test::write_file(in(), table);
        r = run(dir, {in(), out(), "-doAbsoluteDriftCorrection"});
        ASSERT_EQ(r.code, 0) << r.log;
        ASSERT_TRUE(localization::readLocalizationTable(out(), t));
        bool found = false;
        for (const auto& row : t.rows)
            if (row.startFrame == 3 && std::fabs(row.y - (nm ? 1234.5 : 123450)) < 1.0)
                found = true;
        EXPECT_TRUE(found) << (nm ? "nm" : "pixels");
    }
}

TEST_F(DriftEngine, BadInputEndsWithOneAndKeepsAnEarlierOutput) {
    const auto header = cameraHeader(32);
    const std::string good = tableText(header, smallScene(60));
    auto outOfOrder = smallScene(60);
    // With four rows per frame, row 10 belongs to frame 2 and row 30 to frame 7, so the swap
    // breaks the frame order twice.
    std::swap(outOfOrder[10], outOfOrder[30]);
    auto timeless = smallScene(60);
    // Row 40 is the first one of frame 10; a single time stamp that is not a number must be enough
    // to refuse the table.
    timeless[40].timeStamp = std::nan("");
    // A pause of 1.95 s (one segment) holds the window [10.8, 11.7) s of
    // 0.9 s without events; the 22 windows are fewer than the 38 times.
    auto gap = smallScene(10);
    for (auto row : smallScene(20, 11.95)) {
        // The second scene counts its frames from 0 again, so 100 is added to keep the rows in
        // frame order after frames 0 to 20. Together the scenes have 21 + 17 = 38 times.
        row.startFrame += 100;
        gap.push_back(row);
    }
    auto farFrame = smallScene(60);
    // The number still fits an int, so the row is read normally and the refusal comes from the
    // span between first and last frame.
    farFrame.back().startFrame = 2147483000;
    struct Case {
        std::string name, table;
        std::vector<std::string> options;
        std::vector<std::string> texts;
    };
    // With an interval of 41 the 60 seconds make 60 / 41 = 1.46 windows, which rounds to one, too
    // few for a comparison. An interval of 1e-9 would ask for 6e10 windows against 121 times. The
    // 601 pixel camera spans 60100 nm, or 6010 output pixels of 10 nm per side.
    const std::vector<Case> cases = {
        {"one row far in the frame numbers",
         tableText(header, farFrame),
         {},
         {"DorvinDriftCorrection :: prepareCollectionTrackInfoEntityMultiFrame :: frames 0 to "
          "2147483000 span more than 10000000 frames.\n",
          "Frame Range Of The Input Is Too Large. Drift Correction Terminated"}},
        {"a time window far below the time between events",
         good,
         {"-TimeInterval", "1e-9"},
         {"DorvinDriftCorrection :: groupFrames :: more time windows than event times.\n",
          "Too Many Time Windows. Increase Time Interval\nDrift Correction Terminated"}},
        {"no PIXEL_SIZE_Y",
         without(good, "#PIXEL_SIZE_Y"),
         {},
         {"DorvinDriftCorrection :: performDorvinDriftCorrection :: invalid header\n",
          "Invalid Header Information. Drift Correction Terminated"}},
        {"less than 1.5 windows",
         good,
         {"-TimeInterval", "41"},
         {"Invalid Group of Frames. Decrease Time Interval\nDrift Correction Terminated"}},
        {"window without events",
         tableText(header, gap),
         {"-TimeInterval", "0.9"},
         {"DorvinDriftCorrection :: reconSuperResolutionImage :: no satisfactory molecule "
          "selected for image reconstruction\n",
          "No Satisfactory Molecule Selected For Image Reconstruction. Increase Time "
          "Interval\nDrift Correction Terminated"}},
        {"rows out of frame order",
         tableText(header, outOfOrder),
         {},
         {"DorvinDriftCorrection :: readTrackInfoEntity :: rows are not in frame order.\n",
          "Error In Reading Input File. Drift Correction Terminated"}},
        {"a time stamp that is not a number",
         tableText(header, timeless),
         {},
         {"DorvinDriftCorrection :: readTrackInfoEntity :: a time stamp is not a finite number.\n",
          "Error In Reading Input File. Drift Correction Terminated"}},
        {"no rows",
         tableText(header, {}),
         {},
         {"No Track Information Available. Drift Correction Terminated"}},
        {"no end of header", without(good, "##"), {}, {"No Track Information Available."}},
        {"missing input", "", {}, {"Error In Opening Input File. Drift Correction Terminated"}},
        {"too large",
         tableText(cameraHeader(601), smallScene(60)),
         {},
         {"Super-Resolution Image Is Too Large. Increase Output Pixel Size.\n"
          "Drift Correction Terminated"}},
    };
    for (const Case& c : cases) {
        // An empty table marks the case whose input must not exist. The case before it left a file
        // under this name, so it has to be removed.
        if (c.table.empty())
            ::unlink(in().c_str());
        else
            ct_test::write_file(in(), c.table);
        // Written again before each run, so each case shows by itself that a failed run leaves an
        // earlier output alone.
        ct_test::write_file(out(), "earlier output\n");
        std::vector<std::string> args = {in(), out()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = run(dir, args);
        EXPECT_EQ(r.code, 1) << c.name << "\n" << r.log;
        for (const std::string& text : c.texts)
            EXPECT_TRUE(contains(r.log, text)) << c.name << "\n" << r.log;
        EXPECT_EQ(ct_test::read_file(out()), "earlier output\n") << c.name;
    }
}

// The generated ground truth: 2000 sites over 256 x 256 camera pixels of
// 0.1 um, each re-localized at random times through 3000 frames of 0.05 s
// with 10 nm precision, moved by 60 nm linear in X and -40 nm quadratic in
// Y over the run.
class DriftQuality : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. The tests use the two scenes as input and
    // write their results to directories of their own.
    static void SetUpTestSuite() {
        dir_ = new ct_test::WorkDir("driftq", true, false);
        generate(2000, "table.txt", "truth.txt");
        // Sparse enough that the correlation peak outweighs the cross terms
        // of different sites inside the search window.
        generate(60, "sparse.txt", "sparse_truth.txt");
    }
    // Writes a table and, row by row in the same order, the drift that was added to it. Each site
    // is seen in one frame of thirty on average, about 100 times in 3000 frames, so 2000 sites
    // give about 200000 rows and 60 sites about 6000.
    static void generate(int siteCount, const std::string& name, const std::string& truthName) {
        // The fixed seed makes the scene repeatable, so the limits in the tests are checked
        // against the same data from run to run.
        std::mt19937_64 rng(2024);
        // The camera field is 25600 nm wide. Sites stay 1500 nm from its edges, far more than the
        // drift of at most 60 nm and the 10 nm noise can move them.
        std::uniform_real_distribution<double> where(1500, 24100), chance(0, 1);
        std::normal_distribution<double> noise(0, 10);
        std::vector<std::pair<double, double>> sites(siteCount);
        for (auto& s : sites) s = {where(rng), where(rng)};
        const int frames = 3000;
        const double period = 0.05, total = frames * period;
        std::vector<localization::TableRow> rows;
        std::ofstream truth(dir_->file(truthName));
        truth.precision(10);
        for (int f = 0; f < frames; ++f) {
            const double t = f * period, u = t / total;
            // u runs from 0 to almost 1 over the run. Halfway, at u = 0.5, the drift is 30 nm in X
            // and -10 nm in Y, so the two axes follow different curves.
            const double dx = 60 * u, dy = -40 * u * u;
            for (const auto& s : sites) {
                // Looping over frames outside and sites inside produces the rows in frame order,
                // which the engine requires of its input.
                if (chance(rng) >= 1.0 / 30) continue;
                localization::TableRow r;
                r.startFrame = f;
                r.timeStamp = t;
                r.y = s.first + dy + noise(rng);
                r.x = s.second + dx + noise(rng);
                r.yPrecision = r.xPrecision = 10;
                r.photons = 1500;
                r.backgroundPhotons = 30;
                rows.push_back(r);
            }
        }
        localization::TableHeader h = cameraHeader(256);
        std::FILE* f = std::fopen(dir_->file(name).c_str(), "w");
        localization::writeLocalizationTable(f, h, rows);
        std::fclose(f);
        // The rows as written (nm, five decimals) with the drift that moved them.
        for (const auto& r : rows) {
            // u is computed from the stored time stamp by the same formula as above, so the truth
            // holds the drift that this row was given.
            const double u = r.timeStamp / total;
            char line[160];
            std::snprintf(line, sizeof line, "%d %.5f %.5f %.10f %.10f\n", r.startFrame, r.y, r.x,
                          -40 * u * u, 60 * u);
            truth << line;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string table() { return dir_->file("table.txt"); }

    // RMS of the residual drift and of the uncorrected drift, in nm.
    static std::pair<double, double> residual(const std::string& corrected,
                                              const std::string& truth = "truth.txt") {
        // Both files go to a script that prints the two RMS values and a frame count.
        const std::string cmd = std::string("/usr/bin/python3 ") + PY_RESIDUAL + " " + corrected +
                                " " + dir_->file(truth);
        std::FILE* p = popen(cmd.c_str(), "r");
        double rms = -1, uncorrected = -1;
        int frames = 0;
        if (p) {
            // An RMS cannot be negative, so -1 marks a failed measurement, whether the script did
            // not start or printed fewer than three numbers. Callers must test for it before
            // comparing with an upper limit.
            if (std::fscanf(p, "%lf %lf %d", &rms, &uncorrected, &frames) != 3) rms = -1;
            pclose(p);
        }
        return {rms, uncorrected};
    }
    // Static because the suite's set-up has no fixture object and the tests share the directory.
    // The pointer is valid from SetUpTestSuite to TearDownTestSuite.
    static ct_test::WorkDir* dir_;
};
ct_test::WorkDir* DriftQuality::dir_ = nullptr;

TEST_F(DriftQuality, GaussianFitFollowsTheDriftWithinTwoNanometres) {
    ct_test::WorkDir dir("drifta");
    const std::string out = dir.file("out.txt"), driftFile = dir.file("drift.txt");
    Result r = run(dir, {table(), out, "-doAbsoluteDriftCorrection", "-TimeInterval", "15",
                         "-DriftTableFile", driftFile});
    ASSERT_EQ(r.code, 0) << r.log;
    const auto drift = lines(ct_test::read_file(driftFile));
    // 3000 frames of 0.05 s are 150 s, which gives ten windows of 15 s and one row for each.
    ASSERT_EQ(drift.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(drift[i].rfind(std::to_string(i + 1) + " ", 0), 0u);
    // The 29 characters cover the window number and three zeros. The event count that follows
    // depends on the random scene and is left out.
    EXPECT_EQ(drift[0].substr(0, 29), "1 0.000000 0.000000 0.000000 ");
    auto [rms, uncorrected] = residual(out);
    std::printf("Gaussian fit: residual drift RMS %.2f nm (anchor 1 nm), uncorrected %.2f nm\n",
                rms, uncorrected);
    // Without this check a failed measurement of -1 would pass the upper limit below.
    ASSERT_GE(rms, 0);
    EXPECT_LE(rms, 2.0);
}

TEST_F(DriftQuality, CentreOfMassRemovesMostOfTheDrift) {
    ct_test::WorkDir dir("driftc");
    const std::string out = dir.file("out.txt");
    Result r = run(dir, {dir_->file("sparse.txt"), out, "-TimeInterval", "15"});
    ASSERT_EQ(r.code, 0) << r.log;
    // The truth must belong to the sparse table, so the default argument for the dense scene
    // cannot be used here.
    auto [rms, uncorrected] = residual(out, "sparse_truth.txt");
    std::printf("Centre of mass: residual drift RMS %.2f nm, uncorrected %.2f nm\n", rms,
                uncorrected);
    ASSERT_GE(rms, 0);
    // At least four fifths of the uncorrected RMS must be gone, a limit relative to the scene and
    // not a fixed number of nm.
    EXPECT_LE(rms, uncorrected / 5);
}

// On the dense scene the correlations between different sites form a near
// flat floor over the search window. The centre of mass counts every value
// as it is (no background subtraction or threshold), so the floor pulls
// each window towards +1.5 px and the error grows from window to window:
// most of the drift is left, though the correction still goes its way.
TEST_F(DriftQuality, CentreOfMassOnDenseDataKeepsTheFloorsPull) {
    ct_test::WorkDir dir("driftd");
    const std::string out = dir.file("out.txt"), driftFile = dir.file("drift.txt");
    Result r = run(dir, {table(), out, "-TimeInterval", "15", "-DriftTableFile", driftFile});
    ASSERT_EQ(r.code, 0) << r.log;
    const auto drift = lines(ct_test::read_file(driftFile));
    ASSERT_EQ(drift.size(), 10u);
    EXPECT_EQ(drift[0].substr(0, 29), "1 0.000000 0.000000 0.000000 ");
    auto [rms, uncorrected] = residual(out);
    std::printf("Centre of mass, dense: residual drift RMS %.2f nm, uncorrected %.2f nm\n", rms,
                uncorrected);
    ASSERT_GE(rms, 0);
    // The result is held from both sides. It must improve on no correction, yet stay above the
    // fifth that the sparse scene has to reach, so a change that took the floor out of the centre
    // of mass could fail here although the drift got smaller.
    EXPECT_LT(rms, uncorrected);
    EXPECT_GT(rms, uncorrected / 5);
}

TEST_F(DriftQuality, QuitInTheWindowLoopRemovesOnlyTheNewOutput) {
    ct_test::WorkDir dir("driftk");
    const std::string out = dir.file("out.txt"), status = dir.file("status"),
                      driftFile = dir.file("drift.txt"), log = dir.file("cancel.log");
    ct_test::write_file(out, "earlier output\n");
    pid_t pid = fork();
    if (pid == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard output and standard error both go to the log, so the interruption message is
        // found whichever of them it is printed to.
        dup2(fd, 1);
        dup2(fd, 2);
        // Named strings keep the characters behind c_str() alive until execl has used them.
        const std::string e = engine(), t = table();
        execl(e.c_str(), e.c_str(), t.c_str(), out.c_str(), "-TimeInterval", "5", "-statusFile",
              status.c_str(), "-DriftTableFile", driftFile.c_str(), static_cast<char*>(nullptr));
        // Reached when execl fails. _exit ends the child at once, so it neither goes on with the
        // test as a second process nor flushes output buffers copied from the parent.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // The signal must arrive inside the window loop, so the test waits until the status file
    // reports a processed group. With windows of 5 s there are 30 windows, which leaves work to
    // interrupt.
    ASSERT_TRUE(
        ct_test::wait_until([&] { return contains(ct_test::read_file(status), "Processed group"); },
                            std::chrono::seconds(120)));
    kill(pid, SIGQUIT);
    const int wstatus = ct_test::wait_child(pid, std::chrono::seconds(60));
    // The engine has to catch SIGQUIT and exit by itself; a process ended by the signal would fail
    // here.
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 1);
    // The cancel replaces the progress text in the status file, so a reader does not take the last
    // group for the current state.
    EXPECT_EQ(ct_test::read_file(status),
              "0.00\nDorvin drift correction was terminated. Output was removed.");
    EXPECT_TRUE(contains(ct_test::read_file(log),
                         "--- Drift correction was interrupted. Output was removed."));
    // "Output was removed" concerns the new, unfinished table; what stood under the output name
    // before the run must still be there.
    EXPECT_EQ(ct_test::read_file(out), "earlier output\n");
    const auto drift = lines(ct_test::read_file(driftFile));
    // The drift table survives the cancel with the rows found so far: the reference window and at
    // least the first processed group, but fewer than the full 30.
    EXPECT_GE(drift.size(), 2u);
    EXPECT_LT(drift.size(), 30u);  // 30 windows of 5 s
    // EXPECT_GE above lets the test go on after a failure, so this ASSERT guards the access to
    // drift[0].
    ASSERT_FALSE(drift.empty());
    EXPECT_EQ(drift[0].substr(0, 29), "1 0.000000 0.000000 0.000000 ");
}

}  // namespace
