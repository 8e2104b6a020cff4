// DorvinAnalysis in a launched session under its own X server, driven by
// xdotool through its named windows, with the real localization engine.
#include "program_session.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <tuple>

#include "formkit/dialog_hook.h"
#include "formkit/window_lock.h"
#include "loccommon/drift_windows.hpp"
#include "loccommon/loc_table.hpp"
#include "imwin/session.h"
#include "imwin/window_coords.h"
#include "imwin/window_pixels.h"
#include "imwin/window_tables.h"
#include "movie.hpp"
#include "options.hpp"
#include "x_state.hpp"

namespace {

using namespace std::chrono_literals;

// Asks with stat, which follows links, so a dangling link counts as missing. A file that cannot be
// reached for some other reason also counts as missing, since each failure gives false. The tests
// poll this on record and output files to learn that a program has run.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Fixture for the tests below. A test first prepares files, windows and replaced programs, then
// starts the program, steers it with click and type_into, and reads the result from output(), from
// the dialog records in sink_ and from the files in the work folder. Programs are replaced inside
// the base's own bin folder, so the stage's programs stay as they are.
class DorvinAnalysisGui : public loc_test::ProgramSession {
  protected:
    void SetUp() override {
        ProgramSession::SetUp();
        // A fatal assertion inside the base's SetUp returns only from that function, so the
        // failure has to be asked for here before env_ is used.
        if (HasFatalFailure()) return;
        env_.dir().setenv("LV_DATA", env_.home());
    }

    // A 64 x 64 movie of 20 frames with spots, photon factor 0.5.
    std::string write_movie(const std::string& name = "cells.lv") {
        movie::Spec spec;
        spec.photonConversion = 0.5;
        spec.timeStamps = true;
        // The seed is fixed and the spots are placed once, before the loop. Each call therefore
        // draws the same numbers, and the 20 frames share their spot positions and differ only by
        // what renderFrame draws from the generator.
        std::mt19937_64 rng(7);
        const auto spots = movie::gridSpots(spec, 16, 8, 800, rng);
        std::vector<std::vector<float>> frames;
        for (int t = 0; t < 20; ++t) frames.push_back(movie::renderFrame(spec, spots, rng));
        const std::string path = env_.file(name);
        // An ASSERT would not compile here, since it returns without a value and this function
        // returns the path. A failed write is reported and the test goes on with the path.
        EXPECT_TRUE(movie::write(path, spec, frames));
        return path;
    }

    // Hides the base's start and swaps its two parameters, so that a test can leave out the
    // program name and get DorvinAnalysis. Tests of the reconstruction front end pass its name as
    // the second argument.
    void start(const std::vector<std::string>& args,
               const std::string& program = "DorvinAnalysis") {
        ProgramSession::start(program, args);
    }
    // The visible windows of that exact name, top to bottom, then left to
    // right.
    std::vector<std::string> all_named(const std::string& name) {
        // The result is dropped on purpose: find gives a first window of this name time to appear,
        // while the search below looks only once and would return nothing for a window not yet
        // mapped.
        find(name);
        std::vector<std::tuple<int, int, std::string>> found;
        // xdotool matches names as regular expressions. The anchors keep "field:" from matching
        // each longer name that contains it, and pattern() prepares the name for use inside the
        // expression.
        std::istringstream ids(xdotool("search --onlyvisible --name '^" + pattern(name) + "$'"));
        for (std::string id; std::getline(ids, id);) {
            std::istringstream g(xdotool("getwindowgeometry --shell " + id));
            int x = 0, y = 0;
            for (std::string line; std::getline(g, line);) {
                // rfind with position 0 tests for a prefix only, so other lines of the geometry
                // listing are passed over. A window whose lines are missing keeps the place 0, 0.
                if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
                if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
            }
            // The row goes first in the tuple because tuples compare from the left. Windows at x
            // 300, y 40 and x 20, y 80 come out in that order, as 40 is less than 80; x decides
            // only between windows of one row.
            found.emplace_back(y, x, id);
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        for (auto& f : found) out.push_back(std::get<2>(f));
        return out;
    }

    // Makes the base's DorvinLocalization a script that writes a status,
    // then takes its exit from the file "engine_code": a number, "kill"
    // (SIGKILL), or "wait" (until SIGQUIT, answered with status 2).
    void use_test_engine() {
        namespace fs = std::filesystem;
        // own_bin has to come first: it turns the linked folder into a real one, so that the
        // removal and the write below touch only this test's copy. The path is kept in engine_ for
        // the test that later deletes the script and looks for its path in the log.
        engine_ = own_bin() + "/DorvinLocalization";
        // The entry is a link to the stage's program, and writing through it would overwrite that
        // program. With the link removed, write_file makes a new file.
        fs::remove(engine_);
        // The fourth argument is the status file, since the command line reads input, output,
        // -statusFile, path. The code file is read afresh in each run, so a test can change the
        // outcome between two runs without a new script. In "wait" the script sleeps in short
        // steps because bash runs a trap only after the current foreground command ends; SIGQUIT
        // is thus answered within about 0.05 s. The script writes no localization table.
        ct_test::write_file(engine_,
                            "#!/bin/bash\n"
                            "echo $$ > '" +
                                env_.file("engine_pid") +
                                "'\n"
                                "trap 'exit 2' QUIT\n"
                                "echo 'test engine started'\n"
                                "printf '10\\nLocalizing spots\\n' > \"$4\"\n"
                                "code=$(cat '" +
                                env_.file("engine_code") +
                                "')\n"
                                "case $code in\n"
                                "  kill) kill -9 $$ ;;\n"
                                "  wait) printf '20\\nLocalizing spots\\n' > \"$4\"\n"
                                "        while :; do sleep 0.05; done ;;\n"
                                "  *) exit $code ;;\n"
                                "esac\n");
        ::chmod(engine_.c_str(), 0755);
    }
    // Makes the base's bin folder a folder of links to the stage's programs
    // (once), so that single programs can be replaced.
    std::string own_bin() {
        namespace fs = std::filesystem;
        // Only the first call finds a link here. Later calls find the real folder and leave it
        // alone, so programs replaced earlier in the same test stay replaced.
        const fs::path bin = env_.base() + "/bin";
        if (fs::is_symlink(bin)) {
            // read_symlink gives the target as it is stored in the link and does not resolve it,
            // so the target has to be an absolute path for the listing below to find the stage.
            const fs::path stage = fs::read_symlink(bin);
            // Removing a path that is a link removes the link alone; the stage folder behind it is
            // not touched.
            fs::remove(bin);
            fs::create_directories(bin / "x86_64");
            // Each entry gets its own link, which is what lets one program be replaced while the
            // others still run from the stage. Only the x86_64 folder is rebuilt; nothing else of
            // the stage can be reached through the new bin.
            for (const auto& e : fs::directory_iterator(stage / "x86_64"))
                fs::create_symlink(e.path(), bin / "x86_64" / e.path().filename());
        }
        return (bin / "x86_64").string();
    }
    // Replaces a program by a script that writes its arguments, one a line,
    // to "<name>.args" in the work folder.
    std::string record_arguments(const std::string& name) {
        const std::string path = own_bin() + "/" + name, record = env_.file(name + ".args");
        std::filesystem::remove(path);
        // The arguments go to a ".part" file that is then renamed. A rename within a folder
        // happens in one step, so a test that sees the record also sees all of it. One argument a
        // line shows whether a name with blanks or quotes arrived in one piece.
        ct_test::write_file(path, "#!/bin/bash\nprintf '%s\\n' \"$@\" > '" + record +
                                      ".part'\nmv '" + record + ".part' '" + record + "'\n");
        ::chmod(path.c_str(), 0755);
        return record;
    }

    // Whether the drift graph window shows both its curves in their colours.
    bool draws_both_drift_curves(const std::string& graph) {
        // Looks for one pixel of exactly 0, 0x99, 0 and one of exactly 0, 0, 255 anywhere in the
        // window. The window can exist before its curves are drawn, so callers repeat this within
        // wait_until and do not trust a single picture.
        const monitor_test::Rgb shot = screenshot(std::stoul(graph));
        bool green = false, blue = false;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) {
                green = green || shot.is(x, y, 0, 0x99, 0);
                blue = blue || shot.is(x, y, 0, 0, 255);
            }
        return green && blue;
    }

