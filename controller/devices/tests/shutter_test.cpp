// The shutter list without devices: IDs by group and light source, the
// laser entries, masks and the list replies.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mc770/com.h"
#include "mc770/kbw2.h"
#include "mc770/qs.h"
#include "mc770/shutter.h"

namespace {

// One shutter to configure. The light source type decides its group and ID, and the controller
// type decides what would switch it.
struct Entry {
    int source;
    int controller;
};

// A fresh list of the entries (controller type 0 switches nothing).
void make_list(const std::vector<Entry>& entries) {
    // The previous list is freed first, so a test may build its list from any state. The new list
    // belongs to the shutter module, and TearDown releases it through the same call.
    SH_vFreeShutterList();
    ShutterInfo* list = nullptr;
    ASSERT_EQ(SH_iAllocateShutterList(static_cast<int>(entries.size()), &list), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        list[i].lightSourceType = entries[i].source;
        list[i].controllerType = entries[i].controller;
        list[i].channel = 1;
        list[i].transLight = entries[i].source == 102 || entries[i].source == 103;
        // The names follow the list index, and the switching test expects them in the console
        // output. The modulo keeps them to three characters at most.
        std::snprintf(list[i].name, sizeof list[i].name, "S%d", static_cast<int>(i % 100));
    }
}

class ShutterList : public ::testing::Test {
  protected:
    void TearDown() override {
        SH_vFreeShutterList();
        // Availability is a global flag. Clearing it here is what lets the missing module test
        // count on the module being absent.
        KBW2_SetAvailable(0);
    }
};

// An index of -1 means that no such shutter is expected.
struct LaserCase {
    const char* name;
    std::vector<int> sources;
    int laser_index;
    int aux_laser;
};

// Googletest finds this by argument lookup and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const LaserCase& c, std::ostream* os) {
    *os << c.name;
}

class ShutterLasers : public ShutterList, public ::testing::WithParamInterface<LaserCase> {};

