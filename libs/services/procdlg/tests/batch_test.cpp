// Batch runs of the framework's test program: outputs against numpy over the
// same region, planes, time points and wavelengths, and what bad input gets
// on standard error with which exit status.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "procdlg_fixture.hpp"
// After the fixture: the form library pulls in Xt.
#include "formkit/formkit.h"

namespace {

using procdlg_test::exists;
using procdlg_test::ProcdlgSession;
using procdlg_test::Shape;

// Each caption is one whole argument, spaces included, and its values follow as separate
// arguments. The error for missing values quotes the caption, so the expected text below has to
// match these strings exactly.
const std::string kZ = "-Z (Start/End/Inc)", kT = "-Time (Start/End/Inc)",
                  kXY = "-X/Y/Width/Height";

// Adds nothing to the session fixture; the type of its own gives the batch tests their suite name,
// and the dialog tests derive from the same fixture separately.
class ProcdlgBatch : public ProcdlgSession {};

TEST_F(ProcdlgBatch, PlaneStepAndWavelengthChoiceMatchNumpy) {
    Shape s;
    s.nx = s.ny = 512;
    s.nz = 10;
    s.waves = {528, 617, 685};
    const std::string in = env_.file("cells.lv"), out = env_.file("cells_PDT.lv");
    write_input(in, s);
    std::string err;
    // Z 0 to 9 in steps of 4 picks planes 0, 4 and 8, hence the 3 planes expected below. The
    // output argument has no suffix; the program turns "cells" into cells_PDT.lv.
    ASSERT_EQ(run({in, env_.file("cells"), kZ, "0", "9", "4", "-W=528"}, &err), 0) << err;
    // The lists are the region as x, y, width and height, then Z and time as start, end and step.
    // The last argument names wavelengths by index, not by value: 528 is the first of the input's
    // three, so "0".
    auto r = check(in, out, "double", {0, 0, 512, 512}, {0, 9, 4}, {0, 0, 1}, "0");
    EXPECT_EQ(r["pixels"], "ok") << r["all"];
    EXPECT_EQ(r["nz"], "3");
    EXPECT_EQ(r["nw"], "1");
    EXPECT_EQ(r["waves"], "528");
    // The title counts from one while the options count from zero: Z 0 to 9 reads 1 to 10, and the
    // step stays 4.
    EXPECT_EQ(r["title1"], "X:(1 512) Y:(1 512) Z:(1 10 4) T:(1 1 1)") << r["all"];
}

TEST_F(ProcdlgBatch, RoutinesOfEveryKindMatchNumpy) {
    Shape s;
    s.nx = 40;
    s.ny = 30;
    s.nz = 5;
    s.nt = 4;
    s.waves = {528, 617, 685};
    const std::string in = env_.file("series.lv");
    write_input(in, s);
    struct Case {
        const char* routine;
        const char* func;
    };
    // The four routines share one input and one selection, and each writes an output of its own
    // name, so no run meets the file of the one before it.
    for (const Case& c : {Case{"double", "double"}, Case{"timesum", "timesum"},
                          Case{"type2", "type2"}, Case{"whole", "whole"}}) {
        SCOPED_TRACE(c.routine);
        env_.dir().setenv("PROCDLG_TEST_ROUTINE", c.routine);
        const std::string out = env_.file(std::string("out_") + c.routine + "_PDT.lv");
        std::string err;
        ASSERT_EQ(run({in, out, kXY, "3", "2", "20", "11", kZ, "1", "4", "2", kT, "0", "3", "2",
                       "-W=617,685"},
                      &err),
                  0)
            << err;
        // Z 1 to 4 in steps of 2 reaches planes 1 and 3, so an end of 3 selects the same planes as
        // the 4 given to the program. Time 0 to 3 in steps of 2 gives points 0 and 2, and "1,2"
        // are the indexes of 617 and 685.
        auto r = check(in, out, c.func, {3, 2, 20, 11}, {1, 3, 2}, {0, 2, 2}, "1,2");
        EXPECT_EQ(r["pixels"], "ok") << r["all"];
        EXPECT_EQ(r["waves"], "617,685");
        EXPECT_EQ(r["nt"], "2");
    }
}

// Sections of 1024 x 1024 floats: the input and output buffers are large
// enough to be placed in huge pages.
TEST_F(ProcdlgBatch, MegapixelSectionsMatchNumpy) {
    Shape s;
    s.nx = s.ny = 1024;
    s.nz = 2;
    const std::string in = env_.file("large.lv"), out = env_.file("large_PDT.lv");
    write_input(in, s);
    std::string err;
    // With no region options the run covers the whole input. One section is 1024 x 1024 x 4 bytes,
    // or 4 MiB.
    ASSERT_EQ(run({in, out}, &err), 0) << err;
    auto r = check(in, out, "double", {0, 0, 1024, 1024}, {0, 1, 1}, {0, 0, 1}, "0");
    EXPECT_EQ(r["pixels"], "ok") << r["all"];
    EXPECT_EQ(r["max0"], r["want_max0"]) << r["all"];
}

// The identity routine measures the section it shares with the output; a
// region of 21 x 11 pixels leaves a remainder past its four-way split.
TEST_F(ProcdlgBatch, TheIdentityRoutineKeepsThePixelsAndStoresTheirStatistics) {
    Shape s;
    s.nx = 40;
    s.ny = 30;
    s.nz = 3;
    const std::string in = env_.file("plain.lv"), out = env_.file("plain_PDT.lv");
    write_input(in, s);
    env_.dir().setenv("PROCDLG_TEST_ROUTINE", "identity");
    std::string err;
    // 21 columns leave 1 over a multiple of four, 11 rows leave 3, and the 231 pixels together
    // leave 3 (4 x 57 + 3). A routine that dropped its remainder would get the statistics below
    // wrong.
    ASSERT_EQ(run({in, out, kXY, "5", "4", "21", "11"}, &err), 0) << err;
    auto r = check(in, out, "identity", {5, 4, 21, 11}, {0, 2, 1}, {0, 0, 1}, "0");
    EXPECT_EQ(r["pixels"], "ok") << r["all"];
    EXPECT_EQ(r["max0"], r["want_max0"]) << r["all"];
    EXPECT_EQ(r["min0"], r["want_min0"]) << r["all"];
    // Minimum and maximum are pixel values and must match as text. The mean is a rounded sum, so
    // it is compared as a number, within one part in 100000.
    const double mean = std::stod(r["mean0"]), want = std::stod(r["want_mean0"]);
    EXPECT_NEAR(mean, want, 1e-5 * want) << r["all"];
}

TEST_F(ProcdlgBatch, TypeTwoCallsOncePerWavelengthAndPanelAtTheFirstTimePoint) {
    Shape s;
    s.nt = 4;
    s.np = 2;
    s.waves = {528, 617};
    const std::string in = env_.file("panels.lv"), log = env_.file("calls.txt");
    write_input(in, s);
    // Without this setting an input with panels is refused, as the "panels" case of
    // BadInputGetsItsLineAndStatus expects.
    env_.dir().setenv("PROCDLG_TEST_PANELS", "1");
    env_.dir().setenv("PROCDLG_TEST_ROUTINE", "type2");
    env_.dir().setenv("PROCDLG_TEST_LOG", log);
    std::string err;
    ASSERT_EQ(run({in, env_.file("p"), kT, "1", "3", "1"}, &err), 0) << err;
    // The four numbers of a position are Z, wavelength, time and panel. Two wavelengths by two
    // panels make four calls, the panel changing fastest. The selection starts at time point 1, so
    // the input side reads 1 where the output side reads 0, and the other two selected points
    // cause no calls.
    EXPECT_EQ(ct_test::read_file(log),
              "input " + in + "\n" +
                  "type2 in 0 0 1 0 out 0 0 0 0\ntype2 in 0 0 1 1 out 0 0 0 1\n"
                  "type2 in 0 1 1 0 out 0 1 0 0\ntype2 in 0 1 1 1 out 0 1 0 1\n");
}

TEST_F(ProcdlgBatch, AnUnknownProcessingTypeKeepsPerSectionCalls) {
    Shape s;
    const std::string in = env_.file("a.lv"), out = env_.file("a_PDT.lv");
    write_input(in, s);
    // A processing type the framework does not know must not stop the run: the result has to equal
    // that of the plain "double" routine over all three planes.
    env_.dir().setenv("PROCDLG_TEST_PROCTYPE", "5");
    std::string err;
    ASSERT_EQ(run({in, out}, &err), 0) << err;
    EXPECT_EQ(check(in, out, "double", {0, 0, 32, 24}, {0, 2, 1}, {0, 0, 1}, "0")["pixels"], "ok");
}

TEST_F(ProcdlgBatch, ValuesBeyondOneByteWarnOnceAndStoreTheClampedMaximum) {
    Shape s;
    s.nz = 4;
    const std::string in = env_.file("bright.lv"), out = env_.file("bright_PDT.lv");
    write_input(in, s);
    // Output mode 0 stores one byte per pixel, so doubled values above 255 have to be clamped.
    // That gives the maximum of 255 checked at the end.
    env_.dir().setenv("PROCDLG_TEST_MODE", "0");
    std::string err;
    ASSERT_EQ(run({in, out}, &err), 0) << err;
    const std::string line =
        "procdlg_testprog: Output data contains values larger or smaller\nthan the output data "
        "type can handle.\n\nThe output image may appear saturated.\nYou can change the output "
        "data type using\nthe Region Details menu box.\n";
    size_t first = err.find(line);
    ASSERT_NE(first, std::string::npos) << err;
    // The second search starts one character past the first hit, so it finds only a repeat. Four
    // sections are written, and a warning given per section would show up here.
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
    auto r = check(in, out, "double", {0, 0, 32, 24}, {0, 3, 1}, {0, 0, 1}, "0");
    EXPECT_EQ(r["max0"], "255");
    EXPECT_EQ(r["mode"], "0");
    EXPECT_EQ(r["pixels"], "ok") << r["all"];
}

// A listening socket: it exists, but open() refuses it.
void make_socket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // A fatal assertion leaves only this helper, not the test that called it; the caller goes on
    // and its socket case then fails by itself.
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing the descriptor does not remove the name that bind() made, so the path stays in the
    // folder for the program to find.
    close(fd);
}

