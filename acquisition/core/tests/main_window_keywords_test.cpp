// The main window's keywords: ACTIVE hands its word to every control group.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "app/main_keywords.h"
#include "app/main_window.h"
#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"

namespace {

// Checks that ACTIVE passes its ON or OFF on to four other keywords by way of the registry. The
// main table supplies ACTIVE, and the fixture adds recording handlers for the four keywords, which
// that table lacks. Each recorder appends its keyword and argument to lines, so one comparison
// covers the targets, their order and the word they got.
std::vector<std::string> lines;

// Defines a handler that logs its own keyword name and its argument; RECORDER(SETSTAGEGUISTATE)
// called with "off" adds "SETSTAGEGUISTATE off". A null argument is logged as "(none)", since a
// string cannot be built from a null pointer.
#define RECORDER(name)                                                       \
    void name##_handler(void* args) {                                        \
        lines.push_back(std::string(#name) + " " +                           \
                        (args ? static_cast<const char*>(args) : "(none)")); \
    }
RECORDER(SETRUNMACROGUISTATE)
RECORDER(SETSTAGEGUISTATE)
RECORDER(SETFILTERGUISTATE)
RECORDER(UPDATESETTINGSGUI)

class MainWindowKeywords : public ::testing::Test {
  protected:
    void SetUp() override {
        vResetKeywordRegistry();
        lines.clear();
        saved_record_ = ccdstruct;
        saved_status_ = cmd_status;
        ccdstruct = &record_;
        cmd_status = &status_;
        // Needs ccdstruct, set just above; with a null record nothing would be registered.
        K3DRegisterMainKeywords();
        static const char* const names[] = {"^SETRUNMACROGUISTATE", "^SETSTAGEGUISTATE",
                                            "^SETFILTERGUISTATE", "^UPDATESETTINGSGUI", nullptr};
        static const KeywordHandler handlers[] = {
            SETRUNMACROGUISTATE_handler, SETSTAGEGUISTATE_handler, SETFILTERGUISTATE_handler,
            UPDATESETTINGSGUI_handler};
        ASSERT_EQ(K3DRegisterKeywords(ccdstruct, names, handlers), 1);
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
    }
    void TearDown() override {
        WMSetDialogHook(nullptr);
        vResetKeywordRegistry();
        ccdstruct = saved_record_;
        cmd_status = saved_status_;
    }
    CCDStruct record_{};
    int32_t status_ = 0;
    CCDStruct* saved_record_ = nullptr;
    int32_t* saved_status_ = nullptr;
    ct_test::WorkDir dir_{"mw"};
    std::string sink_ = dir_.file("dialogs");
};

// The word is forwarded as typed, so "off" stays in lower case. The recorders leave the status at
// the 1 set by the dispatcher, so no nested command reports a failure.
TEST_F(MainWindowKeywords, ActiveHandsItsWordToEveryGroup) {
    EXPECT_EQ(CCDSendCommand("ACTIVE off", 1), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"SETRUNMACROGUISTATE off", "SETSTAGEGUISTATE off",
                                               "SETFILTERGUISTATE off", "UPDATESETTINGSGUI off"}));
    lines.clear();
    EXPECT_EQ(CCDSendCommand("active ON", 1), 1);
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_TRUE(formkit::read_dialog_records(sink_).empty());
}

// The argument is checked before anything is forwarded: lines stays empty, so a bad word cannot
// switch only some of the groups. Each of the two refusals adds one dialog.
TEST_F(MainWindowKeywords, ActiveWithoutOnOrOffIsRefused) {
    for (const char* line : {"ACTIVE", "ACTIVE maybe"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(CCDSendCommand(line, 1), 0);
        EXPECT_EQ(status_, -1);
    }
    EXPECT_TRUE(lines.empty());
    const auto records = formkit::read_dialog_records(sink_);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].second, "ACTIVE requires ON or OFF as an argument");
}

}  // namespace
