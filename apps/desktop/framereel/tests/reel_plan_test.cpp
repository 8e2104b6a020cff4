// The movie saver's frame plan: counts, the order of shown positions, the
// movie path, the frame folder and the movie maker's command line.

#include "reel_plan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using framereel::Stepping;

// Tests frame order, paths, folders, command words and JPEG output without opening a window.
// shown() records each position that step() visits as 1-based "z:t " text, so a whole order can be
// compared as one string, while shown_t and shown_z stand for the position on display when that
// axis is not stepped. The file tests work in a WorkDir and change TMPDIR or PATH through it
// before calling the code that reads them.
std::string shown(const Stepping& s, int shown_t = 0, int shown_z = 0) {
    std::string out;
    framereel::step(
        s, shown_t, [&] { return shown_z; },
        [&](int z, int t) {
            out += std::to_string(z + 1) + ":" + std::to_string(t + 1) + " ";
            return true;
        });
    return out;
}

// Steps through sections only, leaving the time range at its default. Bounds are 1-based and
// inclusive, as in the dialog.
Stepping z_only(int start, int end, int inc, int mode) {
    Stepping s;
    s.loop_z = true;
    s.loop_time = false;
    s.z = {start, end, inc};
    s.mode = mode;
    return s;
}

TEST(FramePlan, CountsAndShownPositions) {
    struct Case {
        const char* name;
        Stepping s;
        int count;
        std::string positions;
    };
    Stepping time_only;
    time_only.loop_z = false;
    time_only.loop_time = true;
    // Time points 2 to 4 backward give 4, 3, 2. Section 7 stands beside each of them, because the
    // loop below passes 6 as the 0-based section on display.
    time_only.time = {2, 4, 1};
    time_only.mode = framereel::kBackward;
    Stepping both;
    both.loop_z = both.loop_time = true;
    both.z = {1, 2, 1};
    // Times 1 and 3 with two sections each give four positions, with the section changing fastest.
    // The expected count for the duration is 2 and not 4.
    both.time = {1, 3, 2};
    Stepping tiled = z_only(1, 6, 1, framereel::kForward);
    // The reduction shortens what is shown, not what is counted: sections 1 to 6 less 3 show 1, 2
    // and 3, while the count stays 6.
    tiled.z_reduction = 3;
    const std::vector<Case> cases = {
        {"forward", z_only(1, 5, 1, framereel::kForward), 5, "1:1 2:1 3:1 4:1 5:1 "},
        {"backward", z_only(2, 4, 1, framereel::kBackward), 3, "4:1 3:1 2:1 "},
        {"forward and back", z_only(1, 5, 1, framereel::kForwardAndBack), 10,
         "1:1 2:1 3:1 4:1 5:1 5:1 4:1 3:1 2:1 1:1 "},
        // The count is 10 div 3 but the pass shows four sections.
        {"step of three", z_only(1, 10, 3, framereel::kForward), 3, "1:1 4:1 7:1 10:1 "},
        {"time only keeps the shown z", time_only, 3, "7:4 7:3 7:2 "},
        {"z within each time point", both, 2, "1:1 2:1 1:3 2:3 "},
        {"tiles leave the last starts unused", tiled, 6, "1:1 2:1 3:1 "},
    };
    // Count and order are checked separately for each case, since frame_count() and step() do not
    // always agree on the number of frames.
    for (const Case& c : cases) {
        EXPECT_EQ(framereel::frame_count(c.s), c.count) << c.name;
        EXPECT_EQ(shown(c.s, 0, 6), c.positions) << c.name;
    }
    // With neither axis stepped there is nothing to count, and the duration text must still be a
    // proper "0.0 sec".
    Stepping none = z_only(1, 1, 1, framereel::kForward);
    none.loop_z = false;
    EXPECT_EQ(framereel::frame_count(none), 0);
    EXPECT_EQ(framereel::duration_text(0, 5.0f), "0.0 sec");
    EXPECT_EQ(framereel::duration_text(10, 4.0f), "2.5 sec");
}