TEST_F(ProcdlgBatch, BadInputGetsItsLineAndStatus) {
    Shape s;
    const std::string good = env_.file("good.lv");
    write_input(good, s);
    Shape panels;
    panels.np = 2;
    write_input(env_.file("panels.lv"), panels);
    Shape four;
    four.waves = {528, 617, 685, 700};
    write_input(env_.file("four.lv"), four);
    ct_test::write_file(env_.file("zeros.lv"), std::string(200, '\0'));
    // The file ends right after the two bytes set at offsets 96 and 97. Its case expects the run
    // to get past identification and to fail only when the image itself is opened, which is a
    // different message from that of the socket.
    std::string short_header(98, '\0');
    short_header[96] = char(0xA0);
    short_header[97] = char(0xC0);
    ct_test::write_file(env_.file("short.lv"), short_header);
    ASSERT_EQ(mkfifo(env_.file("fifo.lv").c_str(), 0600), 0);
    // Opening a FIFO for both reading and writing does not wait for a partner on Linux. While this
    // descriptor is held the FIFO has a writer, so the program's own open for reading need not
    // wait for one, and as nothing is written there is no identifier to read.
    int fifo = open(env_.file("fifo.lv").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    make_socket(env_.file("sock.lv"));
    // The second button, which is No in the question about an unknown identifier. Only the cases
    // that set `answers` get this file.
    ct_test::write_file(env_.file("answers.txt"), "2\n");
    // Window 6 holds 4 wavelengths of the input's size; window 7 another size.
    ASSERT_NE(open_window(6, 32, 24, 3, 4), nullptr);
    ASSERT_NE(open_window(7, 16, 16, 3, 1), nullptr);
    ASSERT_EQ(IMOpen(8, "8", "scratch"), 0);
    IMWrHdr2(8, 1);

    const std::string p = "procdlg_testprog: ";
    // One bad command line: `line` is looked for anywhere in standard error, so other output
    // around it does not matter, while `status` must match exactly.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string line;
        int status;
        bool answers = false;
    };
    // Numbers behind some cases: window 6 holds 4 wavelengths and two more make 6, over the limit
    // of 5. A width of 33 is one past the 32 columns. 2147483000 + 1000 passes 2147483647, so the
    // end column does not fit an int and must still be refused. Z end 3 is past the last plane, 2.
    // A declined unknown identifier ends with 3, the other cases with 1.
    const std::vector<Case> cases = {
        {"missing input",
         {env_.file("none.lv"), env_.file("o")},
         p + "Input file doesn't exist\n",
         1},
        {"directory", {env_.home(), env_.file("o")}, p + "Input file name is incomplete\n", 1},
        {"header cannot be opened",
         {env_.file("sock.lv"), env_.file("o")},
         p + "Could Not Open Input File for Identification\n",
         1},
        {"no identifier",
         {env_.file("fifo.lv"), env_.file("o")},
         p + "Could Not Find ID in Input File for Identification\n",
         1},
        {"unknown identifier answered No",
         {env_.file("zeros.lv"), env_.file("o")},
         p + "File " + env_.file("zeros.lv") + " is not a Celestor file\n",
         3,
         true},
        {"input cannot be opened",
         {env_.file("short.lv"), env_.file("o")},
         p + "Could Not Open Input File " + env_.file("short.lv") + "\n",
         1},
        {"scratch window",
         {"8", env_.file("o")},
         p + "You can't use a scratch (temporary) window\nas input to Procdlg Test.\n",
         1},
        {"panels",
         {env_.file("panels.lv"), env_.file("o")},
         p + "This tool (Procdlg Test) is not compatible \nwith image files containing panels.\n",
         1},
        {"missing output name", {good}, p + "You must specify an output file or window\n", 1},
        {"same file as input",
         {env_.file("good_PDT.lv"), env_.file("good_PDT.lv")},
         p + "You can't use the same file for Input and Output\n",
         1},
        {"incompatible append",
         {good, "7"},
         p + "Appending Failed Due To Incompatible Region\n",
         1,
         true},
        {"more than five wavelengths",
         {env_.file("four.lv"), "6", "-W=528,617"},
         p + "You can have no more than 5 wavelengths\nin the output Window or File.\n",
         1,
         true},
        {"no wavelength, region outside",
         {good, env_.file("o"), "-W=999", kXY, "0", "0", "33", "24"},
         "You must choose at least one wavelength channel\nRegion specified is outside of input "
         "image boundaries.\nSelect different region parameters to continue.\n",
         1},
        {"region past the integer range",
         {good, env_.file("o"), kXY, "2147483000", "0", "1000", "10"},
         "Region specified is outside of input image boundaries.\nSelect different region "
         "parameters to continue.\n",
         1},
        {"dz 0",
         {good, env_.file("o"), kZ, "0", "2", "0"},
         "Region specified is outside of input image boundaries.\nSelect different region "
         "parameters to continue.\n",
         1},
        {"Z beyond the input",
         {good, env_.file("o"), kZ, "0", "3", "1"},
         "Region specified is outside of input image boundaries.\nSelect different region "
         "parameters to continue.\n",
         1},
        {"missing option values",
         {good, env_.file("o"), kZ, "0", "x"},
         p + "option -Z (Start/End/Inc) needs 3 integer values\n",
         1},
    };
    // The same-file case names this copy as its input, so it has to exist before the loop;
    // otherwise that run would end with the message for a missing input.
    ct_test::write_file(env_.file("good_PDT.lv"), ct_test::read_file(good));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set or cleared for every case, because the environment lasts from one case to the next
        // and an answer left over would reach the wrong dialog.
        if (c.answers)
            env_.dir().setenv("WM_DIALOG_ANSWERS", env_.file("answers.txt"));
        else
            env_.dir().unsetenv("WM_DIALOG_ANSWERS");
        std::string err;
        int status = run(c.args, &err);
        EXPECT_TRUE(WIFEXITED(status) || status >= 0);
        EXPECT_EQ(status, c.status) << err;
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        // Most cases name "o" as output. Checking after each run ties a leftover file to the case
        // that made it.
        EXPECT_FALSE(exists(env_.file("o_PDT.lv"))) << "output left behind";
    }
    // Kept open until here because the "no identifier" case needs the FIFO's writer while the
    // program runs.
    close(fifo);
    // The dialogs that batch mode still shows.
    auto errors = dialogs("ERROR");
    EXPECT_NE(
        std::find(errors.begin(), errors.end(), "Could Not Open Input File for Identification"),
        errors.end());
    // The dialog's wording differs from the line on standard error, which goes on with "for
    // Identification", so both texts are checked.
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Could Not Find ID in Input File."),
              errors.end());
    // The refused append left window 6 as it was.
    int nz = 0, nw = 0, nt = 0, np = 0;
    ASSERT_EQ(IMRtZWTP2(6, &nz, &nw, &nt, &np), 0);
    EXPECT_EQ(nw, 4);
}