    // Path of the script made by use_test_engine; empty in a test that has not called it.
    std::string engine_;
};

// One movie goes through the whole program: names proposed, localization, comparison of the table
// with an independent reader, drift correction with its graph, a second run and an orderly end.
// The steps depend on each other, so conditions that later steps need are asserted, not merely
// expected.
TEST_F(DorvinAnalysisGui, LocalizesTheMovieWithTheRealEngine) {
    const std::string input = write_movie();
    start({"-v"});
    type_into("field:Input Image", input);
    const std::string first = env_.file("cells_01_LOC.txt");
    // The program prints this line once it has taken the input and proposed output names. Clicking
    // Run earlier could act on a page that has no input yet. The "01" is the first version, as the
    // folder holds no table so far.
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return output().find("Propogate File Names: from " + first) != std::string::npos; },
        30s))
        << output() << ct_test::read_file(sink_);

    // The button's caption ends in a blank, which is part of the window name that click has to
    // match.
    click("Run the Localization ");
    ASSERT_FALSE(find("Localization calculation finished", 120s).empty())
        << output() << ct_test::read_file(sink_);
    const std::string out = output();
    EXPECT_NE(out.find("\nLocalization Command and Args: " + env_.base() +
                       "/bin/x86_64/DorvinLocalization " + input + " " + first + " -statusFile "),
              std::string::npos)
        << out;
    // The expected options are split around the value of -numericalAperture and end before the
    // thread count, so neither value is fixed here. The factor 0.50000 comes from the movie's own
    // header value 0.5, and 64 x 64 pixels with 20 frames give 0:63, 0:63 and 0:19:1.
    for (const char* piece :
         {" -doGaussianMultiKernelModelFitting -alphaLocalMax 0.0500 -alphaAmplitude 0.0500 "
          "-alphaDistance 0.0500 -alphaResidual 0.0500 -psfSigma 1.0000 -overlapThreshold 0.1500 "
          "-numericalAperture ",
          " -photonConversionFactor 0.50000 -X 0:63 -Y 0:63 -T 0:19:1 -numThreads "}) {
        EXPECT_NE(out.find(piece), std::string::npos) << piece << "\n" << out;
    }
    // One processor is left to the rest of the system.
    const long processors = ::sysconf(_SC_NPROCESSORS_CONF);
    // The number is taken from the machine the test runs on. With 8 configured processors the
    // option has to read " -numThreads 7 "; the blanks around it keep 7 from matching 70.
    EXPECT_NE(out.find(" -numThreads " + std::to_string(processors - 1) + " "), std::string::npos)
        << out;
    ASSERT_TRUE(exists(first));
    // loadEvents allocates the array and hands it to the caller, who releases it with std::free,
    // not with delete.
    loccommon::LocalizationEvent* events = nullptr;
    int count = 0;
    EXPECT_EQ(loccommon::loadEvents(first.c_str(), &events, &count), 0);
    EXPECT_GT(count, 0);
    // The reader agrees with numpy.loadtxt on every row, in nm.
    {
        loccommon::LocalizationHeader h;
        loccommon::readHeaderFacts(first.c_str(), h, false);
        // Rows in pixels unless the header's UNITS says nm.
        bool nm = false;
        std::istringstream header(ct_test::read_file(first));
        // The scan ends at the first line that does not start with "#", so a data row is never
        // searched for units.
        for (std::string line; std::getline(header, line) && line.rfind("#", 0) == 0;)
            nm = nm ||
                 (line.find("UNITS") != std::string::npos && line.find("nm") != std::string::npos);
        // The factors turn a table value into nm. The header gives pixel sizes in micrometres, so
        // 0.1 makes a factor of 100, and a column value of 12.5 pixels becomes 1250 nm. A table
        // already in nm gets the factor 1.
        const double fx = nm ? 1.0 : h.pixelSizeX * 1000.0, fy = nm ? 1.0 : h.pixelSizeY * 1000.0;
        const std::string rows = env_.file("numpy_rows.txt");
        // numpy serves as a second reader that shares no code with loadEvents. atleast_2d keeps a
        // table of a single row two-dimensional, so that the column slice still works, and nine
        // significant digits are enough to give back any float exactly.
        ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import sys, numpy; "
                               "a = numpy.atleast_2d(numpy.loadtxt(sys.argv[1], "
                               "comments=['#', '!'])); numpy.savetxt(sys.argv[2], a[:, :6], "
                               "fmt='%.9g')\" '" +
                               first + "' '" + rows + "'")
                                  .c_str()),
                  0);
        std::istringstream in(ct_test::read_file(rows));
        int i = 0;
        // The columns are frame, time, y, y deviation, x, x deviation. The y pair stands before
        // the x pair, so v[2] and v[3] take fy while v[4] and v[5] take fx.
        for (double v[6]; in >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5]; ++i) {
            // Stops the test before events is read past its end, should numpy find more rows than
            // loadEvents did.
            ASSERT_LT(i, count);
            const loccommon::LocalizationEvent& e = events[i];
            EXPECT_EQ(e.frame, static_cast<int>(v[0])) << i;
            EXPECT_FLOAT_EQ(e.time, static_cast<float>(v[1])) << i;
            // The tolerance is relative, with a tiny absolute part for values at zero: at 3000 nm
            // it allows 0.003 nm, which is room for float rounding but not for a wrong scale or a
            // swapped column.
            EXPECT_NEAR(e.y, v[2] * fy, 1e-6 * std::abs(v[2] * fy) + 1e-9) << i;
            EXPECT_NEAR(e.yDeviation, v[3] * fy, 1e-6 * std::abs(v[3] * fy) + 1e-9) << i;
            EXPECT_NEAR(e.x, v[4] * fx, 1e-6 * std::abs(v[4] * fx) + 1e-9) << i;
            EXPECT_NEAR(e.xDeviation, v[5] * fx, 1e-6 * std::abs(v[5] * fx) + 1e-9) << i;
        }
        // The loop above only catches extra rows on numpy's side. Equality here also catches rows
        // that numpy lacks.
        EXPECT_EQ(i, count);
        EXPECT_GT(fx, 0);
    }
    std::free(events);
    // The status file went with the run.
    const std::string statusName = "LocalizationAnalysis_stat_" + std::to_string(pid_) + ".txt";
    EXPECT_EQ(out.find("/tmp/" + statusName), std::string::npos);
    // This search leaves out --onlyvisible, so a hidden window that still carries the status
    // file's name would be found as well.
    EXPECT_EQ(xdotool("search --name '^" + statusName + "$'"), "");

    // Drift correction of the new table, in 2-second windows.
    click("Correction");
    // No table is typed on this page: the run below has to take the table that the localization
    // has just written, which shows in the output names derived from "cells_01".
    type_into("field:Time window", "2");
    click("Run the Drift Correction ");
    ASSERT_FALSE(find("Drift Correction finished", 120s).empty())
        << output() << ct_test::read_file(sink_);
    // Absolute correction and the 20 nm pixel size are what the page uses untouched; only the
    // interval 2.0000 comes from the field. The drift table takes the input's version, cells_01.
    EXPECT_NE(output().find(" -doAbsoluteDriftCorrection -TeskarPixelSize 20.0000 -TimeInterval "
                            "2.0000 -DriftTableFile " +
                            env_.file("cells_01_drf.table")),
              std::string::npos)
        << output();
    EXPECT_TRUE(exists(env_.file("cells_01_LDC.txt")));
    // The graph's curves are the drift table's time, x and y columns as
    // numpy reads them, after a point at (0, 0).
    {
        const std::string drift = env_.file("cells_01_drf.table"),
                          rows = env_.file("numpy_drift.txt");
        // Here the slice skips the first column and keeps the next three: time, x drift and y
        // drift.
        ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import sys, numpy; "
                               "a = numpy.atleast_2d(numpy.loadtxt(sys.argv[1], "
                               "comments=['#', '!'])); numpy.savetxt(sys.argv[2], a[:, 1:4], "
                               "fmt='%.9g')\" '" +
                               drift + "' '" + rows + "'")
                                  .c_str()),
                  0)
            << ct_test::read_file(drift);
        loccommon::DriftGraphData d;
        // The second argument is the time window in seconds, the same 2 that was typed above. It
        // would matter only for a table without time stamps, and indexOnly being false shows that
        // this table has them.
        ASSERT_TRUE(loccommon::readDriftTable(drift, 2, d));
        EXPECT_FALSE(d.indexOnly);
        ASSERT_FALSE(d.x.empty());
        EXPECT_EQ(d.x[0].x, 0);
        EXPECT_EQ(d.x[0].y, 0);
        EXPECT_EQ(d.y[0].y, 0);
        std::istringstream in(ct_test::read_file(rows));
        // Starts at 1 because point 0 is the added origin, which has no row in the table. Row n of
        // the file thus belongs to point n + 1, counting rows from 0.
        std::size_t i = 1;
        for (double t, x, y; in >> t >> x >> y; ++i) {
            ASSERT_LT(i, d.x.size());
            EXPECT_FLOAT_EQ(d.x[i].x, static_cast<float>(t)) << i;
            EXPECT_FLOAT_EQ(d.x[i].y, static_cast<float>(x)) << i;
            EXPECT_FLOAT_EQ(d.y[i].x, static_cast<float>(t)) << i;
            EXPECT_FLOAT_EQ(d.y[i].y, static_cast<float>(y)) << i;
        }
        // After the loop i is the number of rows plus one, which has to be the number of points.
        // Being greater than 2 then means at least two drift windows, so there is a line to draw.
        EXPECT_EQ(i, d.x.size());
        EXPECT_GT(i, 2u);
    }
    const std::string graph = find("Drift Correction Results");
    ASSERT_FALSE(graph.empty()) << names();
    // Both curves are drawn in their colours.
    ASSERT_TRUE(ct_test::wait_until([&] { return draws_both_drift_curves(graph); }, 30s));
    EXPECT_NE(ct_test::read_file(env_.file("cells_01_SRR_log.txt")).find("Localization Completed"),
              std::string::npos);

    // The next run writes the next version.
    click("Localization");
    click("Run the Localization ");
    // The first table exists by now, so the version moves on from 01 to 02. The wait is only for
    // the file to be there, not for the run to end, so the SIGQUIT that follows may reach the
    // program while it is still busy; it has to exit with status 0 either way.
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(env_.file("cells_02_LOC.txt")); }, 120s))
        << output();

    ::kill(pid_, SIGQUIT);
    const int status = ct_test::wait_child(pid_, 30s);
    // The child has been reaped and its number may be used again by the system, so the fixture
    // must not signal or wait for it any more.
    pid_ = -1;
    // The exit status is only meaningful after a normal exit. A program ended by a signal is
    // stopped here and not read as status 0.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {
// A table of one event every `step` seconds over the spans.
std::string table(const std::vector<std::pair<double, double>>& spans, double step) {
    // The header has no UNITS line, so by the rule used above the rows count in pixels. The
    // columns are frame, time, y and its deviation, x and its deviation, photons and background.
    std::string text =
        "#IMAGE cells.lv\n#PIXEL_SIZE_X 0.1\n#PIXEL_SIZE_Y 0.1\n#REGION_X_START 0\n"
        "#REGION_X_END 63\n#REGION_Y_START 0\n#REGION_Y_END 63\n##\n";
    // Frames are numbered on across all spans. A gap between two spans therefore shows in the time
    // stamps alone and not in the frame numbers.
    int frame = 0;
    char row[128];
    // The small allowance on the end makes up for rounding when a step such as 0.05 is added many
    // times; without it the last event could be lost. Spans 0 to 100 at 0.05 give 2001 rows, and a
    // span from 3 to 3 still gives one.
    for (const auto& [from, to] : spans)
        for (double t = from; t <= to + 1e-9; t += step) {
            std::snprintf(row, sizeof row, "%d %.3f 10.0 0.01 12.0 0.02 800 10\n", frame++, t);
            text += row;
        }
    return text;
}
}  // namespace

// The page counts time windows from the table's time stamps. The default window is 10 s: events
// over 100 s make 10 windows, and two stretches of 40 s make 80 s and so 8, with the 20 s gap
// between them left out.
TEST_F(DorvinAnalysisGui, CorrectionPageCountsTimeWindows) {
    ct_test::write_file(env_.file("even_LOC.txt"), table({{0, 100}}, 0.05));
    ct_test::write_file(env_.file("gaps_LOC.txt"), table({{0, 40}, {60, 100}}, 0.05));
    ct_test::write_file(env_.file("still_LOC.txt"), table({{3, 3}}, 1));
    start({});
    click("Correction");
    struct Case {
        const char* table;
        const char* label;
    } cases[] = {{"even_LOC.txt", " (10 windows)"}, {"gaps_LOC.txt", " (8 windows, excl. gaps)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        type_into("field:Localization Data", env_.file(c.table));
        EXPECT_FALSE(find(c.label).empty()) << names() << output();
    }
    // Thirteen windows over 100 s without gaps: 7.6923 s each.
    type_into("field:Localization Data", env_.file("even_LOC.txt"));
    // The evenly filled table is typed again first, because the loop ended on the one with a gap,
    // whose label would carry a note on gaps.
    click("Default");
    EXPECT_FALSE(find(" (13 windows)").empty()) << names() << output();

    // A single event at 3 s spans no time at all, and the page reports this in the same way as a
    // table without time stamps.
    type_into("field:Localization Data", env_.file("still_LOC.txt"));
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            for (const auto& [k, t] : formkit::read_dialog_records(sink_))
                if (t ==
                    "No timestamp information found in\nthe Localization File. It can not be\n"
                    "Drift Corrected")
                    return true;
            return false;
        },
        30s))
        << ct_test::read_file(sink_);
}

// A drift engine that records its arguments and, as the file "drift_mode"
// says, writes nothing ("none") or the output and a drift table of index,
// x and y only ("three").
TEST_F(DorvinAnalysisGui, DriftCorrectionArgumentsMissingOutputAndAnIndexTable) {
    // The script below reads the mode file in each run, so both halves of the test use one program
    // in one session, with only the file's word changed between them.
    const std::string args = env_.file("drift.args"), mode = env_.file("drift_mode");
    const std::string engine = own_bin() + "/DorvinDriftCorrection";
    std::filesystem::remove(engine);
    // In mode "three" the script copies its first argument to its second, as an output, then
    // shifts through its arguments until -DriftTableFile stands first and writes two rows to the
    // path that follows it. In any other mode it exits with 0 and leaves no file, so the program
    // has to notice the missing output and cannot go by the status.
    ct_test::write_file(engine,
                        "#!/bin/bash\nprintf '%s\\n' \"$@\" > '" + args +
                            "'\n"
                            "[ \"$(cat '" +
                            mode +
                            "')\" = three ] || exit 0\n"
                            "cp \"$1\" \"$2\"\n"
                            "while [ $# -gt 0 ]; do\n"
                            "  [ \"$1\" = -DriftTableFile ] && printf '0 4.0 -2.0\\n1 8.0 -6.0\\n' "
                            "> \"$2\"\n"
                            "  shift\n"
                            "done\n");
    ::chmod(engine.c_str(), 0755);
    ct_test::write_file(env_.file("even_LOC.txt"), table({{0, 100}}, 0.05));
    ct_test::write_file(mode, "none\n");
    start({"-v"});
    click("Correction");
    type_into("field:Localization Data", env_.file("even_LOC.txt"));
    click("Use weighted center-of-mass calculation");
    // This switch is on at the start, as the first test gets its graph without touching it. The
    // click turns it off, which must also drop -DriftTableFile from the command; the second click
    // further down turns it on again.
    click("Show drift correction results");
    click("Run the Drift Correction ");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return has_record("WARNING",
                              "Drift Correction process failed.\nNo output file created.");
        },
        60s))
        << ct_test::read_file(sink_) << output();
    std::string recorded = ct_test::read_file(args);
    // Each argument has a line of its own, so this text fixes both the order and that nothing
    // stands between these options. The interval 10.0000 is the default, as no window is typed
    // here.
    EXPECT_NE(recorded.find("\n-doCenterOfMassDriftCorrection\n-TeskarPixelSize\n20.0000\n"
                            "-TimeInterval\n10.0000\n"),
              std::string::npos)
        << recorded;
    EXPECT_EQ(recorded.find("-doAbsoluteDriftCorrection"), std::string::npos) << recorded;
    EXPECT_EQ(recorded.find("-DriftTableFile"), std::string::npos) << recorded;
    // The limit is short because a search for something that should not appear uses up its whole
    // time.
    EXPECT_TRUE(find("Drift Correction Results", 1s).empty()) << names();

    // With the results shown, a table without time stamps is drawn
    // against index x window.
    std::remove(args.c_str());
    // The script prints two rows of index, x and y: 0 4.0 -2.0 and 1 8.0 -6.0. Having one column
    // fewer than the usual table, they give the program no times and lead to the message awaited
    // below.
    ct_test::write_file(mode, "three\n");
    click("Show drift correction results");
    click("Run the Drift Correction ");
    ASSERT_FALSE(find("Drift Correction finished", 60s).empty()) << output() << names();
    recorded = ct_test::read_file(args);
    EXPECT_NE(recorded.find("\n-DriftTableFile\n"), std::string::npos) << recorded;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return output().find("Couldn't determine drift graph time stamps\n") !=
                   std::string::npos;
        },
        30s))
        << output();
    const std::string graph = find("Drift Correction Results");
    ASSERT_FALSE(graph.empty()) << names();
    ASSERT_TRUE(ct_test::wait_until([&] { return draws_both_drift_curves(graph); }, 30s));
}

