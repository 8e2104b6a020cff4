// DorvinLocalizationRefinement run as a child: command line, what it keeps
// and rewrites of a table, the fiducial track file, bad input and cancel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_child.hpp"

namespace {

using engine_child::contains;
using engine_child::headerLines;
using engine_child::Result;
using engine_child::rows;

// Runs the tracking engine as a child process on small hand-made tables and judges it from
// outside, by exit code, log and the files it leaves. Each test works in its own directory, writes
// an input there, starts the engine through run and reads the results back as header lines and
// split rows. Tests of refused input first place an older output file to show that it is left
// alone. The cancel test starts the engine without waiting and holds it in its read of a pipe, so
// that a signal meets it at a known point.
const char kName[] = "DorvinLocalizationRefinement";

Result run(const ct_test::WorkDir& dir, const std::vector<std::string>& args) {
    return engine_child::run(dir, kName, args);
}

// The event count and date are out of date on purpose: the tests check that both are rewritten.
// The closing ## line separates the header from the rows.
const char kHeader[] =
    "#Dorvin Localization Table\n"
    "#IMAGE movie.dv\n"
    "#PROCESSING_DATE Mon Jan  1 00:00:00 2001\n"
    "#WAVELENGTH 660\n"
    "#PIXEL_SIZE_X 0.100000\n"
    "#PIXEL_SIZE_Y 0.100000\n"
    "#UNITS nm\n"
    "#N_EVENTS 99\n"
    "# NOTE: Start Frame is a zero-based index\n"
    "#START_FRAME\tTIME_STAMP\tY_COORD\tY_LOCALIZATION_PRECISION\tX_COORD\t"
    "X_LOCALIZATION_PRECISION\tPHOTONS\tBGPHOTONS\tTRACK\tPSFWIDTH\n"
    "##\n";

// Two emitters over three frames (nm), one row of 7 numbers, one of 6.
const char kRows[] =
    "0\t0.000\t1000.00000\t10.0\t1000.00000\t10.0\t500\t20\t0\t1.5\n"
    "0\t0.000\t5000.00000\t10.0\t5000.00000\t10.0\t500\t20\t0\t1.5\n"
    "1\t0.050\t1020.12345\t10.0\t1010.00000\t10.0\t500\n"
    "1\t0.050\t5010.00000\t10.0\t5000.00000\t10.0\t500\t20\t0\t1.5\n"
    "1\t0.050\t7000 10 7000 10\n"
    "2\t10000.123\t1030.00000\t10.0\t1020.00000\t10.0\t500\t20\t0\t1.5\n";

// Goes through accepted and refused command lines over one valid input, so that a failure can only
// come from the arguments.
TEST(TrackingCommandLine, OptionsAndTheirChecks) {
    ct_test::WorkDir dir("trkcl");
    const std::string in = dir.file("in.txt"), out = dir.file("out.txt"), fid = dir.file("fid.txt");
    ct_test::write_file(in, std::string(kHeader) + kRows);
    // Seven options with a value each come to 14 words, which with the three paths make the 17 of
    // the longest accepted command line.
    const std::vector<std::string> sixteenOptionWords = {"-searchRadius",
                                                         "100",
                                                         "-gapPenalty",
                                                         "1.5",
                                                         "-timeWindow",
                                                         "4",
                                                         "-maxStd",
                                                         "50",
                                                         "-fiducialThreshold",
                                                         "0.9",
                                                         "-fiducialCount",
                                                         "100",
                                                         "-statusFile",
                                                         dir.file("status")};
    std::vector<std::string> seventeen = {in, out, fid};
    seventeen.insert(seventeen.end(), sixteenOptionWords.begin(), sixteenOptionWords.end());
    std::vector<std::string> eighteen = seventeen;
    // One word more than the accepted 17; the engine answers with its usage text.
    eighteen.push_back("-x");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        // Text that has to appear somewhere in the combined output.
        const char* shown;
    };
    // The help word succeeds only when it stands alone; among other arguments it is an invalid
    // option. Option names are case-sensitive. Numbers that are zero, negative, NaN or not numeric
    // are refused, as is an infinite radius, while maxStd accepts inf, which is also its default
    // and means no limit.
    const Case cases[] = {
        {"lone help", {"-help"}, 0, "usage: "},
        {"lone other word", {"in"}, 1, "[ -fiducialCount value ]"},
        {"help among options", {in, out, "-help"}, 1, "Invalid argument help\nusage: "},
        {"unknown option", {in, out, "-searchradius", "5"}, 1, "Invalid argument searchradius"},
        {"time window 0",
         {in, out, "-timeWindow", "0"},
         1,
         "timeWindow value should be positive number."},
        {"fiducial count 0",
         {in, out, "-fiducialCount", "0"},
         1,
         "fiducialCount value should be positive number."},
        {"negative radius",
         {in, out, "-searchRadius", "-5"},
         1,
         "searchRadius value should be positive number."},
        {"nan gap penalty",
         {in, out, "-gapPenalty", "nan"},
         1,
         "gapPenalty value should be positive number."},
        {"nan maxStd", {in, out, "-maxStd", "nan"}, 1, "maxStd value should be positive number."},
        {"infinite radius",
         {in, out, "-searchRadius", "inf"},
         1,
         "searchRadius value should be positive number."},
        {"gap penalty past the double range",
         {in, out, "-gapPenalty", "1e999"},
         1,
         "gapPenalty value should be positive number."},
        {"text threshold",
         {in, out, "-fiducialThreshold", "x"},
         1,
         "fiducialThreshold value should be positive number."},
        {"option without value", {in, out, "-searchRadius"}, 1, "usage: "},
        {"bare word after the fiducial path", {in, out, fid, "word"}, 1, "usage: "},
        {"17 words", seventeen, 0, "           -maxStd 50.000000\n"},
        {"18 words", eighteen, 1, "usage: "},
        {"defaults", {in, out}, 0, "  Output Fiducial Data:    (none)\n"},
        {"default maxStd", {in, out}, 0, "           -maxStd inf\n"},
        {"no maxStd limit", {in, out, "-maxStd", "inf"}, 0, "           -maxStd inf\n"},
    };
    for (const Case& c : cases) {
        const Result r = run(dir, c.args);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.log;
        EXPECT_TRUE(contains(r.log, c.shown)) << c.name << "\n" << r.log;
        // A refused command line has to end before tracking begins, so the start message must be
        // absent.
        if (c.code == 1) {
            EXPECT_FALSE(contains(r.log, "Starting")) << c.name;
        }
    }
}

