// The SI reconstruction job: the file-name rule, both option styles against
// text written out here, the per-channel values, the command file (run by
// csh against a recording program) and the arguments of a run now.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "si_fixture.hpp"
#include "si_job.hpp"

namespace {

using vortasi::Channel;
using vortasi::Options;
using vortasi::Program;

// The first path holds all four marks: slash, underscore, dot and hyphen. The "ü" shows that
// letters outside ASCII are refused, and the empty path is legal because it has no character to
// object to.
TEST(SIJobNames, OnlyLettersDigitsAndFourMarksAreLegal) {
    struct Case {
        const char* path;
        bool legal;
    } cases[] = {
        {"/data/cell_01-a.lv", true},
        {"/data/cell 01.lv", false},
        {"/data/$(touch pwned).lv", false},
        {"/data/a\tb.lv", false},
        {"/data/a;b.lv", false},
        {"/data/\"q\".lv", false},
        {"/data/ü.lv", false},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(vortasi::FileNameIsLegal(c.path), c.legal) << c.path;
}

// k0 and default_k0 differ on purpose, so the option text shows which of them was used. Fields not
// set here keep the defaults of Options, and the expected texts depend on those too, such as the
// Wiener value 0.00100.
Options three_beam_options() {
    Options o;
    o.k0[0] = 0.1f, o.k0[1] = 0.2f, o.k0[2] = 0.3f;
    o.default_k0[0] = 0.327383f, o.default_k0[1] = -0.719108f, o.default_k0[2] = -1.768319f;
    o.use_default_k0 = false;
    o.bias = 100;
    o.base_linespacing = 0.2205f;
    o.max_cpus = 4;
    return o;
}

TEST(SIJobOptions, ThreeBeamSkipsTheUnselectedWavelengthOnly) {
    Options o = three_beam_options();
    std::vector<Channel> channels(3);
    // Gives emissions 500, 550 and 600 with excitations 488, 538 and 588. The middle channel is
    // left out, which has to come back as its index in "-skipchannel 1".
    for (int i = 0; i < 3; ++i) {
        channels[size_t(i)].nominal = channels[size_t(i)].emission = 500 + 50 * i;
        channels[size_t(i)].excitation = 488 + 50 * i;
        channels[size_t(i)].selected = i != 1;
    }
    // The line spacing is listed under the excitation, 588, whereas the Wiener value of the same
    // channel is listed under 600. Mixing up the two would go unnoticed if the wavelengths were
    // equal.
    channels[2].linespacing = 0.25f;
    channels[0].k0 = vortasi::ChannelK0(0.5f, 0.6f, 0.7f);
    channels[2].wiener = 0.002f;
    const std::string s =
        vortasi::OptionString(Program::kMoirex3D, o, channels, "/d/in_status.txt", 0);
    // The comparison is exact, down to blanks, decimals and line continuations. A channel appears
    // in a per-channel option only if it has a value of its own: channel 0 for k0, channel 2 for
    // the other two.
    EXPECT_EQ(s,
              " -status_file /d/in_status.txt \\\n"
              " -numthreads 4 -inputapo 4 -triangleapo -driftfix -driftchannel 1"
              " -discardNegativeIntensities -background 100.00 -wiener 0.00100 -linespacing "
              "0.22050 \\\n"
              " -basek0guesses 0.100000 0.200000 0.300000 \\\n"
              " -skipchannel 1 \\\n"
              " -channel_k0 500 0.500000 0.600000 0.700000 \\\n"
              " -channel_wfilter 600 0.002000 \\\n"
              " -channel_ex_linespacing 588 0.250000 \\\n");
    EXPECT_EQ(s.find("-channelSelected"), std::string::npos);
}

TEST(SIJobOptions, TwoBeamWithoutSelectionHasTwoContinuationsInARow) {
    Options o = three_beam_options();
    o.use_default_k0 = true;  // the configured angles, whatever the fields hold
    o.skip_k0_search = true;
    o.force_mod_amp = true;
    // Neither channel is selected, so the piece for the selection is empty and leaves only its
    // continuation. That is the second backslash in a row in the expected text.
    std::vector<Channel> channels(2);
    channels[0].nominal = channels[0].emission = 525;
    channels[1].nominal = channels[1].emission = 600;
    // Only this channel has its own bias, so the list holds the single entry 600:80.500000 and the
    // other channel goes by the base value of 100.
    channels[1].bias = 80.5f;
    const std::string s =
        vortasi::OptionString(Program::kPairlume, o, channels, "/d/in_status.txt", 1.4f);
    EXPECT_EQ(s,
              " -statusFile /d/in_status.txt \\\n \\\n"
              " -baseLinespacing 0.22050 -baseK0Angle 0.327383:-0.719108:-1.768319 \\\n"
              " -baseWienerSNR 0.00100 \\\n"
              " -NA 1.40000 -discardNegativeIntensities -forceAmp -baseBackground 100.00"
              " -channelBackground 600:80.500000 \\\n");
    // The 2D three-beam program takes neither the modulation nor bias pieces.
    const std::string trilume =
        vortasi::OptionString(Program::kTrilume, o, channels, "/d/in_status.txt", 1.4f);
    EXPECT_EQ(trilume.find("-forceAmp"), std::string::npos);
    EXPECT_EQ(trilume.find("Background"), std::string::npos);
}

TEST(SIJobOptions, PerChannelValuesFollowTheirRules) {
    // A zero in any direction means that the channel has no k0 of its own; a negative angle is a
    // proper value.
    EXPECT_FALSE(vortasi::ChannelK0(0.1f, 0, 0.3f).has_value());
    EXPECT_TRUE(vortasi::ChannelK0(0.1f, -0.2f, 0.3f).has_value());

    std::vector<Channel> channels(2);
    channels[0].emission = 525;
    channels[0].selected = true;
    channels[1].emission = 600;
    std::string base;
    // The three files cover the three cases: 700 fits no channel, 525 fits a selected one, and 600
    // fits one that is not selected. Only 525 is taken, and it fills the empty base as well.
    vortasi::AddGroupOtfs(channels,
                          {{700, "/o/far.otf"}, {525, "/o/green.otf"}, {600, "/o/red.otf"}}, base);
    EXPECT_EQ(base, "/o/green.otf") << "the first matching file becomes the base";
    EXPECT_EQ(channels[0].otfs, std::vector<std::string>{"/o/green.otf"});
    EXPECT_TRUE(channels[1].otfs.empty()) << "not selected";
    std::string kept = "/o/base.otf";
    // A base that is already set is left alone, even though the file fits a selected channel.
    vortasi::AddGroupOtfs(channels, {{525, "/o/other.otf"}}, kept);
    EXPECT_EQ(kept, "/o/base.otf");

    // Long option strings grow past any fixed size.
    std::vector<Channel> many(12);
    // Each path has 205 characters, a slash, 200 letters and ".otf", so twelve of them make 2460.
    // The text can exceed 2400 only if none is dropped or cut.
    for (size_t i = 0; i < many.size(); ++i) {
        many[i].emission = int(400 + i);
        many[i].selected = true;
        many[i].otfs = {"/" + std::string(200, 'o') + ".otf"};
    }
    EXPECT_GT(vortasi::OptionString(Program::kMoirex3D, three_beam_options(), many, "/s", 0).size(),
              2400u);
}

TEST(SIJobCommandFile, IsTheExpectedCshFileAndRunsUnderCsh) {
    ct_test::WorkDir dir("sij");
    const std::string base = dir.file("base");
    // mkdir makes one level at a time, so the three calls must keep this order. The command file
    // looks for the program in bin/x86_64 below the base.
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/bin/x86_64").c_str(), 0755), 0);
    // A program that records its arguments and writes the output.
    const std::string program = base + "/bin/x86_64/Moirex3D.fftw";
    // The stub writes to "$2" because this program takes its output as the second argument, before
    // the OTF.
    ct_test::write_file(program, "#!/bin/sh\necho \"args: $*\"\necho made > \"$2\"\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);

    const std::string input = dir.file("in.lv"), otf = dir.file("in.otf");
    const std::string output = dir.file("in_SIR.lv"), log = dir.file("in_SIR_log.txt");
    const std::string options = " -status_file " + dir.file("in_status.txt") +
                                " \\\n -numthreads 1 \\\n -skipchannel 1 \\\n";
    const auto files = vortasi::FileArguments(Program::kMoirex3D, input, otf, output);
    const std::string text =
        vortasi::CommandFileText(base, Program::kMoirex3D, files, options, log, true);
    // The inner redirection starts the log anew with the program's output; the outer one appends
    // what goes to stderr, including the report of "time". The parentheses keep the two apart, as
    // csh has no redirection for stderr alone.
    EXPECT_EQ(text, "#!/bin/csh -f\n# Celestor SI Reconstruction Command File\n\nsetenv CT_BASE " +
                        base + "\n\n((nice time " + base + "/bin/x86_64/Moirex3D.fftw \\\n " +
                        input + " \\\n " + output + " \\\n " + otf + " \\\n" + options +
                        " ) \\\n > " + log + ") \\\n >>& " + log + "\n");
    const std::string path = dir.file("in_SIR_cmd.sh");
    ASSERT_TRUE(vortasi::WriteCommandFile(path, text));
    EXPECT_EQ(ct_test::read_file(path), text);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Everyone must be able to read and execute the file. The write bits are masked out, so they
    // may depend on the umask.
    EXPECT_EQ(st.st_mode & 0555, 0555u);

    const std::string run_log = dir.file("csh.log");
    // With -f csh skips the user's startup file, whose settings or output could otherwise change
    // the result.
    ASSERT_EQ(ct_test::run_program({"/bin/csh", "-f", path}, run_log), 0)
        << ct_test::read_file(run_log);
    EXPECT_EQ(ct_test::read_file(output), "made\n");
    const std::string logged = ct_test::read_file(log);
    // rfind with position 0 can match only at the start, so this asks whether the log begins with
    // the text. It also shows that csh joined the continued lines into one command.
    EXPECT_EQ(logged.rfind("args: " + input + " " + output + " " + otf + " -status_file ", 0), 0u)
        << logged;
    // The timing report is appended after the program's output.
    EXPECT_NE(logged.find("%", logged.find('\n')), std::string::npos) << logged;
}

TEST(SIJobRunNow, ArgumentsHoldTheFilesThenTheOptionWordsWithoutContinuations) {
    // The order differs from the three-beam program's: here the OTF comes before the output.
    // Swapping them would make the program write over the OTF, so the order belongs to
    // FileArguments alone.
    const auto files =
        vortasi::FileArguments(Program::kPairlume, "/d/in.lv", "/d/in.otf", "/d/out.lv");
    // No shell takes part in a run now, so the continuations have to be removed here. The doubled
    // one must not leave an empty word behind, as the program would get it as an argument.
    auto argv = vortasi::RunNowArguments("/b/bin/x86_64/Pairlume", files,
                                         " -statusFile /d/s.txt \\\n \\\n -NA 1.40000 \\\n");
    EXPECT_EQ(argv,
              (std::vector<std::string>{"/b/bin/x86_64/Pairlume", "/d/in.lv", "/d/in.otf",
                                        "/d/out.lv", "-statusFile", "/d/s.txt", "-NA", "1.40000"}));
}

}  // namespace

namespace {

// The command file of a three-beam input run by csh with the real engine.
TEST(SIJobCommandFile, CshRunsTheEngineOnAThreeBeamInput) {
    // The staged tree serves as the base directory of the command file. Without the variable the
    // test fails rather than being skipped.
    const char* stage = std::getenv("CT_STAGE");
    ASSERT_NE(stage, nullptr);
    ct_test::WorkDir dir("sie");
    const si_test::SmallData d = si_test::small_data(dir, {}, "beads");
    ASSERT_FALSE(HasFatalFailure());
    Options o = three_beam_options();
    o.drift_fix = false;
    o.max_cpus = 1;
    // use_default_k0 is still false, so these fields are the ones used. They replace the made-up
    // angles of three_beam_options() with those the data was made with.
    o.k0[0] = float(d.spec.angles[0]), o.k0[1] = float(d.spec.angles[1]);
    o.k0[2] = float(d.spec.angles[2]);
    std::vector<Channel> channels(1);
    channels[0].nominal = channels[0].emission = int(d.spec.wavelength);
    channels[0].selected = true;
    const std::string output = dir.file("beads_SIR.lv"), log = dir.file("beads_SIR_log.txt");
    const std::string options =
        vortasi::OptionString(Program::kMoirex3D, o, channels, dir.file("beads_status.txt"), 0);
    const std::string text = vortasi::CommandFileText(
        stage, Program::kMoirex3D, vortasi::FileArguments(Program::kMoirex3D, d.raw, d.otf, output),
        options, log, false);
    const std::string path = dir.file("beads_SIR_cmd.sh");
    ASSERT_TRUE(vortasi::WriteCommandFile(path, text));
    const std::string run_log = dir.file("csh.log");
    // On failure both logs are shown: csh.log has what csh itself said, the other what the engine
    // wrote.
    ASSERT_EQ(ct_test::run_program({"/bin/csh", "-f", path}, run_log, std::chrono::seconds(120)), 0)
        << ct_test::read_file(run_log) << ct_test::read_file(log);
    const std::string header = si_test::python_header(output, dir.file("header.log"));
    EXPECT_NE(header.find("size 128 128 1\n"), std::string::npos) << header;
    // The search for "%" begins at the last mention of "SI Reconstruction", so a percentage the
    // engine printed earlier cannot pass for the timing report.
    const std::string logged = ct_test::read_file(log);
    EXPECT_NE(logged.find("Starting SI Reconstruction"), std::string::npos) << logged;
    // The timing report comes last.
    EXPECT_NE(logged.find('%', logged.rfind("SI Reconstruction")), std::string::npos) << logged;
}

}  // namespace
