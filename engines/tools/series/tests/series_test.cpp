// seriessplit and seriesjoin on generated time-lapse images: a round trip
// checked by an independent reader, the list and reference files, the
// progress marks, and the refusals that must leave no output behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "tool_test.hpp"

namespace {

using ct_test::read_file;
using ct_test::write_file;
using tool_test::exists;

// Runs seriessplit and seriesjoin as programs of their own in a work folder and judges them by
// exit status, printed text and the files they leave. A test writes its input images into the
// folder, splits or joins them, and compares the results through the helpers of tool_test or
// through a Python script. The fixture holds the folder and a counter that gives the script's logs
// separate names. Where a run must leave nothing else behind, the folder's listing is held against
// the names expected there.
class Series : public ::testing::Test {
  protected:
    std::string file(const std::string& name) const { return dir_.file(name); }
    tool_test::Run split(const std::vector<std::string>& args) {
        return tool_test::run(dir_.path(), "seriessplit", args);
    }
    tool_test::Run join(const std::vector<std::string>& args) {
        return tool_test::run(dir_.path(), "seriesjoin", args);
    }
    // The Python reader's verdict: "ok\n" or its list of differences.
    std::string check(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/python3", SERIES_CHECK};
        argv.insert(argv.end(), args.begin(), args.end());
        // The counter gives every call its own log, so a second check in one test cannot read the
        // verdict of the first. The script's exit status is not looked at; the text in the log
        // decides.
        const std::string log = file("check" + std::to_string(checks_++) + ".log");
        ct_test::run_program(argv, log);
        return read_file(log);
    }
    // Names in the work folder beyond `expected`.
    std::vector<std::string> extra_files(const std::vector<std::string>& expected) const {
        std::vector<std::string> extra;
        if (DIR* d = opendir(dir_.path().c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                // The .log files are the ones check() writes. The match is on any part of the
                // name, so the images and lists of a test must avoid these three endings to be
                // seen here; "out.img" has no ".out" in it and is therefore listed by the caller.
                if (n == "." || n == ".." || n.find(".out") != std::string::npos ||
                    n.find(".err") != std::string::npos || n.find(".log") != std::string::npos)
                    continue;
                bool known = false;
                for (const std::string& x : expected) known = known || x == n;
                if (!known) extra.push_back(n);
            }
            closedir(d);
        }
        return extra;
    }

