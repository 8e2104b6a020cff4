// SI reconstruction and channel alignment blocks of the task command file:
// the program and OTF by imaging mode, per-channel OTF groups, backups of
// the files used, Z shifts and the warp map's start row and column. The SI
// configuration is read once per process, so every chain is written in a
// child.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/session.h"
#include "messages.hpp"
#include "postprocess/task_chain.h"
#include "postprocess/vorta_utils.h"
#include "process_state.hpp"
#include "test_images.hpp"

using ct_test::read_file;
using ct_test::WorkDir;
using ct_test::write_file;

namespace {

// Filled by keep_warning. script_of runs its chain in a child, so the messages are gathered in the
// child's copy and reach the parent only as the "refused:" text. Messages of one call therefore
// never show up in the next one's result.
std::vector<std::string> warnings;

void keep_warning(const std::string& text) {
    warnings.push_back(text);
}

std::string fixture(const char* name) {
    return read_file(std::string(POSTPROCESS_FIXTURES) + "/" + name);
}

// Lets a capturing lambda pass through an interface that takes a plain function and a void
// pointer. The pointer is the address of a std::function, which has to stay alive until the child
// is done; script_of keeps it as a local across in_child.
std::string call(void* data) {
    return (*static_cast<std::function<std::string()>*>(data))();
}

// SetUp builds a small microscope directory, the OTF files and the run options in the parent. A
// test then writes an input image, sets its configuration keys and hands script_of a function that
// fills gsChainLinks in the child. What the chain function changes in memory stays in the child,
// while the script and the copies in ParameterFiles stay on disk, where the tests look for them.
class SIBlocks : public ::testing::Test {
  protected:
    pp_test::FreshState fresh_;
    void SetUp() override {
        warnings.clear();
        postprocess::set_warning_sink(keep_warning);
        base_ = dir_.file("base");
        // mkdir makes one level at a time, so each parent stands before its children; the empty
        // entry makes the base directory itself.
        for (const char* sub : {"", "/bin", "/bin/x86_64", "/config"})
            mkdir((base_ + sub).c_str(), 0755);
        write_file(base_ + "/config/VortaDrawerSetup.ini", fixture("SIMicroscope.ini"));
        write_file(base_ + "/config/system.ctrc", "");
        // Lens number 10612 ends the alignment keys set in the tests below, and the aperture 1.42
        // is the one expected as "-NA 1.42000" in the reconstruction commands.
        write_file(base_ + "/config/lvlenses.tab", "id=10612\nname=PlanApo 60X\nna=1.42\n");
        dir_.setenv("CT_BASE", base_);
        IWSetConfig("CT_BASE", base_.c_str());
        // Fixed here so that the expected text does not hang on the defaults. With copy_inputs at
        // 0 the commands are expected to name the input by its own path.
        TaskRunOptions* run = psGetTaskRunOptions();
        run->max_cpus = 4;
        run->run_nice = 0;
        run->copy_inputs = 0;
        d_ = dir_.path();
        // The opening quote is left unclosed on purpose: each expectation closes it after the
        // program's name, as in bin_ + "chanalign' ".
        bin_ = "'" + base_ + "/bin/x86_64/";
        // The title in the file tells which imaging mode an OTF is for. The 3-beam one has no
        // title and is still accepted for both 2D and 3D 3Beam input, while beam2.lv is refused
        // for a 3D 3Beam image.
        otf3_ = otf("beam3.otf", "");
        otf2_ = otf("beam2.lv", "3D 2Beam SI");
        tirf_ = otf("tirf.lv", "2D TIRF SI");
    }
    void TearDown() override { postprocess::set_warning_sink(nullptr); }

    // An empty title leaves the titles of the spec as they are. A failed write is recorded as a
    // test failure, but the path is returned all the same, so the test goes on.
    std::string otf(const char* name, const char* title) {
        pp_test::ImageSpec spec;
        if (*title) spec.titles = {title};
        std::string path = dir_.file(name);
        EXPECT_TRUE(pp_test::write_image(path, spec));
        return path;
    }

    // Writes a square image, ny following nx, with two channels. Their order, 525 then 605, sets
    // the order of the per-channel values in the expected commands, such as "525:605" or the two
    // numbers after -zShift.
    std::string image(const char* name, const char* title, int nx = 512, int nz = 15,
                      float dx = 0.1f) {
        pp_test::ImageSpec spec;
        spec.nx = spec.ny = nx;
        spec.nz = nz;
        spec.dx = dx;
        spec.wavelengths = {525, 605};
        if (*title) spec.titles = {title};
        std::string path = dir_.file(name);
        EXPECT_TRUE(pp_test::write_image(path, spec));
        return path;
    }

