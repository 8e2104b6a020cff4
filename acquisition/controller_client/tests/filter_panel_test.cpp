// Start-up of the filter controls, the filter wheel sets with their macros,
// the preset exposures and the display-mode tables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller_client/filter_panel.h"
#include "controller_client/filter_tables.h"
#include "controller_client/filters.h"
#include "controller_client/light_path.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/shutters.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "imwin/session.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

using link_test::ScriptedPeer;
using link_test::ui;

// The filter, lamp, light path and display mode data tested here live in globals that outlast a
// case, so the fixture resets them before each case and frees them afterwards.
class FilterPanel : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        // The base set-up runs first, and an assertion on the keyword count follows, since cases
        // send keywords such as DISPMODE through the command interpreter.
        LinkFixture::SetUp();
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        link_test::register_refresh_recorder();
        vResetExposureList();
        vResetLightPath();
        vResetEmulatedFilters();
        sAutoDisplayMode.mode = 0;
    }
    void TearDown() override {
        // Everything this fixture added is released before the base fixture takes down the link,
        // the reverse of the order in SetUp.
        link_test::free_shutter_lists();
        IWSetConfig("K3D_DISPLAY_MODE", "");
        IWSetConfig("K3D_EXPOSURE_LIST", "");
        vFreeFilterWheelSets();
        vFreeAcqModeTable();
        vFreeFilterTables();
        vFreeMTFilters();
        vFreeLamps();
        vResetLightPath();
        giExSourceTypes = nullptr;
        LinkFixture::TearDown();
    }
    // Replaces the controller with one that answers from the given table, where the keys are
    // commands without their closing semicolon. A command missing from the table gets an empty
    // reply. A second call destroys the earlier peer, so a reference returned before it must no
    // longer be used.
    ScriptedPeer& start(std::map<std::string, std::string> replies) {
        // The callback shares ownership of the table because it goes on answering frames after
        // this function has returned.
        auto table = std::make_shared<std::map<std::string, std::string>>(std::move(replies));
        peer_ = std::make_unique<ScriptedPeer>([table](const std::string& frame) {
            std::string command = frame;
            if (!command.empty() && command.back() == ';') command.pop_back();
            auto it = table->find(command);
            return it == table->end() ? std::string() : it->second;
        });
        connect_to(peer_->port());
        return *peer_;
    }
    std::unique_ptr<ScriptedPeer> peer_;
};

// The replies describe two excitation and two emission filters, three illumination shutters, one
// camera shutter and one lamp. The lamp age, warm-up time and laser queries have no entry and get
// empty replies, yet start-up must still return 0.
TEST_F(FilterPanel, StartUpAsksTheControllerInOrderAndAppliesTheChoice) {
    ScriptedPeer& peer =
        start({{"GET_FILT_SET_INFO", "1,1,0,Std,2,1,Std,Live,0"},
               {"GET_EX", "2,DAPI,390,18,0,FITC,475,28,1;"},
               {"GET_EM", "2,DAPI,435,48,0,FITC,523,36,1;"},
               {"GET_EP", "0;"},
               {"GET_ND", "2,100%,0.0,0,0,BLOCK,7.0,0,1;"},
               {"GET_MT", "0;"},
               {"GET_ILL_SHUTTERS,2", "2,3,Epi,0,0,1,100,Trans,0,1,0,102,Laser,0,0,0,104"},
               {"GET_CAM_SHUTTERS,1", "1,1,CCD,0,1,1"},
               {"GET_LAMPS", "1,Arc"},
               {"LAMP_STATUS,1", "1"},
               {"GET_TBKFI_INFO", "0,0,0,0,0,0,0"}});
    // The record begins with excitation filter 1 but emission filter 0. Start-up has to bring them
    // together on the FITC channel, which is why the last expected frame is EXEM,1,1.
    ccdstruct->actexfilter = 1;
    ccdstruct->actemfilter = 0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(K3DCreateFiltersGUI(4), 0);
    testing::internal::GetCapturedStderr();
    // The whole list is compared, so an added, dropped or reordered query fails the test as well
    // as a wrong one.
    EXPECT_EQ(peer.frames(),
              (std::vector<std::string>{"GET_FILT_SET_INFO;", "GET_EX;", "GET_EM;", "GET_EP;",
                                        "GET_ND;", "GET_MT;", "GET_ILL_SHUTTERS,2;",
                                        "GET_CAM_SHUTTERS,1;", "GET_LAMPS;", "LAMP_STATUS,1;",
                                        "LAMP_GETAGE,1;", "LAMP_WARMUPTIME,1;", "GET_TBKFI_INFO;",
                                        "GET_LASER_INFO,1;", "EXEM,1,1;"}));
    // In the set reply, the part 2,1,Std,Live gives the emission wheel two sets with index 1
    // active, and the final 0 gives the eyepiece wheel none.
    EXPECT_EQ(ccdstruct->giNumEmFilterWheelSets, 2);
    EXPECT_EQ(ccdstruct->giActiveEmFilterWheelSet, 1);
    EXPECT_STREQ(ccdstruct->gcEmFilterWheelSetNames[1], "Live");
    EXPECT_EQ(ccdstruct->giNumEpFilterWheelSets, 0);
    // A shorter table stops the test here, before entry 1 is read.
    ASSERT_EQ(iGetAcqModeCount(), 2);
    // The epi channel uses the lamp shutter only.
    EXPECT_EQ(sAcqMode[1]->illuminationShutters[0], 1);
    EXPECT_EQ(sAcqMode[1]->illuminationShutters[1], 0);
    EXPECT_EQ(iGetLampStatus(1), 1);
    EXPECT_EQ(iHaveKCSwitch(), 0);
}

