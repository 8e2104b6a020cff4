// The task chain file: a full round trip, tasks that are not saved, the
// reader's skipping rules and what a loaded chain gives the command file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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

// Shared by all cases of this file, so SetUp empties it before each one; a count of warnings then
// belongs to a single case.
std::vector<std::string> warnings;

void keep_warning(const std::string& text) {
    warnings.push_back(text);
}

class TaskChainFile : public ::testing::Test {
  protected:
    pp_test::FreshState fresh_;
    // Pins the settings that feed the task defaults, so that the expected texts do not depend on
    // the user's own configuration. The chain is a global and is emptied for the same reason.
    void SetUp() override {
        warnings.clear();
        postprocess::set_warning_sink(keep_warning);
        // These polarities become the default stitch factors: "+" gives 1 and "-" gives -1. The
        // round trip test expects y_factor -1 without ever setting it.
        IWSetConfig("X_STAGE_POLARITY", "+");
        IWSetConfig("Y_STAGE_POLARITY", "-");
        IWSetConfig("LV_DECON_DEFAULT_METHOD", "");
        vClearTaskChain();
    }
    // The sink and the chain outlive the fixture, so both are put back for whatever runs next in
    // this process.
    void TearDown() override {
        vClearTaskChain();
        postprocess::set_warning_sink(nullptr);
    }
    // Gives a link its task and returns the option record for changing. T must be the record type
    // that belongs to the kind, since the cast from the untyped pointer checks nothing. After a
    // clear or a load, take the pointer from the link again.
    template <typename T>
    T* add(int index, int kind) {
        vSetChainLinkTask(&gsChainLinks[index], kind);
        return static_cast<T*>(gsChainLinks[index].options);
    }
    // Writes the current chain and returns the file's text. A failed write is reported but does
    // not end the test, so the text is then whatever the file holds.
    std::string save(const std::string& name) {
        std::string path = dir_.file(name);
        EXPECT_EQ(iWriteTaskChainFile(path.c_str()), 0);
        return read_file(path);
    }
    WorkDir dir_{"tchn"};
};

