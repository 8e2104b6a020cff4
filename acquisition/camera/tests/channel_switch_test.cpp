// Switching, selecting and saving acquisition channels against a scripted
// loopback controller with one camera and the emulated filter tables: the
// filters, exposure, shutters and settings a channel brings, refusals that
// change nothing, and the saved filter choice coming back.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "controller_client/filter_tables.h"
#include "controller_client/filters.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "camera/acq_commands.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

using link_test::ScriptedPeer;

// A 1024 x 1024 camera with exposures 0.001 .. 300 s.
const char* const kInfo =
    "3,1024,1024,4,4,2,12,2,6.45,6.45,0.001,300.0,-60.0,60.0,\"CoolCam\",\"ICX285\",1,1.0,"
    "2,20000,10000,-30.0,1";

// Connects the camera and filter code to a scripted peer and builds the channel table from the
// emulated filters. A test calls mark(), acts, and then compares the frames and refreshes recorded
// since with what the switch should send.
class ChannelSwitch : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        vLVCamReset();
        vK3DCamReset();
        K3DCamUi ui{};
        // The user interface callbacks do nothing, so the refusals provoked by the tests show no
        // messages.
        ui.error = [](const char*) {};
        ui.warning = [](const char*) {};
        ui.post_info = [](const char*, int) {};
        ui.log = [](const char*) {};
        vK3DCamSetUi(&ui);
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        link_test::register_refresh_recorder();
        ASSERT_EQ(iRegisterFilterKeywords(), 1);
        vResetEmulatedFilters();
        // Both the record and the global pointer must name the fixture's list.
        ccdstruct->gcCamNames = camera_names_;
        gcCamNames = camera_names_;
        ccdstruct->nx = ccdstruct->ny = 256;
        ccdstruct->giActiveBinning = 1;
        ccdstruct->giCamNum = 1;
        ccdstruct->giImageMultiple = 4;
        // The trailing semicolon is removed before the lookup, so refusals are stored without it.
        // The two camera queries are answered for K3DCamInit, which is why the peer is created and
        // connected before that call. The lock covers refusals_, which refuse() changes while the
        // peer is running.
        peer_ = std::make_unique<ScriptedPeer>([this](const std::string& frame) {
            std::lock_guard<std::mutex> lock(mutex_);
            std::string command = frame;
            if (!command.empty() && command.back() == ';') command.pop_back();
            if (command == "CAM_GETNUM") return std::string("1");
            if (command == "CAM_GETINFO,1,3") return std::string(kInfo);
            if (auto it = refusals_.find(command); it != refusals_.end()) return it->second;
            return std::string();
        });
        connect_to(peer_->port());
        ASSERT_EQ(K3DCamInit(), 0);
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);

        // The emulated first configuration, DAPI current, three
        // illumination shutters (the first open) and two camera shutters.
        ASSERT_EQ(iLoadEmulatedFilters(), 1);
        link_test::set_shutters(3, 2);
        ccdstruct->gfExposure = 0.1f;
        vBuildAcqModes();
        // The tests use sAcqMode[1] directly, so a shorter table must stop here.
        ASSERT_GE(iGetAcqModeCount(), 2);
        // The starting filters are 0, 1, 0. The refusal test expects them to stay and the restore
        // test expects them back.
        ccdstruct->actexfilter = 0;
        ccdstruct->actemfilter = 1;
        ccdstruct->actndfilter = 0;
    }
    void TearDown() override {
        vFreeAcqModeTable();
        vFreeFilterTables();
        vK3DCamSetUi(nullptr);
        vK3DCamReset();
        vLVCamReset();
        // The peer goes only after the camera code has been reset, and before the base fixture is
        // taken down.
        peer_.reset();
        LinkFixture::TearDown();
    }
    // Matches one whole command, given without its semicolon; a second call for the same command
    // replaces the reply.
    void refuse(const std::string& command, const std::string& reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        refusals_[command] = reply;
    }
    // Frames and refreshes pile up over the whole test, so their counts are noted here and sent()
    // and refreshes() return only what came later.
    void mark() {
        seen_ = peer_->frames().size();
        refreshes_seen_ = link_test::refreshes().size();
    }
    // Frames since mark() that begin with `prefix` ("" all).
    std::vector<std::string> sent(const std::string& prefix = "") const {
        auto all = peer_->frames();
        std::vector<std::string> out;
        for (size_t i = seen_; i < all.size(); i++)
            if (all[i].rfind(prefix, 0) == 0) out.push_back(all[i]);
        return out;
    }
    std::vector<std::string> refreshes() const {
        const auto& all = link_test::refreshes();
        return {all.begin() + long(refreshes_seen_), all.end()};
    }
    // Gives the frame as the peer receives it, for example "FILT,0,1,0,-1;". The semicolon has to
    // come off before the text is passed to refuse().
    std::string filt_line(int ex, int em, int nd) const {
        return "FILT," + std::to_string(ex) + "," + std::to_string(em) + "," + std::to_string(nd) +
               ",-1;";
    }

    // The peer's handler uses mutex_ and refusals_. They are declared before peer_, so they
    // outlive it when the members are destroyed in reverse order.
    std::mutex mutex_;
    std::map<std::string, std::string> refusals_;
    std::unique_ptr<ScriptedPeer> peer_;
    // A writable array, because the name list holds char* and a string literal does not convert to
    // that.
    char network_[16] = "network";
    char* camera_names_[6] = {network_, nullptr, nullptr, nullptr, nullptr, nullptr};
    size_t seen_ = 0, refreshes_seen_ = 0;
};

