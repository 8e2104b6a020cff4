// Blocks of the image tasks in the task command file: chromatic correction,
// crop, projection, volume rendering, stitch, export, the upload and the
// user's own program; their refusals; and scripts run against stub engines.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/session.h"
#include "messages.hpp"
#include "postprocess/task_chain.h"
#include "process_state.hpp"
#include "test_images.hpp"

using ct_test::read_file;
using ct_test::WorkDir;
using ct_test::write_file;

namespace {

// Collects what the code under test reports through the warning sink. Tests that run several cases
// empty it before each one, so a count of 1 belongs to the current case.
std::vector<std::string> warnings;

void keep_warning(const std::string& text) {
    warnings.push_back(text);
}

// The common end of a task block: a nonzero status makes the script exit with 1, so the following
// tasks do not run. Tests compare blocks up to and including this text, blanks and empty lines
// too.
const char kExitCheck[] =
    "\n# Check exit status\nif [ \"$?\" != \"0\" ]; then\n    exit 1\nfi\n\n"
    "\necho ---- Finished Task at `date`\n\n";

// A test fills gsChainLinks through add, writes an input with image, and gets the script text back
// from blocks to compare with strings built from title, bin_ and d_. Links and run options are
// global, so SetUp puts them into a known state and TearDown clears the chain again.
class TaskBlocks : public ::testing::Test {
  protected:
    pp_test::FreshState fresh_;
    void SetUp() override {
        warnings.clear();
        postprocess::set_warning_sink(keep_warning);
        base_ = dir_.file("base");
        mkdir(base_.c_str(), 0755);
        mkdir((base_ + "/bin").c_str(), 0755);
        mkdir((base_ + "/bin/x86_64").c_str(), 0755);
        dir_.setenv("CT_BASE", base_);
        dir_.unsetenv("XDG_RUNTIME_DIR");
        IWSetConfig("CT_BASE", base_.c_str());
        TaskRunOptions* run = psGetTaskRunOptions();
        // Four processors let the volume rendering block ask for threads; the test of that block
        // lowers this to 1 to see the option go.
        run->max_cpus = 4;
        run->run_nice = 0;
        run->copy_inputs = 0;
        otf_ = dir_.file("lens.otf");
        write_file(otf_, "otf");
        vClearTaskChain();
        d_ = dir_.path();
        // Holds the opening quote but not the closing one: bin_ + "trimedge'" gives the whole
        // quoted program path.
        bin_ = "'" + base_ + "/bin/x86_64/";
    }
    void TearDown() override {
        vClearTaskChain();
        postprocess::set_warning_sink(nullptr);
    }

    // The options are cast without a check, so T must be the record that belongs to kind.
    template <typename T>
    T* add(int index, int kind) {
        vSetChainLinkTask(&gsChainLinks[index], kind);
        return static_cast<T*>(gsChainLinks[index].options);
    }
    void add_decon(int index) {
        auto* o = add<DeconTaskOptions>(index, TASK_DECONVOLUTION);
        // Naming the OTF file directly spares the chain a search for one; its content here is only
        // a placeholder.
        o->auto_otf = 0;
        snprintf(o->otf_file, sizeof o->otf_file, "%s", otf_.c_str());
    }

    std::string image(const std::string& name, int nx = 512, int ny = 512, int nz = 20,
                      int np = 1) {
        pp_test::ImageSpec spec;
        spec.nx = nx;
        spec.ny = ny;
        spec.nz = nz;
        spec.np = np;
        // Tests of per-wavelength settings rely on these two values and their order.
        spec.wavelengths = {525, 1000};
        std::string path = dir_.file(name);
        EXPECT_TRUE(pp_test::write_image(path, spec));
        return path;
    }