    ct_test::WorkDir dir_{"series", false, false};
    int checks_ = 0;
};

// 64 x 48, 3 Z, 2 W, 5 T, unsigned 16-bit, ZWTP, with extended header.
tool_test::Image time_lapse() {
    tool_test::Image im;
    im.nx = 64;
    im.ny = 48;
    im.nz = 3;
    im.nw = 2;
    im.nt = 5;
    im.mode = 6;
    im.sequence = 2;
    im.waves = {525, 605};
    im.ext_type = 3;
    // The 30 sections start from 30 different values, so a section that lands in the wrong place
    // shows up. The largest value is 441 + 6157 + 2018 + 7919 + 12004 = 28539, so the remainder
    // changes nothing at this size.
    im.pixel = [](int x, int y, int z, int w, int t, int) {
        return (x * 7 + y * 131 + z * 1009 + w * 7919 + t * 3001) % 65536;
    };
    // The digits name the place: value 4 of plane 2, channel 1, time 3 is 4213.25. The quarter is
    // exact in binary, so the tests can compare for equality.
    im.ext_value = [](int code, int z, int w, int t, int) {
        return code * 1000.0 + z * 100 + w * 10 + t + 0.25;
    };
    return im;
}

TEST_F(Series, SplitThenJoinGivesTheOriginalBack) {
    const std::string image = file("cells.img"), list = file("cells.lst"),
                      joined = file("joined.img");
    tool_test::write_image(image, time_lapse());

    tool_test::Run s = split({image, list});
    ASSERT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_EQ(s.out, "Going to create file " + image + "_PSRef\n");
    // Value 0 of plane 0 at time 0, per channel.
    EXPECT_EQ(read_file(image + "_PSRef"), "0.25:10.25");
    std::string lines;
    std::vector<std::string> pieces;
    for (int t = 0; t < 5; ++t) {
        pieces.push_back(image + "_t" + std::to_string(t));
        lines += pieces.back() + "\n";
        tool_test::Info info;
        ASSERT_TRUE(tool_test::read_info(pieces.back(), info));
        EXPECT_EQ(info.nt, 1);
        EXPECT_EQ(info.nz, 3);
        EXPECT_EQ(info.mode, 6);
        // The piece is asked for its only time point, 0, but the value must still carry the t of
        // the original image, which shows that the record travelled with its section.
        EXPECT_EQ(tool_test::ext_value(pieces.back(), 4, 2, 1, 0), 4000.0 + 200 + 10 + t + 0.25);
    }
    EXPECT_EQ(read_file(list), lines);

    tool_test::Run j = join({joined, list});
    ASSERT_EQ(j.status, 0) << j.out << j.err;
    // The progress line breaks after time 0 and again at the end of the run.
    EXPECT_EQ(j.out, "T  0.\nT  1.T  2.T  3.T  4.\n");
    EXPECT_EQ(check({"same", image, joined}), "ok\n");
    // The script gets the joined image first and then the pieces in time order.
    std::vector<std::string> stats_args{"stats", joined};
    stats_args.insert(stats_args.end(), pieces.begin(), pieces.end());
    EXPECT_EQ(check(stats_args), "ok\n");
    struct stat st {};
    ASSERT_EQ(stat(joined.c_str(), &st), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the joined file must have mode 0644, as a file created in the ordinary way would.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// A file of the other byte order goes through the library's section reads
// and writes: the pieces hold its values in this machine's order.
TEST_F(Series, OtherByteOrderSplitsAndJoinsByValue) {
    const std::string image = file("be.img"), list = file("be.lst"), joined = file("be_joined.img");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", REFERENCE_IMAGE, "write-be", image, "6"},
                                   file("be.log")),
              0);
    ASSERT_EQ(split({image, list}).status, 0);
    ASSERT_EQ(join({joined, list}).status, 0);
    for (int w = 0; w < 2; ++w)
        for (int z = 0; z < 2; ++z) {
            std::vector<float> original = tool_test::read_section(image, z, w, 0);
            // Without this, two empty reads would compare equal and the test would pass on
            // nothing.
            ASSERT_FALSE(original.empty());
            EXPECT_EQ(tool_test::read_section(image + "_t0", z, w, 0), original);
            EXPECT_EQ(tool_test::read_section(joined, z, w, 0), original);
        }
}

TEST_F(Series, SplitOfOneTimePointWritesNoReference) {
    tool_test::Image im;
    im.nz = 2;
    im.ext_type = 3;
    const std::string image = file("one.img"), list = file("one.lst");
    tool_test::write_image(image, im);
    // With fewer than two time points seriessplit neither announces nor opens a reference file,
    // hence the empty output below.
    tool_test::Run s = split({image, list});
    ASSERT_EQ(s.status, 0) << s.out;
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(read_file(list), image + "_t0\n");
    EXPECT_TRUE(exists(image + "_t0"));
    EXPECT_FALSE(exists(image + "_t1"));
    EXPECT_FALSE(exists(image + "_PSRef"));
}

TEST_F(Series, SplitKeepsEarlierPiecesWhenOneCannotBeCreated) {
    tool_test::Image im = time_lapse();
    im.nx = im.ny = 4;
    const std::string image = file("cells.img"), list = file("cells.lst");
    tool_test::write_image(image, im);
    // A folder at the third piece's name is not a regular file, so that piece is refused after _t0
    // and _t1 have been completed.
    ASSERT_EQ(mkdir((image + "_t2").c_str(), 0755), 0);
    tool_test::Run s = split({image, list});
    EXPECT_EQ(s.status, 255);
    EXPECT_NE(s.out.find("Could not open input file " + image + "\n"), std::string::npos) << s.out;
    // The name of _t2 is in the list because seriessplit writes each name before it tries to
    // create the piece, and publishes the list on this failure too. The reference file is
    // published only after the last piece, so it is absent from the names expected below.
    EXPECT_EQ(read_file(list), image + "_t0\n" + image + "_t1\n" + image + "_t2\n");
    EXPECT_TRUE(exists(image + "_t1"));
    EXPECT_FALSE(exists(image + "_t3"));
    // Nothing else: no temporary of a piece, the list or the reference file.
    EXPECT_EQ(
        extra_files({"cells.img", "cells.lst", "cells.img_t0", "cells.img_t1", "cells.img_t2"}),
        std::vector<std::string>{});
}

// Twelve one-section pieces with their own statistics; piece 5 has three
// time points and gives its first.
TEST_F(Series, JoinOfTwelvePiecesMarksProgressAndMergesStatistics) {
    std::string lines;
    std::vector<std::string> pieces;
    for (int k = 0; k < 12; ++k) {
        tool_test::Image im;
        im.nx = 4;
        im.ny = 3;
        im.nt = k == 5 ? 3 : 1;
        // k is captured by value because the function is stored in the image and called later,
        // from write_image.
        im.pixel = [k](int x, int y, int, int, int t, int) { return k * 10 + x - y + 100 * t; };
        pieces.push_back(file("piece" + std::to_string(k) + ".img"));
        tool_test::write_image(pieces.back(), im);
        lines += pieces.back() + "\n";
    }
    write_file(file("pieces.lst"), lines);
    tool_test::Run j = join({file("joined.img"), file("pieces.lst")});
    ASSERT_EQ(j.status, 0) << j.out;
    // Numbers take two places, and the line breaks after 0, after 10 and at the end; twelve pieces
    // are enough to reach the second break.
    EXPECT_EQ(j.out, "T  0.\nT  1.T  2.T  3.T  4.T  5.T  6.T  7.T  8.T  9.T 10.\nT 11.\n");
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(file("joined.img"), info));
    EXPECT_EQ(info.nt, 12);
    // Pixel x = 1, y = 0 of piece 5 is 50 + 1 = 51 at its first time point; the second would give
    // 151.
    EXPECT_EQ(tool_test::read_section(file("joined.img"), 0, 0, 5)[1], 51.0f);
    EXPECT_EQ(tool_test::read_section(file("joined.img"), 0, 0, 11)[0], 110.0f);
    std::vector<std::string> stats_args{"stats", file("joined.img")};
    stats_args.insert(stats_args.end(), pieces.begin(), pieces.end());
    EXPECT_EQ(check(stats_args), "ok\n");
}

