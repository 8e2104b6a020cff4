// DorvinLocalization run as a child on generated movies: command line, bad
// input, runs, cancel and localization precision against its limits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <lapacke.h>
#include <map>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "ct_test/file_size_limit.hpp"
#include "ct_test/process.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "frame/status_file.hpp"
#include "localization/models.hpp"
#include "localization/solvers.hpp"
#include "localization/table.hpp"
#include "movie.hpp"
#include "numerics/trust_region.h"

namespace {

// The stage root comes from CT_STAGE. With the variable unset the path starts at "/bin/x86_64", so
// the run looks in the file system root.
std::string engine() {
    const char* stage = std::getenv("CT_STAGE");
    return std::string(stage ? stage : "") + "/bin/x86_64/DorvinLocalization";
}

struct Result {
    // Starts at -1, which no test expects, so a Result that was not filled by run() cannot pass a
    // status check.
    int code = -1;
    std::string log;
};

// The arguments are taken by value because the program path is put in front of them. The static
// counter gives every call a new log file, so a second run in a test does not overwrite the log of
// the first.
Result run(ct_test::WorkDir& dir, std::vector<std::string> args) {
    static int count = 0;
    const std::string log = dir.file("log" + std::to_string(++count));
    args.insert(args.begin(), engine());
    Result r;
    r.code = ct_test::run_program(args, log, std::chrono::seconds(120));
    r.log = ct_test::read_file(log);
    return r;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A small movie of spots on a grid, the truth kept per frame.
struct Movie {
    movie::Spec spec;
    // Indexed by frame, then by spot; score() looks a table row up here by its startFrame.
    std::vector<std::vector<movie::Spot>> truth;
    std::string path;
};

// One generator draws the spot positions and the pixel noise in turn, so the seed fixes the whole
// movie. Another draw, or another order of the two calls, changes every later frame.
Movie makeMovie(const std::string& path, int size, int frames, int spacing, unsigned seed,
                double photons = 1000, movie::Spec spec = {}) {
    Movie m;
    m.spec = spec;
    // The size argument wins over the columns and rows of the passed spec; its other settings are
    // kept.
    m.spec.columns = m.spec.rows = size;
    m.path = path;
    std::mt19937_64 rng(seed);
    std::vector<std::vector<float>> pixels;
    for (int t = 0; t < frames; ++t) {
        m.truth.push_back(movie::gridSpots(m.spec, spacing, 12, photons, rng));
        pixels.push_back(movie::renderFrame(m.spec, m.truth.back(), rng));
    }
    // A failed write marks the test as failed but does not stop it, since EXPECT in a helper lets
    // the caller go on.
    EXPECT_TRUE(movie::write(path, m.spec, pixels));
    return m;
}

// After a failed read the caller still gets a table, with whatever was read so far, and its own
// checks run on that.
localization::TableContents readTable(const std::string& path) {
    localization::TableContents t;
    EXPECT_TRUE(localization::readLocalizationTable(path, t)) << path;
    return t;
}

// The blank after the key is part of the match, so a key does not match a longer one that starts
// with it. For "PSF_SIGMA 1.270000" the key has 9 letters and the value starts at 10. The first
// matching line wins, and "<absent>" cannot equal a number a test expects.
std::string header(const localization::TableContents& t, const std::string& key) {
    for (const std::string& line : t.headerLines)
        if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    return "<absent>";
}

// GoogleTest builds a new fixture object for each test, so a test has its own dir member. Within
// one test in() and out() name the same two files each time, and a later run writes over the table
// of an earlier one.
class Engine : public ::testing::Test {
  protected:
    ct_test::WorkDir dir{"loc"};
    std::string in() { return dir.file("in.dv"); }
    std::string out() { return dir.file("out.txt"); }
};

TEST_F(Engine, CommandLineRefusals) {
    makeMovie(in(), 64, 1, 16, 1);
    // The count is filled up with repeats of one flag: 2 file names and 28 times "-dnmf" make 30,
    // and the mandatory aperture with its value makes 32.
    std::vector<std::string> many = {in(), out()};
    while (many.size() < 30) many.push_back("-dnmf");
    many.push_back("-numericalAperture");
    many.push_back("1.4");  // 32 words: runs
    // The 33rd word is one more repeat of a flag that the 32 word list already holds, so the count
    // is the one thing that differs between the two cases.
    auto tooMany = many;
    tooMany.push_back("-dnmf");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string text;
    };
    // The input exists and is readable, so a status 3 comes from the words and not from the movie.
    // The values sit on or past the limits: 0 and 1 are both refused for the alpha values, and
    // 4294967297 is 2^32 + 1, which would turn into 1 if it were cut to 32 bits. The one full run
    // stands last, because it writes out().
    const std::vector<Case> cases = {
        {{"-help"}, 0, "usage: "},
        {{"x"}, 3, "Not enough arguments specified"},
        {{in(), out(), "-help"}, 3, "Invalid argument \"help\" specified"},
        {{in(), out()}, 3, "numericalAperture is a mandatory parameter"},
        {{in(), out(), "-numericalAperture", "1.4", "-bogus", "1"},
         3,
         "Invalid argument \"bogus\" specified"},
        {{in(), out(), "-numericalAperture", "1.4", "word"},
         3,
         "Invalid argument \"word\" specified"},
        {{in(), out(), "-numericalAperture", "1.4", "-psfSigma"}, 3, "usage: "},
        {{in(), out(), "-numericalAperture", "0"},
         3,
         "numericalAperture value should be positive number."},
        {{in(), out(), "-numericalAperture", "1.4", "-psfSigma", "-1"},
         3,
         "psfSigma value should be positive number."},
        {{in(), out(), "-numericalAperture", "1.4", "-overlapThreshold", "1.5"},
         3,
         "overlapThreshold value should be positive number not greater than 1."},
        {{in(), out(), "-numericalAperture", "1.4", "-photonConversionFactor", "0"},
         3,
         "photonConversionFactor value should be positive number."},
        {{in(), out(), "-numericalAperture", "1.4", "-alphaResidual", "1"},
         3,
         "alphaResidual value should be positive number less than 1."},
        {{in(), out(), "-numericalAperture", "1.4", "-alphaAmplitude", "0"},
         3,
         "alphaAmplitude value should be positive number less than 1."},
        {{in(), out(), "-numericalAperture", "1.4", "-alphaDistance", "2"},
         3,
         "alphaDistance value should be positive number less than 1."},
        {{in(), out(), "-numericalAperture", "1.4", "-alphaLocalMax", "-0.1"},
         3,
         "alphaLocalMax value should be positive number less than 1."},
        {{in(), out(), "-numericalAperture", "1.4", "-numThreads", "-1"},
         3,
         "numThreads value should be positive number."},
        // Infinity and numbers beyond the int range are no values.
        {{in(), out(), "-numericalAperture", "inf"},
         3,
         "numericalAperture value should be positive number."},
        {{in(), out(), "-numericalAperture", "1.4", "-psfSigma", "1e999"},
         3,
         "psfSigma value should be positive number."},
        {{in(), out(), "-numericalAperture", "1.4", "-numThreads", "4294967297"},
         3,
         "numThreads value should be positive number."},
        {{in(), out(), "-numericalAperture", "1.4", "-T", "0:0:0"},
         3,
         "T value should be start:end:increment"},
        {{in(), out(), "-numericalAperture", "1.4", "-T", "5:2:1"},
         3,
         "T value should be start:end:increment"},
        {tooMany, 3, "Too many arguments specified"},
        {many, 0, "Localization Completed"},
    };
    for (const Case& c : cases) {
        // Longer lists are named by their last word, which is mostly the one under test. Lists of
        // one or two words are named by their first.
        SCOPED_TRACE(c.args.size() > 2 ? c.args.back() : c.args.front());
        Result r = run(dir, c.args);
        EXPECT_EQ(r.code, c.code) << r.log;
        EXPECT_TRUE(contains(r.log, c.text)) << r.log;
    }
}

TEST_F(Engine, BadInputAndRegions) {
    // Two frames let "-T 1:5:1" begin at a frame that exists and then run past the last one, so
    // the open works and the read fails.
    makeMovie(in(), 200, 2, 16, 2);
    const std::string small = dir.file("small.dv");
    // 20 pixels is one short of the 21 that the engine asks for when no region is given.
    makeMovie(small, 20, 1, 16, 3);
    const std::string na = "-numericalAperture", one = "1.4";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> texts;
    };
    // Region ends are inclusive: "-X 0:62" makes 63 columns, one short of the 64 asked for with a
    // region, and "-Y 0:199" makes 200 rows. With -X alone the region is one row high. The status
    // tells the stages apart: 7 for the size, 8 for the open, 9 for reading and 10 for the output.
    // With three threads a read error has an extra message but the same status.
    const std::vector<Case> cases = {
        {{in(), out(), na, one, "-X", "0:62", "-Y", "0:199"},
         7,
         {"CropImageRowSize: 200", "CropImageColSize: 63", "MinImageRowSize: 64",
          "MinImageColSize: 64", "Invalid Image Size. Localization Terminated"}},
        {{in(), out(), na, one, "-X", "0:199"}, 7, {"CropImageRowSize: 1"}},
        {{small, out(), na, one}, 7, {"MinImageRowSize: 21"}},
        {{dir.file("missing.dv"), out(), na, one},
         8,
         {"DorvinLocalization :: performLocalization :: IMOpen failed.",
          "Error In Opening Input File. Localization Terminated"}},
        {{in(), out(), na, one, "-T", "1:5:1"},
         9,
         {"IMPosnZWT failed.", "Error In Reading Input File. Localization Terminated"}},
        {{in(), out(), na, one, "-T", "1:5:1", "-numThreads", "3"},
         9,
         {"Error: Error in Reading Input File. Localization Terminated (0x",
          "Error In Reading Input File. Localization Terminated"}},
        {{in(), dir.file("nofolder/out.txt"), na, one, "-dnmf"},
         10,
         {"can not open output file.", "Error In Opening Output File. Localization Terminated."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        Result r = run(dir, c.args);
        EXPECT_EQ(r.code, c.code) << r.log;
        for (const std::string& text : c.texts)
            EXPECT_TRUE(contains(r.log, text)) << text << "\n" << r.log;
        // None of the refused runs may leave a table. This has to be checked before the next run,
        // which does create out().
        EXPECT_NE(access(out().c_str(), F_OK), 0);
    }
    // 10:73 and 100:163 are 64 pixels each, the smallest region that is accepted. The status file
    // lies in a folder that does not exist, and that alone must not fail the run.
    Result ok = run(dir, {in(), out(), na, one, "-X", "10:73", "-Y", "100:163", "-dnmf",
                          "-statusFile", dir.file("none/status")});
    EXPECT_EQ(ok.code, 0) << ok.log;
    EXPECT_EQ(header(readTable(out()), "REGION_X_END"), "73");

    // A truncated file is refused before its sizes are used, by what its
    // header claims; so is a header whose counts no file could hold.
    std::string bytes = ct_test::read_file(in());
    const std::string cut = dir.file("cut.dv"), huge = dir.file("huge.dv");
    // The cut is taken from the end, so the header stays whole and claims more data than the file
    // has. The movie must be longer than 30000 bytes: for a shorter one the unsigned subtraction
    // wraps and substr returns the full file.
    ct_test::write_file(cut, bytes.substr(0, bytes.size() - 30000));
    std::string claims = bytes;
    const int32_t most = 0x7fffffff;
    // Written over the copy in the byte order of this machine. The variable bytes stays as it was,
    // because the pixel size case below starts from it.
    std::memcpy(claims.data(), &most, sizeof most);  // nx
    ct_test::write_file(huge, claims);
    for (const std::string& input : {cut, huge}) {
        SCOPED_TRACE(input);
        Result r = run(dir, {input, dir.file("cut.txt"), na, one});
        EXPECT_EQ(r.code, 9) << r.log;
        EXPECT_TRUE(contains(r.log, "The header claims")) << r.log;
        EXPECT_TRUE(contains(r.log, "Error In Reading Input File. Localization Terminated"))
            << r.log;
    }
    // A pixel size that scales nothing, and a PSF width no frame holds.
    // (The library writes no such size: the header's X pixel size is set.)
    const std::string zero = dir.file("zero.dv");
    std::string unscaled = bytes;
    const float nothing = 0;
    // Ten four-byte fields come before this one, which puts the X pixel size at byte 40.
    std::memcpy(unscaled.data() + 40, &nothing, sizeof nothing);
    ct_test::write_file(zero, unscaled);
    Result r = run(dir, {zero, out(), na, one});
    EXPECT_EQ(r.code, 9) << r.log;
    EXPECT_TRUE(contains(r.log, "the pixel size is not a positive finite number.")) << r.log;
    // 1e300 still fits a double, so it passes the command line check that turns 1e999 away. It
    // fails later, at the image size, with status 7 and not 3.
    r = run(dir, {in(), out(), na, one, "-psfSigma", "1e300"});
    EXPECT_EQ(r.code, 7) << r.log;
    EXPECT_TRUE(contains(r.log, "Invalid Image Size. Localization Terminated")) << r.log;

    // A region that reaches past the image is refused before it sizes the
    // frame buffers.
    Result outside = run(dir, {in(), out(), na, one, "-X", "0:2000000000", "-Y", "0:2000000000"});
    EXPECT_EQ(outside.code, 9) << outside.log;
    EXPECT_TRUE(contains(outside.log, "the region lies outside the image.")) << outside.log;
    // Time points far past the last are read no further than the first.
    outside = run(dir, {in(), out(), na, one, "-T", "0:2147483646:1"});
    EXPECT_EQ(outside.code, 9) << outside.log;
    EXPECT_TRUE(contains(outside.log, "IMPosnZWT failed.")) << outside.log;
}

// Names in `folder` starting with `prefix`.
int entriesStartingWith(const std::string& folder, const std::string& prefix) {
    int entries = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) ++entries;
        closedir(d);
    }
    return entries;
}