TEST_F(ProcdlgBatch, AFailedReadRemovesTheOutputAndEndsWithOne) {
    Shape s;
    s.nz = 6;
    const std::string in = env_.file("cut.lv"), out = env_.file("cut_PDT.lv");
    write_input(in, s);
    // Three planes and a part of the fourth are left.
    const auto size = std::filesystem::file_size(in);
    // A plane is 32 x 24 pixels of 2 bytes, 1536 bytes. Cutting three planes less 100 bytes off
    // six leaves planes 1 to 3 whole and 100 bytes of the fourth. The message counts from one and
    // so names Z 4.
    ASSERT_EQ(truncate(in.c_str(), off_t(size) - 32 * 24 * 2 * 3 + 100), 0);
    std::string err;
    EXPECT_EQ(run({in, out}, &err), 1) << err;
    EXPECT_NE(
        err.find("procdlg_testprog: Could not read input slot 1 at Z 4 Wave 1 Time 1 Panel 1: "),
        std::string::npos)
        << err;
    EXPECT_FALSE(exists(out));
}

TEST_F(ProcdlgBatch, AnUncreatableOutputGivesTheSystemsReason) {
    Shape s;
    const std::string in = env_.file("a.lv");
    write_input(in, s);
    env_.dir().unsetenv("LV_DATA");
    std::string err;
    EXPECT_EQ(run({in, env_.file("missing/folder/o")}, &err), 1) << err;
    // The folder missing/folder was never made, and the system's text for that error has to come
    // through unchanged after the program's own words.
    EXPECT_NE(err.find("procdlg_testprog: Can't create output file.\n\nReason is:  No such file or "
                       "directory\n"),
              std::string::npos)
        << err;
}

