// Task command files: the golden deconvolution script, sizes that change
// its options, low priority, the copy step, quoting of hostile names run
// through bash with a stub engine, and refused chains.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/session.h"
#include "messages.hpp"
#include "process_state.hpp"
#include "task_internal.hpp"
#include "postprocess/task_chain.h"
#include "test_images.hpp"
#include "toolutils/talvanutils.h"

using ct_test::read_file;
using ct_test::WorkDir;
using ct_test::write_file;

namespace {

// Checks the bash scripts that iWriteTaskCommandFile makes from the task chain, and the refusals
// of iCheckTaskChainForSubmission. The fixture sets up an installation folder, the run options and
// a small OTF file; a test then writes an image, fills gsChainLinks and compares the script's
// text, its side effects on the links, or what bash does with it. Warnings reach the tests through
// a process-wide sink and are cleared before each test. Settings that are read once per process
// are tried in child processes, where they are set or reset before their first use.
std::vector<std::string> warnings;

// Keeps the warnings in order, so that the first one can be compared and their number checked.
void keep_warning(const std::string& text) {
    warnings.push_back(text);
}

// Fixture for writing scripts in the test process. Copying and low priority start switched off,
// and tests that need them turn them on.
class TaskScript : public ::testing::Test {
  protected:
    pp_test::FreshState fresh_;
    void SetUp() override {
        warnings.clear();
        postprocess::set_warning_sink(keep_warning);
        base_ = dir_.file("base");
        // mkdir creates one level at a time, so the three calls must stay in this order.
        mkdir(base_.c_str(), 0755);
        mkdir((base_ + "/bin").c_str(), 0755);
        mkdir((base_ + "/bin/x86_64").c_str(), 0755);
        dir_.setenv("CT_BASE", base_);
        IWSetConfig("CT_BASE", base_.c_str());
        IWSetConfig("LV_DECON_DEFAULT_METHOD", "");  // Enhanced Ratio
        TaskRunOptions* run = psGetTaskRunOptions();
        run->max_cpus = 4;
        run->run_nice = 0;
        run->copy_inputs = 0;
        otf_ = dir_.file("lens.otf");
        // The content is no image. The writer accepts it, so these tests depend on the file being
        // readable and not on what it holds.
        write_file(otf_, "otf");
        vClearTaskChain();
    }
    void TearDown() override {
        vClearTaskChain();
        postprocess::set_warning_sink(nullptr);
    }

    // Returns the link's own options, so a change made through the pointer after this call shows
    // in the next script written.
    DeconTaskOptions* add_decon(int index = 0) {
        vSetChainLinkTask(&gsChainLinks[index], TASK_DECONVOLUTION);
        auto* o = static_cast<DeconTaskOptions*>(gsChainLinks[index].options);
        o->auto_otf = 0;
        snprintf(o->otf_file, sizeof o->otf_file, "%s", otf_.c_str());
        return o;
    }

    // By default 525 is deconvolved and 1000 is passed through, which gives the script its
    // -pass=1000. Tests that need no passed wavelength hand in their own list.
    std::string image(const std::string& name, int nx, int ny, int nz, int nt,
                      std::vector<float> waves = {525, 1000}) {
        pp_test::ImageSpec spec;
        spec.nx = nx;
        spec.ny = ny;
        spec.nz = nz;
        spec.nt = nt;
        spec.wavelengths = waves;
        std::string path = dir_.file(name);
        EXPECT_TRUE(pp_test::write_image(path, spec));
        return path;
    }

    // The script's text; empty when it was not written.
    std::string write_script(const std::string& input, int rc_expected = 0) {
        // Starts out empty, so that script_ is empty when the writer stores no path, which some
        // tests check before running bash.
        char script[512] = {0};
        // Zero means that existing outputs are not asked about, so a test may write the same
        // script again without a dialog.
        int ask = 0;
        EXPECT_EQ(iWriteTaskCommandFile(input.c_str(), &ask, script, sizeof script), rc_expected);
        script_ = script;
        return rc_expected == 0 ? read_file(script_) : "";
    }