TEST_F(Engine, AWindowNumberWithoutAWindowFailsTheOpen) {
    // A short number names an image window; with no session there is none.
    Result r = run(dir, {"7", out(), "-numericalAperture", "1.4"});
    // The same status and messages as for a missing file, so a caller need not tell a window
    // number from a path.
    EXPECT_EQ(r.code, 8) << r.log;
    EXPECT_TRUE(contains(r.log, "DorvinLocalization :: performLocalization :: IMOpen failed."))
        << r.log;
    EXPECT_TRUE(contains(r.log, "Error In Opening Input File. Localization Terminated")) << r.log;
    EXPECT_NE(access(out().c_str(), F_OK), 0);
}

TEST_F(Engine, AFailedWriteKeepsTheEarlierTable) {
    makeMovie(in(), 96, 4, 12, 6);
    // Written before the limit is set, as is the movie, so the limit meets nothing but the run
    // itself.
    ct_test::write_file(out(), "earlier table\n");
    Result r;
    {
        // The table (a few hundred rows) outgrows this; the log does not.
        ct_test::FileSizeLimit limit(4096);
        // Without a working limit the run would succeed and the checks below would fail for the
        // wrong reason, so the test stops here.
        ASSERT_TRUE(limit.active());
        r = run(dir, {in(), out(), "-numericalAperture", "1.4", "-dnmf"});
    }
    // Status 10 covers a failed open and a failed write of the output alike; the messages checked
    // next tell which one it was.
    EXPECT_EQ(r.code, 10) << r.log;
    EXPECT_TRUE(contains(
        r.log, "DorvinLocalization :: performLocalization :: can not write output file.\n"))
        << r.log;
    EXPECT_TRUE(contains(r.log, "Error In Writing Output File. Localization Terminated.\n"))
        << r.log;
    EXPECT_FALSE(contains(r.log, "Localization Completed")) << r.log;
    // The new table must not touch the old one until it is complete, and a name starting with
    // ".out.txt" would be a temporary left beside the output.
    EXPECT_EQ(ct_test::read_file(out()), "earlier table\n");
    EXPECT_EQ(entriesStartingWith(dir.path(), ".out.txt"), 0);

    // Without the limit the same run writes its table.
    r = run(dir, {in(), out(), "-numericalAperture", "1.4", "-dnmf"});
    ASSERT_EQ(r.code, 0) << r.log;
    // More than 100 rows show that the movie gives a table of real size, so it was the limit that
    // stopped the first run.
    EXPECT_GT(readTable(out()).rows.size(), 100u);
}