    // The script's text after its header; empty when it was not written.
    std::string blocks(const std::string& input, int rc_expected = 0) {
        // Expects the given return code, and after a refusal gives an empty text without looking
        // for a script. script_ keeps the path of the latest call, so read_file(script_) gives the
        // whole file, header included.
        char script[512] = {0};
        int ask = 0;
        EXPECT_EQ(iWriteTaskCommandFile(input.c_str(), &ask, script, sizeof script), rc_expected);
        script_ = script;
        if (rc_expected != 0) return "";
        // "bash -n" parses the script without running it, which catches unbalanced quotes or a
        // broken continuation that comparing text may miss.
        EXPECT_EQ(ct_test::run_program({"/bin/bash", "-n", script_}, dir_.file("bash_n.log")), 0)
            << read_file(dir_.file("bash_n.log"));
        std::string text = read_file(script_);
        // Blocks open with "#" and a title line after two newlines. Skipping those two makes the
        // result start exactly as title does; if no block is found, the whole text is returned.
        size_t start = text.find("\n\n#\n# ");
        return start == std::string::npos ? text : text.substr(start + 2);
    }

    // The heading and the announced name are separate because they can differ, as for the upload:
    // "Save To WDS Task" and "WDS Upload Task".
    std::string title(const char* name, const char* start) {
        return std::string("#\n# ") + name + "\n#\necho ---- Starting " + start + " at `date`\n\n";
    }

    WorkDir dir_{"tblk"};
    std::string base_, otf_, script_, d_, bin_;
};

// The 525 channel has a setting and becomes 0.1000; the 1000 channel has none and becomes 0.0000.
// The shifts are joined with a colon in the order of the image's wavelengths.
TEST_F(TaskBlocks, ChromaticShiftsComeFromTheSettingsPerWavelength) {
    std::string input = image("cells.lv");
    IWSetConfig("CHROM_CORRECT_525", "0.1");
    add<ChromaticTaskOptions>(0, TASK_CHROMATIC_CORRECTION);
    EXPECT_EQ(blocks(input), title("Chromatic Correction Task", "Chromatic Correction Task") +
                                 bin_ + "zshifter' '" + d_ + "/cells.lv' '" + d_ +
                                 "/cells_CRC.lv' \\\n\\\n"
                                 "  -status_file \"$STATUS_FILE\" \\\n"
                                 "  -zShift 0.1000:0.0000  -verbose \\\n\n" +
                                 kExitCheck);
}

// The expected borders fit a 32nd of the width with a least value of 6: 128 / 32 = 4 becomes 6,
// and 1024 / 32 = 32. After deconvolution 512 gives 16, while 4096 would give 128, which is above
// 64, and so gets 16.
TEST_F(TaskBlocks, CropBorderFollowsTheDeconvolutionOrTheImageSize) {
    struct Case {
        const char* label;
        int nx;
        bool decon, rolloff;
        int pixels;
        const char* expect;  // the border words, or the refusal
    } cases[] = {
        {"after deconvolution", 512, true, true, 0, " -Border 16 "},
        // velquor rolls off 16 where a border above 64 is asked for.
        {"after deconvolution of a large image", 4096, true, true, 0, " -Border 16 "},
        {"alone on a small image", 128, false, true, 0, " -Border 6 "},
        {"alone on a large image", 1024, false, true, 0, " -Border 32 "},
        {"given border", 512, true, false, 9, " -Border 9 "},
        {"no border", 512, false, false, 0, "You must specify how many pixels to crop."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        vClearTaskChain();
        warnings.clear();
        // Crop takes link 1 behind a deconvolution and link 0 when it stands alone.
        int i = 0;
        if (c.decon) add_decon(i++);
        auto* o = add<CropTaskOptions>(i, TASK_CROP);
        o->rolloff_from_decon = c.rolloff;
        o->num_pixels = c.pixels;
        // Keeping the input leaves the cropped image under its own name, which the output path
        // below expects.
        o->keep_input = 1;
        std::string input = image("crop.lv", c.nx, c.nx, 20);
        // Only the refusal message contains "must", so the expected text itself tells which
        // outcome the case wants.
        bool refused = std::string(c.expect).find("must") != std::string::npos;
        std::string text = blocks(input, refused ? -1 : 0);
        if (refused) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], c.expect);
            EXPECT_NE(access((d_ + "/crop_task.sh").c_str(), F_OK), 0);
            continue;
        }
        // Each task adds its suffix to the name it was given, so crop.lv becomes crop_D3D.lv and
        // then crop_D3D_CRP.lv.
        std::string in = c.decon ? d_ + "/crop_D3D.lv" : d_ + "/crop.lv";
        std::string out = c.decon ? d_ + "/crop_D3D_CRP.lv" : d_ + "/crop_CRP.lv";
        EXPECT_NE(text.find(title("Crop Image Task", "Crop Image Task") + bin_ + "trimedge' '" +
                            in + "' '" + out + "' \\\n   -status_file \"$STATUS_FILE\" " +
                            c.expect + "\n" + kExitCheck),
                  std::string::npos)
            << text;
        // The deconvolution still gets the full 4096 / 32 = 128, although the crop behind it uses
        // 16.
        if (c.nx == 4096) {
            EXPECT_NE(text.find("-apodize=128 "), std::string::npos);
        }
    }
}