    WorkDir dir_{"tscr"};
    std::string base_, otf_, script_;
};

// Compares the whole script byte for byte, down to the blank after the shebang and the trailing
// blanks before continuations. A change in the writer's spacing fails here even if bash would read
// it the same way.
TEST_F(TaskScript, GoldenDeconvolutionScript) {
    std::string input = image("cells.lv", 512, 512, 20, 1);
    add_decon();
    std::string text = write_script(input);
    const std::string d = dir_.path();
    EXPECT_EQ(script_, d + "/cells_task.sh");
    EXPECT_EQ(text,
              "#!/bin/bash \n"
              "# Celestor Task Command File\n"
              "export OMP_NUM_THREADS=4\n"
              "export STATUS_FILE='" +
                  d +
                  "/cells_status.txt'\n"
                  "export HOME='" +
                  d +
                  "'\n"
                  "export LOGNAME='" +
                  dir_.user() +
                  "'\n"
                  "export CT_BASE='" +
                  base_ +
                  "'\n"
                  "export LV_BASE='" +
                  base_ +
                  "'\n"
                  "export LD_LIBRARY_PATH='" +
                  base_ +
                  "/lib/x86_64'\n"
                  "\n"
                  "#\n"
                  "# Deconvolve Task\n"
                  "#\n"
                  "echo ---- Starting Deconvolve Task at `date`\n"
                  "\n"
                  "'" +
                  base_ +
                  "/bin/x86_64/velquor' \\\n"
                  "'" +
                  d + "/cells.lv' '" + d +
                  "/cells_D3D.lv' \\\n"
                  "  '" +
                  otf_ +
                  "' \\\n"
                  "  -status_file=\"$STATUS_FILE\" \\\n"
                  "   -pass=1000 \\\n"
                  "  -method=4 -ncycl=10   \\\n"
                  "  -cor     -smzline -camIntensityOffset=50 \\\n"
                  "  -smooth=0.150000:0.800000 -apodize=16 -nsmod=5 -wiener=0.900000 \\\n"
                  "  -nzpad=64 -prefilter=0.200000:0.050000 -scale=1.000000 -mem -i2iter  \\\n"
                  "&>'" +
                  d +
                  "/cells_D3D_log.txt'\n"
                  "\n"
                  "# Check exit status\n"
                  "if [ \"$?\" != \"0\" ]; then\n"
                  "    exit 1\n"
                  "fi\n"
                  "\n"
                  "\n"
                  "echo ---- Finished Task at `date`\n"
                  "\n");
    // Writing has side effects beyond the file: the border used for -apodize=16 is kept in a
    // global, and the link records its output name, from which the next link in a chain reads.
    EXPECT_EQ(giLastNumBorderRolloffPixels, 16);
    EXPECT_EQ(std::string(gsChainLinks[0].output), d + "/cells_D3D.lv");
    struct stat st;
    ASSERT_EQ(stat(script_.c_str(), &st), 0);
    // Owner only, and executable. The mask leaves out the file type bits that stat also reports.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // With -n bash only parses the script, so its syntax is checked although no engine is
    // installed.
    EXPECT_EQ(ct_test::run_program({"/bin/bash", "-n", script_}, dir_.file("bash_n.log")), 0)
        << read_file(dir_.file("bash_n.log"));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(TaskScript, SizesAndTimePointsChooseBorderPadAndAutoscale) {
    // In these rows the pad is the smallest power of two not below twice the sections: 32 gives
    // 64, 33 needs 66 and gets 128, 65 needs 130 and gets 256. The 256 x 128 image gets the same
    // border as the 128 x 128 one. More than one time point adds -noautoscale.
    struct Case {
        int nx, ny, nz, nt;
        // The expected texts end in a blank so that a longer number beginning with the same digits
        // cannot match.
        const char* apodize;
        const char* nzpad;
        bool noautoscale;
    } cases[] = {
        {512, 512, 20, 1, "-apodize=16 ", "-nzpad=64 ", false},
        {512, 512, 40, 1, "-apodize=16 ", "-nzpad=128 ", false},
        {128, 128, 32, 2, "-apodize=6 ", "-nzpad=64 ", true},
        {256, 128, 33, 3, "-apodize=6 ", "-nzpad=128 ", true},
        {1024, 1024, 65, 1, "-apodize=32 ", "-nzpad=256 ", false},
    };
    add_decon();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nz) + " sections, " + std::to_string(c.nt) + " time points");
        // Each round overwrites the same image and script, so the one link added above serves all
        // sizes.
        std::string text = write_script(image("size.lv", c.nx, c.ny, c.nz, c.nt), 0);
        EXPECT_NE(text.find(c.apodize), std::string::npos);
        EXPECT_NE(text.find(c.nzpad), std::string::npos);
        // Comparing the two truth values checks that the flag is there when expected and also that
        // it is absent otherwise.
        EXPECT_EQ(text.find("-i2iter -noautoscale \\\n") != std::string::npos, c.noautoscale);
    }
}

