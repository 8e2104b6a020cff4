// The tramblex command: the sub-image rules, the printed line, and a run
// whose names reach the program as single words with no shell between.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "otf_run.hpp"

namespace {

using otfforge::SubImage;

TEST(OtfForgeCommand, SubImageFollowsTheRollOff) {
    // Inputs come first, then the expected bounds, x size and x centre. The y centre and size are
    // checked only through y0 and y1.
    struct Case {
        const char* what;
        int cx, cy, sx, sy;
        int x0, x1, y0, y1, want_sx, want_cx;
    };
    // A 64 x 64 PSF, roll-off 8.
    const Case cases[] = {
        {"size below twice the roll-off", 5, 32, 10, 64, 0, 63, 0, 63, 64, 32},
        {"centre too near the far edge", 60, 32, 64, 64, 0, 63, 0, 63, 64, 32},
        {"a fitting sub-image", 20, 30, 20, 24, 10, 30, 18, 42, 20, 20},
        {"size above the image", 32, 32, 65, 64, 0, 63, 0, 63, 64, 32},
    };
    // The fitting case gives x0 = 20 - 10 = 10 and x1 = 10 + 20 = 30, then y0 = 30 - 12 = 18 and
    // y1 = 18 + 24 = 42. A full width gives x0 = 32 - 32 = 0, and x1 = 64 is cut to 63.
    for (const Case& c : cases) {
        // Names the case in a failure message, since all cases share the same checks.
        SCOPED_TRACE(c.what);
        SubImage s;
        s.cx = c.cx;
        s.cy = c.cy;
        s.sx = c.sx;
        s.sy = c.sy;
        otfforge::CheckSubImage(s, 8, 64, 64);
        EXPECT_EQ(s.sx, c.want_sx);
        EXPECT_EQ(s.cx, c.want_cx);
        EXPECT_EQ((std::vector<int>{s.x0, s.x1, s.y0, s.y1}),
                  (std::vector<int>{c.x0, c.x1, c.y0, c.y1}));
    }
    // Both edges of the range: -1 is just below it, 17 just above it, and 16 is the last value
    // kept for 64 pixels.
    EXPECT_EQ(otfforge::CheckRolloff(-1, 64), 8);
    EXPECT_EQ(otfforge::CheckRolloff(17, 64), 8);
    EXPECT_EQ(otfforge::CheckRolloff(16, 64), 16);
}

TEST(OtfForgeCommand, PrintedLineAndWords) {
    otfforge::Command c;
    c.base = "/opt/ct";
    c.psf = "/d/bead.lv";
    c.otf = "/d/bead.otf";
    // Roll-off, filter and lens keep the defaults of Command: 8, on and 0.
    c.sub = otfforge::FullImage(64, 64);
    EXPECT_EQ(otfforge::CommandLine(c),
              "/opt/ct/bin/x86_64/tramblex /d/bead.lv /d/bead.otf -sym -ratio=0. -rolloff=8  -smz "
              " -x=0:63 -y=0:63 ");
    // An option that is off leaves a blank in the printed line but no word at all here.
    EXPECT_EQ(otfforge::CommandWords(c),
              (std::vector<std::string>{"/opt/ct/bin/x86_64/tramblex", "/d/bead.lv", "/d/bead.otf",
                                        "-sym", "-ratio=0.", "-rolloff=8", "-smz", "-x=0:63",
                                        "-y=0:63"}));
    c.confocal = true;
    c.pixelFilter = false;
    c.lens = 10612;
    // With -smz off, its own empty place and the fixed blanks around it make three blanks before
    // -x.
    EXPECT_EQ(otfforge::CommandLine(c),
              "/opt/ct/bin/x86_64/tramblex /d/bead.lv /d/bead.otf -sym -ratio=0. -rolloff=8 -cf  "
              " -x=0:63 -y=0:63 -lens=10612");
    const auto words = otfforge::CommandWords(c);
    EXPECT_EQ(words.back(), "-lens=10612");
    // Six words come before it: the program, two names, -sym, -ratio and -rolloff.
    EXPECT_EQ(words[6], "-cf");
    // Of the eleven possible words only -smz is missing.
    EXPECT_EQ(words.size(), 10u);
}

TEST(OtfForgeCommand, NamesReachTheProgramAsOneWordWithoutAShell) {
    ct_test::WorkDir dir{"otf"};
    // mkdir makes one level at a time. The two folders follow the layout that the command expects
    // below its base.
    ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("bin/x86_64").c_str(), 0755), 0);
    const std::string stub = dir.file("bin/x86_64/tramblex"), record = dir.file("args.txt");
    // The stub writes each argument on a line of its own, so a name that had been split would take
    // several lines. Its exit code 3 shows that the child's own status comes back.
    ct_test::write_file(stub, "#!/bin/bash\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                  record + "'\nexit 3\n");
    ASSERT_EQ(chmod(stub.c_str(), 0755), 0);
    otfforge::Command c;
    c.base = dir.path();
    // Blanks, a bracketed command and backquotes: a shell would split the name and run both touch
    // commands.
    c.psf = dir.file("my bead $(touch pwned) `touch pwned2`.lv");
    c.otf = dir.file("out.otf");
    c.sub = otfforge::FullImage(64, 64);
    const int status = otfforge::Run(otfforge::CommandWords(c));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(ct_test::read_file(record),
              c.psf + "\n" + c.otf + "\n-sym\n-ratio=0.\n-rolloff=8\n-smz\n-x=0:63\n-y=0:63\n");
    struct stat st;
    EXPECT_NE(stat(dir.file("pwned").c_str(), &st), 0);
    // The child inherits the working directory, so files made by a shell would appear there.
    EXPECT_NE(stat("pwned", &st), 0);
    EXPECT_NE(stat("pwned2", &st), 0);

    // A program that is not there ends as the shell would: status 127.
    c.base = dir.file("nowhere");
    // The fork succeeds and only execv fails, so the result is a wait status and not -1.
    const int missing = otfforge::Run(otfforge::CommandWords(c));
    ASSERT_TRUE(WIFEXITED(missing));
    EXPECT_EQ(WEXITSTATUS(missing), 127);
}

}  // namespace