// Confirming the new value ends the program by itself with status 0. The file is read back only
// after that exit, so no other process has it open for writing at the time.
TEST_F(DorvinAnalysisGui, ChangesThePhotonFactorOfEverySectionAndEnds) {
    const std::string input = write_movie();
    start({});
    type_into("field:Input Image", input);
    click("Details...");
    click("Change e-/ADU...");
    type_into("field:New Value", "2.5");
    click("Do It");
    const int status = ct_test::wait_child(pid_, 30s);
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << output() << ct_test::read_file(sink_);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Comparing the whole list also shows that this was the only question asked.
    EXPECT_EQ(
        formkit::read_dialog_texts(sink_, "CONFIRM"),
        std::vector<std::string>{"You will need to re-open the image file to see the changes"});
    ASSERT_EQ(IMOpen(41, input.c_str(), "ro"), 0);
    // The factor is stored with each section and not just once. The movie was written with 0.5, so
    // 2.5 in all 20 sections can only come from the change; a stop after the first section would
    // show at t = 1.
    for (int t = 0; t < 20; ++t) {
        double value = 0;
        ASSERT_EQ(IMRtExHdrValueZWT(41, 0, 0, t, 13, &value), 0) << t;
        EXPECT_DOUBLE_EQ(value, 2.5) << t;
    }
    IMClose(41);
}

// The photon factor of the file a window shows: the window goes, the file
// changes, the program ends.
TEST_F(DorvinAnalysisGui, ChangesThePhotonFactorOfAWindowsFile) {
    const std::string input = write_movie();
    // The calls on images, such as IMOpen, give 0 on success, while those on windows, such as
    // IKAlFilename, give 1. The checks throughout these tests follow this.
    ASSERT_NE(open_window(5, 64, 64, 1, 1, 20), nullptr);
    // Ties the window to a file on disk. The program then names its outputs after that file,
    // cells_01, and not after the window, as it does in the tests whose window has no file.
    ASSERT_EQ(IKAlFilename(5, 0, input.c_str()), 1);
    start({"-v"});
    type_into("field:Input Image", "5");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return output().find("Propogate File Names: from " + env_.file("cells_01_LOC.txt")) !=
                   std::string::npos;
        },
        30s))
        << output() << ct_test::read_file(sink_);
    click("Details...");
    click("Change e-/ADU...");
    type_into("field:New Value", "2.5");
    click("Do It");
    const int status = ct_test::wait_child(pid_, 30s);
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << output() << ct_test::read_file(sink_);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Given a window number, the call returns that number while the window exists, so any other
    // result means that the program has taken the window down.
    EXPECT_NE(IWFileExist("5"), 5);
    ASSERT_EQ(IMOpen(41, input.c_str(), "ro"), 0);
    for (int t = 0; t < 20; ++t) {
        double value = 0;
        ASSERT_EQ(IMRtExHdrValueZWT(41, 0, 0, t, 13, &value), 0) << t;
        EXPECT_DOUBLE_EQ(value, 2.5) << t;
    }
    IMClose(41);
}

// A file the user may not write is refused and left as it was; the program
// goes on.
TEST_F(DorvinAnalysisGui, LeavesAReadOnlyFilesPhotonFactor) {
    const std::string input = write_movie();
    ASSERT_EQ(::chmod(input.c_str(), 0444), 0);
    // Root writes any file that is not immutable.
    struct Immutable {
        // The destructor also runs when an assertion or the skip leaves the test early. The
        // immutable flag has to go in each of these cases, or the work folder could not be removed
        // afterwards.
        std::string path;
        bool on = false;
        ~Immutable() {
            if (on) std::system(("chattr -i '" + path + "' 2>/dev/null").c_str());
        }
    } guard{input};
    if (::getuid() == 0) {
        // The flag is noted only when chattr succeeded, so the destructor undoes just what was
        // done. Where the file system does not support it, root could write the file anyway and
        // the test would prove nothing, hence the skip.
        guard.on = std::system(("chattr +i '" + input + "' 2>/dev/null").c_str()) == 0;
        if (!guard.on) GTEST_SKIP() << "no immutable files here";
    }
    // Taken after the permissions are set and before the program starts, for the byte by byte
    // comparison at the end.
    const std::string before = ct_test::read_file(input);
    start({});
    type_into("field:Input Image", input);
    click("Details...");
    click("Change e-/ADU...");
    type_into("field:New Value", "2.5");
    click("Do It");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            const auto records = formkit::read_dialog_records(sink_);
            // The warning and its explanation have to be neighbours in the list. Written as i + 1
            // < size, the condition also holds up for an empty list, where size() - 1 would wrap
            // round to a huge number.
            for (std::size_t i = 0; i + 1 < records.size(); ++i)
                if (records[i] ==
                        std::make_pair(std::string("WARNING"),
                                       "Could not open image file\n" + input + "\nto change it.") &&
                    records[i + 1] ==
                        std::make_pair(std::string("DETAILS"),
                                       std::string("You do not have \"write\" permissions on\n"
                                                   "this file. The access permissions will need\n"
                                                   "to be modified to change the e-/ADU value in "
                                                   "the file.")))
                    return true;
            return false;
        },
        30s))
        << ct_test::read_file(sink_) << output();
    // With WNOHANG, waitpid returns 0 for a child that is still running. A program that had ended
    // would give its own number here.
    EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0);
    // Compared inside EXPECT_TRUE, so that a difference does not print the whole binary file into
    // the test's log.
    EXPECT_TRUE(ct_test::read_file(input) == before);
}

// Closing the input window takes the input away: no run starts.
TEST_F(DorvinAnalysisGui, ClosingTheInputWindowClearsTheInput) {
    ASSERT_NE(open_window(5, 64, 64, 1, 1, 20), nullptr);
    use_test_engine();
    // Status 0 counts as a finished run even though the script writes no table, so the first run
    // below ends with the usual label.
    ct_test::write_file(env_.file("engine_code"), "0\n");
    start({"-v"});
    type_into("field:Input Image", "5");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return output().find("Propogate File Names: from win5_LOC.txt") != std::string::npos;
        },
        30s))
        << output() << ct_test::read_file(sink_);
    click("Run the Localization ");
    ASSERT_FALSE(find("Localization calculation finished").empty()) << output() << names();
    // Counts the runs by the command line printed for each of them. The ++at moves past the match
    // just found; without it the same place would be found again for ever.
    auto runs = [&] {
        const std::string out = output();
        int n = 0;
        for (std::size_t at = 0;
             (at = out.find("Localization Command and Args", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    ASSERT_EQ(runs(), 1);
    ASSERT_EQ(IWDeleteWin(5, 1), 1);
    // Pages switched after each step: the program has served what came
    // before.
    auto served = [&] {
        // Clicks are handled in order, so once the other page has appeared and the first is back,
        // whatever was sent before has been dealt with. This makes it possible to check that
        // nothing happened without guessing at a delay.
        click("Correction");
        ASSERT_FALSE(find("Run the Drift Correction ").empty()) << names();
        click("Localization");
        ASSERT_FALSE(find("Run the Localization ").empty()) << names();
    };
    // Called once so that the program has noticed the closed window before Run is clicked, and
    // once more after the click, so that a run would have been announced by the time the count is
    // read.
    served();
    click("Run the Localization ");
    served();
    EXPECT_EQ(runs(), 1) << output();
    EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0);
}

// First a real cancel is followed through its states, then the engine is run again with one ending
// after another. The program has to show Run again after each, because the next round needs that
// button.
TEST_F(DorvinAnalysisGui, CancelsAndReadsTheEngineExitStatuses) {
    const std::string input = write_movie();
    use_test_engine();
    const std::string code = env_.file("engine_code");
    ct_test::write_file(code, "wait\n");
    start({});
    type_into("field:Input Image", input);
    click("Run the Localization ");
    // The text comes from the second line of the status file the script writes, so seeing it
    // proves that the script is running and that the program reads the file.
    ASSERT_FALSE(find("Localizing spots").empty()) << output() << names();
    // The engine stopped, the cancel shows as requested until it goes.
    const pid_t engine = std::stoi(ct_test::read_file(env_.file("engine_pid")));
    // A stopped process cannot run its trap, so the request to quit stays pending and the state in
    // between can be observed. SIGCONT then lets the trap run and the script leaves with status 2,
    // which is shown as canceled.
    ASSERT_EQ(::kill(engine, SIGSTOP), 0);
    click("Interrupt the Localization ");
    EXPECT_FALSE(find("Localization cancel requested").empty()) << names();
    EXPECT_TRUE(has_record("CONFIRM", "Are you sure you want to Interrupt?"));
    ASSERT_EQ(::kill(engine, SIGCONT), 0);
    EXPECT_FALSE(find("Localization calculation canceled").empty()) << names();
    EXPECT_FALSE(exists(env_.file("cells_01_LOC.txt")));
    ASSERT_FALSE(find("Run the Localization ").empty());

    // Each ending has its own label and warning: 7 is a failure with a reason, 4 a cancel without
    // a warning, 11 too few events, "kill" a death by signal 9, and "missing" a program that
    // cannot be started. The warnings all differ, so an earlier one cannot satisfy the wait for a
    // later one.
    struct Case {
        const char* code;
        const char* label;
        const char* warning;  // null: none
    } cases[] = {
        {"7", "Localization calculation failed",
         "Localization calculation failed.\nError is: Invalid Input Image ROI size"},
        {"4", "Localization calculation canceled", nullptr},
        {"11", "Insufficient number of events detected",
         "Insufficient number of events detected\nUnable to process the data set"},
        {"kill", "Localization calculation failed",
         "Localization calculation process failed\ndue to signal 9"},
        {"missing", "Localization calculation failed",
         "Localization calculation failed.\nError is: Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Deletes the script itself, so this case has to stay last: the cases before it need the
        // script, and nothing puts it back.
        if (std::string(c.code) == "missing")
            std::remove(engine_.c_str());
        else
            ct_test::write_file(code, std::string(c.code) + "\n");
        // The records pile up over the whole test. The count taken before the click limits the
        // check for a silent ending to the records of this run.
        const std::size_t before = formkit::read_dialog_records(sink_).size();
        click("Run the Localization ");
        if (c.warning) {
            // The warning is awaited before the label. The last two cases share the label of a
            // failed run, so the label alone could still be the one left by the run before.
            ASSERT_TRUE(ct_test::wait_until([&] { return has_record("WARNING", c.warning); }, 30s))
                << ct_test::read_file(sink_) << output();
        }
        EXPECT_FALSE(find(c.label).empty()) << names();
        ASSERT_FALSE(find("Run the Localization ").empty());
        if (!c.warning) {
            const auto records = formkit::read_dialog_records(sink_);
            for (std::size_t i = before; i < records.size(); ++i)
                EXPECT_NE(records[i].first, "WARNING") << records[i].second;
        }
    }
    // A start that fails leaves its reason only in the log, after the program's path and a colon.
    // The dialog calls the error unknown.
    EXPECT_NE(ct_test::read_file(env_.file("cells_01_SRR_log.txt"))
                  .find("DorvinAnalysis: could not start " + engine_ + ": "),
              std::string::npos);
}

// The queue gets the job as a shell script, so the test looks at the script's name, mode, contents
// and syntax. The real engine is used for the direct run of the path with a blank.
TEST_F(DorvinAnalysisGui, QueuesTheLocalizationAsAPrivateScript) {
    std::filesystem::create_directories(env_.file("with blank"));
    const std::string blank = write_movie("with blank/cells.lv");
    const std::string input = write_movie();
    start({});

    // A blank in a folder name keeps the job out of the queue, not the run.
    type_into("field:Input Image", blank);
    click("Add Localization to the Queue ");
    const std::string refusal =
        "There are illegal characters in the input file name\n" + blank +
        "\n\nNo spaces or punctuation characters are allowed\nin the file or directory name for "
        "processing in the queue.\nPlease rename the file or directory and try again.";
    ASSERT_TRUE(ct_test::wait_until([&] { return has_record("ERROR", refusal); }, 30s))
        << ct_test::read_file(sink_);
    // The refusal has to come before anything is written; no script may be left in the folder.
    EXPECT_FALSE(exists(env_.file("with blank/cells_01_SRR_cmd.sh")));
    click("Run the Localization ");
    EXPECT_FALSE(find("Localization calculation finished", 120s).empty()) << output();
    EXPECT_TRUE(exists(env_.file("with blank/cells_01_LOC.txt")));

    type_into("field:Input Image", input);
    click("Add Localization to the Queue ");
    const std::string script = env_.file("cells_01_SRR_cmd.sh");
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(script); }, 30s))
        << ct_test::read_file(sink_);
    const std::string root =
        "You can not add jobs to the queue\nif you are logged in as the root user.";
    // The script is written for root as well, as the wait above has shown; only the queue refuses.
    // The warning is therefore expected on top of the script and not in its place.
    if (::getuid() < 100) {
        EXPECT_TRUE(ct_test::wait_until([&] { return has_record("WARNING", root); }, 30s));
    }
    struct stat st;
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with their special bits. The
    // mode has to be exactly 0700, readable and executable by the user alone.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const std::string text = ct_test::read_file(script);
    // rfind from position 0 returns 0 only if the script begins with this text. The interpreter
    // line has to be the very first one to have any effect.
    EXPECT_EQ(text.rfind("#!/bin/bash \n# Celestor Localization Processing Command File\n\n", 0),
              0u)
        << text;
    for (const char* piece : {"   \"", "   -X 0:63 \\\n   -Y 0:63 \\\n   -T 0:19:1 \\\n",
                              "   -photonConversionFactor 0.50000 \\\n", "\nexit 0\n"})
        EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
    EXPECT_NE(text.find("&>\"" + env_.file("cells_01_SRR_log.txt") + "\"\n"), std::string::npos)
        << text;
    // The engine's status file lies in the user's private folder.
    EXPECT_EQ(text.find("export STATUS_FILE=/tmp/LocalizationAnalysis_stat_"), std::string::npos)
        << text;
    // Here the process number is followed by an underscore and further text, unlike the ".txt"
    // that follows it in a direct run.
    EXPECT_NE(text.find("/LocalizationAnalysis_stat_" + std::to_string(pid_) + "_"),
              std::string::npos)
        << text;
    // With -n bash parses the script without running it, so a quoting or continuation mistake
    // shows up without starting an engine.
    EXPECT_EQ(std::system(("bash -n '" + script + "'").c_str()), 0);
}

