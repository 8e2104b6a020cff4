// VortaSIReconstruction started in a launched session with "-NoMenu": the
// command file of "Run Later" against text written here, the derived names,
// and inputs that are refused before anything is written or run.

#include "monitor_session.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "si_fixture.hpp"

namespace {

// Tests build this both as Input{} and positionally, as in Input{8, 8, 1, {525}, 0.1f, ""}, so the
// field order is part of its use: a field added or moved before label changes what those lists
// set.
struct Input {
    int nx = 8, ny = 8, nz = 40;
    std::vector<float> waves{525, 605, 685};
    float dz = 0.125f;                 // 40 sections at 0.125 um: a 3D three-beam stack
    std::string label;                 // an acquisition title naming the mode
    int lens = 0;                      // the objective's id, 0 for none
    int excitation = 0, emission = 0;  // extended-header values 10 and 11, 0 for none
};

// Each test writes small image files, runs the program on them as a separate process, then judges
// it by the dialog texts, the files left behind and, in places, the exit status.
class SIProgram : public monitor_test::MonitorSession {
  protected:
    void SetUp() override {
        MonitorSession::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the setup would go on with a session that never started.
        if (HasFatalFailure()) return;
        ct_test::write_file(env_.base() + "/config/VortaDrawerSetup.ini",
                            ct_test::read_file(FIXTURES "/VortaDrawerSetup.ini"));
        sink_ = env_.file("dialogs.txt");
        // The dialog texts of a run end up in this file, where dialogs() reads them back, so no
        // one has to answer a dialog.
        env_.dir().setenv("WM_DIALOG_SINK", sink_);
        env_.dir().setenv("LV_DATA", env_.home());
        // Settings of the test user: one CPU, no channel-specific values.
        env_.dir().setenv("LV_RECON_NUM_CPUS", "1");
        // Both per-channel switches are off by default. A test that wants channel values sets them
        // to "1" again before its run.
        env_.dir().setenv("VORTA_CHANNEL_SPECIFIC_OTF", "0");
        env_.dir().setenv("VORTA_CHANNEL_SPECIFIC_k0", "0");
    }

    // The ASSERT macros leave only this method when they fail, so callers check HasFatalFailure()
    // before they start the program. The tests write their OTF on stream 41 and the raw image on
    // the default 40.
    void write_input(const std::string& path, const Input& in, int stream = 40) {
        ASSERT_EQ(IMOpen(stream, path.c_str(), "new"), 0) << path;
        const int nw = int(in.waves.size());
        ASSERT_EQ(IMCrHdr3(stream, in.nx, in.ny, in.nz, nw, 1, 1, 0, 6), 0);
        ASSERT_EQ(IMAlWav(stream, nw, in.waves.data()), 0);
        const float spacing[3] = {0.1f, 0.1f, in.dz};
        IMAlDel(stream, spacing);
        if (in.lens) IMAlLensID(stream, in.lens);
        if (!in.label.empty()) {
            std::string title = in.label;  // one 80-character title
            // Pads with spaces, or cuts a longer label, so that the library is handed a full 80
            // characters.
            title.resize(80, ' ');
            IMAlLab(stream, title.c_str(), 1);
        }
        // One value is enough to create the extended header; the other is then stored as 0. Both
        // go to every wavelength, at section 0 only.
        if (in.excitation || in.emission) {
            ASSERT_EQ(IMCrExHdr(stream, 4, 1), 0);
            for (int w = 0; w < nw; ++w) {
                IMAlExHdrValueZWT(stream, 0, w, 0, 10, in.excitation);
                IMAlExHdrValueZWT(stream, 0, w, 0, 11, in.emission);
            }
        }
        ASSERT_EQ(IMWrHdr2(stream, 1), 0);
        // One flat plane serves for all sections. Tests that use these files look at names,
        // command files and dialogs, not at reconstructed pixels.
        std::vector<uint16_t> plane(size_t(in.nx) * size_t(in.ny), 100);
        for (int w = 0; w < nw; ++w)
            for (int z = 0; z < in.nz; ++z) {
                ASSERT_EQ(IMPosnZWTP(stream, z, w, 0, 0), 0);
                ASSERT_EQ(IMWrSec(stream, plane.data()), 0);
            }
        ASSERT_EQ(IMWrHdr(stream, "test input", 1, 0, 100, 100), 0);
        IMClose(stream);
    }

