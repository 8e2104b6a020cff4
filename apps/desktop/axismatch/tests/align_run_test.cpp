// The secalign front end without its window: the argument list, the field
// rules, and each way a run can end, with stub programs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "align_run.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using axismatch::Options;
using axismatch::Outcome;
using axismatch::Sizes;

// The default Options and the changed ones go through the same builder, so the word count stays at
// sixteen. A switch that is off leaves an empty string in its place, which keeps every later word
// at a fixed index.
TEST(AxisMatchCommand, SixteenWordsWithEmptyOnesForOffSwitches) {
    Options o;
    o.input = "/d/in put.lv";
    o.output = "/d/in put_ALN.lv";
    o.table = "/d/in put_ALN.tab";
    o.xr[1] = 511;
    o.yr[1] = 255;
    o.centre[0] = 256;
    o.centre[1] = 128;
    EXPECT_EQ(axismatch::Arguments("/b/secalign", o),
              (std::vector<std::string>{
                  "/b/secalign", "/d/in put.lv", "/d/in put_ALN.lv", "/d/in put_ALN.tab",
                  "-power=2.00", "-space=t", "-sub=0.25", "-subsamp=1", "-Z", "-searches=1", "",
                  "-cent=256.00:128.00", "-wref=0", "", "-x=0:511", "-y=0:255"}));
    o.rotation = o.invert = true;
    o.axis = axismatch::kTime;
    // The reference wavelength counts from one in Options and from zero on the command line: the
    // default gives -wref=0, and 3 gives -wref=2.
    o.refWave = 3;
    auto words = axismatch::Arguments("/b/secalign", o);
    // The fixed positions allow checks by index: 8 is the axis, 10 the rotation switch, 12 the
    // reference wavelength and 13 the inversion switch.
    EXPECT_EQ(words[8], "-T");
    EXPECT_EQ(words[10], "-rot");
    EXPECT_EQ(words[12], "-wref=2");
    EXPECT_EQ(words[13], "-invert");
}

TEST(AxisMatchCommand, FieldRules) {
    Sizes s;
    s.nx = 512;
    s.ny = 256;
    s.nw = 3;
    Options o;
    o.xr[0] = 300;
    o.xr[1] = 100;
    o.yr[0] = -4;
    o.yr[1] = 900;
    // The x ends arrive reversed and are swapped to 100..300. The y ends lie outside the image and
    // are pulled in to 0 and ny - 1, here 255.
    axismatch::CheckAlignRange(o, s);
    EXPECT_EQ((std::vector<int>{o.xr[0], o.xr[1], o.yr[0], o.yr[1]}),
              (std::vector<int>{100, 300, 0, 255}));
    // Both values lie just outside 1..nw. The 4 shows that a bad wavelength goes back to 1 and is
    // not clamped to the nearest valid one, which would be 3.
    for (int wave : {0, 4}) {
        o.refWave = wave;
        axismatch::CheckReferenceWave(o, s);
        EXPECT_EQ(o.refWave, 1);
    }
    o.effort = 25;
    axismatch::CheckEffort(o);
    EXPECT_EQ(o.effort, 20);
    o.effort = 0;
    axismatch::CheckEffort(o);
    EXPECT_EQ(o.effort, 1);
    // Both coordinates are outside the 512 by 256 image, and the expected result is its middle,
    // 256 and 128, not the nearest edge.
    o.centre[0] = 513;
    o.centre[1] = -1;
    axismatch::CheckRotationCentre(o, s);
    EXPECT_EQ(o.centre[0], 256.0f);
    EXPECT_EQ(o.centre[1], 128.0f);

    // One Z section and three wavelengths: wavelengths, and Z warns.
    EXPECT_EQ(axismatch::DefaultAxis(s, axismatch::kZ), axismatch::kWave);
    o.axis = axismatch::kZ;
    EXPECT_EQ(axismatch::CheckAlignAxis(o, s),
              "Align a different axis. The image contains only one Z section.");
    EXPECT_EQ(o.axis, axismatch::kWave);
    o.axis = axismatch::kTime;
    EXPECT_EQ(axismatch::CheckAlignAxis(o, s),
              "Align a different axis. The image contains only one time-point.");
    EXPECT_EQ(axismatch::CheckAlignAxis(o, s), "");
    // With one section, one time-point and one wavelength there is no better axis to offer, so the
    // choice stays as it was and no warning is given.
    Sizes single;
    single.nx = single.ny = 64;
    o.axis = axismatch::kTime;
    EXPECT_EQ(axismatch::CheckAlignAxis(o, single), "");
    EXPECT_EQ(o.axis, axismatch::kTime);
}

TEST(AxisMatchCommand, EachEndOfARun) {
    ct_test::WorkDir dir{"aln"};
    // One way for the program to end and the Outcome expected from it. A null body means that no
    // stub is written, so the launch itself has to fail.
    struct Case {
        const char* what;
        const char* body;  // the stub's script; empty: no program there
        int result;
        int kind;
        const char* message;
    };
    const Case cases[] = {
        {"success", "exit 0", 0, Outcome::kNone, ""},
        {"cancelled by status", "exit 2", 2, Outcome::kInfo, "Align Image Canceled"},
        {"quit signal",
         "exec /usr/bin/python3 -c 'import os, signal; signal.signal(signal.SIGQUIT, "
         "signal.SIG_DFL); os.kill(os.getpid(), signal.SIGQUIT)'",
         1, Outcome::kInfo, "Align Image Canceled"},
        {"killed", "kill -KILL $$", 1, Outcome::kWarning,
         "Align Image process failed\ndue to signal 9"},
        {"failed", "exit 1", 1, Outcome::kWarning, "Vorta Align Image process failed."},
        {"missing program", nullptr, 1, Outcome::kWarning, "Vorta Align Image process failed."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The number gives each case a path of its own, so the missing program case cannot find a
        // stub left by an earlier one.
        const std::string stub = dir.file("secalign" + std::to_string(n++));
        if (c.body) {
            ct_test::write_file(stub, std::string("#!/bin/bash\n") + c.body + "\n");
            ASSERT_EQ(chmod(stub.c_str(), 0755), 0);
        }
        int rounds = 0;
        // Run returns a wait status, not an exit code. Interpret turns it into the result, the
        // kind of notice and the message.
        const int status = axismatch::Run({stub, "a b", ""}, [&] { ++rounds; });
        ASSERT_GE(status, 0);
        const Outcome out = axismatch::Interpret(status);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(int(out.kind), c.kind);
        EXPECT_EQ(out.message, c.message);
    }
    // The words arrive as given, the empty one included.
    const std::string stub = dir.file("record"), record = dir.file("args.txt");
    ct_test::write_file(stub, "#!/bin/bash\necho $# > '" + record +
                                  "'\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> '" +
                                  record + "'\n");
    ASSERT_EQ(chmod(stub.c_str(), 0755), 0);
    // The $(b) would be expanded if a shell ever saw the words. The record shows it unchanged, and
    // a count of 2 because $# leaves out the program's own name.
    ASSERT_EQ(axismatch::Run({stub, "a $(b)", ""}), 0);
    EXPECT_EQ(ct_test::read_file(record), "2\n[a $(b)]\n[]\n");
}

}  // namespace