TEST_F(DorvinAnalysisGui, AWindowInputStartsAtItsShownFrame) {
    ASSERT_NE(open_window(5, 64, 64, 1, 1, 20), nullptr);
    // Makes the window show time point 7. With "Start at current frame" the range then has to run
    // from 7 to the last of the 20 frames, which is 7:19:1.
    ASSERT_EQ(IWAlDisSec_ZWT(5, 0, 0, 7), 1);
    use_test_engine();
    ct_test::write_file(env_.file("engine_code"), "0\n");
    start({"-v"});
    type_into("field:Input Image", "5");
    // A window without a file of its own names the outputs after itself.
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return output().find("Propogate File Names: from win5_LOC.txt") != std::string::npos;
        },
        30s))
        << output() << ct_test::read_file(sink_);
    click("Start at current frame");
    click("Run the Localization ");
    ASSERT_FALSE(find("Localization calculation finished").empty()) << output() << names();
    EXPECT_NE(output().find(" -T 7:19:1 "), std::string::npos) << output();
    EXPECT_NE(output().find("\nLog File will be win5_SRR_log.txt\n"), std::string::npos)
        << output();
    // The script's echo goes to its standard output, so finding it in this file shows that the
    // engine's output is sent to the log. The relative name printed above lies in the work folder.
    EXPECT_NE(ct_test::read_file(env_.file("win5_SRR_log.txt")).find("test engine started"),
              std::string::npos);
}

// A time end before the start runs the start frame alone.
TEST_F(DorvinAnalysisGui, ATimeEndBeforeTheStartRunsOneFrame) {
    ASSERT_NE(open_window(5, 64, 64, 1, 1, 20), nullptr);
    use_test_engine();
    ct_test::write_file(env_.file("engine_code"), "0\n");
    start({"-v"});
    type_into("field:Input Image", "5");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return output().find("Propogate File Names: from win5_LOC.txt") != std::string::npos;
        },
        30s))
        << output() << ct_test::read_file(sink_);
    click("Details...");
    // The dialog's fields carry no caption of their own: x, y, width,
    // height, z start and end, time start and end; times shown one-based.
    const std::vector<std::string> fields = all_named("field:");
    // The dialog's fields can only be told apart by their place, so their number is checked before
    // any index is used. Entries 6 and 7 are the time start and end.
    ASSERT_EQ(fields.size(), 8u) << names();
    // Times are shown from one but passed on from zero: the start 6 becomes frame 5 and the end 3
    // would be frame 2. As that lies before the start, the end is raised to it and the range reads
    // 5:5:1.
    type_into_window(fields[6], "6");
    type_into_window(fields[7], "3");
    click("Close");
    // At highest priority the engine takes every processor.
    click("Run at highest priority");
    click("Run the Localization ");
    ASSERT_FALSE(find("Localization calculation finished").empty()) << output() << names();
    EXPECT_NE(output().find(" -T 5:5:1 -numThreads " +
                            std::to_string(::sysconf(_SC_NPROCESSORS_CONF)) + " "),
              std::string::npos)
        << output();
}

// The test run differs from a normal one in several ways: it needs a window as input, starts at
// the frame shown, covers at most twenty frames, adds -dnmf and puts its table and log into the
// private folder.
TEST_F(DorvinAnalysisGui, ParameterTestRunsTheShownFramesAndOpensTheViewer) {
    ASSERT_NE(open_window(5, 64, 64, 1, 1, 100), nullptr);
    ASSERT_EQ(IWAlDisSec_ZWT(5, 0, 0, 95), 1);
    const std::string movie = write_movie();
    use_test_engine();
    // Too few events still make a finished test.
    ct_test::write_file(env_.file("engine_code"), "11\n");
    start({"-v"});
    // A file input cannot be tested.
    type_into("field:Input Image", movie);
    // The first click comes with a file as input and has to be refused without leaving the
    // program; the same button is used again once the window number has been typed.
    click("Test localization parameters");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return has_record("WARNING",
                              "Parameters can only be tested\nwhen a Window Number "
                              "identifier\nis dragged or typed in as Input.");
        },
        30s))
        << ct_test::read_file(sink_);
    type_into("field:Input Image", "5");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return output().find("Propogate File Names: from win5_LOC.txt") != std::string::npos;
        },
        30s))
        << output();
    click("Test localization parameters");
    ASSERT_FALSE(find("Localization test finished").empty()) << output() << names();
    // Twenty test frames from frame 95 of 100 leave five.
    const std::string out = output();
    EXPECT_NE(out.find(" -doGaussianMultiKernelModelFitting -dnmf "), std::string::npos) << out;
    EXPECT_NE(out.find(" -T 95:99:1 "), std::string::npos) << out;
    char dir[512] = "";
    // The folder is asked for and not assumed. The process number in the file names keeps two
    // programs of one user apart.
    ASSERT_EQ(IWGetPrivateDirectory(dir, sizeof dir), 1);
    EXPECT_NE(out.find(" " + std::string(dir) + "/loc_test_" + std::to_string(pid_) + ".txt "),
              std::string::npos)
        << out;
    EXPECT_NE(
        ct_test::read_file(std::string(dir) + "/loc_test_" + std::to_string(pid_) + "_LOG.txt")
            .find("test engine started"),
        std::string::npos);
    // The script has written no table, yet the viewer has to open. Its window appearing does not
    // depend on there being results to show.
    EXPECT_FALSE(find("Localization Results Viewer").empty()) << names();
    EXPECT_FALSE(find("Test Localization Parameters").empty()) << names();
}

namespace {
// A drifting table of 30 frames over a 64 x 64 region (from 4, 2) of 100 nm
// pixels:
// four beads in every frame and blinking emitters on two lines 200 nm
// apart; the drift is 10 nm a frame in x.
std::string chainTable(const std::string& path) {
    // The region runs from pixel 4 to 67 in x and from 2 to 65 in y. At 100 nm a pixel this is 400
    // to 6800 nm and 200 to 6600 nm, so the emitters stay inside even with the full drift added.
    std::string t =
        "#Dorvin Localization Table\n#IMAGE cells.lv\n#WAVELENGTH 647\n#PIXEL_SIZE_X 0.1\n"
        "#PIXEL_SIZE_Y 0.1\n"
        "#UNITS nm\n#N_PIXELS_X 72\n#N_PIXELS_Y 72\n#REGION_X_START 4\n#REGION_X_END 67\n"
        "#REGION_Y_START 2\n#REGION_Y_END 65\n#REGION_T_START 0\n#REGION_T_END 29\n"
        "#REGION_T_INCREMENT 1\n"
        "#START_FRAME\tTIME_STAMP\tY_COORD\tY_LOCALIZATION_PRECISION\tX_COORD\t"
        "X_LOCALIZATION_PRECISION\tPHOTONS\tBGPHOTONS\tTRACK\tPSFWIDTH\n##\n";
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> along(1500, 4500), jitter(-3, 3);
    // Each pair is x, then y, whereas the rows carry y before x; this is why b[1] is printed
    // first.
    const double beads[4][2] = {{800, 800}, {800, 5600}, {5600, 800}, {5600, 5600}};
    char row[200];
    for (int f = 0; f < 30; ++f) {
        // Grows from 0 in the first frame to 290 nm in the last and is added to x only, for beads
        // and emitters alike, so that a correction found from the beads fits the lines too.
        const double drift = 10.0 * f;
        for (const auto& b : beads) {
            std::snprintf(row, sizeof row, "%d %.3f %.2f 4.0 %.2f 4.0 8000 50 0 1.3\n", f, f * 0.1,
                          b[1] + jitter(rng), b[0] + drift + jitter(rng));
            t += row;
        }
        // Even k falls on the line at 2900 nm and odd k on the one at 3100 nm, three emitters
        // each. With the four beads that makes ten rows a frame and 300 in all.
        for (int k = 0; k < 6; ++k) {
            const double x = (k % 2 ? 3100 : 2900) + drift;
            std::snprintf(row, sizeof row, "%d %.3f %.2f 8.0 %.2f 8.0 900 50 0 1.3\n", f, f * 0.1,
                          along(rng), x + jitter(rng));
            t += row;
        }
    }
    ct_test::write_file(path, t);
    return path;
}
}  // namespace