// A border read from a chain file can exceed the image: the sizes the later
// blocks see become 0, never a doubled border that wrapped around.
TEST_F(TaskBlocks, CropBorderBeyondTheImageLeavesNoSizeForLaterBlocks) {
    // 300 on both sides is 600, more than the 512 available. Twice 2000000000 does not fit a
    // 32-bit int: wrapped around it would be -294967296, and subtracting that would turn 512 into
    // a width of 294967808.
    for (int pixels : {300, 2000000000}) {
        SCOPED_TRACE(pixels);
        vClearTaskChain();
        auto* o = add<CropTaskOptions>(0, TASK_CROP);
        o->rolloff_from_decon = 0;
        o->num_pixels = pixels;
        o->keep_input = 1;
        // The deconvolution comes second so that it works with the size left by the crop. From 0
        // it gets the least value, 6, where an uncropped 512 would give 16.
        add_decon(1);
        const std::string text = blocks(image("wide.lv", 512, 512, 20));
        // The crop command itself still carries the border as given; only the size passed on is
        // limited.
        EXPECT_NE(text.find(" -Border " + std::to_string(pixels) + " "), std::string::npos);
        EXPECT_NE(text.find("-apodize=6 "), std::string::npos) << text;
    }
}

// The cropped file is moved over its input, so the projection must read cells.lv and not
// cells_CRP.lv, and its output is cells_PRJ.lv without a crop suffix.
TEST_F(TaskBlocks, CropReplacingItsInputFeedsTheNextTask) {
    std::string input = image("cells.lv");
    add<CropTaskOptions>(0, TASK_CROP)->keep_input = 0;
    add<ProjectionTaskOptions>(1, TASK_QUICK_PROJECTION)->autoscale = 1;
    std::string in = "'" + d_ + "/cells.lv'";
    EXPECT_EQ(blocks(input),
              title("Crop Image Task", "Crop Image Task") + bin_ + "trimedge' " + in + " '" + d_ +
                  "/cells_CRP.lv' \\\n   -status_file \"$STATUS_FILE\"  -Border 16 \n"
                  "\n# Replacing input image with cropped version\n"
                  "rm -f " +
                  in + " \nmv -f '" + d_ + "/cells_CRP.lv' " + in + "\n" + kExitCheck +
                  title("Quick Projection Task", "Quick Projection Task") + bin_ +
                  "projquick' \\\n" + in + " '" + d_ +
                  "/cells_PRJ.lv' \\\n  -status_file \"$STATUS_FILE\" \\\n"
                  " -Method MaxIntensity -Autoscale -Verbose\n" +
                  kExitCheck);
}