TEST_P(ShutterLasers, FirstIsTheLaserShutterLastTheAuxiliary) {
    const LaserCase& c = GetParam();
    std::vector<Entry> entries;
    // Source 104 gets controller type 3, the KBW2, so the module has to be marked available before
    // SH_iInitialize is called.
    for (int s : c.sources) entries.push_back({s, s == 104 ? 3 : 2});
    make_list(entries);
    KBW2_SetAvailable(1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    SH_iInitialize();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(SH_iGetLaserShutterIndex(), c.laser_index);
    EXPECT_EQ(SH_iGetLaserShutter(), c.aux_laser);
}

// A single laser shutter counts as the main one and leaves the auxiliary at -1. With source 104 at
// 2, 5 and 6, the first and last are reported and the one at 5 is neither.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShutterLasers,
    ::testing::Values(LaserCase{"NoLaser", {100, 102, 110}, -1, -1},
                      LaserCase{"OneLaserAtTwo", {100, 102, 104, 110}, 2, -1},
                      LaserCase{"LasersAtTwoFiveSix", {100, 102, 104, 103, 110, 104, 104}, 2, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShutterList, LaserModuleShutterNeedsTheModule) {
    make_list({{104, 3}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(SH_iInitialize(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SH_iInitialize: Configured shutter 0 controller KBW2 is not available.\n");
}

TEST_F(ShutterList, ArcLampAndLightEngineShareAnId) {
    // Sources 100 and 101 both answer to ID 1 of group 0, and the active light source picks
    // between them. Source 102 keeps ID 2 either way, and 110 counts separately as ID 1 of group
    // 1.
    make_list({{100, 0}, {101, 0}, {102, 0}, {110, 0}});
    SH_iSetActiveLightSource(100);
    EXPECT_EQ(SH_iFindShutterIndex(0, 1), 0);
    EXPECT_EQ(SH_iFindShutterIndex(0, 2), 2);
    EXPECT_EQ(SH_iFindShutterIndex(0, 3), -1);
    EXPECT_EQ(SH_iFindShutterIndex(1, 1), 3);
    SH_iSetActiveLightSource(101);
    EXPECT_EQ(SH_iFindShutterIndex(0, 1), 1);
    EXPECT_EQ(SH_iFindShutterIndex(0, 2), 2);
    EXPECT_EQ(SH_iGetFirstShutterIdInMask(1), 101);
    // Bit n of the mask stands for ID n + 1. Mask 6 covers IDs 2 and 3 and finds 102, while mask 4
    // asks only for ID 3, which does not exist.
    EXPECT_EQ(SH_iGetFirstShutterIdInMask(6), 102);
    EXPECT_EQ(SH_iGetFirstShutterIdInMask(0x10), -1);
    EXPECT_EQ(SH_iGetFirstShutterIdInMask(4), -1);
    // The active source is global and TearDown leaves it alone, so it is set back here.
    SH_iSetActiveLightSource(100);
}

TEST_F(ShutterList, GroupFollowsTheLightSourceTypeNotTheSection) {
    // An emission entry of an illumination type, and an illumination entry
    // of the emission type.
    make_list({{110, 0}, {102, 0}, {103, 0}});
    EXPECT_EQ(SH_iFindShutterIndex(1, 1), 0);
    // IDs are counted within a group, so 102 is ID 1 here although it stands second in the list.
    // It was ID 2 in the test above only because 100 and 101 held the first ID.
    EXPECT_EQ(SH_iFindShutterIndex(0, 1), 1);
    EXPECT_EQ(SH_iFindShutterIndex(0, 2), 2);
}

TEST_F(ShutterList, SwitchingCountsTheOpenStateAndHoldRestoresIt) {
    make_list({{102, 0}, {103, 0}, {110, 0}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(SH_Open(1), 0);
    EXPECT_EQ(SH_iAnyShutterOpen(), 1);
    // A hold of 1 shuts every shutter but remembers which were open, and 2 reopens just those.
    // That is why the output shows three shut lines and then S1 alone opening.
    SH_iHoldShutters(1);
    EXPECT_EQ(SH_iAnyShutterOpen(), 0);
    SH_iHoldShutters(2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(SH_pGetShutterList()[1].openState, 1);
    EXPECT_EQ(SH_pGetShutterList()[0].openState, 0);
    EXPECT_EQ(out, "S1: Open\nS0: Shut\nS1: Shut\nS2: Shut\nS1: Open\n");
}

// The keypad's toggle: closing leaves the stage wait that the main loop
// settles, and every status record hears of the change.
TEST_F(ShutterList, ToggleClosingLeavesAStageWaitForTheMainLoop) {
    make_list({{102, 0}, {110, 0}});
    // The pending group and the status records are global, so both are cleared first to make the
    // values below come from these toggles.
    QS_vSetPendingAxisGroup(0);
    for (auto& r : COM_Status) r = COM_StatusRecord{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(SH_iToggleShutter(0, 1), 0);
    EXPECT_EQ(SH_pGetShutterList()[0].openState, 1);
    EXPECT_EQ(QS_iPendingAxisGroup(), 0);
    for (const auto& r : COM_Status) EXPECT_EQ(r.shutterToggle, 1);
    EXPECT_EQ(SH_iToggleShutter(0, 1), 0);
    EXPECT_EQ(SH_pGetShutterList()[0].openState, 0);
    // Only closing leaves a pending group, here 7. After opening it was still 0.
    EXPECT_EQ(QS_iPendingAxisGroup(), 7);
    for (const auto& r : COM_Status) EXPECT_EQ(r.shutterToggle, 2);
    // Group 1 holds a single shutter, so ID 2 is refused.
    EXPECT_EQ(SH_iToggleShutter(1, 2), -1);
    testing::internal::GetCapturedStdout();
    QS_vSetPendingAxisGroup(0);
    for (auto& r : COM_Status) r = COM_StatusRecord{};
}

}  // namespace