TEST_F(ProcdlgBatch, OutputNamesBecomeWindowsOrFilesInTheDataFolder) {
    Shape s;
    const std::string in = env_.file("a.lv");
    write_input(in, s);
    // A space and an apostrophe in a folder name break any step that passes the path through a
    // shell without quoting it, so both the input and the output of the last run lie in this
    // folder.
    std::filesystem::create_directories(env_.file("it's data"));
    const std::string quoted_in = env_.file("it's data/b.lv");
    write_input(quoted_in, s);
    std::string err;
    // A name that is only a number means a window, not a file.
    ASSERT_EQ(run({in, "17"}, &err), 0) << err;
    EXPECT_EQ(IWIsWinExist(17), 1);
    // A bare name gets the _PDT.lv suffix and lands in the test's own folder.
    ASSERT_EQ(run({in, "result"}, &err), 0) << err;
    EXPECT_TRUE(exists(env_.file("result_PDT.lv")));
    // A name of blanks counts as no name at all.
    EXPECT_EQ(run({in, "   "}, &err), 1);
    EXPECT_NE(err.find("You must specify an output file or window"), std::string::npos) << err;
    ASSERT_EQ(run({quoted_in, env_.file("it's data/b")}, &err), 0) << err;
    EXPECT_TRUE(exists(env_.file("it's data/b_PDT.lv")));
}