// Follows one table through the engine: which rows survive, how the header is rewritten and which
// track number each row receives.
TEST(TrackingTable, RewrittenHeaderRowsAndTracks) {
    ct_test::WorkDir dir("trktab");
    const std::string in = dir.file("in.txt"), out = dir.file("out.txt"),
                      status = dir.file("status");
    ct_test::write_file(in, std::string(kHeader) + kRows);
    const Result r = run(dir, {in, out, "-statusFile", status});
    ASSERT_EQ(r.code, 0) << r.log;
    // Six rows go in and five count: the row of 6 numbers is dropped, while the one of 7 is kept
    // and its missing fields are filled in.
    EXPECT_TRUE(contains(r.log, "Tracking 5 localizations.\n")) << r.log;
    // The first emitter moves about 22.5 and then 14 nm between frames, the second 10 nm, all
    // within the radius of 100 nm. The two are thousands of nm apart, so two tracks remain, of 3
    // and 2 localizations.
    EXPECT_TRUE(contains(r.log, "Tracking completed, 2 fluorophores found.\n")) << r.log;
    // The status file is replaced as a whole, so at the end it holds just the last percentage and
    // message, without a final newline.
    EXPECT_EQ(ct_test::read_file(status), "100.00\nLocalization refinement completed");

    const std::string text = ct_test::read_file(out);
    // The count comes from the rows that were kept, not from the 99 in the input header.
    EXPECT_EQ(headerLines(text, "#N_EVENTS"), std::vector<std::string>{"#N_EVENTS 5"});
    EXPECT_EQ(headerLines(text, "#UNITS"), std::vector<std::string>{"#UNITS nm"});
    // Lines that the engine writes itself must not appear a second time as copies from the input.
    EXPECT_EQ(headerLines(text, "# NOTE").size(), 1u);
    EXPECT_EQ(headerLines(text, "#START_FRAME").size(), 1u);
    // The old date has to be gone and, by the next check, exactly one new date line present.
    EXPECT_TRUE(headerLines(text, "#PROCESSING_DATE Mon Jan  1").empty());
    EXPECT_EQ(headerLines(text, "#PROCESSING_DATE ").size(), 1u);
    EXPECT_EQ(headerLines(text, "#Dorvin Localization Table").size(), 1u);
    // The tracking parameters and results are expected as one block directly before the note, so
    // this single comparison checks their order too.
    EXPECT_TRUE(contains(text,
                         "#SEARCH_RADIUS 100.000000\n#GAP_PENALTY 1.500000\n"
                         "#TIME_WINDOW 4\n#N_TRACKS 2\n#MAX_TRACK_LENGTH 3\n"
                         "# NOTE: Start Frame is a zero-based index\n"));
    const auto body = rows(text);
    ASSERT_EQ(body.size(), 5u);
    // The 7-number row: background 1000, PSF width 0, and its track.
    EXPECT_EQ(body[2],
              (std::vector<std::string>{"1", "0.050", "1020.12345", "10.00000000", "1010.00000",
                                        "10.00000000", "500", "1000", "1", "0.00000000"}));
    // Field 8 is the track number. The longer track is numbered first, so the emitter seen in
    // three frames gets 1 and the one seen in two gets 2. The rows keep their input order.
    EXPECT_EQ(body[0][8], "1");
    EXPECT_EQ(body[1][8], "2");
    EXPECT_EQ(body[3][8], "2");
    // Time stamps keep their digits beyond single precision.
    EXPECT_EQ(body[4][1], "10000.123");
}