    // Sets up the chain with `chain` in a child, writes the input's script
    // and returns its text, or "refused:" and the messages shown.
    std::string script_of(const std::string& input, std::function<void()> chain) {
        std::function<std::string()> body = [&]() -> std::string {
            vClearTaskChain();
            chain();
            char script[512];
            int ask = 0;
            // Any result but 0 counts as a refusal, and the script is then not read. Each message
            // is closed with "|", so an expected "refused:text|" also proves that exactly one
            // message was shown.
            if (iWriteTaskCommandFile(input.c_str(), &ask, script, sizeof script) != 0) {
                std::string out = "refused:";
                for (const std::string& w : warnings) out += w + "|";
                return out;
            }
            // With -n bash only parses the script. The programs it names need not exist, and
            // bin/x86_64 is in fact empty, but an unbalanced quote or a broken continuation line
            // is still caught.
            if (ct_test::run_program({"/bin/bash", "-n", script}, dir_.file("n.log")) != 0)
                return "bash -n failed";
            return read_file(script);
        };
        return pp_test::in_child(call, &body);
    }

    // Gives the link an SI task and turns the per-channel OTFs and angles off, so that a test gets
    // only those it asks for. Call it from the chain function: script_of clears the chain just
    // before running that function. The returned options belong to the link.
    static SIReconTaskOptions* si(int index) {
        vSetChainLinkTask(&gsChainLinks[index], TASK_SI_RECONSTRUCTION);
        auto* o = static_cast<SIReconTaskOptions*>(gsChainLinks[index].options);
        o->per_channel_otfs = 0;
        o->per_channel_k0 = 0;
        return o;
    }
    // The method selects the program: 0 is expected to run Mapwright with a warp map, 1 chanalign
    // with shifts and rotations, 2 Alignora with a registration file. Z alignment starts switched
    // on; a test that wants none clears it through the returned pointer.
    static AlignTaskOptions* align(int index, int method) {
        vSetChainLinkTask(&gsChainLinks[index], TASK_ALIGN_IMAGE);
        auto* o = static_cast<AlignTaskOptions*>(gsChainLinks[index].options);
        o->method = method;
        o->z_alignment = 1;
        return o;
    }