TEST_F(ProcdlgBatch, AppendingNeedsMatchingPlanesUntilTheProgramAllowsOthers) {
    Shape s;
    s.waves = {528, 617};
    const std::string in = env_.file("a.lv");
    write_input(in, s);
    ASSERT_NE(open_window(9, 32, 24, 3, 1), nullptr);
    ct_test::write_file(env_.file("answers.txt"), "2\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", env_.file("answers.txt"));
    std::string err;
    // Window 9 has 3 planes, but Z 0 to 1 selects 2, so the append is refused.
    EXPECT_EQ(run({in, "9", kZ, "0", "1", "1"}, &err), 1);
    EXPECT_NE(err.find("Appending Failed Due To Incompatible Region"), std::string::npos) << err;
    env_.dir().setenv("PROCDLG_TEST_NOMATCHZ", "1");
    ASSERT_EQ(run({in, "9", kZ, "0", "1", "1"}, &err), 0) << err;
    int nz = 0, nw = 0, nt = 0, np = 0;
    // Window 9 was opened by the test before the run. It is closed and opened again so that the
    // counts are read from the window as the program left it.
    IMClose(9);
    ASSERT_EQ(IMOpen(9, "9", "ro"), 0);
    ASSERT_EQ(IMRtZWTP2(9, &nz, &nw, &nt, &np), 0);
    EXPECT_EQ(nw, 3);
    int count = 0;
    float waves[12] = {};
    IMRtWav(9, &count, waves);
    // Slot 0 is the window's own wavelength; the two appended ones follow in input order, making
    // 3.
    EXPECT_EQ(waves[1], 528);
    EXPECT_EQ(waves[2], 617);
}