TEST_F(Series, RefusedJoinsLeaveAnOlderOutputAsItWas) {
    tool_test::Image small;
    small.nx = 4;
    small.ny = 3;
    small.nz = 2;
    const std::string a = file("a.img"), b = file("b.img"), wide = file("wide.img");
    tool_test::write_image(a, small);
    tool_test::write_image(b, small);
    tool_test::Image other = small;
    other.nx = 5;
    tool_test::write_image(wide, other);
    tool_test::Image more = small;
    more.nz = 3;
    tool_test::write_image(file("deep.img"), more);

    // `message` needs to be only a part of the output, so a case may leave out the start of the
    // line, as "more planes" does.
    struct Case {
        const char* name;
        std::string list;
        std::string message;
    };
    // The empty list is no error to readTimeLapseList, which returns true with no lines, so
    // seriesjoin has to refuse it itself. The 65536 NUL bytes have no line break and would also be
    // too long, but the first byte is refused before any length is reached.
    const std::vector<Case> cases = {
        {"missing file", a + "\n" + file("absent.img") + "\n",
         "Could not open input file from list " + file("absent.img") + "\n"},
        {"wider file", a + "\n" + b + "\n" + wide + "\n",
         "File " + wide + " from list differs from the first file: X size 5, expected 4\n"},
        {"more planes", a + "\n" + file("deep.img") + "\n",
         "differs from the first file: Z count 3, expected 2\n"},
        {"empty list", "", "List file " + file("list") + " names no image files\n"},
        {"long line", a + "\n" + std::string(600, 'x') + "\n",
         "Line 2 of list file " + file("list") + " is longer than 511 characters\n"},
        {"NUL bytes", std::string(1 << 16, '\0'),
         "Line 1 of list file " + file("list") + " holds a NUL byte\n"},
    };
    const std::string output = file("out.img");
    for (const Case& c : cases) {
        // Written anew for each case, so that a case cannot fail or pass because of what the one
        // before it did to the output.
        write_file(output, "older result");
        write_file(file("list"), c.list);
        tool_test::Run j = join({output, file("list")});
        EXPECT_EQ(j.status, 255) << c.name;
        EXPECT_NE(j.out.find(c.message), std::string::npos) << c.name << ": " << j.out;
        EXPECT_EQ(read_file(output), "older result") << c.name;
        // The folder is shared by all cases, so a temporary left by one of them would be reported
        // here under its name.
        EXPECT_EQ(extra_files({"a.img", "b.img", "wide.img", "deep.img", "list", "out.img"}),
                  std::vector<std::string>{})
            << c.name;
    }
    // A device never ends: it is refused before anything is read.
    write_file(output, "older result");
    tool_test::Run j = join({output, "/dev/zero"});
    EXPECT_EQ(j.status, 255);
    EXPECT_EQ(j.out, "List file /dev/zero is not a regular file\n");
    EXPECT_EQ(read_file(output), "older result");
}