// Checks the conversion from pixels to nm and what the engine does when the pixel size is absent
// or unusable.
TEST(TrackingTable, PixelTablesAndTheirPixelSize) {
    ct_test::WorkDir dir("trkpix");
    const std::string in = dir.file("in.txt"), out = dir.file("out.txt");
    // 0.5 and 1.5 pixels of 100 nm: the radius of 100 nm links the first.
    const std::string rowsText =
        "0 0 10.0 0.1 10.0 0.1 500 20 0 1\n"
        "0 0 40.0 0.1 40.0 0.1 500 20 0 1\n"
        "1 1 10.5 0.1 10.0 0.1 500 20 0 1\n"
        "1 1 41.5 0.1 40.0 0.1 500 20 0 1\n";
    ct_test::write_file(in, "#PIXEL_SIZE_X 0.1\n#UNITS pixels\n##\n" + rowsText);
    Result r = run(dir, {in, out});
    ASSERT_EQ(r.code, 0) << r.log;
    std::string text = ct_test::read_file(out);
    EXPECT_EQ(headerLines(text, "#UNITS"), std::vector<std::string>{"#UNITS nm"});
    auto body = rows(text);
    ASSERT_EQ(body.size(), 4u);
    // 10.5 pixels at a size of 0.1 are 1050 nm, and a precision of 0.1 pixels becomes 10 nm. The
    // converted values are what the output holds, in line with its unit line.
    EXPECT_EQ(body[2][2], "1050.00000");
    EXPECT_EQ(body[2][3], "10.00000000");
    // The first pair is 50 nm apart and shares a track. The second is 150 nm apart, beyond the
    // radius in linking and in gap closing alike, so its two rows keep different numbers.
    EXPECT_EQ(body[0][8], body[2][8]);
    EXPECT_NE(body[1][8], body[3][8]);

    // Without UNITS: in pixels too, and "#UNITS nm" is added.
    ct_test::write_file(in, "#PIXEL_SIZE_X 0.1\n##\n" + rowsText);
    r = run(dir, {in, out});
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(headerLines(ct_test::read_file(out), "#UNITS"),
              std::vector<std::string>{"#UNITS nm"});

    // In pixels with no pixel size: refused, the older output stays.
    ct_test::write_file(out, "older\n");
    ct_test::write_file(in, "#UNITS pixels\n##\n" + rowsText);
    r = run(dir, {in, out});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.log,
                         "DorvinLocalizationRefinement :: readTrackInfoEntity :: table in pixels "
                         "has no PIXEL_SIZE_X.\n"))
        << r.log;
    EXPECT_TRUE(contains(r.log, "Error In Reading Input File. Localization Refinement Terminated"));
    // The unchanged text shows that a refused table ends the run before the output is replaced.
    EXPECT_EQ(ct_test::read_file(out), "older\n");

    // A pixel size that scales nothing or everything: refused likewise.
    for (const char* size : {"0", "-0.1", "nan", "inf"}) {
        // The table is in nm here, so the size is checked even where the coordinates need no
        // conversion from pixels.
        ct_test::write_file(in,
                            "#PIXEL_SIZE_X " + std::string(size) + "\n#UNITS nm\n##\n" + rowsText);
        r = run(dir, {in, out});
        EXPECT_EQ(r.code, 1) << size << "\n" << r.log;
        EXPECT_TRUE(contains(r.log, "PIXEL_SIZE_X is not a positive finite number.\n")) << r.log;
        EXPECT_EQ(ct_test::read_file(out), "older\n") << size;
    }

    // A table in nm without a pixel size: the default cancels out.
    ct_test::write_file(in, "#UNITS nm\n##\n0 0 1234.56789 10 2345.67891 10 500 20 0 1\n");
    // Five decimals have to come back unchanged, so any scaling by the default size on reading
    // must be undone on writing. The single row also shows that one localization is enough for a
    // successful run.
    r = run(dir, {in, out});
    ASSERT_EQ(r.code, 0) << r.log;
    body = rows(ct_test::read_file(out));
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body[0][2], "1234.56789");
    EXPECT_EQ(body[0][4], "2345.67891");
}