// Fills ten links, one for each kind that is saved, with values that differ from the defaults, so
// that an option lost on the way would show as a difference.
TEST_F(TaskChainFile, EveryKindRoundTripsWithChangedOptions) {
    auto* d = add<DeconTaskOptions>(0, TASK_DECONVOLUTION);
    d->auto_otf = 0;
    snprintf(d->otf_file, sizeof d->otf_file, "/otf/lens 60x.otf");
    d->method = DECON_TASK_ADDITIVE;
    d->num_cycles = 15;
    d->do_norm = 0;
    auto* c = add<CorrectionTaskOptions>(1, TASK_CORRECTION);
    c->do_bleach = 0;
    c->cam_offset = 80;
    auto* ch = add<ChromaticTaskOptions>(2, TASK_CHROMATIC_CORRECTION);
    // Two of the wavelength slots are filled, and the file must hold just these two CHANNEL lines,
    // with offsets to four decimals: 0.125 becomes 0.1250.
    ch->wavelength[0] = 525;
    ch->zoffset[0] = 0.125f;
    ch->wavelength[1] = 605;
    ch->zoffset[1] = -0.25f;
    auto* si = add<SIReconTaskOptions>(3, TASK_SI_RECONSTRUCTION);
    snprintf(si->otf_2beam, sizeof si->otf_2beam, "/otf/two.otf");
    si->equalize = 2;
    si->output_apodize = 0;
    si->mod_amp[0] = 0.5f;
    auto* al = add<AlignTaskOptions>(4, TASK_ALIGN_IMAGE);
    al->method = 1;
    al->auto_param_file = 0;
    // The name holds a space, as the OTF file's does, so a value must reach to the end of its line
    // and not stop at the first blank.
    snprintf(al->param_file, sizeof al->param_file, "/home/u/align params.ini");
    auto* cr = add<CropTaskOptions>(5, TASK_CROP);
    cr->num_pixels = 12;
    auto* pr = add<ProjectionTaskOptions>(6, TASK_QUICK_PROJECTION);
    pr->method = 0;
    auto* vo = add<VolumeTaskOptions>(7, TASK_VOLUME_RENDERING);
    vo->rotation_style = 5;
    vo->dx = 2.5f;
    auto* st = add<StitchTaskOptions>(8, TASK_STITCH);
    // The record keeps the menu position and the factor separately, so a change of polarity has to
    // set both: entry 1, "-", goes with -1.
    st->x_polarity = 1;
    st->x_factor = -1.0f;
    st->style = 2;
    auto* ex = add<ExportTaskOptions>(9, TASK_EXPORT);
    ex->custom_dir_on = 1;
    snprintf(ex->custom_dir, sizeof ex->custom_dir, "/data/export");
    ex->tiff_type = 3;

    std::string first = save("full.tchn");
    // A search at position 0 that returns 0 means the text starts with this block. That fixes the
    // order of the lines and the values of the untouched defaults, such as CAM_OFFSET 50.
    EXPECT_EQ(first.rfind("#LINK Deconvolution\nAUTO_OTF 0\nOTF_FILE /otf/lens 60x.otf\n"
                          "METHOD Additive\nNUM_CYCLES 15\nSAVE_FLOATING_POINT 0\nDO_CORR 1\n"
                          "DO_NORM 0\nDO_PHOTOSENSOR 1\nCAM_OFFSET 50\nDECON_PROJECTIONS 0\n#\n"
                          "#LINK Correction\nDO_NORM 1\nDO_PHOTOSENSOR 1\nDO_BLEACH_CORR 0\n",
                          0),
              0u)
        << first;
    EXPECT_NE(
        first.find("#LINK Chromatic Correction\nCHANNEL 525 0.1250\nCHANNEL 605 -0.2500\n#\n"),
        std::string::npos);
    EXPECT_NE(first.find("ROTATION_STYLE Around \\\n"), std::string::npos);
    EXPECT_NE(first.find("#LINK Export As...\nCUSTOM_DIR /data/export\n"), std::string::npos);

    // The chain is emptied first, so that nothing found after loading can be left over from the
    // links set above.
    vClearTaskChain();
    ASSERT_EQ(iLoadTaskChain(dir_.file("full.tchn").c_str()), 0);
    EXPECT_EQ(iGetTaskChainLength(), 10);
    // Saving the loaded chain must give the same text byte for byte, which covers every option the
    // file holds. The checks below cover what the text does not show directly.
    EXPECT_EQ(save("again.tchn"), first);
    auto* st2 = static_cast<StitchTaskOptions*>(gsChainLinks[8].options);
    EXPECT_FLOAT_EQ(st2->x_factor, -1.0f);
    EXPECT_FLOAT_EQ(st2->y_factor, -1.0f);
    auto* al2 = static_cast<AlignTaskOptions*>(gsChainLinks[4].options);
    EXPECT_EQ(al2->auto_param_file, 0);
    EXPECT_STREQ(al2->param_file, "/home/u/align params.ini");
    // The program name lies in the link and not in its option record, so the load has to fill it
    // as well.
    EXPECT_STREQ(gsChainLinks[4].program2, "Alignora");
    EXPECT_EQ(static_cast<ExportTaskOptions*>(gsChainLinks[9].options)->custom_dir_on, 1);
}

TEST_F(TaskChainFile, UploadAndCustomTasksAreNotSaved) {
    add<DeconTaskOptions>(0, TASK_DECONVOLUTION);
    add<WDSTaskOptions>(1, TASK_SAVE_TO_WDS);
    add<CustomTaskOptions>(2, TASK_CUSTOM_EXECUTABLE);
    std::string text = save("three.tchn");
    // First and last match at the same place mean that there is at most one block; the length of 1
    // after loading shows that there is one.
    EXPECT_EQ(text.find("#LINK "), text.rfind("#LINK "));
    ASSERT_EQ(iLoadTaskChain(dir_.file("three.tchn").c_str()), 0);
    EXPECT_EQ(iGetTaskChainLength(), 1);
    EXPECT_EQ(gsChainLinks[0].kind, TASK_DECONVOLUTION);
}

