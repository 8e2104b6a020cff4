// The Z and T counter keywords through the real dispatcher, the time
// conditions and the time-lapse change of a loaded macro.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "app/main_keywords.h"
#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"

namespace {

CCDStruct record_storage{};
int32_t status_word = 0;

class MacroCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vResetKeywordRegistry();
        vResetMacroRunState();
        // The stage read answers at once; the emulator's start-up question is
        // answered through the hook, also when an earlier test of the
        // process left a display open.
        ASSERT_EQ(WMSetDialogHook(dialogs_.file("dialogs.txt").c_str()), 1);
        iPCInit("emulator");
        ct_test::write_file(dialogs_.file("dialogs.txt"), "");
        saved_ = {ccdstruct, cmd_status, zcoord, giNumTimes};
        ccdstruct = &record_storage;
        cmd_status = &status_word;
        zcoord = &record_storage.zcoord;
        giNumTimes = &record_storage.giNumTimes;
        record_storage.giNumTimes = 10;
    }
    void TearDown() override {
        vPCCloseLink();  // the emulator link of SetUp
        WMSetDialogHook(nullptr);
        vFreeMacroLists();
        ccdstruct = saved_.record;
        cmd_status = saved_.status;
        zcoord = saved_.z;
        giNumTimes = saved_.times;
        vResetKeywordRegistry();
        vResetMacroRunState();
    }
    struct Saved {
        CCDStruct* record;
        int32_t* status;
        float* z;
        int32_t* times;
    } saved_{};
    // The information texts the form library showed.
    std::vector<std::string> infos() const {
        return formkit::read_dialog_texts(dialogs_.file("dialogs.txt"), "INFO");
    }
    ct_test::WorkDir dialogs_{"macro_commands"};
};

TEST_F(MacroCommandsTest, CounterKeywordsCountAndFirstZRecordsTheSectionStartOnce) {
    ASSERT_EQ(K3DRegisterMainKeywords(), 1);
    record_storage.zcoord = 12.3456f;
    EXPECT_EQ(CCDSendCommand("FIRST_Z", 1), 1);
    EXPECT_EQ(CCDSendCommand("NEXT_Z", 1), 1);
    EXPECT_EQ(CCDSendCommand("next_z", 1), 1);
    EXPECT_EQ(CCDSendCommand("FIRST_T", 1), 1);
    EXPECT_EQ(CCDSendCommand("NEXT_T", 1), 1);
    float z = 0;
    int zc = 0, middle = 0, tc = 0;
    ASSERT_EQ(iGetSectionZStart(&z, &zc), 1);
    EXPECT_FLOAT_EQ(z, 12.35f);
    vGetZTCounters(&zc, &middle, &tc);
    EXPECT_EQ(zc, 3);
    EXPECT_EQ(tc, 2);

    // A later FIRST_Z restarts the counter but keeps the recorded start.
    record_storage.zcoord = 40.0f;
    EXPECT_EQ(CCDSendCommand("FIRST_Z", 1), 1);
    ASSERT_EQ(iGetSectionZStart(&z, &zc), 1);
    EXPECT_FLOAT_EQ(z, 12.35f);
    EXPECT_EQ(zc, 1);
    vResetSectionZStart();
    EXPECT_EQ(CCDSendCommand("FIRST_Z", 1), 1);
    ASSERT_EQ(iGetSectionZStart(&z, nullptr), 1);
    EXPECT_FLOAT_EQ(z, 40.0f);
}

TEST_F(MacroCommandsTest, FirstZRefusesAStagePositionThatCannotStartTheSections) {
    ASSERT_EQ(K3DRegisterMainKeywords(), 1);
    // A position that is no number or lies at the unset mark or beyond
    // leaves the start unset and fails the command, so a run stops there.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -1e30f, 999998.0f, 5e9f}) {
        SCOPED_TRACE(bad);
        vResetSectionZStart();
        ct_test::write_file(dialogs_.file("dialogs.txt"), "");
        record_storage.zcoord = bad;
        EXPECT_EQ(CCDSendCommand("FIRST_Z", 1), 0);
        EXPECT_EQ(iGetSectionZStart(nullptr, nullptr), 0);
        const auto errors = formkit::read_dialog_texts(dialogs_.file("dialogs.txt"), "ERROR");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("FIRST_Z: the stage's Z position"), std::string::npos);
    }
    // A large but usable position, below zero too, is still recorded.
    vResetSectionZStart();
    record_storage.zcoord = -25000.126f;
    EXPECT_EQ(CCDSendCommand("FIRST_Z", 1), 1);
    float z = 0;
    ASSERT_EQ(iGetSectionZStart(&z, nullptr), 1);
    EXPECT_NEAR(z, -25000.12f, 0.005f);
}

TEST_F(MacroCommandsTest, TimeConditionHoldsOnlyForTheNamedTimePoints) {
    struct Case {
        const char* range;
        std::vector<int> true_at;
    };
    const Case cases[] = {
        {"1-3,7", {1, 2, 3, 7}},
        {"10", {10}},
        {"x-y", {}},
    };
    for (const Case& c : cases) {
        std::vector<int> seen;
        for (int t = 0; t <= 11; ++t)
            if (iTimeConditionalIsTrue(c.range, t)) seen.push_back(t);
        EXPECT_EQ(seen, c.true_at) << c.range;
    }
    EXPECT_EQ(iTimeConditionalIsTrue(nullptr, 1), 0);

    // As many time points as an int counts: the list is searched, not held.
    record_storage.giNumTimes = 2147483647;
    EXPECT_EQ(iTimeConditionalIsTrue("every 1000000", 2000000001), 1);
    EXPECT_EQ(iTimeConditionalIsTrue("all", 3000000), 1);
    EXPECT_EQ(iTimeConditionalIsTrue("2147483600-2147483647", 2147483647), 1);
    EXPECT_EQ(iTimeConditionalIsTrue("2147483600-2147483646", 2147483647), 0);
    EXPECT_EQ(iTimeConditionalIsTrue("5 then every 7", 12), 1);
}

TEST_F(MacroCommandsTest, TimeLapseChangeRewritesEveryTimeLapseLine) {
    ct_test::WorkDir work("tlapse");
    const std::string path = work.file("m.mac");
    ct_test::write_file(path, "TLAPSE 10\nMESSAGE one\ntlapse 5\nMESSAGE TLAPSE 3\n");
    MacroCommandNode* head = nullptr;
    int count = 0;
    ASSERT_NE(sReadMacroCommandList(path.c_str(), &head, &count), nullptr);
    gCommListStart = head;

    vChangeTimeLapseOnTheFly(2.5f);
    std::vector<std::string> lines;
    for (MacroCommandNode* n = gCommListStart; n && n->text; n = n->next)
        lines.emplace_back(n->text);
    EXPECT_EQ(lines, (std::vector<std::string>{"TLAPSE 2.500", "MESSAGE one", "TLAPSE 2.500",
                                               "MESSAGE TLAPSE 3"}));
    vChangeTimeLapseOnTheFly(-4.0f);
    EXPECT_EQ(std::string(gCommListStart->text), "TLAPSE 0.000");
    EXPECT_TRUE(infos().empty());

    vFreeMacroLists();
    vChangeTimeLapseOnTheFly(1.0f);
    EXPECT_EQ(infos(), std::vector<std::string>{"The macro doesn't have any \"TLAPSE\" commands."});
}

}  // namespace
