// The main keyword table: its order in the registry, the prefix lookups that
// depend on it, and every keyword reaching its owner's handler.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/calibration.h"
#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "camera/cell_tracking.h"
#include "camera/dorvin_files.h"
#include "core/image_files.h"
#include "core/image_logs.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "app/main_keywords.h"
#include "app/main_window.h"
#include "macro/point_visits.h"
#include "camera/reference_images.h"
#include "core/startup_macro.h"
#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "macro/ratio_monitor.h"

namespace {

// Holds a second copy of the main keyword table and compares the registry with it entry by entry,
// then sends command lines to see that they reach the right handlers. The fixture gives each test
// an empty registry, its own program record and status word, and a file that collects dialogs.
// Tests call K3DRegisterMainKeywords themselves, because some need to act before it. Order matters
// throughout, as a prefix lookup returns the first keyword that fits; a change to the program's
// table therefore has to be made in kRows at the same place.
struct Row {
    const char* name;  // as registered ("^": hidden)
    KeywordHandler handler;
};

// The main program's table in its registration order.
const Row kRows[] = {{"SIZE", size_com},
                     {"AUTOSCALE", autoscale_com},
                     {"AUTORANGE", autorange_com},
                     {"DISPLAY", display_com},
                     {"^AUTOVIEW", autoview_com},
                     {"^UPDATESCR", updatescr_com},
                     {"WRT", vWRT_com},
                     {"WRTF", vWRTF_com},
                     {"OPF", openfile_OPF},
                     {"CLF", vCLF_com},
                     {"CLF_SETHEADER", vCLF_SETHEADER_com},
                     {"WRT2", vWRT2_com},
                     {"WRT2F", vWRT2F_com},
                     {"OPF2", vOPF2_com},
                     {"CLF2", vCLF2_com},
                     {"CLF2_SETHEADER", vCLF2_SETHEADER_com},
                     {"WRT_HDRS", vWRT_HDRS_com},
                     {"NEXTFILE", vNEXTFILE_com},
                     {"NEXTPOINT", vNEXTPOINT_com},
                     {"FIRSTPOINT", vFIRSTPOINT_com},
                     {"POINTLIST", vPOINTLIST_com},
                     {"NEXT_Z", nextz_com},
                     {"FIRST_Z", firstz_com},
                     {"NEXT_T", nextt_com},
                     {"FIRST_T", firstt_com},
                     {"EXP", exp_com},
                     {"LENS", lens_com},
                     {"USEWIN", usewin_com},
                     {"DISWIN", usewin_com},
                     {"USEWAVE", usewave_com},
                     {"DISBANK", usewave_com},
                     {"USEBANK", usewave_com},
                     {"SAVEDEF", savedef_com},
                     {"VERBOSE", verbose_com},
                     {"UPDATECAL", UPDATECAL_com},
                     {"MAG", mag_com},
                     {"BIN", bin_com},
                     {"GAIN", gain_com},
                     {"^SETROI", setroi_com},
                     {"USECAL", USECAL_com},
                     {"ACTIVE", active_command},
                     {"STATS", stats_com},
                     {"HIST", hist_com},
                     {"SPEED", speed_com},
                     {"USECAM", usecam_com},
                     {"FLIP", flip_com},
                     {"LOGNOTE", vLOGNOTE_com},
                     {"LOGNOTE_CUR_PT", vLOGNOTE_CUR_PT_com},
                     {"^UPDATEMAC", update_macro_command},
                     {"^UPDATELENSCAMGUI", update_lens_cam_command},
                     {"^UPDATEIMGSTATSGUI", update_image_stats_command},
                     {"^CALCULATEIMGHIST", calculate_histogram_command},
                     {"^SETMAINGUISTATE", main_gui_state_command},
                     {"^SETSTATSGUISTATE", set_stats_gui_state_command},
                     {"^SETCAMLENSGUISTATE", cam_lens_gui_state_command},
                     {"^UPDATESCRATCHFILEDIALOG", update_scratch_dialog_command},
                     {"OPF_REF", vOPF_REF_com},
                     {"CLF_REF", vCLF_REF_com},
                     {"REF_IMG", vREF_IMG_com},
                     {"OPF_REF2", vOPF_REF2_com},
                     {"CLF_REF2", vCLF_REF2_com},
                     {"REF_IMG2", vREF_IMG2_com},
                     {"DO_CELL_TRACK", vDO_CELL_TRACK_com},
                     {"INIT_CELL_TRACK", vINIT_CELL_TRACK_com},
                     {"FINISH_CELL_TRACK", vFINISH_CELL_TRACK_com},
                     {"KBW_EVENT", kbw_event_com},
                     {"SETUP_RATIO", setup_ratio_com},
                     {"SHOW_RATIO", show_ratio_com},
                     {"SCANZWT_SETUP_RATIO", scanzwt_setup_ratio_com},
                     {"OPF_DORVIN", vOPF_DORVIN_com},
                     {"CLF_DORVIN", vCLF_DORVIN_com}};
// Counted from the rows, 71 at present, and compared with MAIN_KEYWORD_COUNT before the registry
// is walked.
constexpr int kRowCount = int(sizeof kRows / sizeof kRows[0]);

std::vector<std::string> fake_calls;
// A handler other than size_com, for a SIZE keyword that is already in the list when the main
// table arrives.
void fake_size(void*) {
    fake_calls.push_back("SIZE");
}

// ccdstruct and cmd_status are globals that point into the fixture object while a test runs.
// TearDown must put the old values back, or they would point at a destroyed object once the test
// ends.
class MainKeywords : public ::testing::Test {
  protected:
    void SetUp() override {
        vResetKeywordRegistry();
        fake_calls.clear();
        saved_record_ = ccdstruct;
        saved_status_ = cmd_status;
        ccdstruct = &record_;
        cmd_status = &status_;
        // The path belongs to a member, so it stays alive until TearDown clears the hook.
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
    ct_test::WorkDir dir_{"main_keywords"};
    // Declared after dir_ because its initial value comes from dir_, and members are built in
    // order of declaration.
    std::string sink_ = dir_.file("dialogs");
};

// A repeated registration reports 1 like the first but adds nothing, so the count stays at 71.
// With only this table in the registry, the list index, table_position and the row number in kRows
// are the same value i.
TEST_F(MainKeywords, RegistersTheSeventyOneKeywordsInOrderOnce) {
    ASSERT_EQ(kRowCount, MAIN_KEYWORD_COUNT);
    ASSERT_EQ(K3DRegisterMainKeywords(), 1);
    ASSERT_EQ(K3DRegisterMainKeywords(), 1);
    ASSERT_EQ(iKeywordCount(), MAIN_KEYWORD_COUNT);
    int i = 0;
    for (const KeywordNode* n = psKeywordListHead(); n; n = n->next, ++i) {
        // Checked before kRows is indexed, so a list that is too long ends the test instead of
        // reading past the array.
        ASSERT_LT(i, kRowCount);
        const std::string name = kRows[i].name;
        const bool hidden = name[0] == '^';
        SCOPED_TRACE(name);
        // The registry stores the name without its mark: "^SETROI" becomes SETROI with hidden set
        // to 1. The program's own name array, compared below, keeps the mark.
        EXPECT_EQ(n->keyword, hidden ? name.substr(1) : name);
        EXPECT_EQ(n->hidden, hidden ? 1 : 0);
        EXPECT_EQ(n->table_position, i);
        EXPECT_STREQ(gcMainKeywordNames[i], kRows[i].name);
        EXPECT_EQ(pfKeywordHandlerAt(i), kRows[i].handler);
    }
    EXPECT_EQ(i, kRowCount);
    // The array has one entry more than the count, a null pointer that ends it.
    EXPECT_EQ(gcMainKeywordNames[MAIN_KEYWORD_COUNT], nullptr);
}

// Registration needs ccdstruct to be set first; with a null record it returns 0 and leaves the
// list empty.
TEST_F(MainKeywords, WithoutTheProgramRecordNothingIsRegistered) {
    ccdstruct = nullptr;
    EXPECT_EQ(K3DRegisterMainKeywords(), 0);
    EXPECT_EQ(iKeywordCount(), 0);
}

// Whether the table is already registered cannot be judged by finding a keyword called SIZE,
// because another owner may have added one. Here the list grows to 1 + 71 = 72 with SIZE in it
// twice, and the second call still recognises the table and adds nothing.
TEST_F(MainKeywords, AnEarlierKeywordOfTheSameNameDoesNotStopTheTable) {
    static const char* const names[] = {"SIZE", nullptr};
    static const KeywordHandler handlers[] = {fake_size, nullptr};
    ASSERT_EQ(K3DRegisterKeywords(ccdstruct, names, handlers), 1);
    ASSERT_EQ(K3DRegisterMainKeywords(), 1);
    EXPECT_EQ(iKeywordCount(), 1 + MAIN_KEYWORD_COUNT);
    ASSERT_EQ(K3DRegisterMainKeywords(), 1);
    EXPECT_EQ(iKeywordCount(), 1 + MAIN_KEYWORD_COUNT);
}

// Each prefix fits several keywords or sits next to a near miss, so moving a row can change what
// it finds. "set" gives SETROI because that row comes before SETMAINGUISTATE and SETUP_RATIO.
// "CLF_" passes over CLF, which is shorter than the prefix, and stops at CLF_SETHEADER. "LOGNOTE"
// finds the exact name only because it stands before LOGNOTE_CUR_PT.
TEST_F(MainKeywords, PrefixLookupsFollowTheTablesOrder) {
    ASSERT_EQ(K3DRegisterMainKeywords(), 1);
    const struct {
        const char* prefix;
        const char* found;
    } cases[] = {
        {"S", "SIZE"},            // before SAVEDEF, SETUP_RATIO, ...
        {"UPDATE", "UPDATESCR"},  // before UPDATECAL
        {"USE", "USEWIN"},        // before USEWAVE, USECAL, USECAM
        {"DIS", "DISPLAY"},       // before DISWIN
        {"OPF_", "OPF_REF"},      // before OPF_DORVIN
        {"CLF_", "CLF_SETHEADER"},
        {"set", "SETROI"},  // hidden keywords count
        {"NEXT", "NEXTFILE"},
        {"F", "FIRSTPOINT"},
        {"LOGNOTE", "LOGNOTE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(iFindKeywordIndex(c.prefix), iLookupKeyword(c.found));
    }
    EXPECT_EQ(iFindKeywordIndex("QQ"), -1);
    // The dispatcher takes whole keywords only.
    EXPECT_EQ(iFindKeywordIndex("USEW"), iLookupKeyword("USEWIN"));
    // The same text that the prefix lookup resolves to USEWIN is an unknown keyword here, hence -2
    // and not the handler's -1.
    EXPECT_EQ(CCDSendCommand("USEW 21", 1), 0);
    EXPECT_EQ(status_, -2);
}

// A status of -1 shows that the handler was reached and refused its argument; an unknown keyword
// would have left -2. The dialog text belongs to the handler and not to the word typed, so
// "diswin" is answered with the syntax of USEWIN, and DISBANK and USEBANK with that of USEWAVE.
TEST_F(MainKeywords, KeywordsSharingAHandlerAndTheirRefusals) {
    ASSERT_EQ(K3DRegisterMainKeywords(), 1);
    const struct {
        const char* line;
        int32_t status;
        const char* dialog;  // NULL: none
    } cases[] = {
        {"USEWIN", -1, "Syntax error, use: USEWIN N"},
        {"diswin", -1, "Syntax error, use: USEWIN N"},
        {"USEWAVE", -1, "Syntax error, use: USEWAVE N"},
        {"DISBANK", -1, "Syntax error, use: USEWAVE N"},
        {"USEBANK", -1, "Syntax error, use: USEWAVE N"},
        {"AUTOSCALE", -1, "Syntax error, use: AUTOSCALE [ON] [OFF]"},
        {"ACTIVE", -1, "ACTIVE requires ON or OFF as an argument"},
        {"CLF_DORVIN", -1, "Invalid file ID. Syntax: CLF_DORVIN FILE_TAG1,FILE_TAG2...FILE_TAGn"},
        {"SETSTATSGUISTATE OFF", 1, nullptr},
        {"SETMAINGUISTATE OFF", 1, nullptr},
        {"SETCAMLENSGUISTATE ON", 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Dialogs add up in the file, so it is removed before each line; otherwise the count of
        // one record below would include earlier refusals.
        std::remove(sink_.c_str());
        // The dispatch result follows from the final status: 1 gives 1, and -1 gives 0.
        EXPECT_EQ(CCDSendCommand(c.line, 1), c.status == 1 ? 1 : 0);
        EXPECT_EQ(status_, c.status);
        const auto records = formkit::read_dialog_records(sink_);
        if (c.dialog) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].second, c.dialog);
        } else {
            EXPECT_TRUE(records.empty());
        }
    }
}

// FIRST_T sets the counter to 1 and each NEXT_T adds one, in either case of the keyword, so two of
// them give 3.
TEST_F(MainKeywords, TheCountersReachTheMacroRunner) {
    ASSERT_EQ(K3DRegisterMainKeywords(), 1);
    MacroRunState* s = psMacroRunState();
    EXPECT_EQ(CCDSendCommand("FIRST_T", 1), 1);
    EXPECT_EQ(s->t_counter, 1);
    EXPECT_EQ(CCDSendCommand("next_t", 1), 1);
    EXPECT_EQ(CCDSendCommand("NEXT_T", 1), 1);
    EXPECT_EQ(s->t_counter, 3);
    // Read first and compared by difference: no FIRST_Z is sent here, and the fixture does not
    // reset the macro run state, so the starting value is not known.
    const int32_t z = s->z_counter;
    EXPECT_EQ(CCDSendCommand("NEXT_Z", 1), 1);
    EXPECT_EQ(s->z_counter, z + 1);
}

}  // namespace