TEST(FramePlan, ShowingStopsAtOnceWhenAsked) {
    int calls = 0;
    // The callback returns false on its fourth call. Forward and Back is used so that a stop in
    // the first pass must also keep the second pass from starting.
    framereel::step(
        z_only(1, 10, 1, framereel::kForwardAndBack), 0, [] { return 0; },
        [&](int, int) { return ++calls < 4; });
    EXPECT_EQ(calls, 4);
}

TEST(FramePlan, MoviePathFollowsTheWindowFileAndFormat) {
    ct_test::WorkDir dir("reel", false, false);
    std::string folder, base;
    framereel::split_path(dir.file("cells.img"), folder, base);
    EXPECT_EQ(folder, dir.path());
    EXPECT_EQ(base, "cells.img");
    // The folder is given with a trailing slash, which has to be dropped for the path to match.
    framereel::OutputPath mov = framereel::derive_output(folder + "/", base, framereel::kQuicktime);
    ASSERT_TRUE(mov.valid);
    EXPECT_EQ(mov.path, dir.file("cells.mov"));
    // The cut is at the first dot, not the last: "a.b.c" becomes "a.avi".
    EXPECT_EQ(framereel::derive_output(folder, "a.b.c", framereel::kAVI).path, dir.file("a.avi"));
    EXPECT_EQ(framereel::derive_output(folder, "x", framereel::kMPEG).file, "x.mpg");

    // Two different refusals: a folder that does not exist, and an empty base name in a folder
    // that does.
    framereel::OutputPath bad = framereel::derive_output(dir.file("missing"), "x", 0);
    EXPECT_FALSE(bad.valid);
    EXPECT_EQ(bad.warning, "Error: Output directory is invalid.");
    framereel::OutputPath empty = framereel::derive_output(folder, "", 0);
    EXPECT_FALSE(empty.valid);
    EXPECT_EQ(empty.warning, "Error: Invalid path specified.");
}

TEST(FramePlan, FrameFolderIsPrivateAndRemovedWithItsFiles) {
    ct_test::WorkDir dir("reel", false, false);
    dir.setenv("TMPDIR", dir.path());
    const std::string a = framereel::make_frame_folder(), b = framereel::make_frame_folder();
    ASSERT_FALSE(a.empty());
    // Two calls in the same TMPDIR must give different folders, so that two movies made at once
    // cannot mix their frames.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(dir.path() + "/movie_", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    // The mask leaves only the permission bits; 0700 keeps other users out of the frames.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    for (int k = 0; k < 3; ++k) ct_test::write_file(framereel::frame_path(a, k), "jpeg");
    ASSERT_TRUE(framereel::write_playlist(a, 3));
    // Frame numbers are padded to six digits and listed by full path, in the order the movie maker
    // reads them.
    EXPECT_EQ(ct_test::read_file(a + "/image_playlist.txt"),
              a + "/image000000.jpg\n" + a + "/image000001.jpg\n" + a + "/image000002.jpg\n");
    framereel::remove_frame_folder(a, 3);
    EXPECT_NE(stat(a.c_str(), &st), 0);
    // A folder holding something else is kept with it.
    ct_test::write_file(b + "/other", "x");
    // Folder b holds no frame 0, so removal must cope with missing files. Only the names it knows
    // are deleted, and a folder that is not empty stays.
    framereel::remove_frame_folder(b, 1);
    EXPECT_EQ(stat((b + "/other").c_str(), &st), 0);
}