TEST_F(TaskScript, LowPriorityPrefixesEveryProgramLineAndCorrectionFollows) {
    psGetTaskRunOptions()->run_nice = 1;
    std::string input = image("cells.lv", 512, 512, 20, 1);
    add_decon();
    vSetChainLinkTask(&gsChainLinks[1], TASK_CORRECTION);
    std::string text = write_script(input);
    const std::string d = dir_.path();
    std::istringstream lines(text);
    std::string line;
    int programs = 0;
    while (std::getline(lines, line)) {
        // Only lines that call a program from the installation count; an export line that
        // mentioned the folder would not be a call.
        if (line.find("/bin/x86_64/") == std::string::npos || line.find("export") == 0) continue;
        ++programs;
        EXPECT_EQ(line.rfind("nice -n 18 '" + base_ + "/bin/x86_64/", 0), 0u) << line;
    }
    // Without this count the loop would pass on a script that has no program lines at all. One is
    // the deconvolution, the other the correction.
    EXPECT_EQ(programs, 2);
    // The correction reads the deconvolved image; 525 nm is corrected, 1000
    // passed through.
    EXPECT_NE(text.find("#\n# Image Correction Task\n#\necho ---- Starting Image Correction Task "
                        "at `date`\n\nnice -n 18 '" +
                        base_ + "/bin/x86_64/evenora_c' '" + d + "/cells_D3D.lv' '" + d +
                        "/cells_D3D_COR.lv' '" + d +
                        "/cells_D3D_COR_plt.txt' \\\n"
                        "  -w=525  \\\n"
                        "  -pass=1000 \\\n"
                        " -smzline -camIntensityOffset=50  \\\n"
                        "&>'" +
                        d + "/cells_D3D_COR_log.txt'\n"),
              std::string::npos)
        << text;
    // The nice prefix and the second task must still leave a script that bash can parse.
    EXPECT_EQ(ct_test::run_program({"/bin/bash", "-n", script_}, dir_.file("bash_n.log")), 0);
}