// A saved chain replaces the file whole and never writes through a link at
// its name: the link's target keeps its text and no temporary is left.
TEST_F(TaskChainFile, SaveReplacesTheFileWholeAndRefusesALink) {
    add<DeconTaskOptions>(0, TASK_DECONVOLUTION);
    const std::string path = dir_.file("kept.tchn");
    write_file(path, "#LINK Crop Image\nNUMPIXELS 3\n#\n#LINK Stitch\n#\n");
    const std::string text = save("kept.tchn");
    // The last "#LINK " is at the very start, so the two blocks of the older file are gone, not
    // merely overwritten in part.
    EXPECT_EQ(text.rfind("#LINK ", std::string::npos), 0u) << text;
    EXPECT_EQ(text.find("Crop"), std::string::npos) << text;

    const std::string victim = dir_.file("victim.txt");
    write_file(victim, "kept\n");
    const std::string link = dir_.file("link.tchn");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_NE(iWriteTaskChainFile(link.c_str()), 0);
    EXPECT_EQ(read_file(victim), "kept\n");
    struct stat st {};
    // lstat looks at the link itself; stat would follow it to victim.txt and could not tell
    // whether the link had been replaced.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file(""), ec))
        EXPECT_TRUE(entry.path().filename() == "kept.tchn" ||
                    entry.path().filename() == "victim.txt" ||
                    entry.path().filename() == "link.tchn")
            << entry.path();
}

TEST_F(TaskChainFile, CorrectionOffOmitsItsLinesAndKeepsDefaultsOnReading) {
    auto* d = add<DeconTaskOptions>(0, TASK_DECONVOLUTION);
    d->do_corr = 0;
    // These two values are lost on purpose: with DO_CORR 0 the file has no lines for them, so
    // reading gives the defaults of 1 and not the zeros set here.
    d->do_norm = 0;
    d->use_photosensor = 0;
    std::string text = save("nocorr.tchn");
    EXPECT_NE(text.find("DO_CORR 0\n"), std::string::npos);
    EXPECT_EQ(text.find("DO_NORM"), std::string::npos);
    EXPECT_EQ(text.find("DO_PHOTOSENSOR"), std::string::npos);
    ASSERT_EQ(iLoadTaskChain(dir_.file("nocorr.tchn").c_str()), 0);
    auto* read = static_cast<DeconTaskOptions*>(gsChainLinks[0].options);
    EXPECT_EQ(read->do_corr, 0);
    EXPECT_EQ(read->do_norm, 1);
    EXPECT_EQ(read->use_photosensor, 1);
}

TEST_F(TaskChainFile, ReaderSkipsUnknownBlocksCommentsAndUnknownNames) {
    write_file(dir_.file("mixed.tchn"),
               "AUTO_OTF 0\n"
               "#LINK   Deconvolution  \n"
               "METHOD Additive\n"
               "! NUM_CYCLES 99\n"
               "NUM_CYCLES   12   \n"
               "UNKNOWN_KEY 5\n"
               "#\n"
               "#LINK Sharpen\n"
               "METHOD Ratio (conservative)\n"
               "NUM_CYCLES 3\n"
               "#\n"
               "#LINK Quick Projection\n"
               "METHOD Median\n"
               "AUTOSCALE 1\n"
               "#\n"
               "#LINK Deconvolution\n"
               "METHOD Ratio (conservative)\n");  // cut short: kept as read
    ASSERT_EQ(iLoadTaskChain(dir_.file("mixed.tchn").c_str()), 0);
    // Four blocks are in the file and "Sharpen" is no known task, so three links remain. Its lines
    // must not reach a neighbouring link either.
    ASSERT_EQ(iGetTaskChainLength(), 3);
    auto* first = static_cast<DeconTaskOptions*>(gsChainLinks[0].options);
    EXPECT_EQ(first->method, DECON_TASK_ADDITIVE);
    // The line starting with "!" is a comment, so 12 is read and not 99, and the blanks around the
    // value are dropped.
    EXPECT_EQ(first->num_cycles, 12);
    // AUTO_OTF 0 stands before the first block and belongs to no task, so the default of 1 stays.
    EXPECT_EQ(first->auto_otf, 1);
    auto* proj = static_cast<ProjectionTaskOptions*>(gsChainLinks[1].options);
    EXPECT_EQ(proj->method, 2);  // unknown name: default MaxIntensity
    EXPECT_EQ(proj->autoscale, 1);
    auto* last = static_cast<DeconTaskOptions*>(gsChainLinks[2].options);
    EXPECT_EQ(last->method, DECON_TASK_RATIO);
    // The last block gives no cycle count, so it has the default of 10 and not the 3 or 12 of
    // earlier blocks.
    EXPECT_EQ(last->num_cycles, 10);
}