TEST_F(ChannelSwitch, SwitchBringsTheChannelsFiltersExposureShuttersAndSettings) {
    // A reference into the live table: the edits below change the channel that the switch will
    // read.
    AcqMode& fitc = *sAcqMode[1];
    fitc.exposure = 0.3f;
    fitc.framesToAverage = 3;
    fitc.targetMaxIntensity = 2500.0f;
    // SetUp leaves illumination shutter 0 open. Asking for shutter 1 alone makes the switch close
    // one and open another.
    for (int& s : fitc.illuminationShutters) s = 0;
    fitc.illuminationShutters[1] = 1;
    for (int& s : fitc.cameraShutters) s = 0;
    fitc.cameraShutters[0] = 1;

    mark();
    EXPECT_EQ(iSwitchAcqMode(1, 1), 0);
    EXPECT_EQ(sent("FILT"), std::vector<std::string>{filt_line(1, fitc.emIndex, fitc.ndIndex)});
    EXPECT_EQ(*actexfilter, 1);
    EXPECT_EQ(*actemfilter, fitc.emIndex);
    EXPECT_EQ(*actndfilter, fitc.ndIndex);
    EXPECT_FLOAT_EQ(*gfExposure, 0.3f);
    EXPECT_EQ(sent("CAM_SETUP").size(), 1u) << "the new exposure configures the camera";
    // These two lists make up the mask in the SH frame: 2 for bit 1 plus 16 for bit 4 gives 18.
    EXPECT_EQ(link_test::illumination_active(), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(link_test::camera_active(), (std::vector<int>{1, 0}));
    // Illumination shutter 1 at bit 1, camera shutter 0 at bit 4.
    EXPECT_EQ(sent("SH,"), std::vector<std::string>{"SH,18;"});
    EXPECT_EQ(*iFramesToAvg, 3);
    EXPECT_FLOAT_EQ(*gfTargetMaxIntensity, 2500.0f);
    // The refreshes close the switch (the recorder has no UPDATELENSCAMGUI).
    const std::vector<std::string> after = refreshes();
    // Without at least three entries, end() - 3 below would point before the start of the vector.
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(after.end() - 3, after.end()),
        (std::vector<std::string>{"UPDATESETTINGSGUI", "UPDATEIMGSTATSGUI", "UPDATEFILTERGUI"}));

    // The same channel again: exposure and shutters are as it wants them.
    mark();
    EXPECT_EQ(iSwitchAcqMode(1, 1), 0);
    EXPECT_TRUE(sent("CAM_SETUP").empty());
    EXPECT_TRUE(sent("SH,").empty());
}