// Covers inputs that open and read normally but give no localization. This ends with an error
// message and not with an empty table.
TEST(TrackingTable, NoRowsEndsTheRun) {
    ct_test::WorkDir dir("trkempty");
    const std::string in = dir.file("in.txt"), out = dir.file("out.txt");
    struct Case {
        const char* name;
        std::string text;
    };
    // Without the ## line no row section begins, so the row there does not count. The second case
    // has 6 numbers, one fewer than a row needs, and the third has enough words but no numbers.
    const Case cases[] = {
        {"header without ##", "#UNITS nm\n#PIXEL_SIZE_X 0.1\n0 0 1 1 1 1 5 5 0 0\n"},
        {"only short rows", std::string(kHeader) + "0 0 1 1 1 1\n"},
        {"text rows", std::string(kHeader) + "a b c d e f g h\n"},
    };
    for (const Case& c : cases) {
        ct_test::write_file(in, c.text);
        const Result r = run(dir, {in, out, dir.file("fid.txt")});
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_TRUE(contains(r.log,
                             "\nCan Not Perform Refinement With Current Parameters\n"
                             "Localization Refinement Terminated"))
            << c.name << "\n"
            << r.log;
        struct stat st {};
        // The output path is shared by all cases and nothing creates it beforehand, so a failing
        // stat shows that no run so far has left a file there.
        EXPECT_NE(::stat(out.c_str(), &st), 0) << c.name;
    }
}