// One hostile name passes through tracking, rendering, colouring and the start of the front end.
// Had a shell read it at any of these steps, the touch commands in it would have left files
// behind, and the names would not have arrived in one piece.
TEST_F(DorvinAnalysisGui, TracksAndRendersWithHostileNames) {
    // Names that a shell would run: they must reach the programs whole.
    const std::string hostile = "c\"$(touch pwned)`touch pwned2`";
    const std::string input = chainTable(env_.file(hostile + "_LDC.txt"));
    // The two programs that are to receive the image are replaced by recorders; tracking and
    // rendering use the real engines.
    const std::string ui = record_arguments("DorvinReconstructionUI");
    const std::string lut = record_arguments("ModImgLUT");
    start({"-v"});
    click("Tracking");
    type_into("field:Localization Data", input);
    click("Find fiducials as tracks spanning");
    click("Run the Tracking ");
    ASSERT_FALSE(find("Tracking Analysis finished", 120s).empty()) << output() << names();
    // Proposed names keep only safe characters.
    const std::string tracked = env_.file("c___touch_pwned__touch_pwned2__LDCTracked.txt");
    const std::string out = output();
    // The input appears with its odd name unchanged, since it is the user's file; only the two
    // output names are cleaned. The fiducial file is the tracked name with "_fiducials" added.
    EXPECT_NE(out.find(" " + input + " " + tracked + " " + tracked +
                       "_fiducials -maxStd 100.0000 -searchRadius 100.0000 -gapPenalty 1.5000 "
                       "-timeWindow 4 -fiducialThreshold 0.9000 -fiducialCount 100 "),
              std::string::npos)
        << out;
    // The four beads sit in all 30 frames and pass the 0.9 threshold, while the blinking emitters
    // have new places along their lines in each frame.
    EXPECT_NE(out.find("Found 4 tracks in event list of "), std::string::npos) << out;
    EXPECT_FALSE(find("Fiducial Drift Results").empty()) << names();
    ASSERT_TRUE(exists(tracked));

    EXPECT_NE(out.find("   Reconstruction Input: " + tracked + "\n"), std::string::npos) << out;

    // A typed table and image name; the image is shown, coloured and handed
    // to the front end.
    const std::string table = env_.file(hostile + "_table.txt");
    // Proposed names are cleaned, so a table with the raw name has to be made by hand for the
    // rendering step to meet one.
    std::filesystem::copy_file(tracked, table);
    click("Reconstruction");
    type_into("field:Localization Data", table);
    const std::string image = env_.file(hostile + "x.lv");
    type_into("field:Reconstructed File", image);
    click("Run the Reconstruction ");
    ASSERT_FALSE(find("Reconstruction calculation finished", 120s).empty()) << output() << names();
    // The front end is started last, so once its record exists the colouring program's record can
    // be read as well.
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(ui); }, 60s)) << output();
    // The number of the window that the program opened is not known beforehand. It is read from
    // the first line of one record, and the other record then has to name the same window.
    const std::string window =
        ct_test::read_file(lut).substr(0, ct_test::read_file(lut).find('\n'));
    EXPECT_EQ(ct_test::read_file(lut), window + "\nThermal 1\n-nomenu\n");
    EXPECT_EQ(ct_test::read_file(ui), "-Input\n" + window + "\n-Localization\n" + table + "\n");
    EXPECT_FALSE(exists(env_.file("pwned")));
    EXPECT_FALSE(exists(env_.file("pwned2")));
    // The window shows the image, in colour mode 1.
    const int w = std::stoi(window);
    char shown[1024] = "";
    ASSERT_EQ(IWRtFilenameFromWin(w, 0, shown), 1);
    EXPECT_EQ(std::string(shown), image);
    // The image's origin is the table's region start.
    ASSERT_EQ(IMOpen(20, image.c_str(), "ro"), 0);
    float ox = -1, oy = -1, oz = -1;
    IMRtOrig(20, &ox, &oy, &oz);
    IMClose(20);
    // Pixel 4 at 0.1 micrometres is 0.4, and pixel 2 is 0.2. The values start at -1, so a call
    // that set nothing would be noticed.
    EXPECT_FLOAT_EQ(ox, 0.4f);
    EXPECT_FLOAT_EQ(oy, 0.2f);
    EXPECT_EQ(oz, 0.0f);
}

// The fiducial numbers drawn on an input window leave it with the input:
// on a change of input and at the end.
TEST_F(DorvinAnalysisGui, FiducialLabelsLeaveTheWindowWithTheInput) {
    for (int w : {5, 6}) {
        ASSERT_NE(open_window(w, 72, 72, 1, 1, 30), nullptr);
        const float spacing[3] = {0.1f, 0.1f, 0.1f};
        IMAlDel(w, spacing);
    }
    const std::string table = chainTable(env_.file("cells_LDC.txt"));
    start({"-v"});
    // Counts only text drawn by this process, so text that another program puts on the window does
    // not disturb the check.
    auto labels = [&](int w) { return objects(w, IW_GR_STRING, pid_).size(); };
    auto use = [&](const char* window) {
        click("Localization");
        type_into("field:Input Image", window);
        const std::string from = std::string("Propogate File Names: from win") + window;
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return output().find(from + "_LOC.txt") != std::string::npos; }, 30s))
            << output() << dialogs();
    };
    auto track = [&] {
        click("Tracking");
        type_into("field:Localization Data", table);
        // Tells whether a run has been reported before: the wait below then asks for a first
        // report or for a second one. This serves two calls of track and no more, as it never
        // counts beyond 1.
        const std::size_t runs = output().find("Found 4 tracks") == std::string::npos ? 0 : 1;
        click("Run the Tracking ");
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                std::size_t n = 0;
                for (std::size_t at = 0;
                     (at = output().find("Found 4 tracks", at)) != std::string::npos; ++at)
                    ++n;
                return n > runs;
            },
            120s))
            << output() << dialogs();
    };
    use("5");
    click("Tracking");
    // Clicked once, outside track, because the switch keeps its state; a click in each round would
    // turn fiducials off again for the second one.
    click("Find fiducials as tracks spanning");
    track();
    ASSERT_TRUE(ct_test::wait_until([&] { return labels(5) > 0; }, 30s)) << output();

    use("6");
    // The labels have to be gone from window 5 by the time the new input is announced, before any
    // new tracking has been run.
    EXPECT_EQ(labels(5), 0u);
    track();
    ASSERT_TRUE(ct_test::wait_until([&] { return labels(6) > 0; }, 30s)) << output();
    EXPECT_EQ(labels(5), 0u);

    click("Done");
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_EQ(labels(6), 0u);
}

// A window without a file of its own renders into the lowest free window,
// and names its tracked table after itself.
TEST_F(DorvinAnalysisGui, AWindowWithoutAFileReconstructsIntoTheLowestFreeWindow) {
    // Windows 1 and 5 are in use, so the lowest free number is 2, which is what the engine has to
    // get as its output further down.
    ASSERT_NE(open_window(1, 64, 64, 1, 1, 20), nullptr);
    ASSERT_NE(open_window(5, 64, 64, 1, 1, 20), nullptr);
    const float spacing[3] = {0.1f, 0.1f, 0.1f};
    IMAlDel(5, spacing);
    const std::string render = record_arguments("DorvinReconstruction");
    const std::string refine = record_arguments("DorvinLocalizationRefinement");
    start({"-v"});
    type_into("field:Input Image", "5");
    const std::string marker = "   Reconstruction Input: ";
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            const std::string out = output();
            return out.find("Propogate File Names: from win5_LOC.txt") != std::string::npos &&
                   out.find(marker) != std::string::npos;
        },
        30s))
        << output() << ct_test::read_file(sink_);
    const std::string out = output();
    const std::size_t at = out.find(marker) + marker.size();
    // Takes the text between the marker and the end of its line. Both printed lines are awaited
    // above, so the marker is known to be there and the positions are valid.
    const std::string reconInput = out.substr(at, out.find('\n', at) - at);
    // The proposed names lie in the program's folder, the work folder.
    chainTable(reconInput[0] == '/' ? reconInput : env_.file(reconInput));
    // The tables have to exist before Run is clicked, because a page refuses an input that it
    // cannot open.
    chainTable(env_.file("win5_LDC.txt"));

    click("Reconstruction");
    click("Run the Reconstruction ");
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(render); }, 60s)) << output() << dialogs();
    std::istringstream words(ct_test::read_file(render));
    std::string input, image;
    std::getline(words, input);
    std::getline(words, image);
    EXPECT_EQ(input, reconInput);
    EXPECT_EQ(image, "2");

    click("Tracking");
    click("Run the Tracking ");
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(refine); }, 60s)) << output() << dialogs();
    std::istringstream tracking(ct_test::read_file(refine));
    std::string tracked;
    std::getline(tracking, tracked);
    // The first line is the input and is read only to be skipped; the second read leaves the
    // output name in tracked.
    std::getline(tracking, tracked);
    EXPECT_EQ(tracked, "win5_LRF.txt");
}

// A fiducial clicked on its graph is drawn wide and makes the fiducial
// correction possible.
TEST_F(DorvinAnalysisGui, APickedFiducialEnablesTheFiducialCorrection) {
    const std::string input = chainTable(env_.file("cells_LDC.txt"));
    const std::string args = record_arguments("DorvinFiducialDriftCorrection");
    start({"-v"});
    click("Tracking");
    type_into("field:Localization Data", input);
    click("Find fiducials as tracks spanning");
    click("Run the Tracking ");
    ASSERT_FALSE(find("Tracking Analysis finished", 120s).empty()) << output() << names();
    const std::string graph = find("Fiducial Drift Results");
    ASSERT_FALSE(graph.empty()) << names();
    // Pages switched: the program has served the clicks before.
    auto served = [&] {
        click("Correction");
        ASSERT_FALSE(find("Run the Drift Correction ").empty()) << names();
        click("Tracking");
        ASSERT_FALSE(find("Run the Tracking ").empty()) << names();
    };
    // Clicked before any fiducial is picked. Nothing may start, and served makes sure that the
    // click has been handled before the record is looked for.
    click("Run the Fiducial Drift Correction ");
    served();
    EXPECT_FALSE(exists(args)) << output();

    // The beads drift alike, so their curves overlap: a click on the
    // leftmost pixel of a fiducial colour picks one of them.
    xdotool("windowraise " + graph);
    // Counts the pixels in the four fiducial colours and notes the leftmost one. The picture is
    // read row by row and only a smaller x replaces the place, so the topmost pixel of that column
    // wins. With no such pixel the count is 0 and the row stays as it was.
    auto coloured = [&](int* left, int* row) {
        const monitor_test::Rgb shot = screenshot(std::stoul(graph));
        int n = 0;
        *left = shot.width;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (shot.is(x, y, 255, 0, 0) || shot.is(x, y, 0, 255, 0) ||
                    shot.is(x, y, 0, 0, 255) || shot.is(x, y, 0, 255, 255)) {
                    ++n;
                    if (x < *left) *left = x, *row = y;
                }
        return n;
    };
    int x = 0, y = 0, ignored = 0;
    int before = 0;
    ASSERT_TRUE(ct_test::wait_until([&] { return (before = coloured(&x, &y)) > 0; }, 30s));
    // The click goes one pixel to the right of the leftmost coloured one, so it lands on the curve
    // and not on its very edge.
    xdotool("mousemove --window " + graph + " " + std::to_string(x + 1) + " " + std::to_string(y) +
            " click 1");
    // Its two curves are drawn wide.
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return coloured(&ignored, &ignored) > before + before / 4; }, 30s))
        << before;
    click("Run the Fiducial Drift Correction ");
    EXPECT_TRUE(ct_test::wait_until([&] { return exists(args); }, 60s)) << output();
}

namespace {
// Ground truth of the generated chain movie, in nm of the camera.
constexpr int kChainFrames = 60;
// The two lines are 200 nm apart in x, which is the distance the rendered image is finally
// measured for.
constexpr double kLineX[2] = {3000, 3200};
// Each pair is x, then y, in nm. The beads lie near the four corners, well away from the rows used
// for the profile.
constexpr double kBeads[4][2] = {{800, 800}, {5600, 800}, {800, 5600}, {5600, 5600}};
// The drift at frame f: 300 nm over the run, along (0.8, 0.6).
double driftX(int f) {
    // Zero at the first frame and exactly 240 nm at frame 59. With 180 nm in y the way is 300 nm,
    // as 240 and 180 are the sides of a right triangle with that hypotenuse.
    return 240.0 * f / (kChainFrames - 1);
}
double driftY(int f) {
    return 180.0 * f / (kChainFrames - 1);
}
}  // namespace

