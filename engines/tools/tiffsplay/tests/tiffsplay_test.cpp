// tiffsplay on generated images: the file names of the standard, short and
// Dazu forms, the samples of every export type against numpy's scaling of
// the source sections, the status, and the refusals.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "tool_test.hpp"

namespace {

using ct_test::read_file;

// Sorted because readdir returns entries in no fixed order and the tests compare the result with
// whole lists. Names with a leading dot are skipped, which covers "." and "..". A directory that
// cannot be opened gives an empty list, so a missing output folder shows up as a mismatch in the
// caller and not as an error here.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A 9 x 7 image with no wavelengths set; callers that leave them unset expect 500 and 510 in the
// file names. Callers change the size, waves or pixel function before writing the image, but
// check() only fits the 9 x 7 size.
tool_test::Image image(int nz, int nw, int nt, int np, int mode = 6) {
    tool_test::Image im;
    im.nx = 9;
    im.ny = 7;
    im.nz = nz;
    im.nw = nw;
    im.nt = nt;
    im.np = np;
    im.mode = mode;
    // x + 9 * y numbers the 63 pixels of a plane from 0 to 62, so a flipped or transposed plane
    // cannot pass. The steps for z, w, t and p give each section different values: pixel (0, 0) is
    // 10 at t 0, p 0 and 28 at t 1, p 1.
    im.pixel = [](int x, int y, int z, int w, int t, int p) {
        return 10 + x + 9 * y + 3 * z + 100 * w + 7 * t + 11 * p;
    };
    return im;
}

class Tiffsplay : public ::testing::Test {
  protected:
    // The input path goes in front of the options, so a test that needs another input, or none,
    // has to call tool_test::run itself. args is taken by value and can be changed here.
    tool_test::Run tiffsplay(std::vector<std::string> args) {
        args.insert(args.begin(), input_);
        return tool_test::run(dir_.path(), "tiffsplay", args);
    }
    // Compares a written file with the scaling of the source planes.
    void check(const std::string& file, const std::vector<float>& planes, int type, int scale,
               float mn, float mx, float offset, std::vector<std::string> map = {}) {
        // The expected planes go to the Python checker as raw floats, one plane after the other,
        // with the size fixed at 9 x 7. The type is 0 for -Char, 1 for the 16-bit default, 2 for
        // -Color and 3 for -Float.
        const std::string raw = dir_.file("planes.raw"), log = dir_.file("check.log");
        // The stream is a temporary, destroyed at the end of this statement, so the data is
        // flushed and the file closed before the checker opens it.
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(planes.data()),
                   std::streamsize(planes.size() * sizeof(float)));
        // Removed first so that the log text shown with a failure cannot come from an earlier
        // check.
        std::remove(log.c_str());
        std::vector<std::string> argv{"/usr/bin/python3",
                                      FRAME_CHECK,
                                      "tiff",
                                      file,
                                      raw,
                                      "9",
                                      "7",
                                      std::to_string(type),
                                      std::to_string(scale),
                                      std::to_string(mn),
                                      std::to_string(mx),
                                      std::to_string(offset)};
        // Only the colour checks pass a map: for red, green and blue in turn, the index of the
        // source wavelength, or -1 for a plane without one.
        argv.insert(argv.end(), map.begin(), map.end());
        EXPECT_EQ(ct_test::run_program(argv, log), 0) << file << ": " << read_file(log);
    }

    // dir_ must stay above input_ and out_: members are initialised in the order of declaration
    // and both call dir_.file(). Only the path out_ is set here; the folder is made by the tool or
    // by a test.
    ct_test::WorkDir dir_{"tiffsplay", false, false};
    std::string input_ = dir_.file("cells.img"), out_ = dir_.file("out");
};