// Checks the thinned drift trace of a track that lasts through all frames, then a run in which no
// track qualifies, then a fiducial path that cannot be opened.
TEST(TrackingFiducials, FileOfDriftTracesOnlyWhenATrackQualifies) {
    ct_test::WorkDir dir("trkfid");
    const std::string in = dir.file("in.txt"), out = dir.file("out.txt"), fid = dir.file("fid.txt");
    // A bead in all four frames, an emitter in two.
    std::string text = kHeader;
    for (int f = 0; f < 4; ++f) {
        char row[160];
        // The bead drifts by +10 nm in y and -5 nm in x per frame, which gives the drift columns
        // below their expected values.
        std::snprintf(row, sizeof row, "%d\t%d.0\t%.1f\t5\t%.1f\t5\t900\t10\t0\t1\n", f, f,
                      2000.0 + 10 * f, 3000.0 - 5 * f);
        text += row;
        // The second emitter stands still and is seen in frames 0 and 1 only: half of the four
        // groups, too few for a fiducial. The input has 4 + 2 = 6 rows in all.
        if (f < 2) text += std::to_string(f) + "\t0\t9000\t5\t9000\t5\t900\t10\t0\t1\n";
    }
    ct_test::write_file(in, text);
    // Four groups and a count of 2 give a step of 2, so the bead's trace keeps two of its four
    // entries.
    Result r = run(dir, {in, out, fid, "-fiducialCount", "2"});
    ASSERT_EQ(r.code, 0) << r.log;
    const std::string fidText = ct_test::read_file(fid);
    EXPECT_EQ(headerLines(fidText, "#N_EVENTS"), std::vector<std::string>{"#N_EVENTS 2"});
    // The header counts both tracks of the whole table, although only the bead has rows in this
    // file.
    EXPECT_EQ(headerLines(fidText, "#N_TRACKS"), std::vector<std::string>{"#N_TRACKS 2"});
    // The two precision columns of the normal table give way to drift columns; the other names and
    // their order stay.
    EXPECT_TRUE(contains(fidText,
                         "#START_FRAME\tTIME_STAMP\tY_COORD\tY_DRIFT\tX_COORD\tX_DRIFT\t"
                         "PHOTONS\tBGPHOTONS\tTRACK\tPSFWIDTH\n##\n"));
    // Step 2: groups 0 and 2.
    const auto body = rows(fidText);
    ASSERT_EQ(body.size(), 2u);
    // Drift is measured from the first entry of the trace, so the first row has zero in both drift
    // columns.
    EXPECT_EQ(body[0],
              (std::vector<std::string>{"0", "0.000", "2000.00000", "0.00000000", "3000.00000",
                                        "0.00000000", "900", "10", "1", "1.00000000"}));
    EXPECT_EQ(body[1][0], "2");
    // Two frames at 10 nm each make 20 in y, and two at -5 nm make -10 in x.
    EXPECT_EQ(body[1][3], "20.00000000");
    EXPECT_EQ(body[1][5], "-10.00000000");

    // No track in 90 % of the groups: no file, though its path was given.
    ::unlink(fid.c_str());
    // A threshold of 1.5 asks for at least 6 entries from 4 groups, which no track can reach.
    r = run(dir, {in, out, fid, "-fiducialThreshold", "1.5"});
    ASSERT_EQ(r.code, 0) << r.log;
    struct stat st {};
    // The file of the first run was removed above, so one found here could only come from this
    // run.
    EXPECT_NE(::stat(fid.c_str(), &st), 0);

    // A fiducial file that cannot be made: the tracked table stays.
    ::unlink(out.c_str());
    // The parent folder does not exist, so opening the fiducial file fails while the main output
    // can still be written.
    r = run(dir, {in, out, dir.file("missing/fid.txt")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.log,
                         "DorvinLocalizationRefinement :: performLocalizationRefinement :: "
                         "can not open fiducial output file.\n"))
        << r.log;
    EXPECT_TRUE(contains(r.log,
                         "Can Not Open Fiducial Output File. Localization Refinement "
                         "Terminated"));
    // All six rows are there although the exit code is 1, because the main table is finished
    // before the fiducial file is opened.
    EXPECT_EQ(rows(ct_test::read_file(out)).size(), 6u);
}