TEST_F(TaskChainFile, AtMostTenBlocksAndAFailedLoadKeepsTheChain) {
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "#LINK Crop Image\nNUMPIXELS " + std::to_string(i) + "\n#\n";
    write_file(dir_.file("many.tchn"), text);
    ASSERT_EQ(iLoadTaskChain(dir_.file("many.tchn").c_str()), 0);
    EXPECT_EQ(iGetTaskChainLength(), 10);
    // Block i holds the value i, so a 9 in the last link shows that the first ten blocks were kept
    // in order and blocks 10 and 11 dropped.
    EXPECT_EQ(static_cast<CropTaskOptions*>(gsChainLinks[9].options)->num_pixels, 9);

    // A file that cannot be opened gives -1 and one warning, and the ten links loaded before stay
    // in place.
    EXPECT_EQ(iLoadTaskChain(dir_.file("absent.tchn").c_str()), -1);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Could not open Process Chain file " + dir_.file("absent.tchn"));
    EXPECT_EQ(iGetTaskChainLength(), 10);
}

TEST_F(TaskChainFile, LoadedMethodReachesTheCommandFile) {
    std::string otf = dir_.file("lens.otf");
    write_file(otf, "otf");
    write_file(dir_.file("additive.tchn"), "#LINK Deconvolution\nAUTO_OTF 0\nOTF_FILE " + otf +
                                               "\nMETHOD Additive\nDO_CORR 0\n#\n");
    ASSERT_EQ(iLoadTaskChain(dir_.file("additive.tchn").c_str()), 0);
    pp_test::ImageSpec spec;
    std::string input = dir_.file("cells.lv");
    ASSERT_TRUE(pp_test::write_image(input, spec));
    char script[512];
    int ask = 0;
    ASSERT_EQ(iWriteTaskCommandFile(input.c_str(), &ask, script, sizeof script), 0);
    std::string text = read_file(script);
    // The chain file names no cycle count, so the command line has the default of 10 next to the
    // loaded method. DO_CORR 0 must leave out the correction option altogether.
    EXPECT_NE(text.find("  -method=1 -ncycl=10 "), std::string::npos) << text;
    EXPECT_EQ(text.find(" -cor "), std::string::npos);
    EXPECT_NE(text.find("  '" + otf + "' \\\n"), std::string::npos);
}

TEST_F(TaskChainFile, OpenLastUsesTheSavedSetting) {
    add<CropTaskOptions>(0, TASK_CROP);
    IWSetConfig("TASK_CHAIN_LAST_SAVED", dir_.file("gone.tchn").c_str());
    vOpenLastTaskChain();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Could not find file " + dir_.file("gone.tchn") + "\n");
    // A saved setting that names a file no longer there gives a warning and leaves the current
    // chain alone.
    EXPECT_EQ(gsChainLinks[0].kind, TASK_CROP);

    write_file(dir_.file("last.tchn"), "#LINK Stitch\nSTYLE By Time\n#\n");
    IWSetConfig("TASK_CHAIN_LAST_SAVED", dir_.file("last.tchn").c_str());
    vOpenLastTaskChain();
    EXPECT_EQ(gsChainLinks[0].kind, TASK_STITCH);
    // "By Time" is read back as its position in the style menu, 1.
    EXPECT_EQ(static_cast<StitchTaskOptions*>(gsChainLinks[0].options)->style, 1);
}

}  // namespace