TEST_F(FilterPanel, FilterSetRepliesAndTheSetMacro) {
    // The reply has an empty first field, which must raise the error message rather than be read
    // as a set count.
    start({{"GET_FILT_SET_INFO", ",2"}});
    vReadFilterWheelSets();
    EXPECT_EQ(ui().joined(ui().errors),
              "Unexpected response from Instrument Controller\nwhen getting Filter Wheel "
              "information");
    EXPECT_EQ(iRunFilterSetMacro(), -1);  // fewer than two sets

    ASSERT_EQ(iRegisterFilterKeywords(), 1);
    link_test::set_em_sets({"Std", "set-two"}, 1);
    // The macro's file name is built from the active set's name: index 1 is set-two, so
    // Scanora3D_FW_set-two.exp is run and its ROTSPEED 7 reaches the controller as ROT,7.
    std::ofstream(work().path() + "/Scanora3D_FW_set-two.exp") << "ROTSPEED 7\n";
    ScriptedPeer& peer = start({});
    EXPECT_EQ(iRunFilterSetMacro(), 0);
    // The peer records frames as they arrive, so the test waits for the first one before it looks
    // at the last.
    ASSERT_TRUE(peer.wait_frames(1));
    EXPECT_EQ(peer.frames().back(), "ROT,7;");

    // A set name from the controller names a file in the home folder, never
    // one reached through another folder.
    mkdir((work().path() + "/Scanora3D_FW_x").c_str(), 0755);
    // With the folder Scanora3D_FW_x in place, the path Scanora3D_FW_x/../elsewhere.exp leads to
    // this file. A name used unchanged would therefore run the macro and send a ROT,9 frame.
    std::ofstream(work().path() + "/elsewhere.exp") << "ROTSPEED 9\n";
    link_test::set_em_sets({"Std", "x/../elsewhere"}, 1);
    const size_t before = peer.frames().size();
    // A set without a usable macro still counts as success, so the result alone can't show that
    // nothing ran; the frame count is compared too.
    EXPECT_EQ(iRunFilterSetMacro(), 0);
    EXPECT_EQ(peer.frames().size(), before);
}

TEST_F(FilterPanel, EmulatorGivesTwoSetsPerWheel) {
    // The emulator needs no peer and no port; the set names come from the program itself.
    set_transport("emulator", 0);
    vReadFilterWheelSets();
    EXPECT_EQ(ccdstruct->giNumExFilterWheelSets, 2);
    EXPECT_EQ(ccdstruct->giActiveEpFilterWheelSet, 0);
    EXPECT_STREQ(ccdstruct->gcExFilterWheelSetNames[1], "LiveCell");
}

TEST_F(FilterPanel, EmulatedSetChangeSavesRefreshesAndRunsTheSetMacro) {
    testing::internal::CaptureStdout();
    iPCInit("emulator");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(iRegisterFilterKeywords(), 1);
    vReadFilterWheelSets();  // "Standard" active, "LiveCell"
    ASSERT_EQ(iLoadEmulatedFilters(), 1);
    init_shutter_lists(1);
    vBuildAcqModes();
    ccdstruct->actexfilter = 1;  // FITC
    // The macro must exist before the sets are changed, because the change itself runs it.
    std::ofstream(work().path() + "/Scanora3D_FW_LiveCell.exp") << "PAIR FITC TRITC\n";

    // Moves all three wheels from set 0, Standard, to set 1, LiveCell.
    ASSERT_EQ(iSetActiveFilterSets(1, 1, 1), 0);
    const std::vector<std::string>& seen = link_test::refreshes();
    // Only the first two refresh commands are fixed, saving before redrawing; more may follow.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "SAVEDEF");
    EXPECT_EQ(seen[1], "UPDATEFILTERGUI refresh");
    EXPECT_EQ(ccdstruct->giActiveExFilterWheelSet, 1);
    EXPECT_EQ(ccdstruct->giActiveEmFilterWheelSet, 1);
    EXPECT_EQ(ccdstruct->giActiveEpFilterWheelSet, 1);
    // The set's macro paired FITC with TRITC; the channel switch applied it.
    ASSERT_GE(iGetAcqModeCount(), 2);
    // Excitation filter 1 is FITC, so entry 1 is its channel. The pairing moves its emission
    // filter to index 3, and the record must show the same index once the channel has been
    // applied.
    EXPECT_EQ(sAcqMode[1]->emIndex, 3);
    EXPECT_EQ(ccdstruct->actemfilter, 3);
}