// A generated movie through localization, tracking with fiducials,
// fiducial correction on two of them and rendering, against the truth.
TEST_F(DorvinAnalysisGui, TheChainRecoversTheGeneratedTruth) {
    // The truth is drawn into a movie, and the result is compared with the numbers it was drawn
    // from. No step is compared with an earlier output of the program.
    movie::Spec spec;
    spec.photonConversion = 1.0;
    spec.timeStamps = true;
    std::mt19937_64 rng(2024);
    std::uniform_real_distribution<double> slot(0.0, 1.0);
    std::vector<std::vector<float>> frames;
    for (int f = 0; f < kChainFrames; ++f) {
        std::vector<movie::Spot> spots;
        // A spot is given as y, x and photons in pixels, so nm are divided by 100. The bead at x
        // 5600, y 800 starts at y 8.0, x 56.0 and drifts to 9.8 and 58.4, still inside the image.
        for (const auto& b : kBeads)
            spots.push_back({(b[1] + driftY(f)) / 100.0, (b[0] + driftX(f)) / 100.0, 20000});
        // Two emitters a line, each in its own 800 nm slot of y so that no
        // two overlap in a frame.
        for (int k = 0; k < 4; ++k) {
            // Slot 0 covers 1600 to 2100 nm and slot 1 2400 to 2900 nm, which leaves at least 300
            // nm between neighbours. Even slots go to the first line and odd ones to the second.
            const double y = 1600 + 800 * k + 500 * slot(rng);
            spots.push_back({(y + driftY(f)) / 100.0, (kLineX[k % 2] + driftX(f)) / 100.0, 4000});
        }
        frames.push_back(movie::renderFrame(spec, spots, rng));
    }
    const std::string input = env_.file("chain.lv");
    ASSERT_TRUE(movie::write(input, spec, frames));
    const std::string ui = record_arguments("DorvinReconstructionUI");

    start({"-v"});
    type_into("field:Input Image", input);
    const std::string located = env_.file("chain_01_LOC.txt");
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return output().find("Propogate File Names: from " + located) != std::string::npos; },
        30s))
        << output();
    click("Run the Localization ");
    ASSERT_FALSE(find("Localization calculation finished", 180s).empty()) << output() << names();
    ASSERT_TRUE(exists(located));

    click("Tracking");
    type_into("field:Localization Data", located);
    click("Find fiducials as tracks spanning");
    click("Run the Tracking ");
    ASSERT_FALSE(find("Tracking Analysis finished", 120s).empty()) << output() << names();
    EXPECT_NE(output().find("Found 4 tracks in event list of "), std::string::npos) << output();
    EXPECT_FALSE(find("Fiducial Drift Results").empty()) << names();
    const std::string tracked = env_.file("chain_01_LOCTracked.txt");
    ASSERT_TRUE(exists(tracked)) << output();

    // Fiducials 2 and 4, as the graph's picks hand them to the engine.
    const std::string corrected = env_.file("chain_fiducial.txt");
    const std::string engine = env_.base() + "/bin/x86_64/DorvinFiducialDriftCorrection";
    // Started directly with fixed numbers, since picking by mouse is tested elsewhere. Both output
    // streams go to a log that is shown if the engine fails.
    ASSERT_EQ(std::system(("'" + engine + "' '" + tracked + "' '" + corrected +
                           "' -fiducials 2,4 > '" + env_.file("fiducial.log") + "' 2>&1")
                              .c_str()),
              0)
        << ct_test::read_file(env_.file("fiducial.log"));
    EXPECT_NE(ct_test::read_file(corrected).find("\n#FIDUCIAL_TRACKS 2,4\n"), std::string::npos);

    // After correction each bead's track stays put: under 20 nm RMS about
    // its mean, and at its place of the first frame.
    loccommon::LocalizationEvent* events = nullptr;
    int count = 0;
    ASSERT_EQ(loccommon::loadEvents(corrected.c_str(), &events, &count), 0);
    for (const auto& b : kBeads) {
        int track = -1;
        double nearest = 100.0;
        // Looks only at the leading rows of frame 0, so the table has to be in the order of its
        // frames. The nearest event closer than 100 nm to the bead's true place gives the track
        // number; with none, track stays at -1 and the test stops.
        for (int i = 0; i < count && events[i].frame == 0; ++i) {
            const double d = std::hypot(events[i].x - b[0], events[i].y - b[1]);
            if (d < nearest) nearest = d, track = events[i].track;
        }
        ASSERT_GE(track, 0) << b[0] << " " << b[1];
        double sx = 0, sy = 0, sxx = 0, syy = 0;
        int n = 0;
        for (int i = 0; i < count; ++i) {
            if (events[i].track != track) continue;
            sx += events[i].x;
            sy += events[i].y;
            sxx += events[i].x * events[i].x;
            syy += events[i].y * events[i].y;
            ++n;
        }
        // A bead may be missed now and then, but it has to be found in at least 54 of the 60
        // frames. The track number came from an event of this same table, so n is at least 1 and
        // the divisions below are valid.
        EXPECT_GE(n, kChainFrames * 9 / 10) << b[0] << " " << b[1];
        // Variance as the mean of the squares less the square of the mean, added up over x and y.
        // The values are large and the spread small, so rounding can push the result slightly
        // below zero; the max below keeps the root defined.
        const double var = (sxx / n - (sx / n) * (sx / n)) + (syy / n - (sy / n) * (sy / n));
        EXPECT_LT(std::sqrt(std::max(var, 0.0)), 20.0) << b[0] << " " << b[1];
        // The drift is zero in the first frame, so a correction relative to it puts the mean at
        // the true place. Left uncorrected, the mean would be 150 nm off and the spread about 88
        // nm, and both limits of 20 nm would be exceeded.
        EXPECT_LT(std::hypot(sx / n - b[0], sy / n - b[1]), 20.0) << b[0] << " " << b[1];
    }
    std::free(events);

    // The rendered image: the two lines lie 200 +- 20 nm apart.
    click("Reconstruction");
    type_into("field:Localization Data", corrected);
    const std::string image = env_.file("chain_SRR.lv");
    type_into("field:Reconstructed File", image);
    click("Run the Reconstruction ");
    ASSERT_FALSE(find("Reconstruction calculation finished", 180s).empty()) << output() << names();
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(ui); }, 60s)) << output();
    EXPECT_NE(ct_test::read_file(ui).find("\n-Localization\n" + corrected + "\n"),
              std::string::npos)
        << ct_test::read_file(ui);
    // The viewer's window shows the image in colour mode 1 with "Thermal 1":
    // black at the bottom, white at the top, red before green before blue.
    const std::string record = ct_test::read_file(ui);
    ASSERT_EQ(record.rfind("-Input\n", 0), 0u) << record;
    // Seven characters, "-Input" and its line end, come before the number; stoi stops at the next
    // line end.
    const int window = std::stoi(record.substr(7));
    char shown[1024] = "";
    ASSERT_EQ(IWRtFilenameFromWin(window, 0, shown), 1);
    EXPECT_EQ(std::string(shown), image);
    // Given a window number in place of a file name, IMOpen opens that window, which lets the
    // stream be asked for its colour mode.
    ASSERT_EQ(IMOpen(22, std::to_string(window).c_str(), "ro"), 0);
    EXPECT_EQ(IWRtColorMode(22), 1);
    IMClose(22);
    const int size = IWRtLutSize();
    ASSERT_GT(size, 2);
    const int first = scb_->lutMinIndex;
    // The table's entries start at index first and not at 0, so the arrays are made longer by that
    // much and are indexed with the same numbers as the colour table.
    std::vector<int> r(first + size), g(first + size), b(first + size);
    ASSERT_EQ(IWRtLut(window, r.data(), g.data(), b.data()), 1);
    EXPECT_EQ(r[first] + g[first] + b[first], 0);
    EXPECT_EQ(r[first + size - 1] + g[first + size - 1] + b[first + size - 1], 3 * 255);
    // A third of the way up, red leads green, which tells this colour table from a plain grey one,
    // where the two would be equal.
    EXPECT_GT(r[first + size / 3], g[first + size / 3]);

    ASSERT_EQ(IMOpen(21, image.c_str(), "ro"), 0);
    int nx = 0, ny = 0;
    IMRtXY(21, &nx, &ny);
    float spacing[3] = {};
    IMRtDel(21, spacing);
    float ox = -1, oy = -1, oz = -1;
    IMRtOrig(21, &ox, &oy, &oz);
    std::vector<float> pixels(std::size_t(nx) * ny);
    ASSERT_EQ(IMRdSec(21, pixels.data()), 0);
    IMClose(21);
    ASSERT_GT(spacing[0], 0.0f);
    const double step = spacing[0] * 1000.0;  // nm a pixel
    // The profile across the lines, over their rows, away from the beads.
    std::vector<double> profile(nx, 0.0);
    for (int y = 0; y < ny; ++y) {
        // The centre of a row lies half a pixel beyond its lower edge. With an origin of 0 and 20
        // nm pixels, row 85 lies at 1710 nm.
        const double ynm = oy * 1000.0 + (y + 0.5) * spacing[1] * 1000.0;
        // The emitters lie between 1600 and 4500 nm and the beads at 800 and 5600 nm. The limits
        // keep nearly all of the lines and shut out the much brighter beads.
        if (ynm < 1700 || ynm > 4700) continue;
        for (int x = 0; x < nx; ++x) profile[x] += pixels[std::size_t(y) * nx + x];
    }
    // Each line is the centroid within 40 nm of the profile's highest
    // point within 100 nm of its true place.
    double centre[2] = {}, weight[2] = {};
    for (int side = 0; side < 2; ++side) {
        int peak = -1;
        for (int x = 0; x < nx; ++x) {
            const double xnm = ox * 1000.0 + (x + 0.5) * step;
            // The two search ranges, 2900 to 3100 and 3100 to 3300 nm, only touch at their ends,
            // so one line's peak is not taken for the other's.
            if (std::abs(xnm - kLineX[side]) <= 100 && (peak < 0 || profile[x] > profile[peak]))
                peak = x;
        }
        ASSERT_GE(peak, 0);
        for (int x = 0; x < nx; ++x) {
            // The centroid uses only the columns next to the peak, at 20 nm a pixel two on each
            // side. This places the line more finely than a whole pixel and keeps the other line
            // out of it.
            if (std::abs(x - peak) * step > 40) continue;
            centre[side] += (ox * 1000.0 + (x + 0.5) * step) * profile[x];
            weight[side] += profile[x];
        }
    }
    ASSERT_GT(weight[0], 0);
    ASSERT_GT(weight[1], 0);
    EXPECT_NEAR(centre[1] / weight[1] - centre[0] / weight[0], 200.0, 20.0)
        << centre[0] / weight[0] << " " << centre[1] / weight[1];
    // The distance alone would not notice both lines shifted together, so the place of the first
    // is checked as well.
    EXPECT_NEAR(centre[0] / weight[0], kLineX[0], 20.0);
}

// The reconstruction front end as the analysis program starts it: on the
// overview's window with its table; the region renders at a finer pixel size.
TEST_F(DorvinAnalysisGui, ReconstructionFrontEndRendersTheWindowsRegion) {
    const std::string table = chainTable(env_.file("cells_LDCTracked.txt"));
    const std::string lut = record_arguments("ModImgLUT");
    // The overview: 64 x 64 pixels of 0.1 um from the table's region.
    ASSERT_NE(open_window(5, 64, 64), nullptr);
    const float spacing[3] = {0.1f, 0.1f, 0.1f};
    ASSERT_EQ(IMAlDel(5, spacing), 0);
    // The window only carries this name; the file itself is not written here. The front end builds
    // its output name from it and takes the picture from the window.
    IKAlFilename(5, 0, env_.file("cells.lv").c_str());
    // "stray" belongs to no option and has to be passed over. The command checked below shows that
    // both the window before it and the table after it were still understood.
    start({"-verbose", "-Input", "5", "stray", "-Localization", table}, "DorvinReconstructionUI");
    type_into("field:Reconstruction pixel size", "20");
    click("  Do It  ");
    ASSERT_FALSE(find("Localization Reconstruction finished", 120s).empty()) << output() << names();
    const std::string out = output();
    // The output is named after the window's file.
    EXPECT_NE(out.find("\nReconstruction Command and Args: \n" + env_.base() +
                       "/bin/x86_64/DorvinReconstruction " + table + " " + env_.file("cells_SRR_")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ROI.lv -statusFile "), std::string::npos) << out;
    // X and Y are the whole window in its own pixels and not the table's 4:67 and 2:65. The times
    // 0:29 cover the table's 30 frames, and 20.0000 is the size typed above.
    EXPECT_NE(out.find(" -X 0:63 -Y 0:63 -T 0:29 -TeskarPixelSize 20.0000 "), std::string::npos)
        << out;
    char dir[512] = "";
    ASSERT_EQ(IWGetPrivateDirectory(dir, sizeof dir), 1);
    EXPECT_NE(out.find(" -statusFile " + std::string(dir) + "/DorvinReconstruction_stat_" +
                       std::to_string(pid_) + ".txt "),
              std::string::npos)
        << out;
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(lut); }, 60s)) << output();
    EXPECT_NE(ct_test::read_file(lut).find("\nThermal 1\n-nomenu\n"), std::string::npos);
}