TEST_F(ProcdlgBatch, TheInputsColourNoteIsCopiedToTheOutputWindow) {
    ASSERT_NE(open_window(5, 32, 24, 3, 1), nullptr);
    for (int z = 0; z < 3; ++z)
        ASSERT_TRUE(write_plane(5, 32, 24, z, 0, 0, std::vector<uint16_t>(32 * 24, 100)));
    const std::string named = env_.file("cells.lv");
    // Notes are kept under a file name, so the window is given one. The output window's name is
    // derived from it: cells.lv becomes cells_PDT.lv.
    ASSERT_EQ(IWAlFilename(5, 0, named.c_str()), 1);
    char host[256] = "";
    ASSERT_EQ(gethostname(host, sizeof host), 0);
    const std::string folder = env_.home() + "/.celestor_" + host;
    std::filesystem::create_directories(folder);
    const std::string notes = folder + "/color_blend_db";
    const float blend[3] = {0.5f, 1.5f, 2};
    ASSERT_EQ(WMSetFloatNote(named.c_str(), 3, blend), 1);
    // The program is another process and can see only what is in the note file, so the note is set
    // and the file closed before the run starts.
    ASSERT_EQ(WMCloseNoteFile(notes.c_str()), 1);
    std::string err;
    ASSERT_EQ(run({"5", "18"}, &err), 0) << err;
    char out_name[256] = "";
    ASSERT_EQ(IMOpen(18, "18", "ro"), 0);
    ASSERT_EQ(IWRtFilename(18, 0, out_name), 1);
    EXPECT_EQ(std::string(out_name), env_.file("cells_PDT.lv"));
    // The file is opened again after the run to find the note the program added under the output's
    // name.
    ASSERT_NE(WMOpenNoteFile(notes.c_str()), 0);
    int count = 0;
    float copied[3] = {};
    ASSERT_EQ(WMGetFloatNote(out_name, &count, copied), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(copied[1], 1.5f);
}

// Has the arena environment but starts no session, which is why it does not derive from
// ProcdlgSession.
class ProcdlgNoSession : public testing::Test {
  protected:
    ct_test::ArenaEnv env_{"pdns"};
};

TEST_F(ProcdlgNoSession, WithoutASessionTheProgramEndsWithTwo) {
    std::string log = env_.file("run.log");
    // x.lv was never created, yet the status is 2 and not the 1 of a missing input: the lack of a
    // session is found first.
    EXPECT_EQ(ct_test::run_program({env_.base() + "/bin/x86_64/procdlg_testprog", "x.lv"}, log), 2)
        << ct_test::read_file(log);
}

}  // namespace