TEST_F(Engine, AnUnwritableFolderGetsNoTable) {
    // Root is let past the permission bits, so the folder would not be locked for a run as root.
    if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "no unprivileged user";
    const std::string shared = ct_test::make_shared_folder("locw");
    const std::string input = shared + "/in.dv", locked = shared + "/locked";
    const std::string logs = shared + "/logs", table = locked + "/out.txt";
    makeMovie(input, 64, 1, 16, 7);
    // The run has another user than the test, so the movie must be readable for others.
    chmod(input.c_str(), 0644);
    // Others may enter and list this folder but not create files in it.
    mkdir(locked.c_str(), 0755);
    mkdir(logs.c_str(), 0777);
    // mkdir takes the umask off its mode, so 0777 becomes 0755 under a umask of 022. The chmod
    // sets the full bits, which the unprivileged run needs to write its log.
    chmod(logs.c_str(), 0777);
    const std::string log = logs + "/run.log";
    int status = ct_test::run_unprivileged([&] {
        return ct_test::run_program({engine(), input, table, "-numericalAperture", "1.4", "-dnmf"},
                                    log);
    });
    const std::string text = ct_test::read_file(log);
    EXPECT_EQ(status, 10) << text;
    EXPECT_TRUE(contains(text,
                         "DorvinLocalization :: performLocalization :: can not open output "
                         "file.\n"))
        << text;
    EXPECT_TRUE(contains(text, "Error In Opening Output File. Localization Terminated.\n")) << text;
    EXPECT_NE(access(table.c_str(), F_OK), 0);
    EXPECT_EQ(entriesStartingWith(locked, "."), 2);  // "." and ".." only
    // The folder is not under the fixture's dir and has to be removed here. The checks above are
    // EXPECTs, so this line is reached after a failed one too.
    ct_test::remove_tree(shared);
}