TEST(FramePlan, MovieMakerCommandAndPathSearch) {
    // The quotes in the movie name come back untouched, since each word is one argument and no
    // shell reads them. The rate prints with two decimals and quality 95 becomes 0.95.
    const std::vector<std::string> words = framereel::movie_command(
        "/base", "/tmp/movie_1", "/data/my \"film\".mov", framereel::kAVI, 5.0f, 95);
    EXPECT_EQ(words, (std::vector<std::string>{
                         "/base/bin/x86_64/reelvane", "/tmp/movie_1/image_playlist.txt",
                         "/data/my \"film\".mov", "-AVI", "-Verbose", "-InputJPEGList",
                         "-FrameRate", "5.00", "-JPEGQuality", "0.95"}));
    ct_test::WorkDir dir("reel", false, false);
    ct_test::write_file(dir.file("tool"), "#!/bin/sh\n");
    ct_test::write_file(dir.file("plain"), "");
    chmod(dir.file("tool").c_str(), 0755);
    // The first PATH entry does not exist and must be passed over. Both files are in the second,
    // but only "tool" has its execute bit set.
    dir.setenv("PATH", "/nonexistent:" + dir.path());
    EXPECT_TRUE(framereel::on_path("tool"));
    EXPECT_FALSE(framereel::on_path("plain"));
    EXPECT_FALSE(framereel::on_path("ffmpeg"));
}

TEST(FramePlan, FramesAreUprightJpegsOfThePlanes) {
    ct_test::WorkDir dir("reel", false, false);
    constexpr int kW = 64, kH = 48;
    std::vector<unsigned char> r(kW * kH), g(kW * kH), b(kW * kH);
    // Red grows along a row up to 63 * 4 = 252 and green down the rows up to 47 * 5 = 235, both
    // within a byte. Mirrored, upside-down or swapped planes would therefore show up in the
    // comparison.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            r[size_t(y * kW + x)] = (unsigned char)(x * 4);
            g[size_t(y * kW + x)] = (unsigned char)(y * 5);
            b[size_t(y * kW + x)] = (unsigned char)(128);
        }
    const std::string frame = dir.file("frame.jpg");
    ASSERT_TRUE(framereel::write_frame(frame, r.data(), g.data(), b.data(), kW, kH, 95));
    const std::string log = dir.file("identify.log");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/identify", "-format", "%m %wx%h", frame}, log), 0);
    EXPECT_EQ(ct_test::read_file(log), "JPEG 64x48");
    // Decoded rows top to bottom, as the planes were given.
    const std::string raw = dir.file("frame.rgb");
    ct_test::write_file(raw, "");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", "-c",
                                    "import sys; from PIL import Image; "
                                    "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1])"
                                    ".convert('RGB').tobytes())",
                                    frame, raw},
                                   dir.file("pil.log")),
              0)
        << ct_test::read_file(dir.file("pil.log"));
    const std::string bytes = ct_test::read_file(raw);
    ASSERT_EQ(bytes.size(), size_t(kW * kH * 3));
    double diff = 0;
    // The decoded picture interleaves red, green and blue, so pixel p starts at byte 3 * p, while
    // the source keeps three separate planes.
    for (size_t p = 0; p < size_t(kW * kH); ++p) {
        diff += std::abs(int((unsigned char)bytes[3 * p]) - int(r[p]));
        diff += std::abs(int((unsigned char)bytes[3 * p + 1]) - int(g[p]));
        diff += std::abs(int((unsigned char)bytes[3 * p + 2]) - int(b[p]));
    }
    // JPEG is lossy, so the mean error over all samples is bounded instead of asking for equality.
    // An upside-down picture would be off by 120 on average in green, about 40 over the three
    // channels, far above 3.
    EXPECT_LT(diff / (kW * kH * 3), 3.0);

    ct_test::write_file(dir.file("plain"), "");
    // "plain" is a regular file, so nothing can be created beneath it and the write has to report
    // failure.
    EXPECT_FALSE(framereel::write_frame(dir.file("plain/frame.jpg"), r.data(), g.data(), b.data(),
                                        kW, kH, 95));
    struct stat st;
    EXPECT_NE(stat(dir.file("plain/frame.jpg").c_str(), &st), 0);
}

}  // namespace