TEST_F(FilterPanel, DisplayModeTablesPlaceEachEmissionFilter) {
    const int wavelengths[] = {460, 530, 600, 700};
    vInitDisplayModes(&sAutoDisplayMode, 4, wavelengths);
    EXPECT_EQ(sAutoDisplayMode.mode, 0);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(sAutoDisplayMode.windows[1][i], 21);
        // Mode 2 gives each filter its own window, four apart: 21, 25, 29 and 33. Modes 1 and 3
        // put all four filters in window 21.
        EXPECT_EQ(sAutoDisplayMode.windows[2][i], 21 + 4 * i);
        EXPECT_EQ(sAutoDisplayMode.windows[3][i], 21);
    }
    // Slots may be shared: 460 takes slot 2, 530 takes slot 1, and both 600 and 700 take slot 0.
    EXPECT_EQ(std::vector<int>(sAutoDisplayMode.waves[3], sAutoDisplayMode.waves[3] + 4),
              (std::vector<int>{2, 1, 0, 0}));

    for (auto [setting, mode] : std::vector<std::pair<const char*, int>>{
             {"AutoColor", 3}, {"auto", 0}, {"pointtrack", 4}, {"Scratch", 1}}) {
        SCOPED_TRACE(setting);
        IWSetConfig("K3D_DISPLAY_MODE", setting);
        // The same table is initialised again each round, so the mode must be overwritten: "auto"
        // has to bring it back to 0 after "AutoColor" left 3.
        vInitDisplayModes(&sAutoDisplayMode, 4, wavelengths);
        EXPECT_EQ(sAutoDisplayMode.mode, mode);
    }
}

TEST_F(FilterPanel, DispModeOutsideItsRangeIsRefused) {
    ASSERT_EQ(iRegisterFilterKeywords(), 1);
    // Starting from 2, which is neither the default nor a value sent below, shows that a refused
    // command leaves the mode alone.
    sAutoDisplayMode.mode = 2;
    for (const char* line : {"DISPMODE 5", "DISPMODE -1"}) {
        SCOPED_TRACE(line);
        // Messages accumulate in the recorder, so the second round would otherwise also see the
        // first round's error.
        ui().clear();
        EXPECT_EQ(CCDSendCommand(line, 1), 1);  // status untouched
        EXPECT_EQ(ui().joined(ui().errors),
                  "Syntax error, use: DISPMODE N, where\nN=0 -no auto display\nN=1 -scratch\n"
                  "N=2 -auto grayscale\nN=3 -auto color\nN=4 -pointtrack\n");
        EXPECT_EQ(sAutoDisplayMode.mode, 2);
    }
    // Without an argument the keyword is accepted and turns the mode from 2 to 0.
    EXPECT_EQ(CCDSendCommand("DISPMODE", 1), 1);
    EXPECT_EQ(sAutoDisplayMode.mode, 0);
}

TEST_F(FilterPanel, ExposureListFromTheSettingOrBuiltIn) {
    int count = 0;
    const char* const* list = nullptr;
    vGetExposureList(&count, &list);
    // The last built-in entry is read at index 16, so the count has to hold first.
    ASSERT_EQ(count, 17);
    EXPECT_STREQ(list[0], "0.0050");
    EXPECT_STREQ(list[16], "2.0000");

    IWSetConfig("K3D_EXPOSURE_LIST", " 0.1, 0.5,1");
    // The reset makes the next request build the list from the new setting instead of returning
    // the built-in one.
    vResetExposureList();
    vGetExposureList(&count, &list);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(list[0], "0.1");
    EXPECT_STREQ(list[1], "0.5");
    EXPECT_STREQ(list[2], "1");
    // The stored setting keeps its blanks and commas, so the parser must not cut up the
    // configuration's own string.
    EXPECT_STREQ(IWGetConfig("K3D_EXPOSURE_LIST"), " 0.1, 0.5,1");
}

}  // namespace