// Pairs each kind of unusable path with the detailed message and the closing line that the log
// must hold.
TEST(TrackingBadInput, MessagesAndTheOlderOutputStays) {
    ct_test::WorkDir dir("trkbad");
    const std::string in = dir.file("in.txt"), out = dir.file("out.txt");
    ct_test::write_file(in, std::string(kHeader) + kRows);
    ct_test::write_file(out, "older\n");
    const std::string openIn =
        "DorvinLocalizationRefinement :: readTrackInfoEntity :: can not open input file.\n";
    // A folder can be opened for reading on Linux but fails at the first read, so it gives the
    // read error and not the open error.
    const std::string readIn =
        "DorvinLocalizationRefinement :: readTrackInfoEntity :: error in reading "
        "TrackInfoEntity.\n";
    ::mkdir(dir.file("folder").c_str(), 0700);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // The first is the engine's detailed message, the second its closing line; both must be in
        // the log.
        std::string log, line;
    };
    const Case cases[] = {
        {"missing input",
         {dir.file("none.txt"), out},
         openIn,
         "Can Not Open Input File. Localization Refinement Terminated"},
        {"a folder as input",
         {dir.file("folder"), out},
         readIn,
         "Error In Reading Input File. Localization Refinement Terminated"},
        {"unwritable output folder",
         {in, dir.file("missing/out.txt")},
         "DorvinLocalizationRefinement :: performLocalizationRefinement :: can not open output "
         "file.\n",
         "Can Not Open Output File. Localization Refinement Terminated"},
        {"a folder at the output name",
         {in, dir.file("folder")},
         "DorvinLocalizationRefinement :: performLocalizationRefinement :: can not open output "
         "file.\n",
         "Can Not Open Output File. Localization Refinement Terminated"},
    };
    for (const Case& c : cases) {
        const Result r = run(dir, c.args);
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_TRUE(contains(r.log, c.log)) << c.name << "\n" << r.log;
        EXPECT_TRUE(contains(r.log, c.line)) << c.name << "\n" << r.log;
        // In the first two cases this is the output path of the run itself, so a failed read must
        // leave the existing file as it was.
        EXPECT_EQ(ct_test::read_file(out), "older\n") << c.name;
    }
    // A truncated last line is read as far as it goes.
    ct_test::write_file(in, std::string(kHeader) + "0 0 1000 10 1000 10 500 20 0 1\n0 0 20");
    // The cut-off last line has only 3 numbers, too few for a row. It is dropped without failing
    // the run, and the complete row before it is kept.
    const Result r = run(dir, {in, out});
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(rows(ct_test::read_file(out)).size(), 1u);
}

// Sends SIGQUIT while the engine waits for more input and checks that it ends by its own cleanup
// without touching the existing output.
TEST(TrackingCancel, QuitWhileReadingRemovesNothingOlder) {
    ct_test::WorkDir dir("trkquit");
    const std::string fifo = dir.file("in.fifo"), out = dir.file("out.txt"),
                      status = dir.file("status"), log = dir.file("quit.log");
    // A pipe as input makes the timing certain: as long as the writing end stays open, the engine
    // sees no end of file and waits in its read.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ct_test::write_file(out, "older\n");
    const pid_t pid = engine_child::spawn(kName, {fifo, out, "-statusFile", status}, log);
    ASSERT_GT(pid, 0);
    // The text stops in the middle of a row and the descriptor stays open, so reading cannot
    // finish by itself.
    const int fd = engine_child::feedFifo(fifo, std::string(kHeader) + "0 0 1000");
    ASSERT_GE(fd, 0);
    // The signal is sent only once the status file reports the start; sent earlier, it could
    // arrive before the engine is ready to handle it.
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return contains(ct_test::read_file(status), "Localization refinement started"); }));
    ::kill(pid, SIGQUIT);
    // Exit code 1 means that the engine handled the signal and ended normally; a child killed by
    // the signal would give -1 here. The pipe is closed only afterwards, since closing it earlier
    // would end the input and let the run finish on its own.
    EXPECT_EQ(engine_child::exitCode(pid), 1);
    ::close(fd);
    EXPECT_EQ(ct_test::read_file(status),
              "0.00\nLocalization refinement failed or was terminated. Output removed.");
    // The status text speaks of removed output, but a file from before this run must survive the
    // cancel.
    EXPECT_EQ(ct_test::read_file(out), "older\n");
    // Confirms that the run had passed its argument checks and begun before it was stopped.
    EXPECT_TRUE(contains(ct_test::read_file(log), "Starting Fluorophore Tracking"));
}

}  // namespace