TEST_F(Tiffsplay, FileNames) {
    struct Case {
        const char* what;
        tool_test::Image im;
        std::vector<float> waves;
        std::vector<std::string> args, names;
    };
    // Numbers are padded to the width of the largest one: 12 time points give t01 to t12, 1000
    // sections give z0001 to z1000, and two panels give p1 and p2.
    std::vector<std::string> times, thousand, dazu, panels;
    for (int t = 1; t <= 12; ++t) {
        char n[64];
        std::snprintf(n, sizeof n, "cells_w528_t%02d.tif", t);
        times.push_back(n);
    }
    for (int z = 1; z <= 1000; ++z) {
        char n[64];
        std::snprintf(n, sizeof n, "cells_w500_z%04d.tif", z);
        thousand.push_back(n);
    }
    // Two sections at two time points make four fields, f00 to f03, and the two wavelengths are
    // the dyes d0 and d1: eight files for eight sections.
    for (int f = 0; f < 4; ++f) dazu.push_back("cells_A01f0" + std::to_string(f) + "d0.tif");
    for (int f = 0; f < 4; ++f) dazu.push_back("cells_A01f0" + std::to_string(f) + "d1.tif");
    for (int p = 1; p <= 2; ++p)
        for (int w : {500, 510})
            panels.push_back("cells_w" + std::to_string(w) + "_p" + std::to_string(p) + ".tif");
    // Built panel by panel, the list has w510_p1 before w500_p2; listing() returns sorted names,
    // so the expected lists must be sorted too.
    std::sort(panels.begin(), panels.end());
    std::sort(dazu.begin(), dazu.end());
    tool_test::Image small = image(1000, 1, 1, 1);
    // 2 x 2 pixels keep a run of 1000 files small; this test compares names only, so check() and
    // its fixed size do not matter.
    small.nx = small.ny = 2;
    // A dimension of size one leaves no part in a standard name. A colour name lists its waves
    // from the longest down, whatever their order in the image. "dazu fixed" has four sections but
    // one possible name, so one file is expected.
    const std::vector<Case> cases = {
        {"time points", image(1, 1, 12, 1), {528}, {}, times},
        {"short names",
         image(3, 2, 1, 1),
         {},
         {"-ShortNames"},
         {"cellsW1Z1.tif", "cellsW1Z2.tif", "cellsW1Z3.tif", "cellsW2Z1.tif", "cellsW2Z2.tif",
          "cellsW2Z3.tif"}},
        {"colour", image(1, 3, 1, 1), {488, 525, 617}, {"-Color"}, {"cells_617_525_488.tif"}},
        {"colour short",
         image(2, 2, 1, 1),
         {},
         {"-color", "-shortnames"},
         {"cellsZ1.tif", "cellsZ2.tif"}},
        {"dazu", image(2, 2, 2, 1), {}, {"-DazuGenericNames", "-DazuWellName", "A01"}, dazu},
        {"dazu fixed",
         image(2, 1, 2, 1),
         {},
         {"-DazuGenericNames", "-DazuWellName", "B2", "-DazuFieldNumber", "7", "-DazuDyeNumber",
          "3"},
         {"cells_B2f07d3.tif"}},
        {"panels", image(1, 2, 1, 2), {}, {"-status_file", dir_.file("status")}, panels},
        {"thousand sections", small, {}, {}, thousand},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The input and output paths are shared by all cases, so files of the case before would
        // appear in the listing. The folder is not made again here: the tool has to create it.
        ct_test::remove_tree(out_);
        tool_test::Image im = c.im;
        im.waves = c.waves;
        tool_test::write_image(input_, im);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-OutputDir", out_});
        const tool_test::Run r = tiffsplay(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(listing(out_), c.names);
    }
    // Only the "panels" case passes -status_file, so its text is still there after the loop.
    EXPECT_EQ(read_file(dir_.file("status")), "100.00\nSaving TIFF Files");
}

TEST_F(Tiffsplay, SamplesFollowTheScalingOfEachType) {
    tool_test::Image im = image(2, 2, 1, 1, 1);
    // The values run from -100 to 519 for w 0 and from 100 to 719 for w 1, so one wavelength has a
    // negative minimum to be raised and the other does not.
    im.pixel = [](int x, int y, int z, int w, int, int) {
        return -100 + 37 * x + 53 * y + 5 * z + 200 * w;
    };
    tool_test::write_image(input_, im);
    // The expected ranges are read back from the written image for each wavelength, not worked out
    // from the pixel formula.
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(input_, info));
    struct Case {
        std::vector<std::string> args;
        int type, scale;
        bool full;
    };
    // The last two fields choose the expected scaling: scale tells the checker that samples are
    // stretched over the range, and full replaces the wavelength's own range with 0 to 32767.
    const std::vector<Case> cases = {{{}, 1, 0, false},
                                     {{"-AutoScale"}, 1, 1, false},
                                     {{"-Char", "-AutoScale"}, 0, 1, false},
                                     {{"-Char"}, 0, 0, false},
                                     {{"-Float"}, 3, 0, false},
                                     {{"-FullScale"}, 1, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "default" : c.args[0]);
        ct_test::remove_tree(out_);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-OutputDir", out_, "-Prefix", "p"});
        const tool_test::Run r = tiffsplay(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (int w = 0; w < 2; ++w)
            for (int z = 0; z < 2; ++z) {
                const std::string file = out_ + "/p_w" + std::to_string(500 + 10 * w) + "_z" +
                                         std::to_string(z + 1) + ".tif";
                const float mn = c.full ? 0 : info.wave_min[size_t(w)];
                const float mx = c.full ? 32767 : info.wave_max[size_t(w)];
                // Unscaled 16-bit and float files are raised by the minimum.
                const float offset = (c.type == 1 || c.type == 3) && !c.scale && mn < 0 ? -mn : 0;
                check(file, tool_test::read_section(input_, z, w, 0), c.type, c.scale, mn, mx,
                      offset);
            }
    }
}

TEST_F(Tiffsplay, UnsignedSamplesAreWrittenAsStored) {
    tool_test::Image im = image(3, 2, 2, 1, 6);
    // The values spread over the 16-bit range. Pixel (0, 0) of w 1 is 65000, which would turn into
    // -536 if the samples were read as signed.
    im.pixel = [](int x, int y, int z, int w, int t, int) {
        return (x * 7919 + y * 104729 + z * 31 + w * 65000 + t * 3) % 65536;
    };
    tool_test::write_image(input_, im);
    ASSERT_EQ(tiffsplay({"-OutputDir", out_, "-Prefix", "u"}).status, 0);
    for (int t = 0; t < 2; ++t)
        for (int w = 0; w < 2; ++w)
            for (int z = 0; z < 3; ++z)
                check(out_ + "/u_w" + std::to_string(500 + 10 * w) + "_t" + std::to_string(t + 1) +
                          "_z" + std::to_string(z + 1) + ".tif",
                      tool_test::read_section(input_, z, w, t), 1, 0, 0, 65535, 0);

    // The planes are written on several threads: a file that cannot be made
    // is counted once and the others are complete.
    mkdir((out_ + "/v_w510_t1_z2.tif").c_str(), 0755);
    // 3 sections, 2 wavelengths and 2 time points make the 12 files. The exit status tells of the
    // failure; the status file still ends at 100.00.
    const tool_test::Run r =
        tiffsplay({"-OutputDir", out_, "-Prefix", "v", "-status_file", dir_.file("status")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("1 of 12 TIFF files could not be written\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir_.file("status")), "100.00\nSaving TIFF Files");
    check(out_ + "/v_w510_t2_z3.tif", tool_test::read_section(input_, 2, 1, 1), 1, 0, 0, 65535, 0);

    // A file cut short by two sections is refused with the sizes before a
    // file is written.
    struct stat st;
    ASSERT_EQ(stat(input_.c_str(), &st), 0);
    // A section is 9 * 7 * 2 = 126 bytes, so the 12 sections take 1512 bytes and 1260 are left
    // after the cut.
    ASSERT_EQ(truncate(input_.c_str(), st.st_size - 2 * 9 * 7 * 2), 0);
    const tool_test::Run cut = tiffsplay({"-OutputDir", out_, "-Prefix", "s"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("Failed to open input file " + input_ +
                           "\nThe header claims 1512 bytes of image data but the file holds "
                           "1260.\n"),
              std::string::npos)
        << cut.err;
    size_t written = 0;
    // The folder still holds the u and v files of the earlier runs, so only names that start with
    // "s_" are counted.
    for (const std::string& name : listing(out_)) written += name.rfind("s_", 0) == 0;
    EXPECT_EQ(written, 0u);
}

TEST_F(Tiffsplay, FloatFullScaleAndColourPlanes) {
    tool_test::Image im = image(1, 1, 1, 1, 2);
    // The samples reach 8000 + 5985 = 13985, far below the upper end of 131070 given to the
    // checker, so scaling to the range of the data would not match.
    im.pixel = [](int x, int y, int, int, int, int) { return 1000.0 * x + 997.5 * y; };
    tool_test::write_image(input_, im);
    ASSERT_EQ(tiffsplay({"-FullScale", "-OutputDir", out_, "-Prefix", "f"}).status, 0);
    check(out_ + "/f_w500.tif", tool_test::read_section(input_, 0, 0, 0), 1, 1, 0, 131070, 0);

    // Every wavelength spans 0 .. 1000, so one range serves all planes.
    im = image(1, 3, 1, 1);
    im.waves = {617, 488, 525};
    // The two corners fix the range at 0 to 1000. The other pixels stay between 100 and 342 and
    // differ by 100 from one wavelength to the next, so swapped colour planes are noticed.
    im.pixel = [](int x, int y, int, int w, int, int) {
        return x == 0 && y == 0 ? 0.0 : x == 8 && y == 6 ? 1000.0 : 100.0 * (w + 1) + x * y;
    };
    tool_test::write_image(input_, im);
    ASSERT_EQ(tiffsplay({"-Color", "-OutputDir", out_, "-Prefix", "c"}).status, 0);
    std::vector<float> planes;
    for (int w : {0, 2, 1}) {  // red 617, green 525, blue 488
        const std::vector<float> s = tool_test::read_section(input_, 0, w, 0);
        planes.insert(planes.end(), s.begin(), s.end());
    }
    // The map repeats the order in which the planes were stacked: red from wavelength 0, green
    // from 2, blue from 1.
    check(out_ + "/c_617_525_488.tif", planes, 2, 1, 0, 1000, 0, {"0", "2", "1"});

    // Two wavelengths: the blue plane stays black.
    im.nw = 2;
    im.waves = {525, 617};
    tool_test::write_image(input_, im);
    ASSERT_EQ(tiffsplay({"-Color", "-OutputDir", out_, "-Prefix", "d"}).status, 0);
    planes.clear();
    for (int w : {1, 0}) {
        const std::vector<float> s = tool_test::read_section(input_, 0, w, 0);
        planes.insert(planes.end(), s.begin(), s.end());
    }
    // Two planes of 63 samples grow from 126 to 189 values; the added zeros are the blue plane,
    // marked -1 in the map.
    planes.resize(planes.size() * 3 / 2, 0.0f);
    check(out_ + "/d_617_525.tif", planes, 2, 1, 0, 1000, 0, {"1", "0", "-1"});
}

// Channels of one wavelength value get files of their own; sections that
// share a Dazu name leave the file of the last of them, the same on every
// run.
TEST_F(Tiffsplay, SectionsNeverShareAFile) {
    tool_test::Image im = image(2, 4, 1, 1);
    // 525.2 is also written as 525 in a name, so three channels collide. The suffix is the
    // channel's place in the image, hence c4 and not c3 for the last one; 617 is unique and gets
    // none.
    im.waves = {525, 525, 617, 525.2f};
    tool_test::write_image(input_, im);
    tool_test::Run r = tiffsplay({"-OutputDir", out_});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const char* wave : {"525_c1", "525_c2", "617", "525_c4"})
        for (int z = 1; z <= 2; ++z)
            names.push_back("cells_w" + std::string(wave) + "_z" + std::to_string(z) + ".tif");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listing(out_), names);
    // The names alone do not show that each file holds its own channel. The pixel values of the
    // channels are 100 apart, so a mix-up fails here.
    for (int w : {0, 1, 3})
        check(out_ + "/cells_w525_c" + std::to_string(w + 1) + "_z2.tif",
              tool_test::read_section(input_, 1, w, 0), 1, 0, 0, 65535, 0);

    // Two time points and two panels under one fixed field and dye number.
    ct_test::remove_tree(out_);
    tool_test::write_image(input_, image(1, 1, 2, 2));
    const std::vector<std::string> dazu = {
        "-OutputDir",     out_, "-DazuGenericNames", "-DazuWellName", "B2", "-DazuFieldNumber", "7",
        "-DazuDyeNumber", "3"};
    r = tiffsplay(dazu);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(out_), std::vector<std::string>{"cells_B2f07d3.tif"});
    // The last section is t 1, p 1. Its first pixel is 10 + 7 + 11 = 28, against 10, 17 and 21 in
    // the other three.
    check(out_ + "/cells_B2f07d3.tif", tool_test::read_section(input_, 0, 0, 1, 1), 1, 0, 0, 65535,
          0);
}

TEST_F(Tiffsplay, Refusals) {
    tool_test::write_image(input_, image(3, 1, 1, 1));
    const std::string file = dir_.file("plain");
    // A plain file as the parent makes creating the folder fail for any user, which missing
    // permissions would not do for root.
    ct_test::write_file(file, "x");
    tool_test::Run r = tiffsplay({"-OutputDir", file + "/sub"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not create output directory " + file + "/sub\n");

    // A folder in the place of one file: the others are written.
    mkdir(out_.c_str(), 0755);
    mkdir((out_ + "/cells_w500_z2.tif").c_str(), 0755);
    r = tiffsplay({"-OutputDir", out_, "-status_file", dir_.file("status")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("TBKTiffSaveFile: ERROR: Couldn't create file:\n\t" + out_ +
                         "/cells_w500_z2.tif\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 of 3 TIFF files could not be written\n"), std::string::npos);
    EXPECT_TRUE(tool_test::exists(out_ + "/cells_w500_z1.tif"));
    EXPECT_TRUE(tool_test::exists(out_ + "/cells_w500_z3.tif"));
    EXPECT_EQ(read_file(dir_.file("status")), "100.00\nSaving TIFF Files");

    // The reason goes to stderr, without a final newline, and the usage text to stdout.
    r = tiffsplay({"-DazuGenericNames"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "If using Dazu Generic Naming convention, \nYou must provide a Well (or Area) "
              "Designation");
    EXPECT_EQ(r.out.rfind("usage: ", 0), 0u);

    // Numbers must be read whole and fit their type: "3x" has a valid start only, and 4294967297
    // is 2^32 + 1, which would pass as 1 if cut to 32 bits.
    for (const char* option : {"-DazuFieldNumber", "-DazuDyeNumber"})
        for (const char* value : {"two", "3x", "4294967297", ""}) {
            r = tiffsplay({"-DazuGenericNames", "-DazuWellName", "A1", option, value});
            EXPECT_EQ(r.status, 1) << option << " " << value;
            EXPECT_EQ(
                r.out.rfind(std::string("Invalid value for ") + option + ": " + value + "\nusage: ",
                            0),
                0u)
                << r.out;
        }

    r = tiffsplay({"-Bogus"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("Unrecognized command line arguments\nusage: ", 0), 0u);
    // Called directly because the fixture's helper would put the existing input in front.
    r = tool_test::run(dir_.path(), "tiffsplay", {dir_.file("missing.img")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failed to open input file " + dir_.file("missing.img") + "\n"),
              std::string::npos);
}

// A refused input, a full disk, a cancel and a kill leave an earlier file
// of a name the run had not finished as it was; the next complete run
// replaces it.
TEST_F(Tiffsplay, UnfinishedRunsKeepAnEarlierFile) {
    tool_test::Image im = image(2, 1, 1, 1, 2);
    // A 64 x 64 float section takes 16384 bytes, twice the 8192-byte file limit used below, so the
    // first output file cannot be completed under it.
    im.nx = im.ny = 64;
    tool_test::write_image(input_, im);
    mkdir(out_.c_str(), 0755);
    const std::vector<std::string> args = {input_, "-OutputDir", out_, "-Prefix", "k"};
    // Returns the run as a callable to be started later; the argument list is copied into it, so
    // it does not depend on the list passed in.
    auto plain = [&](const std::vector<std::string>& a) {
        return [&, a] { return tool_test::run(dir_.path(), "tiffsplay", a); };
    };
    // Held once the first file's temporary is made.
    auto held = [&](int signal_number) {
        // signal_number must be captured by value: it is a parameter of held() and is gone by the
        // time the returned callable runs.
        return [&, signal_number] {
            return tool_test::signal_at_point(dir_.path(), "tiffsplay", args, "output open",
                                              signal_number);
        };
    };
    std::vector<std::string> missing = args;
    missing[0] = dir_.file("missing.img");
    // The number after each callable is the expected exit status. SIGQUIT ends in an ordinary exit
    // with 1, while SIGKILL cannot be caught, so the tool gets no chance to tidy up and its row
    // has a status and flag of its own. The last argument is the complete run that must replace
    // the earlier file.
    tool_test::expect_earlier_output_kept(
        out_ + "/k_w500_z1.tif",
        {
            {"input refused", plain(missing), 1},
            {"file system full", [&] { return tool_test::with_file_size_limit(8192, plain(args)); },
             1},
            {"SIGQUIT", held(SIGQUIT), 1},
            {"SIGKILL", held(SIGKILL), -1, true},
        },
        plain(args));
    EXPECT_EQ(listing(out_), (std::vector<std::string>{"k_w500_z1.tif", "k_w500_z2.tif"}));
}

}  // namespace