// Refusals judge the image as it reaches the task, not just the input file: volume rendering fails
// behind a projection although the input has 20 sections, because the projection leaves one.
TEST_F(TaskBlocks, RefusedBlocksLeaveNoScript) {
    struct Case {
        const char* label;
        std::vector<int> kinds;
        int nz, np, export_type;
        std::string message;
    } cases[] = {
        {"volume after projection",
         {TASK_QUICK_PROJECTION, TASK_VOLUME_RENDERING},
         20,
         1,
         0,
         "Volume Rendering is not valid for an\nimage with a single Z section"},
        {"projection of one section",
         {TASK_QUICK_PROJECTION},
         1,
         1,
         0,
         "Quick Projection is not valid for an\nimage with a single Z section"},
        {"volume of panels",
         {TASK_VOLUME_RENDERING},
         20,
         2,
         0,
         "Can not perform volume rendering on file:\n   " + d_ +
             "/r.lv.\n\nImages containing multiple panels are not supported."},
        {"movie of panels",
         {TASK_EXPORT},
         20,
         2,
         1,
         "Can not create movie from file:\n   " + d_ +
             "/r.lv.\n\nImages containing multiple panels are not supported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        vClearTaskChain();
        warnings.clear();
        for (size_t i = 0; i < c.kinds.size(); ++i) vSetChainLinkTask(&gsChainLinks[i], c.kinds[i]);
        // export_type is used only by cases whose first task is an export; the options record must
        // be of that type before the cast.
        if (c.kinds[0] == TASK_EXPORT)
            static_cast<ExportTaskOptions*>(gsChainLinks[0].options)->export_type = c.export_type;
        std::string input = image("r.lv", 64, 64, c.nz, c.np);
        blocks(input, -1);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], c.message);
        // The warning is not enough: a script left on disk could still be run.
        EXPECT_NE(access((d_ + "/r_task.sh").c_str(), F_OK), 0);
    }
    // A stitched image has one panel: the movie is allowed then.
    vClearTaskChain();
    // The same two-panel input that was refused for a movie above passes here, since the stitch
    // before it joins the panels.
    add<StitchTaskOptions>(0, TASK_STITCH);
    add<ExportTaskOptions>(1, TASK_EXPORT)->export_type = 2;
    EXPECT_NE(blocks(image("r.lv", 64, 64, 20, 2))
                  .find("-AVI -FrameRate 5.00 -JPEGQuality 0.95 "
                        "-Annotate -ScaleBar -AnimationStyle "
                        "Forward \\\n"),
              std::string::npos);
}

// The default rotation is written as 180Y; style 6 writes the three angles instead, with six
// decimals each. The second call uses the same input and so the same script path, and reflects the
// options changed through o.
TEST_F(TaskBlocks, VolumeRotationStylesAndThreads) {
    std::string input = image("cells.lv");
    auto* o = add<VolumeTaskOptions>(0, TASK_VOLUME_RENDERING);
    std::string head = title("Volume Rendering Task", "Volume Rendering Task") + bin_ +
                       "volspinner' '" + d_ + "/cells.lv' '" + d_ +
                       "/cells_VOL.lv' \\\n  -status_file \"$STATUS_FILE\" \\\n"
                       "  -Method MaxIntensity -Frames 15 -ProgressiveThreshold 20  -AutoScale "
                       "\\\n";
    EXPECT_EQ(blocks(input), head + "  -UseThreads \\\n  -Rotation 180Y \\\n\n" + kExitCheck);
    o->rotation_style = 6;
    o->dx = 0;
    o->dy = -12.5f;
    o->dz = 3;
    psGetTaskRunOptions()->max_cpus = 1;
    EXPECT_EQ(blocks(input), head + "  -Rotation 0.000000:-12.500000:3.000000 \\\n\n" + kExitCheck);
}

