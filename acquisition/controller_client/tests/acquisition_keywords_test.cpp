// The lens, automatic histogram range and photo-kinetic event commands of
// the acquisition set-up, with the dialog hook as their message sink.
#include <gtest/gtest.h>

#include "imwin/session.h"

#include <string>
#include <utility>
#include <vector>

#include "camera/camera_module.h"
#include "controller_client/pc_keywords.h"
#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "formkit/dialog_hook.h"
#include "link_fixture.hpp"

namespace {

// Registers the commands, gives the record two lenses with the first one active, and sends dialogs
// to a file instead of the screen. A test calls run() for the status and then texts() for the
// dialogs of that command alone.
class AcquisitionKeywords : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        link_test::register_refresh_recorder();
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        sink_ = work().path() + "/dialogs";
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        ccdstruct->gcLensNames = lens_names_;
        ccdstruct->giNumLenses = 2;
        ccdstruct->giActiveLens = 0;
    }
    void TearDown() override {
        // The camera table and the lens list may point at a test's local variable and at fixture
        // members. Both are detached here, while those global structures still exist and before
        // the fixture goes away.
        gsCam[0] = nullptr;
        ccdstruct->gcLensNames = nullptr;
        ccdstruct->giNumLenses = 0;
        WMSetDialogHook(nullptr);
        LinkFixture::TearDown();
    }
    // Dispatches `line`: its status; the dialog texts it showed in texts().
    int run(const std::string& line) {
        // Remembers how many dialogs the file already holds, so that texts() can skip those of
        // earlier commands.
        seen_ = formkit::read_dialog_records(sink_).size();
        CCDSendCommand(line.c_str(), 1);
        return *cmd_status;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        auto all = formkit::read_dialog_records(sink_);
        for (size_t i = seen_; i < all.size(); i++) out.push_back(all[i].second);
        return out;
    }
    char air_[16] = "10x Air";
    char oil_[16] = "60x Oil";
    // The list ends in a null pointer, which giNumLenses = 2 does not count.
    char* lens_names_[3] = {air_, oil_, nullptr};
    std::string sink_;
    size_t seen_ = 0;
};

TEST_F(AcquisitionKeywords, LensIsChosenByNameWithoutCase) {
    EXPECT_EQ(run("LENS 60X OIL"), 1);
    EXPECT_EQ(ccdstruct->giActiveLens, 1);
    EXPECT_TRUE(texts().empty());

    struct Case {
        const char* line;
        const char* text;
    } refusals[] = {
        {"LENS 20x", "20x is an invalid lens name.\nValid choices:\n10x Air\n60x Oil\n"},
        {"LENS", "Syntax error, use: LENS LENSNAME"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), -1);
        EXPECT_EQ(texts(), std::vector<std::string>{c.text});
        // A refused command leaves the lens picked by the first command, so the index is still 1.
        EXPECT_EQ(ccdstruct->giActiveLens, 1);
    }
}

TEST_F(AcquisitionKeywords, AutorangeFollowsTheLastImageOrTheCameraDepth) {
    CamInfo camera{};
    camera.bits_per_pixel = 12;
    gsCam[0] = &camera;
    ccdstruct->giCamNum = 1;
    ccdstruct->gfMin = 100;
    ccdstruct->gfMax = 3000;

    EXPECT_EQ(run("AUTORANGE ON"), 1);
    EXPECT_EQ(giAutoHistRange, 1);
    // With ON, the range reaches one beyond the image's extremes: 100 - 1 = 99 and 3000 + 1 =
    // 3001.
    EXPECT_FLOAT_EQ(gfMinHistBin, 99);
    EXPECT_FLOAT_EQ(gfMaxHistBin, 3001);

    EXPECT_EQ(run("AUTORANGE OFF"), 1);
    EXPECT_EQ(giAutoHistRange, 0);
    // With OFF, the range is that of the camera: 12 bits give 0 to 4096 - 1 = 4095.
    EXPECT_FLOAT_EQ(gfMinHistBin, 0);
    EXPECT_FLOAT_EQ(gfMaxHistBin, 4095);

    // An abbreviation that fits both words is refused, and the mode stays off.
    EXPECT_EQ(run("AUTORANGE O"), -1);
    EXPECT_EQ(texts(), std::vector<std::string>{"Syntax error, use: AUTORANGE [ON] [OFF]"});
    EXPECT_EQ(giAutoHistRange, 0);
}

TEST_F(AcquisitionKeywords, PhotoKineticEventNeedsALaserModule) {
    // No laser module: refused before the arguments are read, without a box.
    IWSetConfig("K3D_TEST_NO_LASER", "true");
    for (const char* line : {"KBW_EVENT 1,0.5,1,2,1,5.0,1.0,0", "KBW_EVENT"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(run(line), -1);
        // The status is the only sign of the refusal, both with a full argument list and with
        // none.
        EXPECT_TRUE(texts().empty());
    }
    IWSetConfig("K3D_TEST_NO_LASER", "");
}

}  // namespace