TEST_F(Engine, ProgressLinesCountTheFeatures) {
    // Frames 0, 100, 200 and 300: each index a multiple of 100 prints a line.
    makeMovie(in(), 64, 301, 16, 8);
    const std::string status = dir.file("status");
    for (const char* threads : {"0", "3"}) {
        SCOPED_TRACE(threads);
        const std::string table = dir.file(std::string("p") + threads);
        Result r = run(dir, {in(), table, "-numericalAperture", "1.4", "-T", "0:300:100", "-dnmf",
                             "-numThreads", threads, "-statusFile", status});
        ASSERT_EQ(r.code, 0) << r.log;
        // Both rounds write the same status file, so this also shows that the second run replaces
        // the text of the first.
        EXPECT_EQ(ct_test::read_file(status), "100.00\nLocalization completed");
        EXPECT_TRUE(contains(r.log, "Processing 4 frames\n")) << r.log;
        long last = 0;
        std::size_t at = 0;
        // The number in a line counts finished frames, 1 to 4, and is not the frame index 0 to
        // 300. The search goes on from the last hit, so the lines must stand in this order in the
        // log. The feature count is a running sum and may not fall.
        for (int done = 1; done <= 4; ++done) {
            const std::string head = "Frame " + std::to_string(done) + ", Features found: ";
            at = r.log.find(head, at);
            ASSERT_NE(at, std::string::npos) << head << "\n" << r.log;
            at += head.size();
            const long found = std::strtol(r.log.c_str() + at, nullptr, 10);
            EXPECT_GE(found, last);
            last = found;
        }
        EXPECT_FALSE(contains(r.log, "Frame 5,")) << r.log;
        auto t = readTable(table);
        // The count in the last progress line is the number of rows in the table, and the total
        // line must repeat it.
        EXPECT_EQ(last, static_cast<long>(t.rows.size()));
        EXPECT_TRUE(contains(r.log, "Total number of Features found: " + std::to_string(last)))
            << r.log;
    }
}

TEST_F(Engine, DefaultsFramesAndThreads) {
    movie::Spec spec;
    // The command line names no conversion factor, so the 0.5 checked in the table header has to
    // come from the movie.
    spec.photonConversion = 0.5;
    spec.timeStamps = true;
    makeMovie(in(), 96, 10, 14, 4, 2000, spec);
    const std::string status = dir.file("status");
    Result r = run(dir, {in(), out(), "-numericalAperture", "1.4", "-dnmf", "-statusFile", status});
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(ct_test::read_file(status), "100.00\nLocalization completed");
    auto t = readTable(out());
    // psfSigma 0.21 * 600 / 1.4 / 100 + 0.37 = 1.27.
    EXPECT_EQ(header(t, "PSF_SIGMA"), "1.270000");
    EXPECT_EQ(header(t, "PHOTON_CONVERSION"), "0.500000");
    // With no region given, the table names the whole movie, with inclusive ends: 96 columns end
    // at 95 and 10 frames at 9.
    EXPECT_EQ(header(t, "REGION_X_END"), "95");
    EXPECT_EQ(header(t, "REGION_T_END"), "9");
    EXPECT_EQ(header(t, "N_EVENTS"), std::to_string(t.rows.size()));
    EXPECT_GT(t.rows.size(), 200u);
    // Frames are half a second apart, so a row of frame 3 has the time 1.5.
    for (const auto& row : t.rows) EXPECT_DOUBLE_EQ(row.timeStamp, 0.5 * row.startFrame);

    // Steps of 2 from 0 to 9 read frames 0, 2, 4, 6 and 8, which is the 5 counted below. The
    // header keeps the end as it was given, 9, and not the last frame read.
    Result every = run(dir, {in(), dir.file("t.txt"), "-numericalAperture", "1.4", "-T", "0:9:2",
                             "-doGaussianSingleKernelModelFitting"});
    ASSERT_EQ(every.code, 0) << every.log;
    auto te = readTable(dir.file("t.txt"));
    EXPECT_EQ(header(te, "REGION_T_START"), "0");
    EXPECT_EQ(header(te, "REGION_T_END"), "9");
    EXPECT_EQ(header(te, "REGION_T_INCREMENT"), "2");
    std::map<int, int> frames;
    for (const auto& row : te.rows) ++frames[row.startFrame];
    EXPECT_EQ(frames.size(), 5u);
    for (auto [f, n] : frames) EXPECT_EQ(f % 2, 0);

    // Threads give the one-thread table, date aside.
    auto body = [](const std::string& text) { return text.substr(text.find("#WAVELENGTH")); };
    std::string serial;
    for (const char* threads : {"0", "4", "15"}) {
        const std::string path = dir.file(std::string("s") + threads);
        Result s = run(dir, {in(), path, "-numericalAperture", "1.4",
                             "-doGaussianSingleKernelModelFitting", "-numThreads", threads});
        ASSERT_EQ(s.code, 0) << s.log;
        // The run with "0" threads comes first and sets the reference; the others are compared
        // with it.
        if (serial.empty())
            serial = body(ct_test::read_file(path));
        else
            EXPECT_EQ(body(ct_test::read_file(path)), serial) << threads;
    }
}