    // Runs the program; its exit status, its output in `output`.
    int run(const std::vector<std::string>& args, std::string* output = nullptr) {
        std::vector<std::string> argv{env_.base() + "/bin/x86_64/VortaSIReconstruction"};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string log = env_.file("run.log");
        // Removes the log of an earlier run, so that the output holds this run's text alone when a
        // test runs the program repeatedly.
        std::remove(log.c_str());
        int status = ct_test::run_program(argv, log, std::chrono::seconds(60));
        if (output) *output = ct_test::read_file(log);
        return status;
    }

    // Returns the recorded texts of one kind, such as "ERROR" or "WARNING". Tests that loop over
    // cases delete the sink before each run, so that a count of one refers to that run.
    std::vector<std::string> dialogs(const std::string& kind) {
        return formkit::read_dialog_texts(sink_, kind);
    }

    // True for directories too, and false whenever stat fails, whatever the reason.
    static bool exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    // Names in the test home, one per line and in directory order, including "." and "..". It is
    // empty if the folder can't be opened; it serves only to explain a failed check.
    std::string listing() {
        std::string names;
        if (DIR* d = opendir(env_.home().c_str())) {
            while (dirent* e = readdir(d)) names += std::string(e->d_name) + "\n";
            closedir(d);
        }
        return names;
    }