TEST_F(TaskScript, CorrectionFlagsAndDeconvolutionWithoutCorrection) {
    // One section and a single wavelength, so neither task has anything to pass through and no
    // -pass option is expected.
    std::string input = image("cells.lv", 64, 64, 1, 1, {525});
    DeconTaskOptions* decon = add_decon();
    decon->do_corr = 0;
    decon->method = DECON_TASK_RATIO;
    decon->save_float = 1;
    decon->decon_projections = 1;
    vSetChainLinkTask(&gsChainLinks[1], TASK_CORRECTION);
    auto* cor = static_cast<CorrectionTaskOptions*>(gsChainLinks[1].options);
    cor->do_norm = 0;
    cor->use_photosensor = 0;
    cor->do_zsmooth = 0;
    std::string text = write_script(input);
    EXPECT_EQ(text.find("  -cor "), std::string::npos);
    // An option group that is empty keeps its line: only blanks and the continuation remain, as
    // with the missing -pass here. The method comes out as 2 for DECON_TASK_RATIO, and -2D and
    // -float follow from the two flags set above.
    EXPECT_NE(text.find("\n  \\\n  -method=2 -ncycl=10 -2D -float \\\n"), std::string::npos)
        << text;
    // Switching the normalisation and the photosensor off adds -nonorm and -nophoton, while
    // switching the smoothing off simply leaves out -smzline.
    EXPECT_NE(text.find("  -w=525  \\\n \\\n -nonorm -nophoton -camIntensityOffset=50  \\\n"),
              std::string::npos)
        << text;
}

TEST_F(TaskScript, CopyStepQuotesTheInputBeforeItsGlob) {
    // The trailing slash is needed, since file names are appended directly to this folder.
    std::string dest = dir_.file("copies") + "/";
    mkdir(dest.c_str(), 0755);
    TaskRunOptions* run = psGetTaskRunOptions();
    run->copy_inputs = 1;
    snprintf(run->copy_destination, sizeof run->copy_destination, "%s", dest.c_str());
    std::string input = image("cells.lv", 512, 512, 20, 1);
    add_decon();
    std::string text = write_script(input);
    EXPECT_NE(text.find("export STATUS_FILE='" + dest + "cells_status.txt'\n"), std::string::npos);
    // The star stands outside the quotes, so bash expands it while the name before it stays
    // literal. For cells.lv the step copies every file in that folder whose name begins with
    // cells.lv.
    EXPECT_NE(text.find("\necho ---- Copying input files to '" + dest +
                        "'\necho Copying input file > \"$STATUS_FILE\"\ncp '" + input + "'* '" +
                        dest + "'\n\n\n# Check exit status\n"),
              std::string::npos)
        << text;
    // The engine works on the copy, and its output also goes to the copy folder instead of beside
    // the original.
    EXPECT_NE(text.find("'" + dest + "cells.lv' '" + dest + "cells_D3D.lv' \\\n"),
              std::string::npos);
    run->copy_inputs = 0;
}

// The status file of a copied input lies in the copy folder, whose name may
// hold blanks and shell characters: the copy step writes exactly that file.
TEST_F(TaskScript, CopyStepWritesTheStatusFileOfAnOddlyNamedFolder) {
    // Holds blanks, a glob character, a command substitution and single quotes, each of which
    // would change the path if it were expanded or split.
    std::string dest = dir_.file("copies * $(touch pwned) 'q'") + "/";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    TaskRunOptions* run = psGetTaskRunOptions();
    run->copy_inputs = 1;
    snprintf(run->copy_destination, sizeof run->copy_destination, "%s", dest.c_str());
    std::string input = image("cells.lv", 64, 64, 1, 1);
    add_decon();
    write_script(input);
    run->copy_inputs = 0;
    // Stops here with the writer's first warning as the reason, since bash would otherwise be
    // started with an empty script name.
    ASSERT_FALSE(script_.empty()) << (warnings.empty() ? "" : warnings[0]);
    // Only the copy step matters here; the engine is not installed.
    ct_test::run_program(
        {"/bin/bash", "-c", "cd \"$1\" && exec /bin/bash \"$2\"", "run", dir_.path(), script_},
        dir_.file("run.log"));
    // The copy step redirects its echo to "$STATUS_FILE". Without those double quotes the folder's
    // blanks and star would make the redirection miss this path.
    EXPECT_EQ(read_file(dest + "cells_status.txt"), "Copying input file\n")
        << read_file(dir_.file("run.log"));
    EXPECT_EQ(access((dest + "cells.lv").c_str(), F_OK), 0);
    // The script ran with the work folder as its current directory, so an executed touch would
    // have left its file inside the tree searched here. The test succeeds only when find prints
    // nothing; the folder's own name does not count, as -name compares the whole name.
    EXPECT_EQ(ct_test::run_program({"/bin/bash", "-c", "test -z \"$(find \"$1\" -name pwned)\"",
                                    "find", dir_.path()},
                                   dir_.file("find.log")),
              0);
}