// Links planted at the list's or the reference file's name are not written
// through: the list is refused, the reference is left out.
TEST_F(Series, SplitWritesThroughNoLink) {
    const std::string image = file("cells.img"), list = file("cells.lst"), victim = file("victim");
    tool_test::Image im = time_lapse();
    im.nx = im.ny = 4;
    tool_test::write_image(image, im);
    write_file(victim, "not yours");
    ASSERT_EQ(symlink(victim.c_str(), list.c_str()), 0);
    tool_test::Run s = split({image, list});
    EXPECT_EQ(s.status, 255);
    EXPECT_NE(s.out.find("Could not open list file " + list + "\n"), std::string::npos) << s.out;
    EXPECT_EQ(read_file(victim), "not yours");
    // The list is opened before the first piece, so a refused list means that no piece was
    // started.
    EXPECT_FALSE(exists(image + "_t0"));

    ASSERT_EQ(unlink(list.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (image + "_PSRef").c_str()), 0);
    // This time the list's name is free and only the reference name is a link. seriessplit goes on
    // without a reference file when it cannot open one, so the run succeeds with all five pieces
    // listed.
    s = split({image, list});
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_EQ(read_file(victim), "not yours");
    std::string lines;
    for (int t = 0; t < 5; ++t) lines += image + "_t" + std::to_string(t) + "\n";
    EXPECT_EQ(read_file(list), lines);
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report the victim, a regular file.
    ASSERT_EQ(lstat((image + "_PSRef").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(Series, WrongArgumentCountsPrintTheUsage) {
    // Two arguments, the one valid count, are left out.
    const std::vector<std::vector<std::string>> counts = {{}, {"a"}, {"a", "b", "c"}};
    for (const auto& args : counts) {
        tool_test::Run s = split(args);
        EXPECT_EQ(s.status, 255);
        EXPECT_EQ(s.out, "Usage: seriessplit image_file_name file_list_file\n");
        tool_test::Run j = join(args);
        EXPECT_EQ(j.status, 255);
        EXPECT_EQ(j.out, "Usage: seriesjoin output_image_file_name file_list_file\n");
    }
    // For seriesjoin the first argument names the output, so a run that went past the count check
    // could have created it.
    EXPECT_FALSE(exists(file("a")));
}

TEST_F(Series, MissingImageOrListIsRefused) {
    tool_test::Run s = split({file("absent.img"), file("l")});
    EXPECT_EQ(s.status, 255);
    EXPECT_NE(s.out.find("Could not open input file " + file("absent.img") + "\n"),
              std::string::npos);
    // seriessplit opens the image before the list, so a missing image leaves no list behind.
    EXPECT_FALSE(exists(file("l")));
    tool_test::Run j = join({file("out.img"), file("absent.lst")});
    EXPECT_EQ(j.status, 255);
    EXPECT_EQ(j.out, "Could not open list file " + file("absent.lst") + "\n");
    EXPECT_FALSE(exists(file("out.img")));
}

// A refused input, a full disk and a kill leave an earlier piece or joined
// image as it was; the next complete run replaces it. A signal to
// seriessplit leaves its earlier list as it was.
TEST_F(Series, UnfinishedRunsKeepTheEarlierOutput) {
    const std::string image = file("cells.img"), list = file("cells.lst");
    tool_test::write_image(image, time_lapse());
    auto plain = [&](const std::string& program, const std::vector<std::string>& a) {
        // program and a are copied because the returned function runs after this call has ended,
        // when the references would point at arguments that are gone. The rest, such as dir_,
        // outlives it.
        return [&, program, a] { return tool_test::run(dir_.path(), program, a); };
    };
    auto killed = [&](const std::string& program, const std::vector<std::string>& a) {
        return [&, program, a] {
            // "output open" is the point seriessplit reaches once a piece is open under its
            // temporary name and before any section is copied.
            return tool_test::signal_at_point(dir_.path(), program, a, "output open", SIGKILL);
        };
    };
    {
        SCOPED_TRACE("seriessplit");
        const std::vector<std::string> args = {image, list};
        // A piece holds six sections of 64 x 48 x 2 = 6144 bytes, 36864 in all, so a limit of
        // 20000 bytes stops it partway while the short list still fits. SIGKILL cannot be caught,
        // so on_signal has no chance to remove the temporaries; those rows alone carry the extra
        // true.
        tool_test::expect_earlier_output_kept(
            image + "_t0",
            {
                {"input refused", plain("seriessplit", {file("missing.img"), list}), 255},
                {"file system full",
                 [&] { return tool_test::with_file_size_limit(20000, plain("seriessplit", args)); },
                 255},
                {"SIGKILL", killed("seriessplit", args), -1, true},
            },
            plain("seriessplit", args));
    }
    {
        SCOPED_TRACE("seriesjoin");
        const std::string joined = file("joined.img"), refused = file("refused.lst");
        // The first name exists and the second does not, so the refusal comes from a list that
        // begins well.
        write_file(refused, image + "_t0\n" + file("absent.img") + "\n");
        const std::vector<std::string> args = {joined, list};
        // The list and the pieces come from the complete seriessplit run of the block above, so
        // the blocks must keep this order. The joined image needs 30 x 6144 = 184320 bytes for its
        // sections alone, far over the limit of 60000.
        tool_test::expect_earlier_output_kept(
            joined,
            {
                {"input refused", plain("seriesjoin", {joined, refused}), 255},
                {"file system full",
                 [&] { return tool_test::with_file_size_limit(60000, plain("seriesjoin", args)); },
                 255},
                {"SIGKILL", killed("seriesjoin", args), -1, true},
            },
            plain("seriesjoin", args));
        EXPECT_EQ(check({"same", image, joined}), "ok\n");
    }
    {
        SCOPED_TRACE("seriessplit's list");
        const std::vector<std::string> args = {image, list};
        // The signal number is copied for the same reason as above: the inner function outlives
        // the call that makes it.
        auto held = [&](int signal_number) {
            return [&, signal_number] {
                return tool_test::signal_at_point(dir_.path(), "seriessplit", args, "output open",
                                                  signal_number);
            };
        };
        // When the signal comes, the first piece's name is already in the list's temporary, but
        // the list takes its own name only when publish_list runs. A failed piece does publish the
        // list, so the cases here are signals only. on_signal raises the signal again with its
        // default action, so the run ends by the signal and not with an exit status.
        tool_test::expect_earlier_output_kept(list,
                                              {
                                                  {"SIGTERM", held(SIGTERM), -1},
                                                  {"SIGINT", held(SIGINT), -1},
                                                  {"SIGKILL", held(SIGKILL), -1, true},
                                              },
                                              plain("seriessplit", args));
    }
}

}  // namespace
