// The laser side of the light path: wavelength colours, when laser channels
// are offered, the channel shutters by source type, and the turret and
// multiplexed-set helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "controller_client/filter_tables.h"
#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/shutters.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "imwin/session.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

// Takes a snapshot of the active flags through the exported globals, so a test can compare the
// whole pattern at once. Both globals are read on each call, and the copy stays as it was when the
// flags change later.
std::vector<int> illumination() {
    return std::vector<int>(iExShutterActive, iExShutterActive + *iNumExShutters);
}

// Puts the source in use, the filters, the turret and the multiplexed sets into a known state
// around each test. These live in globals rather than in the fixture object, so whatever a test
// loads has to be undone in TearDown.
class LaserPath : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        // Has to follow the base SetUp, which empties the keyword registry; keywords registered
        // earlier would be lost. The recorder in the next line also needs the record that the base
        // has just published.
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        link_test::register_refresh_recorder();
        vResetEmulatedFilters();
        giActiveSourceType = 0;
        giActiveLaserIndex = -1;
        // These tests have no controller: the laser module stays unasked.
        IWSetConfig("K3D_TEST_NO_LASER", "true");
    }
    void TearDown() override {
        IWSetConfig("K3D_HAS_EXTERNAL_TIRF", "");
        IWSetConfig("K3D_TEST_NO_LASER", "");
        // The lists are freed through ccdstruct, which the base TearDown sets to null, so this has
        // to come first. It also nulls the record's list pointers, which keeps the record's
        // destructor from freeing them a second time.
        link_test::free_shutter_lists();
        vFreeAcqModeTable();
        vFreeFilterTables();
        vFreeMTFilters();
        vSetMultiplexedSetupPresent(0);
        vReadMXWSetupFile(nullptr);
        giExSourceTypes = nullptr;
        giActiveSourceType = 0;
        giActiveLaserIndex = -1;
        LinkFixture::TearDown();
    }
};

TEST_F(LaserPath, WavelengthColoursFollowTheSpectrum) {
    // The rows sit on corners and midpoints of the colour ramps. At 488 nm the expected green of
    // 0.96 is 48/50, which fits a linear rise from 0 at 440 nm to 1 at 490 nm. The 300 and 700 nm
    // rows come twice, and with bright at 0 they expect half the colour.
    struct Case {
        float nm;
        int bright;
        float r, g, b;
    } cases[] = {
        {0.0f, 1, 0, 0, 0},      {300, 1, 0, 0, 1},     {300, 0, 0, 0, 0.5f}, {380, 1, 1, 0, 1},
        {440, 1, 0, 0, 1},       {488, 1, 0, 0.96f, 1}, {500, 1, 0, 1, 0.5f}, {545, 1, 0.5f, 1, 0},
        {612.5f, 1, 1, 0.5f, 0}, {645, 1, 1, 0, 0},     {700, 1, 1, 0, 0},    {700, 0, 0.5f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nm << " nm, bright " << c.bright);
        // Starting at -1, outside the colour range, makes an output that was never written fail
        // even where 0 is expected.
        float r = -1, g = -1, b = -1;
        vWavelengthToRGB(c.bright, &r, &g, &b, c.nm);
        EXPECT_NEAR(r, c.r, 1e-5);
        EXPECT_NEAR(g, c.g, 1e-5);
        EXPECT_NEAR(b, c.b, 1e-5);
    }
}

TEST_F(LaserPath, LaserChannelsNeedALaserShutterAndTirf) {
    ASSERT_EQ(iLoadEmulatedFilters(), 1);
    init_shutter_lists(1);  // SSI, TRANS, LASER, PK
    EXPECT_EQ(iHaveTIRF(), 0);
    // The laser shutter is already listed here, so the TIRF setting is the one thing that changes
    // between this check and the next.
    EXPECT_EQ(iLaserChannelsEnabled(), 0);
    IWSetConfig("K3D_HAS_EXTERNAL_TIRF", "true");
    EXPECT_EQ(iLaserChannelsEnabled(), 1);

    // The laser module reports no lasers: no laser channels are made.
    vBuildAcqModes();
    EXPECT_EQ(iGetAcqModeCount(), 5);
    int count = -1;
    char** names = nullptr;
    vGetLaserChannelNames(&count, &names);
    EXPECT_EQ(count, 0);
    // Even with no lasers the caller gets a real list holding just the closing null, so it can be
    // walked without testing the list pointer first.
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names[0], nullptr);
}