TEST_F(TaskScript, HostileNamesRunAsPlainText) {
    // Output names are cleaned of punctuation; the input and the OTF keep
    // theirs, and a blank may stay in a folder.
    std::string folder = dir_.file("in dir");
    std::string otf_folder = dir_.file("otf 'q' $(touch pwned)");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(otf_folder.c_str(), 0755), 0);
    pp_test::ImageSpec spec;
    spec.wavelengths = {525, 1000};
    // Combines single quotes, backticks and $(...), so closing the script's quoting early or
    // expanding the name would both be noticed.
    std::string input = folder + "/cells 'x' `touch pwned` $(touch pwned).lv";
    ASSERT_TRUE(pp_test::write_image(input, spec));
    otf_ = otf_folder + "/lens $(touch pwned).otf";
    write_file(otf_, "otf");
    add_decon();
    write_file(
        base_ + "/bin/x86_64/velquor",
        "#!/bin/bash\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/argv.txt\"\n");
    // The script calls the engine by its path, so the file needs its execute bit.
    chmod((base_ + "/bin/x86_64/velquor").c_str(), 0755);

    std::string text = write_script(input);
    ASSERT_FALSE(script_.empty()) << (warnings.empty() ? "" : warnings[0]);
    // The output name is read back from the link because it is cleaned of punctuation and so
    // cannot be built from the input's name by simple appending.
    std::string output = gsChainLinks[0].output;
    std::string log = static_cast<DeconTaskOptions*>(gsChainLinks[0].options)->log_file;
    char status_name[TALVAN_NAME_SIZE];
    // The status name is cleaned as well, so the expected value is generated with the same helper
    // instead of being spelled out.
    ASSERT_EQ(TalvanGenerateFileName(input.c_str(), "status", "txt", status_name), 1);
    std::string status = status_name;
    EXPECT_NE(text.find("export STATUS_FILE='" + status + "'\n"), std::string::npos);
    ASSERT_EQ(ct_test::run_program({"/bin/bash", "-c", "cd \"$1\" && exec /bin/bash \"$2\"", "run",
                                    dir_.path(), script_},
                                   dir_.file("run.log")),
              0)
        << read_file(dir_.file("run.log"));
    // A name split at its blanks would fill several lines here. The exact comparison also shows
    // that the blank runs between options and the empty groups in the script add no arguments of
    // their own.
    EXPECT_EQ(read_file(dir_.file("argv.txt")),
              input + "\n" + output + "\n" + otf_ + "\n-status_file=" + status +
                  "\n-pass=1000\n-method=4\n-ncycl=10\n-cor\n-smzline\n-camIntensityOffset=50\n"
                  "-smooth=0.150000:0.800000\n-apodize=6\n-nsmod=5\n-wiener=0.900000\n-nzpad=64\n"
                  "-prefilter=0.200000:0.050000\n-scale=1.000000\n-mem\n-i2iter\n");
    // The engine's output is redirected to this log, so the file exists only if its quoted path
    // reached bash intact.
    EXPECT_EQ(access(log.c_str(), F_OK), 0) << log;
    // Nothing ran: no "pwned" anywhere in the work folder.
    EXPECT_EQ(ct_test::run_program({"/bin/bash", "-c", "test -z \"$(find \"$1\" -name pwned)\"",
                                    "find", dir_.path()},
                                   dir_.file("find.log")),
              0);
}