// The comparison includes the double blanks between options. x_polarity set to 1 is written as -1,
// while the untouched Y polarity stays 1; the values of options not set here, such as the
// reduction, come from the defaults.
TEST_F(TaskBlocks, StitchLineHasEveryOptionWithItsBlanks) {
    std::string input = image("cells.lv");
    auto* o = add<StitchTaskOptions>(0, TASK_STITCH);
    o->style = 2;
    o->interp = 1;
    o->x_polarity = 1;
    o->do_montage = 1;
    o->montage_rows = 3;
    o->do_flatten = 1;
    o->do_bright_removal = 1;
    EXPECT_EQ(blocks(input),
              title("Stitch Task", "Stitch Task") + bin_ + "panelweave' -Input '" + d_ +
                  "/cells.lv' \\\n -Output '" + d_ + "/cells_STC.lv' \\\n -Log '" + d_ +
                  "/cells_STC_log.txt' \\\n -StatusFile \"$STATUS_FILE\" \\\n"
                  " -StitchByZ -Interpolate bilinear  -PixelSizeAdjustment 1.0000  -Reduction "
                  "1.0000  -Rotation 0.0000  -PolarityX -1  -PolarityY 1  -Montage  -MontageRows 3 "
                  " -Connect  -Flatten  -RemoveHotPix 500.00000 2.00000 -Verbose  \\\n" +
                  kExitCheck);
}

TEST_F(TaskBlocks, TiffExportFolderAndDazuNames) {
    std::string input = image("plate_A01.lv");
    auto* o = add<ExportTaskOptions>(0, TASK_EXPORT);
    std::string head = title("Export Task", "Export Task") + bin_ + "tiffsplay' '" + d_ +
                       "/plate_A01.lv' '' \\\n  -status_file \"$STATUS_FILE\" \\\n";
    // Without a folder of the user's the TIFF files go to one named after the input: plate_A01.lv
    // gives plate_A01_TIFFS.
    EXPECT_EQ(blocks(input),
              head + " -OutputDir '" + d_ + "/plate_A01_TIFFS'  -Short  \\\n" + kExitCheck);
    // With this naming the file name is split at the underscore: plate_A01 gives the prefix
    // "plate" and the well "A01".
    o->dazu_naming = 1;
    o->tiff_type = 3;
    // The trailing slash is deliberate: it stays in the folder option, and the movie path below
    // must not get a second one.
    snprintf(o->custom_dir, sizeof o->custom_dir, "%s", (d_ + "/out/").c_str());
    EXPECT_EQ(blocks(input), head + " -OutputDir '" + d_ +
                                 "/out/'  -Color  -Prefix 'plate'  -DazuWellName 'A01'  \\\n" +
                                 kExitCheck);
    o->export_type = 1;
    o->movie_annotations = 0;
    o->anim_style = 2;
    // This call writes the script that the next check reads through script_, so the two must stay
    // in this order.
    EXPECT_EQ(blocks(input).find("tiffsplay"), std::string::npos);
    EXPECT_NE(read_file(script_).find(bin_ + "reelvane' '" + d_ + "/plate_A01.lv' '" + d_ +
                                      "/out/plate_A01.mov' \\\n  -status_file \"$STATUS_FILE\" "
                                      "\\\n-Quicktime -FrameRate 5.00 -JPEGQuality 0.95  "
                                      "-ScaleBar -AnimationStyle ForwardAndBackward \\\n"),
              std::string::npos)
        << read_file(script_);
}