// Every frame holds pairs of emitters closer than the diffraction factor,
// so the first frame already decides the multiple-found flag and the later
// frames of a one-thread run keep no second emitter of their single fits;
// frames analysed at the same time as the first must end the same.
TEST_F(Engine, MultiModeTableIsTheSameAtAnyThreadCount) {
    movie::Spec spec;
    spec.columns = spec.rows = 128;
    std::mt19937_64 rng(31);
    // The distance of the two emitters of a pair, in pixels. Half of it goes to each side of the
    // centre: a distance of 2 at angle 0 puts them at cx + 1 and cx - 1.
    std::uniform_real_distribution<double> angle(0, 2 * M_PI), jitter(-0.5, 0.5), apart(1.2, 2.4);
    std::vector<std::vector<float>> frames;
    for (int t = 0; t < 24; ++t) {
        std::vector<movie::Spot> spots;
        // Rows and columns take the values 14, 34, 54, 74 and 94, as 114 + 14 is not below 128.
        // That makes 25 pairs in a frame.
        for (int r = 14; r + 14 < 128; r += 20)
            for (int c = 14; c + 14 < 128; c += 20) {
                const double a = angle(rng), d = 0.5 * apart(rng);
                const double cy = r + jitter(rng), cx = c + jitter(rng);
                spots.push_back({cy + d * std::sin(a), cx + d * std::cos(a), 2000});
                spots.push_back({cy - d * std::sin(a), cx - d * std::cos(a), 1200});
            }
        frames.push_back(movie::renderFrame(spec, spots, rng));
    }
    ASSERT_TRUE(movie::write(in(), spec, frames));

    // The table without its processing date, the one line that names the run.
    auto withoutDate = [](const std::string& text) {
        const std::size_t at = text.find("#PROCESSING_DATE ");
        if (at == std::string::npos) return text;
        return text.substr(0, at) + text.substr(text.find('\n', at) + 1);
    };
    const std::string reference = dir.file("serial.txt");
    // -dnmf is left out, so the run depends on the multiple-found flag. ConstantSeriesInMultiMode
    // shows the other end of this: no events give status 11 without -dnmf and status 0 with it.
    Result serial = run(dir, {in(), reference, "-numericalAperture", "1.4", "-psfSigma", "1.3"});
    ASSERT_EQ(serial.code, 0) << serial.log;  // the flag was found: no status 11
    const std::string expected = withoutDate(ct_test::read_file(reference));
    // 24 frames of 25 pairs are 600, so there must be more rows than pairs. A table with one row
    // for each pair would not show whether second emitters are kept alike.
    ASSERT_GT(readTable(reference).rows.size(), 24u * 25u);
    // The order in which threads finish differs from run to run, so each thread count is tried
    // three times.
    for (const char* threads : {"1", "2", "8", "15"})
        for (int round = 0; round < 3; ++round) {
            const std::string path =
                dir.file(std::string("t") + threads + "_" + std::to_string(round));
            Result r = run(dir, {in(), path, "-numericalAperture", "1.4", "-psfSigma", "1.3",
                                 "-numThreads", threads});
            ASSERT_EQ(r.code, 0) << r.log;
            // Compared inside EXPECT_TRUE, so a mismatch prints the thread count and round and not
            // two whole tables.
            EXPECT_TRUE(withoutDate(ct_test::read_file(path)) == expected)
                << threads << " threads, run " << round + 1;
        }
}

TEST_F(Engine, ConstantSeriesInMultiMode) {
    // Flat frames without noise hold nothing to detect, in any of the three frames.
    std::vector<std::vector<float>> frames(3, std::vector<float>(64 * 64, 100.0f));
    movie::Spec spec;
    spec.columns = spec.rows = 64;
    ASSERT_TRUE(movie::write(in(), spec, frames));
    Result r = run(dir, {in(), out(), "-numericalAperture", "1.4"});
    EXPECT_EQ(r.code, 11);
    EXPECT_TRUE(contains(r.log,
                         "Warning: Insufficient number of events detected\n"
                         "         Unable to process the data set"));
    EXPECT_NE(access(out().c_str(), F_OK), 0);
    // With -dnmf the same movie is no error: the run writes a complete table with no rows.
    r = run(dir, {in(), out(), "-numericalAperture", "1.4", "-dnmf"});
    EXPECT_EQ(r.code, 0) << r.log;
    auto t = readTable(out());
    EXPECT_EQ(header(t, "N_EVENTS"), "0");
    EXPECT_TRUE(t.ended);
    EXPECT_TRUE(t.rows.empty());
}

// Whether the run has reached `point`, by the lines of its points file.
bool reached(const std::string& points, const std::string& point) {
    const std::string lines = "\n" + ct_test::read_file(points);
    return lines.find("\n" + point + "\n") != std::string::npos;
}