TEST_F(TaskScript, RefusedChainsLeaveNoScript) {
    std::string input = image("cells.lv", 64, 64, 1, 1);
    const std::string script = dir_.path() + "/cells_task.sh";
    // The first chain is refused for fields left empty in its last task, the second for the
    // position of a task in the middle.
    struct Case {
        const char* label;
        std::vector<int> kinds;
        const char* message;
    } cases[] = {
        {"upload without its fields",
         {TASK_DECONVOLUTION, TASK_SAVE_TO_WDS},
         "To Save To WDS, you must provide:\n    Database Host Name, User, Password,\n"},
        {"custom executable not last",
         {TASK_DECONVOLUTION, TASK_CUSTOM_EXECUTABLE, TASK_CORRECTION},
         "If a Custom Executable is specified,\nit must be the last task in the list."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        vClearTaskChain();
        for (size_t i = 0; i < c.kinds.size(); ++i) vSetChainLinkTask(&gsChainLinks[i], c.kinds[i]);
        // Gives the deconvolution a usable OTF, so that the chain's only complaint is the one the
        // case is about; exactly one warning is required below.
        if (c.kinds[0] == TASK_DECONVOLUTION) {
            auto* o = static_cast<DeconTaskOptions*>(gsChainLinks[0].options);
            o->auto_otf = 0;
            snprintf(o->otf_file, sizeof o->otf_file, "%s", otf_.c_str());
        }
        warnings.clear();
        EXPECT_EQ(iCheckTaskChainForSubmission(), -1);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.message), std::string::npos) << warnings[0];
        // The writer refuses too and removes what it began.
        write_script(input, -1);
        // The refusal must leave no partly written script that could still be run.
        EXPECT_NE(access(script.c_str(), F_OK), 0);
    }

    vClearTaskChain();
    vSetChainLinkTask(&gsChainLinks[0], TASK_CORRECTION);
    auto* cor = static_cast<CorrectionTaskOptions*>(gsChainLinks[0].options);
    // These three switches decide the refusal. do_zsmooth is not touched, and the chain is refused
    // whatever it holds.
    cor->do_norm = cor->use_photosensor = cor->do_zline = 0;
    warnings.clear();
    EXPECT_EQ(iCheckTaskChainForSubmission(), -1);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Image Correction will not work with all options Off.");

    // The counterpart to the refusals: a lone deconvolution with its OTF named passes the check
    // without a warning.
    vClearTaskChain();
    add_decon();
    warnings.clear();
    EXPECT_EQ(iCheckTaskChainForSubmission(), 0);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(TaskScript, MissingOrUnreadableOTFFailsTheBlock) {
    std::string input = image("cells.lv", 64, 64, 1, 1);
    DeconTaskOptions* o = add_decon();
    // A name that leads to no file and an empty name both fail the write, but with different
    // messages, so each is tried in turn.
    snprintf(o->otf_file, sizeof o->otf_file, "%s", dir_.file("absent.otf").c_str());
    write_script(input, -1);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Can not deconvolve file:\n   " + input + ".\n\nOTF file:\n   " +
                               dir_.file("absent.otf") + "\n\ncould not be read.");
    o->otf_file[0] = '\0';
    warnings.clear();
    write_script(input, -1);
    // The warnings were cleared in between, so exactly one per attempt is required, not one for
    // both.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Can not deconvolve file:\n   " + input + ".\n\nOTF file not found.");
    EXPECT_NE(access((dir_.path() + "/cells_task.sh").c_str(), F_OK), 0);

    // Auto-selection: the lens's OTF setting names a file in the OTF folder
    // (found once per process, so in a child).
    o->auto_otf = 1;
    // Both settings are made before the child starts, which therefore sees them. The folder is the
    // work directory, where SetUp has already put lens.otf.
    IWSetConfig("LV_OTF", dir_.path().c_str());
    IWSetConfig("LENS_10612_OTF", "lens.otf");
    std::string got = pp_test::in_child(
        [](void* data) -> std::string {
            char script[512];
            int ask = 0;
            // Drops a folder found earlier in this process, so that the setting made above is
            // looked up.
            postprocess::reset_otf_folder();
            // On failure the child returns its last warning in place of the script, so the check
            // below prints the reason.
            if (iWriteTaskCommandFile(static_cast<std::string*>(data)->c_str(), &ask, script,
                                      sizeof script) != 0)
                return warnings.empty() ? "failed" : warnings.back();
            return read_file(script);
        },
        &input);
    EXPECT_NE(got.find("  '" + dir_.path() + "/lens.otf' \\\n"), std::string::npos) << got;
}