// The credential goes into a file of its own, and the script names that file behind an "@". The
// other fields are single-quoted, so the shell expands nothing in them.
TEST_F(TaskBlocks, UploadQuotesEveryFieldAndReferencesTheCredential) {
    std::string input = image("cells.lv");
    add_decon(0);
    auto* o = add<WDSTaskOptions>(1, TASK_SAVE_TO_WDS);
    snprintf(o->host, sizeof o->host, "db.example");
    snprintf(o->user, sizeof o->user, "ann");
    snprintf(o->credential, sizeof o->credential, "s3cret");
    snprintf(o->project, sizeof o->project, "P");
    snprintf(o->dataset, sizeof o->dataset, "D");
    // Holds a quote and a command substitution. Quoted it becomes 'it'\''s $(date)', which reaches
    // the importer as the same characters.
    snprintf(o->annotation, sizeof o->annotation, "it's $(date)");
    // The program path is quoted because of its blank, but the arguments are written as they are,
    // so "$STATUS_FILE" is expanded when the script runs. The input is still cells_D3D.lv, as the
    // upload makes no new image.
    add<CustomTaskOptions>(2, TASK_CUSTOM_EXECUTABLE);
    snprintf(gsChainLinks[2].program1, sizeof gsChainLinks[2].program1, "/opt/my tool");
    snprintf(static_cast<CustomTaskOptions*>(gsChainLinks[2].options)->arguments, 100,
             "-x 1 \"$STATUS_FILE\"");
    std::string text = blocks(input);
    char folder[512];
    ASSERT_EQ(IWGetPrivateDirectory(folder, sizeof folder), 1);
    size_t at = text.find("'@");
    ASSERT_NE(at, std::string::npos) << text;
    // Takes the text between "'@" and the next quote, which is the path of the credential file.
    std::string credential = text.substr(at + 2, text.find('\'', at + 2) - at - 2);
    // A reverse search from position 0 can only match at the start, so this tests that the path
    // begins with the private folder.
    EXPECT_EQ(credential.rfind(std::string(folder) + "/", 0), 0u) << credential;
    EXPECT_EQ(read_file(credential), "s3cret");
    struct stat st;
    ASSERT_EQ(stat(credential.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Reads the whole script, because blocks leaves the header out of the text it returns.
    EXPECT_EQ(read_file(script_).find("s3cret"), std::string::npos);
    std::string in = "'" + d_ + "/cells_D3D.lv'";
    EXPECT_NE(text.find(title("Save To WDS Task", "WDS Upload Task") +
                        "#Cancel Upload (trap the SIGQUIT)\n"
                        "CANCEL_FILE='" +
                        d_ + "/cells_D3D_cancel.txt'\nCREDENTIAL_FILE='" + credential +
                        "'\ntrap 'touch \"$CANCEL_FILE\"; sleep 2; rm \"$STATUS_FILE\" "
                        "\"$CANCEL_FILE\"; rm -f \"$CREDENTIAL_FILE\"' SIGQUIT\n\n" +
                        bin_ + "VAULTEXImporter.sh' 'ann' '@" + credential +
                        "' 'db.example' \\\n   " + in +
                        " \\\n   '/P/D/cells_D3D.lv' \\\n   '' '' \\\n   'it'\\''s $(date)' \\\n"
                        "   \"$STATUS_FILE\" \\\n   \"$CANCEL_FILE\" &\n\nwait \nrm -f "
                        "\"$CREDENTIAL_FILE\"\n\ntrap '' SIGQUIT\n\n" +
                        kExitCheck + title("Custom Executable Task", "Custom Executable Task") +
                        "'/opt/my tool' " + in + " -x 1 \"$STATUS_FILE\"\n"),
              std::string::npos)
        << text;
    // The first script's file has to go before the folder is expected to be empty below.
    unlink(credential.c_str());

    // A later refusal removes the credential file made for the script.
    vSetChainLinkTask(&gsChainLinks[2], TASK_QUICK_PROJECTION);
    // The input has a single section, so the projection in the third link is refused after the
    // deconvolution and upload links before it.
    blocks(image("flat.lv", 64, 64, 1), -1);
    // "ls -A" also lists names that start with a dot. The word after the command fills $0, so the
    // folder arrives as $1.
    ct_test::run_program({"/bin/bash", "-c", "ls -A \"$1\"", "ls", folder}, dir_.file("ls.log"));
    EXPECT_EQ(read_file(dir_.file("ls.log")), "");
}

}  // namespace