TEST_F(ChannelSwitch, SwitchRefusalsChangeNothing) {
    // Outside the table: nothing is sent.
    for (int index : {-1, iGetAcqModeCount()}) {
        // Valid indices end at the count minus one, so the count itself is the first one refused.
        // The result is 1 here, against -1 when the controller refuses.
        mark();
        EXPECT_EQ(iSwitchAcqMode(index, 1), 1) << index;
        EXPECT_TRUE(sent().empty()) << index;
        EXPECT_EQ(*actexfilter, 0);
    }
    // The wheel refuses the move: the indices and exposure stay.
    AcqMode& fitc = *sAcqMode[1];
    // Differs from the current 0.1, so a switch that carried on after the refusal would show up as
    // a CAM_SETUP frame and a changed exposure.
    fitc.exposure = 0.3f;
    std::string refused = filt_line(1, fitc.emIndex, fitc.ndIndex);
    refused.pop_back();
    refuse(refused, "!!40,3,wheel jammed");
    mark();
    // The filter move has to succeed before anything else is applied. When it fails, the indices
    // keep their old values and neither the camera nor the shutters are addressed.
    EXPECT_EQ(iSwitchAcqMode(1, 1), -1);
    EXPECT_EQ(*actexfilter, 0);
    EXPECT_EQ(*actemfilter, 1);
    EXPECT_EQ(*actndfilter, 0);
    EXPECT_FLOAT_EQ(*gfExposure, 0.1f);
    EXPECT_TRUE(sent("CAM_SETUP").empty());
    EXPECT_TRUE(sent("SH,").empty());
}

TEST_F(ChannelSwitch, SelectSendsTheShuttersThenSwitches) {
    mark();
    EXPECT_EQ(iSelectAcqMode(2), 1);
    const std::vector<std::string> frames = sent();
    ASSERT_GE(frames.size(), 2u);
    // The shutter frame must be the very first one, ahead of the filter move.
    EXPECT_EQ(frames[0].rfind("SH,", 0), 0u) << frames[0];
    EXPECT_EQ(sent("FILT").size(), 1u);
    EXPECT_EQ(*actexfilter, 2);

    // A negative index, or a channel beyond the table, only refreshes.
    for (int index : {-1, iGetAcqModeCount() + 3}) {
        mark();
        // The result is 1 as for a real selection, so only the missing frames and the unchanged
        // filter show that no switch took place.
        EXPECT_EQ(iSelectAcqMode(index), 1) << index;
        EXPECT_TRUE(sent().empty()) << index;
        EXPECT_EQ(*actexfilter, 2);
    }
}

TEST_F(ChannelSwitch, SavedFilterChoiceComesBack) {
    // Nothing saved yet: the restore does nothing.
    mark();
    EXPECT_EQ(vSaveRestoreExEmNd(0), 0);
    EXPECT_TRUE(sent().empty());

    ccdstruct->gfExposure = 0.2f;
    ccdstruct->iFramesToAvg = 2;
    // The argument 1 saves and 0 restores. The restore above returned 0 because there was nothing
    // to bring back.
    EXPECT_EQ(vSaveRestoreExEmNd(1), 1);

    // Needs at least four channels, more than SetUp checks for; with fewer the switch returns 1
    // and the test ends here.
    ASSERT_EQ(iSwitchAcqMode(3, 1), 0);
    // Exposure, binning, averaging and shutters are moved away from their saved values, so each
    // check below can pass only if the restore really writes that value.
    ccdstruct->gfExposure = 0.5f;
    ccdstruct->giActiveBinning = 2;
    ccdstruct->iFramesToAvg = 4;
    ccdstruct->iExShutterActive[0] = 0;
    ccdstruct->iExShutterActive[2] = 1;

    // Set after the switch to channel 3, so that its own filter and camera frames are not counted
    // as part of the restore.
    mark();
    EXPECT_EQ(vSaveRestoreExEmNd(0), 1);
    EXPECT_EQ(sent("FILT"), std::vector<std::string>{filt_line(0, 1, 0)});
    EXPECT_EQ(*actexfilter, 0);
    EXPECT_EQ(*actemfilter, 1);
    EXPECT_EQ(*actndfilter, 0);
    EXPECT_FLOAT_EQ(*gfExposure, 0.2f);
    EXPECT_EQ(*giActiveBinning, 1);
    EXPECT_EQ(*iFramesToAvg, 2);
    const std::vector<std::string> setups = sent("CAM_SETUP");
    // Exposure and binning both change, yet the camera is configured once, with both already
    // restored: 0.2 s and binning 1 in the one frame.
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0].rfind("CAM_SETUP,1,0.200000,256,256,1,1,", 0), 0u) << setups[0];
    // Only bit 0 is set: illumination shutter 0 is open again, shutter 2 is closed and no camera
    // shutter adds a bit.
    EXPECT_EQ(sent("SH,"), std::vector<std::string>{"SH,1;"});
    EXPECT_EQ(link_test::illumination_active(), (std::vector<int>{1, 0, 0}));
}

}  // namespace