// Given both an input and an output, the front end leaves the input alone;
// an existing output survives a refused overwrite and nothing runs.
TEST_F(DorvinAnalysisGui, ReconstructionFrontEndKeepsAnOutputItMayNotOverwrite) {
    const std::string table = chainTable(env_.file("cells_LDCTracked.txt"));
    const std::string missing = env_.file("missing.lv"), kept = env_.file("kept_ROI.lv");
    ct_test::write_file(kept, "not rendered");
    const std::string answers = env_.file("answers.txt");
    // The file answers the program's questions: 0 refuses and 1, used in the next test, agrees.
    // The variable that names it is set before the start, so that the program inherits it.
    ct_test::write_file(answers, "0\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    const std::string refusal = "\"" + missing + "\" is not a valid input.";
    // Passed to wait_until by name as well, so the same test serves for "not refused" in the first
    // half and "refused" in the second.
    const auto refused = [&] {
        for (const auto& [kind, text] : formkit::read_dialog_records(sink_))
            if (text == refusal) return true;
        return false;
    };
    start({"-verbose", "-input", missing, "-output", kept, "-Localization", table},
          "DorvinReconstructionUI");
    ASSERT_FALSE(find("  Do It  ").empty()) << output() << names();
    click("  Do It  ");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return has_record("CONFIRM", "The output file exists. \nDo you want to overwrite it?");
        },
        30s))
        << ct_test::read_file(sink_);
    // The input does not exist, so opening it would have left this refusal. Its absence also makes
    // the second half sound, because the records are not cleared between the two starts.
    EXPECT_FALSE(refused()) << ct_test::read_file(sink_);
    EXPECT_EQ(ct_test::read_file(kept), "not rendered");
    EXPECT_EQ(output().find("Reconstruction Command and Args"), std::string::npos) << output();
    ::kill(pid_, SIGKILL);
    // The killed program is reaped and forgotten before the next start stores a new process number
    // in pid_.
    ct_test::wait_child(pid_, 30s);
    pid_ = -1;

    // The same input alone is opened, and refused.
    start({"-input", missing, "-Localization", table}, "DorvinReconstructionUI");
    EXPECT_TRUE(ct_test::wait_until(refused, 30s)) << ct_test::read_file(sink_);
}

// An overwrite answered Yes takes down the window showing the old output
// before the engine runs.
TEST_F(DorvinAnalysisGui, ReconstructionFrontEndClosesTheOldOutputsWindow) {
    const std::string table = chainTable(env_.file("cells_LDCTracked.txt"));
    // The recorder renders nothing, so the old image can only be missing at the end because the
    // front end itself removed it.
    const std::string engine = record_arguments("DorvinReconstruction");
    ASSERT_NE(open_window(5, 64, 64), nullptr);
    const float spacing[3] = {0.1f, 0.1f, 0.1f};
    ASSERT_EQ(IMAlDel(5, spacing), 0);
    IKAlFilename(5, 0, env_.file("cells.lv").c_str());
    const std::string old = env_.file("old_ROI.lv");
    ct_test::write_file(old, "rendered before");
    ASSERT_NE(open_window(7, 32, 32), nullptr);
    IKAlFilename(7, 0, old.c_str());
    ASSERT_TRUE(IWIsWinExist(7));
    const std::string answers = env_.file("answers.txt");
    // A 1 agrees to the overwrite, which is the one difference in the answers from the test
    // before.
    ct_test::write_file(answers, "1\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    start({"-Input", "5", "-output", old, "-Localization", table}, "DorvinReconstructionUI");
    ASSERT_FALSE(find("  Do It  ").empty()) << output() << names();
    click("  Do It  ");
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(engine); }, 60s))
        << output() << ct_test::read_file(sink_);
    EXPECT_TRUE(has_record("CONFIRM", "The output file exists. \nDo you want to overwrite it?"))
        << ct_test::read_file(sink_);
    EXPECT_FALSE(IWIsWinExist(7));
    // Window 5 shows the input and has to survive; only the window tied to the replaced file goes.
    EXPECT_TRUE(IWIsWinExist(5));
    EXPECT_FALSE(exists(old));
}

TEST_F(DorvinAnalysisGui, ReconstructionFrontEndNeedsASession) {
    ct_test::WorkDir home("rui");
    const std::string log = home.file("run.log");
    std::vector<std::string> argv{env_.base() + "/bin/x86_64/DorvinReconstructionUI"};
    // Empties the output buffers before the fork; otherwise the child would hold a copy of
    // unwritten text that could be printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The changed environment stays in the child, so the test's own session is not affected.
    // Standard error goes to the log, where the message is looked for.
    if (child == 0) {
        // Another user's arena, where no session runs.
        ::setenv("CT_IPC_UID", "4000123", 1);
        ::setenv("HOME", home.path().c_str(), 1);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::execl(argv[0].c_str(), argv[0].c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const int status = ct_test::wait_child(child, 30s);
    ASSERT_TRUE(WIFEXITED(status));
    // The child leaves with 127 if the program cannot be started at all, so a 1 is really the
    // program's own refusal.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(ct_test::read_file(log).find(
                  "Error: Celestor must be active to run Localization Reconstruction.\n"),
              std::string::npos);
}

TEST_F(DorvinAnalysisGui, ReconstructionPageHistogramsAndRefusals) {
    const std::string untracked = chainTable(env_.file("cells_LDC.txt"));
    std::string tracked = ct_test::read_file(untracked);
    // The rows changed below give track 1 three events and track 2 two, which matches the counts
    // written here. The replaced text and its replacement are both seven characters long, so
    // positions in the string remain valid.
    tracked.insert(tracked.find("#START_FRAME"), "#N_TRACKS 2\n#MAX_TRACK_LENGTH 3\n");
    // The first five rows become tracks 1 (three rows) and 2.
    for (std::size_t at = 0, row = 0;
         row < 5 && (at = tracked.find(" 0 1.3\n", at)) != std::string::npos; ++row, at += 7)
        tracked.replace(at, 7, row < 3 ? " 1 1.3\n" : " 2 1.3\n");
    const std::string trackedTable = env_.file("cells_LDCTracked.txt");
    ct_test::write_file(trackedTable, tracked);
    // An existing image is kept when its overwrite is refused.
    const std::string image = env_.file("kept_SRR.lv");
    ct_test::write_file(image, "not rendered");
    const std::string answers = env_.file("answers.txt");
    ct_test::write_file(answers, "0\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    start({});
    click("Reconstruction");
    type_into("field:Localization Data", env_.file("missing.txt"));
    click("Run the Reconstruction ");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return has_record("WARNING", "Please provide a valid input file for Reconstruction");
        },
        30s))
        << ct_test::read_file(sink_);
    type_into("field:Localization Data", untracked);
    // The warning names the file without its folder, although the full path was typed.
    click("Persistence Histogram...");
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return has_record("WARNING", "No track information found in\ncells_LDC.txt"); }, 30s))
        << ct_test::read_file(sink_);
    // Precisions are in each table, so this histogram opens for the untracked one too; only the
    // persistence histogram needs tracks.
    click("Localization Precision Histogram...");
    EXPECT_FALSE(find("Localization Precision Histogram").empty()) << names();
    type_into("field:Localization Data", trackedTable);
    click("Persistence Histogram...");
    EXPECT_FALSE(find("Localization Fluorophore Persistence Histogram").empty()) << names();
    type_into("field:Reconstructed File", image);
    click("Run the Reconstruction ");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return has_record("CONFIRM",
                              "The output Reconstruction image file exists. \nDo you want to "
                              "overwrite it?");
        },
        30s))
        << ct_test::read_file(sink_);
    // Unchanged contents and no printed command together show that the refusal came before the
    // engine and before any removal of the old file.
    EXPECT_EQ(ct_test::read_file(image), "not rendered");
    EXPECT_EQ(output().find("Reconstruction Command and Args"), std::string::npos);
}

// The rendered size is checked against the working unit set in the session:
// 20000 x 20000 pixels do not fit 1 MB; 10000 x 10000 fit 400 MB.
TEST_F(DorvinAnalysisGui, ReconstructionSizeFollowsTheWorkingUnit) {
    const std::string movie = write_movie();
    const std::string engine = record_arguments("DorvinReconstruction");
    // Writes the usual table and then enlarges only the region in its header. For 1000 pixels the
    // x range becomes 4 to 1003, since the start at 4 is kept and the end is included.
    const auto region = [&](const std::string& name, int pixels) {
        std::string t = ct_test::read_file(chainTable(env_.file(name)));
        const auto set = [&](const std::string& key, int value) {
            const std::size_t at = t.find(key);
            // Replaces the text from the key to the end of its line. The key has to be present: a
            // failed search would hand an invalid position to replace, which then throws.
            t.replace(at, t.find('\n', at) - at, key + std::to_string(value));
        };
        set("#REGION_X_END ", 4 + pixels - 1);
        set("#REGION_Y_END ", 2 + pixels - 1);
        ct_test::write_file(env_.file(name), t);
        return env_.file(name);
    };
    // The region of 2000 pixels of 100 nm becomes 20000 pixels a side at the page's 10 nm, and the
    // one of 1000 becomes 10000.
    const std::string large = region("large_LDC.txt", 2000), fits = region("fits_LDC.txt", 1000);
    const std::string warning =
        "The reconstructed image will be too large\n(rows * columns) to be viewed with "
        "Celestor.\nUse a larger Reconstruction pixel size.\nYou can then use the "
        "Localization Image Reconstruction\ntool to specify regions of interest for "
        "higher\nresolution reconstructions.";
    ASSERT_EQ(IWSetConfigInt("CT_WORKING_UNIT", 1), 1);
    start({});
    type_into("field:Input Image", movie);
    click("Reconstruction");
    type_into("field:Localization Data", large);
    type_into("field:Reconstructed File", env_.file("large_SRR.lv"));
    click("Run the Reconstruction ");
    ASSERT_TRUE(ct_test::wait_until([&] { return has_record("WARNING", warning); }, 30s))
        << ct_test::read_file(sink_);
    EXPECT_FALSE(exists(engine));

    // Changed while the program is running. The limit has to be read again for each check, since a
    // value kept from the start would refuse the second table as well.
    ASSERT_EQ(IWSetConfigInt("CT_WORKING_UNIT", 400), 1);
    type_into("field:Localization Data", fits);
    type_into("field:Reconstructed File", env_.file("fits_SRR.lv"));
    click("Run the Reconstruction ");
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(engine); }, 60s))
        << ct_test::read_file(sink_);
    EXPECT_NE(ct_test::read_file(engine).find("\n-X\n4:1003\n"), std::string::npos)
        << ct_test::read_file(engine);
}

// The Reconstruction page likewise closes the window of the output it replaces.
TEST_F(DorvinAnalysisGui, ReconstructionPageClosesTheOldOutputsWindow) {
    const std::string movie = write_movie();
    // As in the front end's test, the recorder makes no image, so the missing file at the end is
    // the program's own doing.
    const std::string engine = record_arguments("DorvinReconstruction");
    const std::string table = chainTable(env_.file("cells_LDC.txt"));
    const std::string old = env_.file("old_SRR.lv");
    ct_test::write_file(old, "rendered before");
    ASSERT_NE(open_window(7, 32, 32), nullptr);
    IKAlFilename(7, 0, old.c_str());
    const std::string answers = env_.file("answers.txt");
    ct_test::write_file(answers, "1\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    start({});
    type_into("field:Input Image", movie);
    click("Reconstruction");
    type_into("field:Localization Data", table);
    type_into("field:Reconstructed File", old);
    click("Run the Reconstruction ");
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(engine); }, 60s))
        << output() << ct_test::read_file(sink_);
    EXPECT_FALSE(IWIsWinExist(7));
    EXPECT_FALSE(exists(old));
}