TEST_F(Engine, QuitDuringAFailingOpenEndsTheRun) {
    // The run is held with the input stream taken, about to open it; the
    // quit arrives first, and the released open finds no input.
    const std::string absent = dir.file("absent.dv"), status = dir.file("status"),
                      log = dir.file("quit.log"), points = dir.file("points");
    // Set before the fork, so the child inherits the three variables. The child writes the points
    // it reaches to the file, stops at the hold point and goes on when another of its threads
    // reaches the release point.
    dir.setenv("CT_ENGINE_POINTS", points);
    dir.setenv("CT_ENGINE_HOLD_AT", "opening input");
    dir.setenv("CT_ENGINE_RELEASE_AT", "waiting for the input stream");
    ct_test::write_file(out(), "earlier table\n");
    const std::string e = engine();
    const pid_t pid = fork();
    if (pid == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(e.c_str(), e.c_str(), absent.c_str(), out().c_str(), "-numericalAperture", "1.4",
              "-statusFile", status.c_str(), static_cast<char*>(nullptr));
        // Reached when execl fails. _exit leaves without running the exit handlers or flushing the
        // buffers that were copied from the test process.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // The engine holds the input stream and waits at its open.
    ASSERT_TRUE(ct_test::wait_until([&] { return reached(points, "opening input"); },
                                    std::chrono::seconds(60)));
    kill(pid, SIGQUIT);
    // The handling thread has taken the quit and waits for the input stream.
    EXPECT_TRUE(ct_test::wait_until([&] { return reached(points, "waiting for the input stream"); },
                                    std::chrono::seconds(60)));
    const int wstatus = ct_test::wait_child(pid, std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
    // The quit decides the status: 4, and not the 8 that a missing input gives otherwise.
    EXPECT_EQ(WEXITSTATUS(wstatus), 4);
    EXPECT_EQ(ct_test::read_file(status), "0.00\nLocalization was terminated. Output was removed.");
    EXPECT_EQ(ct_test::read_file(out()), "earlier table\n");
    EXPECT_TRUE(
        contains(ct_test::read_file(log), "--- Localization was interrupted. Output was removed."));
    // The exact text shows the order of the two points and that neither was passed twice.
    EXPECT_EQ(ct_test::read_file(points), "opening input\nwaiting for the input stream\n");
}

TEST_F(Engine, CancelKeepsAnEarlierTable) {
    // 1500 frames keep the run busy long enough for the signal to arrive while frames are still
    // being processed.
    makeMovie(in(), 128, 1500, 20, 5);
    ct_test::write_file(out(), "earlier table\n");
    const std::string status = dir.file("status"), log = dir.file("cancel.log");
    pid_t pid = fork();
    if (pid == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        std::string e = engine();
        execl(e.c_str(), e.c_str(), in().c_str(), out().c_str(), "-numericalAperture", "1.4",
              "-dnmf", "-statusFile", status.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Waits for the first progress text, so the quit falls into the analysis and not into the
    // start of the program.
    ASSERT_TRUE(
        ct_test::wait_until([&] { return contains(ct_test::read_file(status), "Processed frame"); },
                            std::chrono::seconds(60)));
    kill(pid, SIGQUIT);
    int wstatus = ct_test::wait_child(pid, std::chrono::seconds(30));
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 4);
    EXPECT_EQ(ct_test::read_file(status), "0.00\nLocalization was terminated. Output was removed.");
    EXPECT_EQ(ct_test::read_file(out()), "earlier table\n");
    EXPECT_TRUE(
        contains(ct_test::read_file(log), "--- Localization was interrupted. Output was removed."));
    int entries = 0;  // temporaries left beside the output
    if (DIR* d = opendir(dir.path().c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(".out.txt", 0) == 0) ++entries;
        closedir(d);
    }
    EXPECT_EQ(entries, 0);
}

// Window limits of the precision: the Poisson Cramer-Rao bound of
// (x, y, N, b) and the sandwich variance of the unweighted six-parameter fit,
// both averaged over sub-pixel offsets, in pixels.
struct Limits {
    // Both are standard deviations in pixels; the precision test multiplies them by 100 to get
    // nanometres.
    double crb = 0, sandwich = 0;
};

// For 64 random sub-pixel positions it builds the noise-free window, derives both variances from
// it and adds them up. The root is taken of the mean variance at the end, which makes the results
// comparable with an RMS error over many spots.
Limits precisionLimits(const movie::Spec& spec, double photons) {
    // A window of 9 by 9 gives m = 81 pixels, and index 4 is its middle row and column.
    const int side = 9, m = side * side;
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> offset(-0.5, 0.5);
    double crb = 0, sandwich = 0;
    const int samples = 64;
    for (int s = 0; s < samples; ++s) {
        movie::Spec w = spec;
        w.columns = w.rows = side;
        const double oy = offset(rng), ox = offset(rng);
        auto mu = movie::expectedFrame(w, {{4 + oy, 4 + ox, photons}});
        // Fisher information by differences of the expectation.
        auto shifted = [&](double dy, double dx, double dn, double db) {
            movie::Spec v = w;
            v.background += db;
            return movie::expectedFrame(v, {{4 + oy + dy, 4 + ox + dx, photons + dn}});
        };
        const double h = 1e-5;
        std::vector<std::vector<double>> d(4, std::vector<double>(m));
        // Positions move by 1e-5 pixel, while photons and background move by that fraction of
        // their value: 0.01 for 1000 photons. The background must not be 0, or its step would be 0
        // and the division below would fail.
        const double steps[4][4] = {
            {h, 0, 0, 0}, {0, h, 0, 0}, {0, 0, h * photons, 0}, {0, 0, 0, h * spec.background}};
        for (int p = 0; p < 4; ++p) {
            auto plus = shifted(steps[p][0], steps[p][1], steps[p][2], steps[p][3]);
            auto minus = shifted(-steps[p][0], -steps[p][1], -steps[p][2], -steps[p][3]);
            // One entry in each row of steps is not zero, so the sum is the step of parameter p.
            // The difference spans both sides, hence the factor 2.
            const double step = steps[p][0] + steps[p][1] + steps[p][2] + steps[p][3];
            for (int k = 0; k < m; ++k) d[p][k] = (plus[k] - minus[k]) / (2 * step);
        }
        // The variance of a Poisson count equals its mean, so each pixel adds the product of two
        // derivatives divided by its expectation mu.
        double fisher[16] = {};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < m; ++k) fisher[i * 4 + j] += d[i][k] * d[j][k] / mu[k];
        // Factors the matrix and then inverts it in place. After that fisher holds the covariance
        // bound, and its first element is the variance of the row position.
        lapack_int piv[4];
        LAPACKE_dgetrf(LAPACK_ROW_MAJOR, 4, 4, fisher, 4, piv);
        LAPACKE_dgetri(LAPACK_ROW_MAJOR, 4, fisher, 4, piv);
        crb += fisher[0];

        // The six-parameter fit of the noise-free window and its sandwich.
        localization::ObjectiveFunctionCalculationDataEntitySingleGaussian record;
        double x[6];
        // Fills the record and the start values in x from the window; the fit and the Jacobian
        // below both work on this record.
        EXPECT_EQ(localization::loadObjectiveFunctionCalculationDataSingleGaussian(mu.data(), side,
                                                                                   side, record, x),
                  0);
        std::vector<double> f(m), jac(6 * m);
        const double eps[6] = {1e-10, 1e-10, 1e-10, 1e-12, 1e-12, 1e-10};
        localization::nonLinearLeastSquareOptimizationSingleGaussian(x, f.data(), jac.data(), eps,
                                                                     m, 6, record);
        // djacobix takes its sizes by pointer, so they are put in variables. It takes the Jacobian
        // anew at the fitted x, by differences.
        int n6 = 6, mm = m;
        const double jeps = 1e-7;
        djacobix(localization::calculateObjectiveFunctionSingleGaussian, &n6, &mm, jac.data(), x,
                 &jeps, &record);
        // Must stay behind djacobix, which still evaluates the objective function on the record.
        localization::unloadObjectiveFunctionCalculationDataSingleGaussian(record);
        // The fit does not weight the pixels, although their noise variance is mu. Its covariance
        // is therefore inv(JtJ) * Jt diag(mu) J * inv(JtJ), with meat as the middle factor. The
        // sign of the residual does not matter, since J enters each product twice.
        double jtj[36] = {}, meat[36] = {};
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
                for (int k = 0; k < m; ++k) {
                    // The Jacobian is stored parameter by parameter: the m values of parameter i
                    // begin at i * m.
                    jtj[i * 6 + j] += jac[i * m + k] * jac[j * m + k];
                    meat[i * 6 + j] += jac[i * m + k] * mu[k] * jac[j * m + k];
                }
        lapack_int p6[6];
        LAPACKE_dgetrf(LAPACK_ROW_MAJOR, 6, 6, jtj, 6, p6);
        LAPACKE_dgetri(LAPACK_ROW_MAJOR, 6, jtj, 6, p6);
        // Column centre is parameter 3.
        double v = 0;
        // Of the full product just the diagonal element of parameter 3 is needed. At this point
        // jtj already holds its own inverse.
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) v += jtj[3 * 6 + i] * meat[i * 6 + j] * jtj[j * 6 + 3];
        sandwich += v;
    }
    return {std::sqrt(crb / samples), std::sqrt(sandwich / samples)};
}

// Errors are in nanometres. While score() runs, the bias and RMS fields hold sums; they become
// means and roots at its end. In binBias the first index is the bin and the second is 0 for y and
// 1 for x.
struct Accuracy {
    int spots = 0, rows = 0, matched = 0, unmatched = 0;
    double biasY = 0, biasX = 0, rmsY = 0, rmsX = 0;
    double binBias[4][2] = {};
    int binCount[4] = {};
};

// Gives each row to the nearest true spot of its own frame. The matched field counts rows, and the
// errors of unmatched rows stay out of the bias and RMS.
Accuracy score(const Movie& m, const localization::TableContents& t) {
    Accuracy a;
    for (auto& f : m.truth) a.spots += int(f.size());
    a.rows = int(t.rows.size());
    // The pixel size in nanometres: spots are kept in pixels and table rows in nanometres.
    const double nm = 100.0;
    for (const auto& row : t.rows) {
        const auto& spots = m.truth[row.startFrame];
        // Larger than any real distance. In a frame without spots it stays, the row counts as
        // unmatched and the null match is not used.
        double best = 1e9;
        const movie::Spot* match = nullptr;
        for (const auto& s : spots) {
            double d = std::hypot(s.row * nm - row.y, s.column * nm - row.x);
            if (d < best) {
                best = d;
                match = &s;
            }
        }
        // 100 nm is one pixel; a row further away than that belongs to no spot.
        if (best > 100) {
            ++a.unmatched;
            continue;
        }
        ++a.matched;
        const double ey = row.y - match->row * nm, ex = row.x - match->column * nm;
        a.biasY += ey;
        a.biasX += ex;
        a.rmsY += ey * ey;
        a.rmsX += ex * ex;
        // Sorts by where the spot lies within its pixel, in quarters. Column 50.3 gives 0.3 + 0.5
        // = 0.8 and bin 3; column 49.6 gives -0.4 + 0.5 = 0.1 and bin 0. A pull towards pixel
        // centres has opposite signs in the outer bins and would cancel in the overall mean.
        const double frac = match->column - std::round(match->column) + 0.5;
        const int bin = std::min(3, int(frac * 4));
        a.binBias[bin][0] += ey;
        a.binBias[bin][1] += ex;
        ++a.binCount[bin];
    }
    // With no match at all this is 0 / 0, a NaN, and the comparisons in the test then fail.
    a.biasY /= a.matched;
    a.biasX /= a.matched;
    a.rmsY = std::sqrt(a.rmsY / a.matched);
    a.rmsX = std::sqrt(a.rmsX / a.matched);
    // An empty bin is divided by 1 and stays at 0.
    for (int b = 0; b < 4; ++b)
        for (int c = 0; c < 2; ++c) a.binBias[b][c] /= std::max(1, a.binCount[b]);
    return a;
}

TEST_F(Engine, PrecisionReachesTheFitLimit) {
    // 20 frames of 225 isolated spots: 1000 photons, 10 per pixel background.
    Movie m = makeMovie(in(), 256, 20, 16, 11);
    // The photon count must be the one makeMovie used, its default of 1000, or the limit would
    // belong to other spots.
    const Limits limits = precisionLimits(m.spec, 1000);
    Result r = run(dir, {in(), out(), "-numericalAperture", "1.4", "-psfSigma", "1.3",
                         "-doGaussianSingleKernelModelFitting", "-numThreads", "8"});
    ASSERT_EQ(r.code, 0) << r.log;
    Accuracy a = score(m, readTable(out()));
    const double limitNm = limits.sandwich * 100, crbNm = limits.crb * 100;
    std::printf(
        "single: %d spots, %d rows, recall %.3f, unmatched %.4f, bias %.2f %.2f nm, "
        "RMS %.2f %.2f nm; sqrt CRB %.2f nm, fit limit %.2f nm (%.3f x), "
        "RMS / sqrt CRB %.3f %.3f\n",
        a.spots, a.rows, double(a.matched) / a.spots, double(a.unmatched) / a.rows, a.biasY,
        a.biasX, a.rmsY, a.rmsX, crbNm, limitNm, limitNm / crbNm, a.rmsY / crbNm, a.rmsX / crbNm);
    // 20 frames of 225 spots give 4500. The single-kernel run has to match 60 percent of that,
    // 2700 rows; the second run, without that option, is held to 98 percent, 4410.
    EXPECT_GE(a.spots, 4000);
    EXPECT_LE(a.unmatched, 0.01 * a.rows);
    EXPECT_GE(a.matched, 0.6 * a.spots);
    EXPECT_LT(std::fabs(a.biasY), 1.0);
    EXPECT_LT(std::fabs(a.biasX), 1.0);
    // A bias that depends on the position within the pixel shows here even when the overall mean
    // is near 0.
    for (int b = 0; b < 4; ++b) {
        EXPECT_LT(std::fabs(a.binBias[b][0]), 1.0) << b;
        EXPECT_LT(std::fabs(a.binBias[b][1]), 1.0) << b;
    }
    // For about normal errors the RMS of 2700 rows scatters by 1 / sqrt(5400), or 1.4 percent, so
    // 5 percent leaves room for chance but not for a fit that is clearly worse than its limit.
    EXPECT_LE(a.rmsY, 1.05 * limitNm);
    EXPECT_LE(a.rmsX, 1.05 * limitNm);

    r = run(dir, {in(), dir.file("multi.txt"), "-numericalAperture", "1.4", "-psfSigma", "1.3",
                  "-dnmf", "-numThreads", "8"});
    ASSERT_EQ(r.code, 0) << r.log;
    Accuracy b = score(m, readTable(dir.file("multi.txt")));
    std::printf("multi: recall %.3f, unmatched %.4f, RMS %.2f %.2f nm\n",
                double(b.matched) / b.spots, double(b.unmatched) / b.rows, b.rmsY, b.rmsX);
    EXPECT_GE(b.matched, 0.98 * b.spots);
    EXPECT_LE(b.unmatched, 0.02 * b.rows);
}

TEST_F(Engine, PairsAreResolvedInMultiMode) {
    movie::Spec spec;
    spec.columns = spec.rows = 256;
    std::mt19937_64 rng(21);
    std::uniform_real_distribution<double> angle(0, 2 * M_PI), jitter(-0.5, 0.5);
    std::vector<std::vector<movie::Spot>> truth;
    std::vector<std::vector<float>> frames;
    for (int t = 0; t < 4; ++t) {
        std::vector<movie::Spot> spots;
        // Rows and columns run from 16 to 232 in steps of 24, ten values each, so a frame has 100
        // pairs and the movie 400.
        for (int r = 16; r + 16 < 256; r += 24)
            for (int c = 16; c + 16 < 256; c += 24) {
                const double a = angle(rng), cy = r + jitter(rng), cx = c + jitter(rng);
                // 1.5 pixels to either side of the centre put the two emitters 3 pixels, or 300
                // nm, apart at any angle.
                spots.push_back({cy + 1.5 * std::sin(a), cx + 1.5 * std::cos(a), 1500});
                spots.push_back({cy - 1.5 * std::sin(a), cx - 1.5 * std::cos(a), 1500});
            }
        truth.push_back(spots);
        frames.push_back(movie::renderFrame(spec, spots, rng));
    }
    ASSERT_TRUE(movie::write(in(), spec, frames));
    Result r = run(dir, {in(), out(), "-numericalAperture", "1.4", "-psfSigma", "1.3",
                         "-numThreads", "8", "-dnmf"});
    ASSERT_EQ(r.code, 0) << r.log;
    auto t = readTable(out());
    int pairs = 0, resolved = 0;
    // The emitters of a pair were pushed one after the other, so k and k + 1 belong together and k
    // moves on by 2.
    for (size_t f = 0; f < truth.size(); ++f)
        for (size_t k = 0; k + 1 < truth[f].size(); k += 2) {
            ++pairs;
            int found = 0;
            for (size_t e = 0; e < 2; ++e) {
                const auto& s = truth[f][k + e];
                // The first row within 50 nm is enough. The emitters are 300 nm apart, so one row
                // cannot count for both.
                for (const auto& row : t.rows)
                    if (row.startFrame == int(f) &&
                        std::hypot(row.y - s.row * 100, row.x - s.column * 100) < 50) {
                        ++found;
                        break;
                    }
            }
            resolved += found == 2;
        }
    std::printf("pairs 3 px apart: %d of %d resolved\n", resolved, pairs);
    // At least 360 of the 400 pairs must have both emitters in the table.
    EXPECT_GE(resolved, 0.9 * pairs);
}

}  // namespace