TEST_F(LaserPath, ChannelShuttersFollowTheSourceType) {
    ASSERT_EQ(iLoadEmulatedFilters(), 1);
    init_shutter_lists(1);
    // In the order SSI, TRANS, LASER, PK this means that SSI alone is active. It is the pattern
    // the restore further down has to bring back.
    ASSERT_EQ(illumination(), (std::vector<int>{1, 0, 0, 0}));
    ccdstruct->actexfilter = 2;

    // A laser channel uses the laser shutters and names its laser.
    vSelectShuttersForChannel(ccdstruct->nexfilter + 1);
    EXPECT_EQ(giActiveSourceType, SOURCE_LASER);
    // The laser index counts from the end of the filter channels: nexfilter + 1 gives 1.
    EXPECT_EQ(giActiveLaserIndex, 1);
    EXPECT_EQ(illumination(), (std::vector<int>{0, 0, 1, 1}));
    // Without laser channels on offer the current channel stays the filter's.
    EXPECT_EQ(iGetCurrentAcqMode(), 2);

    vRestoreShuttersAfterLaser();
    EXPECT_EQ(giActiveLaserIndex, -1);
    EXPECT_EQ(giActiveSourceType, SOURCE_LIGHT_ENGINE);
    EXPECT_EQ(illumination(), (std::vector<int>{1, 0, 0, 0}));

    // A filter channel keeps its source's shutters.
    vSelectShuttersForChannel(0);
    EXPECT_EQ(illumination(), (std::vector<int>{1, 0, 0, 0}));

    // While no source has been named, the channel's own shutters stand.
    giActiveSourceType = 0;
    iExShutterActive[0] = 0;
    iExShutterActive[1] = 1;
    vRestoreShuttersAfterLaser();
    // With the source type at 0 it has to be worked out from the flags: TRANS is the active
    // shutter, so the source becomes transmitted light and the flags stay as they were.
    EXPECT_EQ(giActiveSourceType, SOURCE_TRANSMITTED);
    EXPECT_EQ(illumination(), (std::vector<int>{0, 1, 0, 0}));
}

TEST_F(LaserPath, TurretGettersAndTheMultiplexedSets) {
    link_test::ScriptedPeer peer([](const std::string&) { return std::string(); });
    connect_to(peer.port());
    EXPECT_EQ(iGetLampStatus(1), 1);  // no lamps
    ASSERT_EQ(iLoadMTFilters(1), 1);
    // The marker text shows that a refused index leaves the outputs alone. Null is passed for the
    // outputs that are not wanted.
    const char* name = "untouched";
    const char* reflection = "untouched";
    EXPECT_EQ(iGetMTFilterInfo(3, &name, nullptr, &reflection, nullptr), 0);
    EXPECT_STREQ(name, "untouched");
    EXPECT_STREQ(reflection, "untouched");
    EXPECT_EQ(iGetMTFilterInfo(1, &name, nullptr, &reflection, nullptr), 1);
    EXPECT_STREQ(name, "CFP/YFP");
    EXPECT_STREQ(reflection, "415-432:493-511");

    vMTFilterChoice_cb(2);
    EXPECT_EQ(iGetCurrentMTFilter(), 2);
    // Choices count from 0 and the controller's positions from 1, so choice 2 is sent as 3.
    // Comparing the full list also shows that loading the turret filters sent no frame.
    EXPECT_EQ(peer.frames(), (std::vector<std::string>{"MT_SET_POS,3;"}));
    EXPECT_EQ(link_test::refreshes(),
              (std::vector<std::string>{"UPDATEFILTERGUI", "UPDATESETTINGSGUI"}));
    vMTFilterChoice_cb(3);  // outside the list
    EXPECT_EQ(iGetCurrentMTFilter(), 2);

    vSetMultiplexedSetupPresent(1);
    EXPECT_EQ(cGetMXWSetupPath(), 1);
    const std::string path = work().path() + "/MXWSetup.ini";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back.
    std::ofstream(path) << "[Set1]\nSet Name = Pair\nEX1 = FITC\n";
    vReadMXWSetupFile(path.c_str());
    MXWSet** sets = nullptr;
    int count = 0;
    vGetMultiplexedWavelengthSets(&sets, &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(sets[0]->setName, "Pair");
    EXPECT_STREQ(sets[0]->ex1, "FITC");
}

}  // namespace