    WorkDir dir_{"tsib"};
    std::string base_, d_, bin_, otf3_, otf2_, tirf_;
};

// Each title must lead to its own program and OTF. All three OTFs are filled in for every case, so
// the path found in the script shows which one the mode picked. 2D 3Beam shares the 3-beam OTF
// with 3D 3Beam but not its program.
TEST_F(SIBlocks, ProgramAndOTFOrderFollowTheImagingMode) {
    struct Case {
        const char* title;
        const char* program;
        bool otf_before_output;
        const std::string* otf;
    } cases[] = {
        {"3D 2Beam SI", "duofringe", true, &otf2_},
        {"2D 2Beam SI", "duofringe", true, &otf2_},
        {"2D TIRF SI", "duofringe", true, &tirf_},
        {"2D 3Beam SI", "trifringe2d", true, &otf3_},
        {"3D 3Beam SI", "Moirex3D.fftw", false, &otf3_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::string input = image("si.lv", c.title);
        std::string text = script_of(input, [&] {
            auto* o = si(0);
            snprintf(o->otf_2beam, sizeof o->otf_2beam, "%s", otf2_.c_str());
            snprintf(o->otf_tirf, sizeof o->otf_tirf, "%s", tirf_.c_str());
            snprintf(o->otf_3beam, sizeof o->otf_3beam, "%s", otf3_.c_str());
        });
        std::string in = "'" + input + "'", out = "'" + d_ + "/si_SIR.lv'",
                    otf = "'" + *c.otf + "'";
        // The argument order belongs to the program: duofringe and trifringe2d take input, OTF,
        // output, while Moirex3D.fftw takes input, output, OTF. A swap would make a program read
        // its output path as the OTF.
        std::string order = c.otf_before_output ? in + " \\\n  " + otf + " \\\n  " + out
                                                : in + " \\\n  " + out + " \\\n  " + otf;
        EXPECT_NE(text.find("#\n# Vorta SI Reconstruction Task\n#\necho ---- Starting SI "
                            "Reconstruction Task at `date`\n\n" +
                            bin_ + c.program + "' \\\n  " + order + " \\\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(" &>'" + d_ + "/si_SIR_log.txt'\n"), std::string::npos);
        if (c.otf_before_output) {
            EXPECT_NE(text.find(" -statusFile \"$STATUS_FILE\" \\\n -channelSelected 525:605 "
                                "-baseLinespacing 0.20650 -baseK0Angle 0.100000:1.200000:2.300000 "
                                "\\\n -doK0Search -baseWienerSNR 0.00100 \\\n -NA 1.42000 "
                                "-discardNegativeIntensities  \\\n"),
                      std::string::npos)
                << text;
            // Comparing two truth values checks both directions: duofringe must get the background
            // option and trifringe2d must not.
            EXPECT_EQ(text.find(" -baseBackground 65.00 \\\n") != std::string::npos,
                      std::string(c.program) == "duofringe");
        } else {
            // Moirex3D.fftw gets the same settings in another spelling: the three angles are
            // parted by spaces instead of colons, and the status file option is -status_file, not
            // -statusFile. The match runs up to "&>", so nothing may stand between the last option
            // and the log redirection.
            EXPECT_NE(text.find("  -inputapo 4 -triangleapo \\\n -driftfix -driftchannel 1 "
                                "-discardNegativeIntensities \\\n -background 65.00 -wiener "
                                "0.00100 -linespacing 0.20650 \\\n -basek0guesses 0.100000 "
                                "1.200000 2.300000 \\\n  -status_file \"$STATUS_FILE\" \\\n &>"),
                      std::string::npos)
                << text;
        }
    }
}

TEST_F(SIBlocks, OTFGroupsChooseChannelOTFsAndAreBackedUp) {
    std::string input = image("si.lv", "3D 3Beam SI");
    std::string green = otf("green.otf", "");
    std::string config = d_ + "/CelestorConfig";
    mkdir(config.c_str(), 0755);
    // The file holds a count, then one "wavelength;path" line per entry. The three entries try a
    // missing file for 525, an existing one for the same 525, and a 605 entry with no path, for
    // which no -channel_otf option may be written.
    write_file(config + "/VortaOTFGroup_main.txt",
               "3\n525;" + d_ + "/absent.otf\n525;" + green + "\n605;\n");

    // No group set for the mode.
    std::string tirf = image("tirf_si.lv", "2D TIRF SI");
    EXPECT_EQ(script_of(tirf, [] { si(0)->per_channel_otfs = 1; }),
              "refused:No OTF group for 2D TIRF SI images has been set up.|");
    // A refused chain must leave no script behind that somebody could start by mistake.
    EXPECT_NE(access((d_ + "/tirf_si_task.sh").c_str(), F_OK), 0);

    // The first existing 525 entry becomes the channel's OTF and, with no
    // base OTF given, the base OTF too.
    IWSetConfig("VORTA_3BEAM_OTF_GROUP", "main");
    std::string text = script_of(input, [] {
        auto* o = si(0);
        o->per_channel_otfs = 1;
        o->otf_3beam[0] = '\0';
    });
    EXPECT_NE(text.find("'" + input + "' \\\n  '" + d_ + "/si_SIR.lv' \\\n  '" + green + "' \\\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  -channel_otf 525 '" + green + "' \\\n"), std::string::npos);
    EXPECT_EQ(text.find("-channel_otf 605"), std::string::npos);
    // shallow=False makes filecmp compare the contents; otherwise equal size and modification time
    // would be enough for a match. Exit status 0 means that the backup in ParameterFiles equals
    // the OTF.
    EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", "-c",
                                    "import filecmp,sys; sys.exit(0 if filecmp.cmp(sys.argv[1], "
                                    "sys.argv[2], shallow=False) else 1)",
                                    green, d_ + "/ParameterFiles/green.otf"},
                                   dir_.file("cmp.log")),
              0)
        << read_file(dir_.file("cmp.log"));

    // Without any OTF, and with one of another kind.
    IWSetConfig("VORTA_3BEAM_OTF_GROUP", "");
    EXPECT_EQ(script_of(input, [] { si(0)->otf_3beam[0] = '\0'; }),
              "refused:You must specify a valid OTF\nto perform Vorta SI Reconstruction.|");
    std::string wrong =
        script_of(input, [&] { snprintf(si(0)->otf_3beam, 256, "%s", otf2_.c_str()); });
    // rfind with position 0 can match only at the start, so this is a prefix test: the message may
    // go on after "incompatible.".
    EXPECT_EQ(
        wrong.rfind(
            "refused:Base OTF file:\n\n    " + otf2_ + "\n\nand input image are incompatible.", 0),
        0u)
        << wrong;
}

// The fourth number of each -W option is the Z shift. With 0.1 for both channels there is nothing
// to correct between them, so both are written as 0.0000 and the Z title is left out. With 0.1 and
// 0.3 the two values are written as they stand and the title appears.
TEST_F(SIBlocks, ShiftAndRotateWritesZShiftsOnlyWhenTheyDiffer) {
    std::string input = image("cells.lv", "");
    std::string params = d_ + "/sr.ini";
    IWSetConfig("VORTA_STD_ALIGN_Standard_10612", params.c_str());
    struct Case {
        const char* second_z;
        const char* w0;
        const char* w1;
        bool z_title;
    } cases[] = {
        {"0.1", " -W0 0.5000:-0.2500:0.1000:0.0000 \\\n", " -W1 1.5000:2.2500:-0.2000:0.0000 \\\n",
         false},
        {"0.3", " -W0 0.5000:-0.2500:0.1000:0.1000 \\\n", " -W1 1.5000:2.2500:-0.2000:0.3000 \\\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second_z);
        std::string file = fixture("ShiftRotate_Standard.ini");
        // Replaces the last "0.1" in the fixture, which has to be the second channel's Z shift;
        // the first channel's 0.1 stays. An edit to the fixture that puts another 0.1 after it
        // would change the wrong value.
        file.replace(file.rfind("0.1"), 3, c.second_z);
        write_file(params, file);
        // Both cases back up a file named sr.ini. Removing the directory makes sure that the copy
        // compared below was made by this case.
        ct_test::remove_tree(d_ + "/ParameterFiles");
        std::string text = script_of(input, [] { align(0, 1); });
        std::string log = "'" + d_ + "/cells_ALX_log.txt'";
        std::string z_title =
            "#\n# Vorta Z Alignment Task\n#\necho ---- Starting Vorta Z Alignment Task at "
            "`date`\n\n";
        // One unbroken match from the log's removal to the end of the command. For equal shifts
        // the alignment title must follow the rm line directly, so a stray Z title would break the
        // match.
        EXPECT_NE(text.find("# Remove existing log file\nrm " + log + " >& /dev/null \n\n" +
                            (c.z_title ? z_title : "") +
                            "#\n# Vorta Image Alignment Task\n#\necho ---- Starting Vorta Image "
                            "Alignment Task at `date`\n\n" +
                            bin_ + "chanalign' '" + input + "' '" + d_ +
                            "/cells_ALX.lv' \\\n  -status_file \"$STATUS_FILE\" \\\n" + c.w0 +
                            c.w1 + "\\\n >> " + log + "\n\n"),
                  std::string::npos)
            << text;
        // Even with differing Z shifts no separate zshifter step may appear, as chanalign gets
        // them in its -W options.
        EXPECT_EQ(text.find("zshifter"), std::string::npos);
        EXPECT_EQ(read_file(d_ + "/ParameterFiles/sr.ini"), file);
    }
}

// The area used is centred on the map. At two image pixels per map pixel, 512 pixels cover 256 map
// pixels and start at 512 - 128 = 384; 256 pixels cover 128 and start at 512 - 64 = 448. With 4096
// pixels the same sum gives 512 - 1024, below zero, and the chain must be refused.
TEST_F(SIBlocks, WarpMapStartFollowsPixelSizesAndAnEarlierReconstruction) {
    std::string map = d_ + "/warp.dat";
    write_file(map, fixture("WarpMap_Standard.dat"));
    IWSetConfig("VORTA_TRUE_WARP_ALIGN_Standard_10612", map.c_str());
    // Only 525 gets a Z shift. 605 has no setting and counts as 0, hence "-zShift 0.2500:0.0000"
    // below.
    IWSetConfig("VORTA_Standard_525_ZSHIFT", "0.25");
    struct Case {
        const char* label;
        int nx;
        bool after_si;
        const char* expect;
    } cases[] = {
        // Half the map's pixel size: one map pixel per two image pixels.
        {"half pixel size", 512, false, " -startRow 384 -startCol 384 \\\n"},
        {"small image", 256, false, " -startRow 448 -startCol 448 \\\n"},
        // The reconstruction doubles X and Y and halves the pixel size.
        {"after SI", 256, true, " -startRow 256 -startCol 256 \\\n"},
        {"map too small", 4096, false,
         "refused:Image Alignment Parameters file\n%s\nand image have incompatible pixel "
         "sizes.\nThe Alignment Calibration may have been\ndone with a smaller target image.|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string input = image("w.lv", c.after_si ? "3D 3Beam SI" : "", c.nx, 15);
        std::string text = script_of(input, [&] {
            int i = 0;
            // i++ moves the alignment to link 1 when a reconstruction takes link 0. The alignment
            // then works on the reconstruction's output, not on the image.
            if (c.after_si) snprintf(si(i++)->otf_3beam, 256, "%s", otf3_.c_str());
            align(i, 0);
        });
        std::string expect = c.expect;
        if (expect.rfind("refused:", 0) == 0) {
            // The message quotes the map's path, which is known only at run time, so the table
            // holds a placeholder that is filled in here.
            expect.replace(expect.find("%s"), 2, map);
            EXPECT_EQ(text, expect);
            continue;
        }
        std::string in = c.after_si ? d_ + "/w_SIR.lv" : input;
        std::string out = c.after_si ? d_ + "/w_SIR_ALX.lv" : d_ + "/w_ALX.lv";
        std::string log = c.after_si ? d_ + "/w_SIR_ALX_log.txt" : d_ + "/w_ALX_log.txt";
        // The shifted copy, named after the input plus "_shift", links three steps: zshifter
        // writes it, Mapwright reads it in place of the input, and an rm takes it away again.
        EXPECT_NE(
            text.find("Alignment Task at `date`\n\n" + bin_ + "zshifter' '" + in + "' '" + in +
                      "_shift' -zShift 0.2500:0.0000 -verbose \\\n >>'" + log + "' 2>&1\n"),
            std::string::npos)
            << text;
        EXPECT_NE(
            text.find(bin_ + "Mapwright' '" + in + "_shift' '" + map + "' '" + out + "' \\\n" +
                      expect + " -statusFile \"$STATUS_FILE\" \\\n -verbose \\\n >> "),
            std::string::npos)
            << text;
        EXPECT_NE(text.find("\n\nrm '" + in + "_shift'\n"), std::string::npos);
    }
}

TEST_F(SIBlocks, MissingDrawerOrParametersFileRefusesTheChain) {
    std::string input = image("cells.lv", "");
    // 683 nm is in no drawer.
    pp_test::ImageSpec spec;
    spec.wavelengths = {525, 683};
    std::string odd = dir_.file("odd.lv");
    ASSERT_TRUE(pp_test::write_image(odd, spec));
    EXPECT_EQ(script_of(odd, [] { align(0, 2); }),
              "refused:You must specify the Drawer\nto perform Vorta Image Alignment|");
    EXPECT_EQ(script_of(input, [] { align(0, 2); }),
              "refused:Alignment Parameters file could not be located|");
    // A setting that names a file which is not there is refused with the same message as no
    // setting at all.
    IWSetConfig("VORTA_WARP_ALIGN_Standard_10612", (d_ + "/gone.dat").c_str());
    EXPECT_EQ(script_of(input, [] { align(0, 2); }),
              "refused:Alignment Parameters file could not be located|");
    EXPECT_NE(access((d_ + "/cells_task.sh").c_str(), F_OK), 0);

    // Image registration with a file found: zero Z shifts per wavelength.
    write_file(d_ + "/reg.dat", "registration");
    IWSetConfig("VORTA_WARP_ALIGN_Standard_10612", (d_ + "/reg.dat").c_str());
    // Without Z alignment the option is still written, with one 0.0 for each of the two channels.
    std::string text = script_of(input, [] { align(0, 2)->z_alignment = 0; });
    EXPECT_NE(text.find(bin_ + "Alignora' correction '" + input + "' '" + d_ + "/reg.dat' '" + d_ +
                        "/cells_ALX.lv' \\\n -zShift 0.0:0.0 -statusFile \"$STATUS_FILE\" "
                        "\\\n >> '" +
                        d_ + "/cells_ALX_log.txt'\n\n"),
              std::string::npos)
        << text;
}

}  // namespace

namespace {

// The angles 0.5, 0.6 and 0.7 are set on the task, but use_k0_defaults must win, so the command
// carries the microscope's 0.1, 1.2 and 2.3.
TEST_F(SIBlocks, ProgramDefaultsForK0OverrideTheTaskAngles) {
    std::string input = image("si.lv", "3D 3Beam SI");
    std::string text = script_of(input, [&] {
        auto* o = si(0);
        snprintf(o->otf_3beam, sizeof o->otf_3beam, "%s", otf3_.c_str());
        o->k0[0] = 0.5f, o->k0[1] = 0.6f, o->k0[2] = 0.7f;
        o->use_k0_defaults = 1;
    });
    EXPECT_NE(text.find(" -basek0guesses 0.100000 1.200000 2.300000 "), std::string::npos) << text;
    // Angles are written with six decimals, so a leaked first task angle would read 0.500000.
    EXPECT_EQ(text.find("0.500000"), std::string::npos) << text;
}

}  // namespace