    std::string sink_;
};

// Compares the whole command file, so a change in option order, spacing or line continuation makes
// this test fail, not just a wrong value.
TEST_F(SIProgram, RunLaterWritesTheThreeBeamCommandFile) {
    const std::string in = env_.file("cells.lv"), otf = env_.file("beads.otf");
    write_input(in, Input{});
    write_input(otf, Input{8, 8, 1, {525}, 0.1f, ""}, 41);
    ASSERT_FALSE(HasFatalFailure());
    std::string out;
    // Wavelengths 0 and 2 of three.
    ASSERT_EQ(run({"-NoMenu", "-RunMode", "Later", "-Input", in, "-OTF", otf, "-W=525,685"}, &out),
              0)
        << out;
    // All four names come from the stem "cells". The status file is the odd one out, as it has no
    // "_SIR" in its name.
    const std::string cmd = env_.file("cells_SIR_cmd.sh"), log = env_.file("cells_SIR_log.txt"),
                      output = env_.file("cells_SIR.lv"), status = env_.file("cells_status.txt");
    ASSERT_TRUE(exists(cmd)) << out << ct_test::read_file(sink_);
    const std::string base = env_.base();
    // Some values follow from the setup: "-numthreads 1" from the single CPU, and "-skipchannel 1"
    // because -W leaves out 605, the wavelength at index 1. In the last lines the inner group
    // sends standard output to the log, and the outer ">>&" appends what remains, the error
    // output, to the same file.
    const std::string expected =
        "#!/bin/csh -f\n"
        "# Celestor SI Reconstruction Command File\n"
        "\nsetenv CT_BASE " +
        base +
        "\n\n"
        "((nice time " +
        base +
        "/bin/x86_64/Moirex3D.fftw \\\n"
        " " +
        in + " \\\n " + output + " \\\n " + otf +
        " \\\n"
        " -status_file " +
        status +
        " \\\n"
        " -numthreads 1 -inputapo 4 -triangleapo -driftfix -driftchannel 1"
        " -discardNegativeIntensities -background 65.00 -wiener 0.00100 -linespacing 0.20650"
        " \\\n"
        " -basek0guesses 0.100000 1.200000 2.300000 \\\n"
        " -skipchannel 1 \\\n"
        " ) \\\n"
        " > " +
        log +
        ") \\\n"
        " >>& " +
        log + "\n";
    EXPECT_EQ(ct_test::read_file(cmd), expected);
    struct stat st;
    ASSERT_EQ(stat(cmd.c_str(), &st), 0);
    // Read and execute must be set for owner, group and others. The mask leaves out the write
    // bits, which may depend on the umask.
    EXPECT_EQ(st.st_mode & 0555, 0555u);
    const auto info = dialogs("POSTINFO");
    ASSERT_EQ(info.size(), 1u) << ct_test::read_file(sink_);
    EXPECT_EQ(info[0], "Command file " + cmd + " saved");
    // The OTF is backed up beside the log.
    EXPECT_TRUE(exists(env_.file("ParameterFiles/beads.otf"))) << out;
}

// Tries each folder name twice, first as the place of the input and then as the place of the
// output, since both paths would be written into a shell script.
TEST_F(SIProgram, UnsafeOrUnsuitableInputIsRefusedBeforeAnythingIsWritten) {
    const std::string otf = env_.file("beads.otf");
    write_input(otf, Input{8, 8, 1, {525}, 0.1f, ""}, 41);
    struct Case {
        const char* folder;
        const char* message_start;
    };
    // One name holds a space, the other a command substitution. The check for "pwned" further down
    // looks for the file that the second would create if a shell expanded it in the test home.
    for (const Case& c :
         {Case{"a b", "There are illegal characters in the input file\n"},
          Case{"$(touch pwned)", "There are illegal characters in the input file\n"}}) {
        SCOPED_TRACE(c.folder);
        std::remove(sink_.c_str());
        const std::string folder = env_.file(c.folder);
        mkdir(folder.c_str(), 0755);
        const std::string in = folder + "/cells.lv";
        write_input(in, Input{});
        ASSERT_FALSE(HasFatalFailure());
        std::string out;
        // The mode is "later" here and "Later" in the test above, so both spellings have to work.
        // The exit status is not checked; the dialog and the absent files decide.
        run({"-NoMenu", "-RunMode", "later", "-Input", in, "-OTF", otf}, &out);
        const auto errors = dialogs("ERROR");
        ASSERT_EQ(errors.size(), 1u) << out << ct_test::read_file(sink_);
        // With a start position of 0, rfind can match only at the beginning, which makes this a
        // prefix test. The path is looked for separately because it follows the fixed first line.
        EXPECT_EQ(errors[0].rfind(c.message_start, 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(in), std::string::npos) << errors[0];
        EXPECT_FALSE(exists(folder + "/cells_SIR_cmd.sh"));

        // A safe input with the output (and so the log) in that folder.
        std::remove(sink_.c_str());
        const std::string safe = env_.file("safe.lv");
        write_input(safe, Input{});
        ASSERT_FALSE(HasFatalFailure());
        run({"-NoMenu", "-RunMode", "later", "-Input", safe, "-Output", folder + "/result.lv",
             "-OTF", otf},
            &out);
        const auto output_errors = dialogs("ERROR");
        ASSERT_EQ(output_errors.size(), 1u) << out << ct_test::read_file(sink_);
        EXPECT_EQ(
            output_errors[0].rfind("There are illegal characters in the output file name\n", 0), 0u)
            << output_errors[0];
        // The searched text stops before ".lv", so the check holds whether or not the message
        // shows the extension.
        EXPECT_NE(output_errors[0].find(folder + "/result"), std::string::npos) << output_errors[0];
        // Neither the name derived from the input nor the one derived from the output may exist.
        // The missing ParameterFiles folder shows that the refusal comes before the OTF backup as
        // well.
        EXPECT_FALSE(exists(env_.file("safe_SIR_cmd.sh")));
        EXPECT_FALSE(exists(folder + "/result_SIR_cmd.sh"));
        EXPECT_FALSE(exists(env_.file("pwned")));
        EXPECT_FALSE(exists(env_.file("ParameterFiles")));
    }
}

// The label makes this a two-beam input, and lens stays 0, so write_input stores no lens id from
// which a numerical aperture could be found.
TEST_F(SIProgram, TwoBeamInputWithoutAKnownLensEndsTheProgram) {
    const std::string in = env_.file("two.lv"), otf = env_.file("two.otf");
    Input two;
    two.nz = 15;
    two.waves = {525};
    two.label = "3D 2Beam SI acquisition";
    write_input(in, two);
    write_input(otf, Input{8, 8, 1, {525}, 0.1f, "3D 2Beam SI OTF"}, 41);
    ASSERT_FALSE(HasFatalFailure());
    std::string out;
    // An exit status keeps only eight bits, so a program that ends with -1 is also seen here as
    // 255.
    EXPECT_EQ(run({"-NoMenu", "-RunMode", "later", "-Input", in, "-OTF", otf}, &out), 255) << out;
    const auto errors = dialogs("ERROR");
    ASSERT_EQ(errors.size(), 1u) << out << ct_test::read_file(sink_);
    EXPECT_EQ(errors[0], "Required lens Numerical Aperture\ncan't be determined for input file.");
    EXPECT_FALSE(exists(env_.file("two_SIR_cmd.sh")));
}

TEST_F(SIProgram, AddToQueueAsRootWritesTheFileAndWarns) {
    // The expected warning depends on the user id of the test process, so under an ordinary
    // account the test is skipped rather than failed.
    if (getuid() > 99) GTEST_SKIP() << "needs a user id of 99 or below";
    const std::string in = env_.file("cells.lv"), otf = env_.file("beads.otf");
    write_input(in, Input{});
    write_input(otf, Input{8, 8, 1, {525}, 0.1f, ""}, 41);
    ASSERT_FALSE(HasFatalFailure());
    std::string out;
    // Being refused by the queue is no failure of the run: the status is still 0 and the command
    // file is complete, with a warning as the only sign.
    ASSERT_EQ(run({"-NoMenu", "-RunMode", "QUEUE", "-Input", in, "-Output", env_.file("result.lv"),
                   "-OTF", otf},
                  &out),
              0)
        << out;
    // The log and command file follow the output.
    const std::string cmd = env_.file("result_SIR_cmd.sh");
    struct stat st;
    ASSERT_EQ(stat(cmd.c_str(), &st), 0) << out << ct_test::read_file(sink_) << listing();
    EXPECT_EQ(st.st_mode & 0555, 0555u);
    EXPECT_NE(ct_test::read_file(cmd).find(" > " + env_.file("result_SIR_log.txt") + ") \\\n"),
              std::string::npos)
        << ct_test::read_file(cmd);
    const auto warnings = dialogs("WARNING");
    ASSERT_EQ(warnings.size(), 1u) << ct_test::read_file(sink_);
    EXPECT_EQ(warnings[0],
              "You can not add jobs to the queue\nif you are logged in as the root user.");
}

// Without -RunMode the program reconstructs at once, so this test needs simulated data with real
// structure instead of the flat planes of write_input.
TEST_F(SIProgram, RunNowReconstructsWithTheEngine) {
    si_test::SimSpec spec;
    spec.nx = 32;
    spec.nz = 8;
    const si_test::SmallData d = si_test::small_data(env_.dir(), spec, "beads");
    ASSERT_FALSE(HasFatalFailure());
    // Drift correction is switched off, and the three base directions are set to the angles the
    // data was simulated with. The variables count from 1 and spec.angles from 0, so angles[0]
    // goes to VORTA_BASE_k0_DIR_1.
    env_.dir().setenv("LV_SI_DO_DRIFT_FIX", "0");
    env_.dir().setenv("VORTA_USE_k0_DEFAULTS", "0");
    for (int i = 0; i < 3; ++i)
        env_.dir().setenv("VORTA_BASE_k0_DIR_" + std::to_string(i + 1),
                          std::to_string(spec.angles[i]));
    const std::string in = d.raw, otf = d.otf;
    std::string out;
    ASSERT_EQ(run({"-NoMenu", "-Input", in, "-OTF", otf}, &out), 0) << out;
    const std::string output = env_.file("beads_SIR.lv");
    ASSERT_TRUE(exists(output)) << out << ct_test::read_file(env_.file("beads_SIR_log.txt"))
                                << ct_test::read_file(sink_);
    const std::string header = si_test::python_header(output, env_.file("header.log"));
    // The output is twice as fine in x and y: an nx of 32 becomes 64, while the 8 sections stay 8.
    EXPECT_NE(header.find("size 64 64 8\n"), std::string::npos) << header;
    EXPECT_EQ(ct_test::read_file(env_.file("ParameterFiles/beads.otf")), ct_test::read_file(otf));
    // The status file must be gone once the run has ended.
    EXPECT_FALSE(exists(env_.file("beads_status.txt")));
    EXPECT_TRUE(dialogs("WARNING").empty()) << ct_test::read_file(sink_);
}

TEST_F(SIProgram, PerChannelK0AnglesAreReadWithThePrefixOfTheMode) {
    // Gives lens id 10612, which both inputs below carry, a numerical aperture of 1.42.
    ct_test::write_file(env_.base() + "/config/lvlenses.tab",
                        "id=10612\nname=PlanApo 60X\nna=1.42\n");
    env_.dir().setenv("VORTA_CHANNEL_SPECIFIC_k0", "1");
    const char* angles[3] = {"0.500000", "1.000000", "1.500000"};
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        env_.dir().setenv("VORTA_TIRFSI_GFP_525_DIR" + n + "_k0", angles[i]);
        // The same angles are stored with opposite signs under the two prefixes, so the sign in
        // the command file tells which set was read: 0.500000 for TIRF, -0.500000 for 3D.
        env_.dir().setenv("VORTA_2D3DSI_GFP_525_DIR" + n + "_k0", "-" + std::string(angles[i]));
    }
    struct Case {
        const char* label;
        int nz;
        const char* piece;  // the channel's k0 option
        const char* other;  // the other prefix's angles, never used
    };
    // The modes differ in the option as well: one joins wavelength and angles with colons, the
    // other uses spaces.
    const Case cases[] = {
        {"2D TIRF SI", 15, " -channelK0Angle 525:0.500000:1.000000:1.500000", "525:-0.500000"},
        {"3D 3Beam SI", 40, " -channel_k0 525 -0.500000 -1.000000 -1.500000", "525 0.500000"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::remove(sink_.c_str());
        // Each case has its own stem, k0_0 and then k0_1, so a command file from the first can't
        // satisfy the second.
        const std::string stem = env_.file("k0_" + std::to_string(n++));
        Input in;
        in.nz = c.nz;
        in.waves = {525};
        in.label = std::string(c.label) + " acquisition";
        in.lens = 10612;
        in.excitation = 488;
        in.emission = 525;
        write_input(stem + ".lv", in);
        write_input(stem + ".otf", Input{8, 8, 1, {525}, 0.1f, std::string(c.label) + " OTF"}, 41);
        ASSERT_FALSE(HasFatalFailure());
        std::string out;
        ASSERT_EQ(
            run({"-NoMenu", "-RunMode", "later", "-Input", stem + ".lv", "-OTF", stem + ".otf"},
                &out),
            0)
            << out;
        const std::string text = ct_test::read_file(stem + "_SIR_cmd.sh");
        // The line continuation is part of the search, so nothing may follow the third angle on
        // that line.
        EXPECT_NE(text.find(std::string(c.piece) + " \\\n"), std::string::npos)
            << text << ct_test::read_file(sink_);
        EXPECT_EQ(text.find(c.other), std::string::npos) << text;
    }
}

// An output of "3" means a window. The program warns but carries on with the names derived from
// the input, so the status is 0 and a command file is written.
TEST_F(SIProgram, AWindowOutputIsRefusedAndTheDerivedNamesReturn) {
    const std::string in = env_.file("cells.lv"), otf = env_.file("beads.otf");
    write_input(in, Input{});
    write_input(otf, Input{8, 8, 1, {525}, 0.1f, ""}, 41);
    ASSERT_FALSE(HasFatalFailure());
    // No -OTF is passed in this test; the OTF comes from this variable.
    env_.dir().setenv("VORTA_BASE_OTF", otf);
    std::string out;
    ASSERT_EQ(run({"-NoMenu", "-RunMode", "later", "-Input", in, "-Output", "3"}, &out), 0) << out;
    const auto warnings = dialogs("WARNING");
    ASSERT_EQ(warnings.size(), 1u) << ct_test::read_file(sink_);
    EXPECT_EQ(warnings[0], "SI Reconstruction does not support\na window as an output destination");
    const std::string text = ct_test::read_file(env_.file("cells_SIR_cmd.sh"));
    EXPECT_NE(text.find(" " + env_.file("cells_SIR.lv") + " \\\n"), std::string::npos)
        << text << out << ct_test::read_file(sink_);
}

// The input is window 1, and its stored file name decides the outcome: a plain path stands in for
// the window, while no name or a database address leads to a refusal.
TEST_F(SIProgram, WindowInputsTakeTheirSavedFileOrAreRefused) {
    const std::string otf = env_.file("beads.otf"), saved = env_.file("cells.lv");
    write_input(otf, Input{8, 8, 1, {525}, 0.1f, ""}, 41);
    write_input(saved, Input{});
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        std::string file_name;  // the window's file name, "" for none
        const char* kind;
        std::string text;
    };
    const Case cases[] = {
        {saved, "POSTINFO", "Command file " + env_.file("cells_SIR_cmd.sh") + " saved"},
        // Never saved: the output is the first free window, which a command
        // file cannot take.
        {"", "ERROR",
         "You can not use a window number as\nan output when sending jobs to the queue\nor "
         "saving as a Run Later shell script."},
        {"vaultex://archive/cells.lv", "WARNING",
         "An image being viewed from the database\ncannot be reconstructed directly. You "
         "must\ndownload the image from the database to\nthe local computer for SI "
         "Reconstruction to work."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::remove(sink_.c_str());
        ASSERT_NE(open_window(1, 8, 8, 40, 1), nullptr);
        // The window gets a three-beam title, padded to 80 characters as in write_input.
        std::string title = "3D 3Beam SI acquisition";
        title.resize(80, ' ');
        IMAlLab(1, title.c_str(), 1);
        ASSERT_EQ(IMWrHdr2(1, 1), 0);
        if (!c.file_name.empty()) {
            ASSERT_EQ(IKAlFilename(1, 0, c.file_name.c_str()), 1);
        }
        // Closes the stream only. The window itself has to outlast the run, since the program is
        // given its number as input.
        IMClose(1);
        std::string out;
        run({"-NoMenu", "-RunMode", "later", "-Input", "1", "-OTF", otf}, &out);
        const auto texts = dialogs(c.kind);
        ASSERT_EQ(texts.size(), 1u) << out << ct_test::read_file(sink_);
        EXPECT_EQ(texts[0], c.text);
        const bool written = exists(env_.file("cells_SIR_cmd.sh"));
        EXPECT_EQ(written, c.file_name == saved) << listing();
        // Only the first case writes this file. It is removed so that the later cases, which must
        // not write it, don't find it.
        std::remove(env_.file("cells_SIR_cmd.sh").c_str());
        // Deleting the window lets the next case open number 1 afresh, without the file name set
        // here.
        IKDeleteWin(1, 1);
    }
}

// Covers two rules of the per-channel settings: a group file can supply the OTF when no base is
// given, and a zero in any place voids the whole angle triple.
TEST_F(SIProgram, AGroupOtfBecomesTheBaseAndAK0TripleWithAZeroAddsNothing) {
    const std::string in = env_.file("cells.lv"), otf = env_.file("green.otf");
    Input input;
    input.waves = {525};
    input.excitation = 488;
    input.emission = 525;
    write_input(in, input);
    write_input(otf, Input{8, 8, 1, {525}, 0.1f, ""}, 41);
    ASSERT_FALSE(HasFatalFailure());
    const std::string folder = std::string(std::getenv("HOME")) + "/CelestorConfig";
    mkdir(folder.c_str(), 0755);
    // The "g" in the file name has to match VORTA_3BEAM_OTF_GROUP below. The second line ties
    // wavelength 525 to the OTF path.
    ct_test::write_file(folder + "/VortaOTFGroup_g.txt", "1\n525;" + otf + "\n");
    env_.dir().setenv("VORTA_CHANNEL_SPECIFIC_OTF", "1");
    env_.dir().setenv("VORTA_3BEAM_OTF_GROUP", "g");
    env_.dir().setenv("VORTA_CHANNEL_SPECIFIC_k0", "1");
    env_.dir().setenv("VORTA_2D3DSI_GFP_525_DIR1_k0", "0.5");
    // Only the middle angle is 0, yet the usable 0.5 and 1.5 must be dropped with it: the last
    // check finds no -channel_k0 at all.
    env_.dir().setenv("VORTA_2D3DSI_GFP_525_DIR2_k0", "0");
    env_.dir().setenv("VORTA_2D3DSI_GFP_525_DIR3_k0", "1.5");
    std::string out;
    ASSERT_EQ(run({"-NoMenu", "-RunMode", "later", "-Input", in}, &out), 0) << out;
    const std::string text = ct_test::read_file(env_.file("cells_SIR_cmd.sh"));
    // No base OTF was set: the group's file is the third file argument.
    EXPECT_NE(text.find(" " + env_.file("cells_SIR.lv") + " \\\n " + otf + " \\\n"),
              std::string::npos)
        << text << ct_test::read_file(sink_);
    // The group's file appears twice, as the base OTF and again as the OTF of channel 525.
    EXPECT_NE(text.find(" -channel_otf 525 " + otf + " \\\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("-channel_k0"), std::string::npos) << text;
}

}  // namespace