namespace {

TEST_F(ProcdlgBatch, AnExistingOutputIsReplacedAndAHardLinkedOneWrittenInPlace) {
    Shape s;
    const std::string in = env_.file("a.lv"), plain = env_.file("plain_PDT.lv");
    const std::string other_name = env_.file("other.lv"), linked = env_.file("linked_PDT.lv");
    write_input(in, s);
    Shape other;
    // The earlier files are 8 columns wide, so an old file left in place cannot pass the 32-column
    // check.
    other.nx = 8;
    write_input(plain, other);
    write_input(linked, other);
    ASSERT_EQ(link(linked.c_str(), other_name.c_str()), 0);
    std::string err;
    for (const std::string& out : {plain, linked}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(run({in, out}, &err), 0) << err;
        auto r = check(in, out, "double", {0, 0, 32, 24}, {0, 2, 1}, {0, 0, 1}, "0");
        EXPECT_EQ(r["pixels"], "ok") << r["all"];
    }
    // The other name of the linked file shows the new output too.
    auto r = check(in, other_name, "double", {0, 0, 32, 24}, {0, 2, 1}, {0, 0, 1}, "0");
    // Both names share one file. Had the program put a new file under linked_PDT.lv, other.lv
    // would still hold the old 8-column image.
    EXPECT_EQ(r["pixels"], "ok") << r["all"];
}

}  // namespace

namespace {

// The names in the folder that begin with `prefix`.
std::vector<std::string> names_beginning(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        // Searching backwards from position 0 can match only at the start of the name, so this is
        // a prefix test.
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    return found;
}

TEST_F(ProcdlgBatch, AFailedRunLeavesAnEarlierOutputFileAsItWas) {
    Shape s;
    s.nz = 6;
    const std::string in = env_.file("cut.lv"), out = env_.file("cut_PDT.lv");
    write_input(in, s);
    const auto size = std::filesystem::file_size(in);
    // Leaves three whole planes and 100 bytes of the fourth, so the run fails after it has already
    // written output sections.
    ASSERT_EQ(truncate(in.c_str(), off_t(size) - 32 * 24 * 2 * 3 + 100), 0);
    Shape earlier;
    earlier.nx = 8;
    write_input(out, earlier);
    const std::string before = ct_test::read_file(out);
    std::string err;
    EXPECT_EQ(run({in, out}, &err), 1) << err;
    EXPECT_NE(err.find("Could not read input slot 1 at Z 4 Wave 1 Time 1 Panel 1: "),
              std::string::npos)
        << err;
    // Compared inside EXPECT_TRUE so that a failure prints the message and not two binary files.
    EXPECT_TRUE(ct_test::read_file(out) == before) << "the earlier output changed";
    // The pattern is the output's name with a dot before and after it; no file named that way may
    // stay beside the output after a failure.
    EXPECT_EQ(names_beginning(env_.home(), ".cut_PDT.lv."), std::vector<std::string>{})
        << "a temporary was left";
}

}  // namespace