// A file that is no image does not stop the writer: it warns and writes the script with the border
// of 6 that small images also get.
TEST_F(TaskScript, UnreadableImageWarnsAndGoesOn) {
    add_decon();
    std::string input = dir_.file("not_an_image.lv");
    write_file(input, "text");
    std::string text = write_script(input);
    // Further warnings may follow, so only the first one is fixed.
    ASSERT_GE(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "Was not able to get image properties\nof the first image in a task chain.");
    EXPECT_NE(text.find("-apodize=6 "), std::string::npos);
}

// The run options come from the settings when first used; each case runs in
// a child, which reads them afresh.
struct RunCase {
    const char* cpus;  // TASK_BUILDER_NUM_CPUS, or null
    int nice;
    int auto_run;
};

// Runs in the child. The options are reset first and the settings made next, because the first
// psGetTaskRunOptions call after that reads them; a setting made later would not count.
std::string run_options_in_child(void* data) {
    auto* c = static_cast<RunCase*>(data);
    postprocess::reset_run_options();
    if (c->cpus) IWSetConfig("TASK_BUILDER_NUM_CPUS", c->cpus);
    IWSetConfigBoolean("TASK_BUILDER_RUN_NICE", c->nice);
    // Set only when wanted, so the other cases also show that the option is off when the setting
    // is absent.
    if (c->auto_run) IWSetConfigBoolean("TASK_BUILDER_AUTO_RUN_QUEUE", 1);
    TaskRunOptions* run = psGetTaskRunOptions();
    std::ostringstream out;
    out << run->max_cpus << " " << run->run_nice << " " << run->auto_run_queue;
    // Turns the option the other way and reads it back through the getter, so the last number
    // printed is always the opposite of the third: "8 0 0 1" or "8 0 1 0".
    vSetAutoRunQueue(!run->auto_run_queue);
    out << " " << psGetTaskRunOptions()->auto_run_queue;
    return out.str();
}

TEST(TaskRunOptions, StoredCpuCountIsUsedOnlyBelowTheProcessorCount) {
    pp_test::FreshState fresh;
    WorkDir dir("trun");
    long n = sysconf(_SC_NPROCESSORS_CONF);
    std::string all = std::to_string(n);
    std::string below = std::to_string(n > 1 ? n - 1 : 1);
    // With a single processor there is no positive count below it, so the stored 1 equals the
    // total and the total is expected.
    std::string expect_below = n > 1 ? below : all;
    // With 8 processors, an unset count, 0 and 8 itself all give 8, while 7 and 1 are taken as
    // stored. The cases hold plain pointers into `all` and `below`, so those strings must live
    // until the loop has ended.
    struct {
        RunCase in;
        std::string out;
    } cases[] = {
        {{nullptr, 0, 0}, all + " 0 0 1"},
        {{"0", 1, 0}, all + " 1 0 1"},
        {{all.c_str(), 0, 1}, all + " 0 1 0"},
        {{below.c_str(), 0, 0}, expect_below + " 0 0 1"},
        {{"1", 0, 0}, (n > 1 ? std::string("1") : all) + " 0 0 1"},
    };
    for (auto& c : cases) {
        // The count may be null, which must not be streamed as text, so the unset case gets a
        // label of its own.
        SCOPED_TRACE(c.in.cpus ? c.in.cpus : "unset");
        EXPECT_EQ(pp_test::in_child(run_options_in_child, &c.in), c.out);
    }
}

}  // namespace