// A drag made with the real pointer crosses three parties: the tool, the window's display process
// and the X server. Each step therefore waits for a visible sign that the one before has arrived.
TEST_F(DorvinAnalysisGui, ADraggedRegionIsWidenedAndBoxed) {
    ImageWindowRecord* rec = open_window(5, 128, 128, 1, 1, 20);
    ASSERT_NE(rec, nullptr);
    place(5, 2 * 128 + 14, 2 * 128 + 14, 2);
    ASSERT_EQ(IKDisplay(5), 1);
    use_test_engine();
    ct_test::write_file(env_.file("engine_code"), "0\n");
    start({"-v"});
    type_into("field:Input Image", "5");
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return output().find("Propogate File Names: from win5") != std::string::npos; },
        30s));
    click("Select Region");
    // The drag waits for the tool to hold the window's pointer input: its
    // lock taken, and its press and entry asked of the window's display
    // process, which then selects them on the window (a press with the
    // motion of its drag).
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            char holder[64] = "";
            return WMDoesMonitorLockExist(5, 4, holder) == 1 &&
                   std::string(holder) == "Select Region";
        },
        30s))
        << output();
    // The pointer's events are selected on the overlay, while the box is drawn on the image
    // window, so the waits below watch one and the screenshots take the other.
    const Window overlay = rec->overlayWindow;
    ASSERT_TRUE(
        formkit_test::wait_selects(xvfb_.display(), overlay, ButtonMotionMask | EnterWindowMask))
        << output();
    // A 10 x 10 drag from data (10, 10) grows to 64 x 64.
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    // Goes from data pixels to the drawing area and from there to the root window, because xdotool
    // moves the pointer in screen coordinates.
    auto screen = [&](int x, int y) {
        int column = 0, row = 0, sx = 0, sy = 0;
        data_to_area(5, 0, x, y, column, row);
        Window child = 0;
        XTranslateCoordinates(display, rec->imageWindow, DefaultRootWindow(display), column, row,
                              &sx, &sy, &child);
        return std::to_string(sx) + " " + std::to_string(sy);
    };
    const std::string away = screen(60, 60), from = screen(10, 10), middle = screen(15, 15),
                      to = screen(20, 20);
    XCloseDisplay(display);
    // The pointer first goes to another part of the image, so that the next move really brings it
    // to the starting point.
    xdotool("mousemove " + away);
    xdotool("mousemove " + from + " mousedown 1");
    // The tool took the press once it asks for the pointer's motion.
    ASSERT_TRUE(formkit_test::wait_selects(xvfb_.display(), overlay, PointerMotionMask))
        << output();
    // A stop half way gives the tool a motion with the button held down before the release arrives
    // at the final point.
    xdotool("mousemove " + middle);
    xdotool("mousemove " + to + " mouseup 1");

    // The box on the window in colour 1, along the widened sides.
    int red[12], green[12], blue[12];
    ASSERT_EQ(IWRtGrLut(red, green, blue), 1);

    // Dashed lines: count the box's pixels along its left and lower sides
    // where only the widened box reaches (data 30 to 70).
    auto sidePixels = [&](const monitor_test::Rgb& shot, bool left) {
        // The left side is followed at data x 10 and the lower side at data y 10, each from 30 to
        // 70. The drag itself ended at 20, so pixels found there belong to the widened box.
        int c0 = 0, r0 = 0, c1 = 0, r1 = 0;
        data_to_area(5, 0, left ? 10 : 30, left ? 30 : 10, c0, r0);
        data_to_area(5, 0, left ? 10 : 70, left ? 70 : 10, c1, r1);
        int n = 0;
        // min and max are needed because rows of the area may run against those of the data. One
        // pixel is added on each side so that a line drawn slightly off is still counted, and the
        // bounds are tested before a pixel is read.
        for (int r = std::min(r0, r1) - 1; r <= std::max(r0, r1) + 1; ++r)
            for (int c = std::min(c0, c1) - 1; c <= std::max(c0, c1) + 1; ++c)
                n += c >= 0 && r >= 0 && c < shot.width && r < shot.height &&
                     shot.is(c, r, red[1], green[1], blue[1]);
        return n;
    };
    auto boxed = [&] {
        return ct_test::wait_until(
            [&] {
                const monitor_test::Rgb shot = screenshot(rec->imageWindow);
                // The lines are dashed, so only part of the stretch of 40 data pixels carries the
                // colour; more than 20 screen pixels are asked for on each side.
                return sidePixels(shot, true) > 20 && sidePixels(shot, false) > 20;
            },
            30s);
    };
    // The drag reaches the tool through the display process: the widened
    // box shows that the tool has the region before the run is asked for.
    ASSERT_TRUE(boxed()) << output();

    click("Run the Localization ");
    ASSERT_FALSE(find("Localization calculation finished").empty()) << output() << names();
    // The region starts at the drag's corner and is 64 wide: 10 + 64 - 1 gives 73.
    EXPECT_NE(output().find(" -X 10:73 -Y 10:73 "), std::string::npos) << output();
    EXPECT_TRUE(boxed());
}

TEST_F(DorvinAnalysisGui, EndsWithTheSession) {
    start({});
    // No signal is sent to the program from here. It has to notice the end of the session by
    // itself and leave with status 0.
    EXPECT_EQ(launcher("stop"), 0);
    const int status = ct_test::wait_child(pid_, 30s);
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The session is started and attached again, because the fixture expects one to be running
    // when the test is over.
    ASSERT_EQ(launcher("start"), 0);
    ASSERT_EQ(IWAttach(), 1);
}

// Works on the settings functions directly, without starting the program. The settings are first
// read from an empty store, then written, saved and read back.
TEST_F(DorvinAnalysisGui, SettingsStartAtTheirDefaultsAndKeepTheirForms) {
    dorvin::Settings s;
    s.sigma = 0;
    s.doDrift = 0;
    dorvin::readSettings(s);
    EXPECT_FLOAT_EQ(s.sigma, 0);  // an empty settings store leaves every value
    EXPECT_EQ(s.doDrift, 0);
    // The maximum is kept above the minimum by at least one, even when nothing is stored.
    EXPECT_EQ(s.maxTracksOn, s.minTracksOn + 1);

    // The value is stored as a whole number with its fraction cut off: 35.7 becomes 35 and not 36,
    // and is read back as 35.0.
    dorvin::writeTrackMaxStd(35.7f);
    IWSetConfigInt("DORVIN_RECON_MIN_TRACKS_ON", 4);
    // A maximum of 2 below a minimum of 4 cannot stand; on reading it is raised to 4 + 1 = 5,
    // while the minimum is kept.
    IWSetConfigInt("DORVIN_RECON_MAX_TRACKS_ON", 2);
    IWSaveUserConfig();
    const std::string file = std::string(IWGetUserConfigDirectory()) + "/user.ctrc";
    const std::string text = ct_test::read_file(file);
    const std::size_t key = text.find("DORVIN_TRACK_MAX_STD");
    ASSERT_NE(key, std::string::npos) << text;
    // Cuts out the single line of this key, so that a 35 belonging to some other setting cannot
    // satisfy the check.
    const std::string line = text.substr(key, text.find('\n', key) - key);
    EXPECT_NE(line.find("35"), std::string::npos) << line;
    EXPECT_EQ(line.find("35.7"), std::string::npos) << line;
    dorvin::Settings back;
    dorvin::readSettings(back);
    EXPECT_FLOAT_EQ(back.trackMaxStd, 35.0f);
    EXPECT_EQ(back.minTracksOn, 4);
    EXPECT_EQ(back.maxTracksOn, 5);
}

// The input is looked at again before each run: an image that is no longer
// a time series is refused with the opening's message, and no engine runs.
TEST_F(DorvinAnalysisGui, ARunChecksTheInputAgain) {
    const std::string input = write_movie();
    use_test_engine();
    ct_test::write_file(env_.file("engine_code"), "0\n");
    start({"-v"});
    type_into("field:Input Image", input);
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return output().find("Propogate File Names: from ") != std::string::npos; }, 30s))
        << output() << dialogs();
    // Replaced on disk by two wavelengths of five time points.
    ASSERT_EQ(IMOpen(40, input.c_str(), "new"), 0);
    ASSERT_EQ(IMCrHdr3(40, 16, 16, 1, 2, 5, 1, 0, 6), 0);
    const float waves[2] = {520, 600};
    IMAlWav(40, 2, waves);
    ASSERT_EQ(IMWrHdr2(40, 1), 0);
    std::vector<float> plane(16 * 16, 5.0f);
    // One plane is written for each pair of wavelength and time, ten in all, so the new file is
    // complete and is refused for its shape alone.
    for (int w = 0; w < 2; ++w)
        for (int t = 0; t < 5; ++t) {
            ASSERT_EQ(IMPosnZWT(40, 0, w, t), 0);
            ASSERT_EQ(IMWrSec(40, plane.data()), 0);
        }
    IMWrHdr(40, "two waves", 0, 0, 5, 5);
    IMClose(40);

    click("Run the Localization ");
    EXPECT_TRUE(wait_record("ERROR", "Inappropriate Input File:\n\n" + input +
                                         "\n\nLocalization Analysis requires a single-Z, "
                                         "single-Panel,\nsingle-Channel, multi-Time image."))
        << dialogs() << output();
    // The program has served the click and is idle again.
    ASSERT_FALSE(find("Run the Localization ").empty()) << names();
    EXPECT_EQ(output().find("Localization Command and Args"), std::string::npos) << output();
    // Writing this file is the first thing the script does, so its absence shows that the engine
    // was not started at all.
    EXPECT_FALSE(exists(env_.file("engine_pid")));
}

// All inputs are given to one running program, so each refusal also shows that the program stays
// usable for the next one.
TEST_F(DorvinAnalysisGui, RefusesUnusableInputs) {
    struct Shape {
        const char* name;
        // The first image has two wavelengths, the second four z planes and a single time, the
        // third a single time only.
        int nz, nw, nt;
    } shapes[] = {{"two_waves.lv", 1, 2, 5}, {"stack.lv", 4, 1, 1}, {"single.lv", 1, 1, 1}};
    for (const Shape& shape : shapes) {
        const std::string path = env_.file(shape.name);
        ASSERT_EQ(IMOpen(40, path.c_str(), "new"), 0);
        ASSERT_EQ(IMCrHdr3(40, 16, 16, shape.nz, shape.nw, shape.nt, 1, 0, 6), 0);
        // Two wavelengths are at hand but only shape.nw of them are handed over, so the images
        // with one wavelength use the first.
        const float waves[2] = {520, 600};
        IMAlWav(40, shape.nw, waves);
        ASSERT_EQ(IMWrHdr2(40, 1), 0);
        std::vector<float> plane(16 * 16, 5.0f);
        for (int z = 0; z < shape.nz; ++z)
            for (int w = 0; w < shape.nw; ++w)
                for (int t = 0; t < shape.nt; ++t) {
                    ASSERT_EQ(IMPosnZWT(40, z, w, t), 0);
                    ASSERT_EQ(IMWrSec(40, plane.data()), 0);
                }
        IMWrHdr(40, "shape", 0, 0, 5, 5);
        IMClose(40);
    }
    start({});
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string path = env_.file(shape.name);
        type_into("field:Input Image", path);
        const std::string expected =
            "Inappropriate Input File:\n\n" + path +
            "\n\nLocalization Analysis requires a single-Z, single-Panel,\nsingle-Channel, "
            "multi-Time image.";
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                const auto records = formkit::read_dialog_records(sink_);
                for (std::size_t i = 0; i + 1 < records.size(); ++i)
                    if (records[i].second == expected &&
                        records[i + 1].second == "Could not use this image as an input.")
                        return true;
                return false;
            },
            30s))
            << ct_test::read_file(sink_) << output();
    }
    // A window that shows an image of the database.
    ASSERT_NE(open_window(6, 16, 16, 1, 1, 5), nullptr);
    ASSERT_EQ(IKAlFilename(6, 0, "vaultex:pdi:/project/set/cells.lv"), 1);
    type_into("field:Input Image", "6");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            const auto records = formkit::read_dialog_records(sink_);
            for (std::size_t i = 0; i + 1 < records.size(); ++i)
                if (records[i].second ==
                        "An image being viewed from the database\ncannot be reconstructed "
                        "directly. You must\ndownload the image from the database to\nthe local "
                        "computer for SI Reconstruction to work." &&
                    records[i + 1].second == "Could not use this image as an input.")
                    return true;
            return false;
        },
        30s))
        << ct_test::read_file(sink_) << output();
    // A path where no file exists gets a message of its own that quotes it, and not the one about
    // the image's shape.
    type_into("field:Input Image", env_.file("nothing.lv"));
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            for (const auto& [k, t] : formkit::read_dialog_records(sink_))
                if (k == "ERROR" &&
                    t == "\"" + env_.file("nothing.lv") + "\" is not a valid input.")
                    return true;
            return false;
        },
        30s))
        << ct_test::read_file(sink_) << output();
}

}  // namespace
