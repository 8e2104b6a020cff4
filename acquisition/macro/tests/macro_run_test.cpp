// The run engine through the real dispatcher with recording keyword
// handlers: the commands a run sends, loops, time conditions, failures,
// cancel and pause.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "ct_test/work_dir.hpp"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "macro/macro_run_state.h"

namespace {

CCDStruct record_storage{};
int32_t status_word = 0;
std::vector<std::string> sent;
std::vector<std::string> warnings, errors, infos;
std::string failing_word;

void record(const char* keyword, void* args) {
    std::string line = keyword;
    if (args) line += std::string(" ") + static_cast<const char*>(args);
    sent.push_back(line);
    if (failing_word == keyword) *cmd_status = 0;
}
#define RECORDER(name)                \
    void name##_handler(void* args) { \
        record(#name, args);          \
    }
RECORDER(ACTIVE)
RECORDER(LMCMOVE)
RECORDER(LOCAL)
RECORDER(GETXYZ)
RECORDER(UPDATESETTINGSGUI)
RECORDER(IC)
RECORDER(OPF)
RECORDER(MESSAGE)
RECORDER(REMOTE)
#undef RECORDER

// MESSAGE lines of the IF T= case record the T counter they ran at.
std::vector<int> message_times;
void message_handler(void* args) {
    int z = 0, middle = 0, t = 0;
    vGetZTCounters(&z, &middle, &t);
    message_times.push_back(t);
    MESSAGE_handler(args);
}

// An event loop whose time-outs fire only when the test says so.
struct Timeout {
    unsigned long id;
    unsigned long ms;
    void (*fn)(void*);
    void* data;
    bool alive;
};
std::vector<Timeout> timeouts;
int installs = 0;
unsigned long add_timeout(unsigned long ms, void (*fn)(void*), void* data) {
    timeouts.push_back({timeouts.size() + 1, ms, fn, data, true});
    return timeouts.back().id;
}
void remove_timeout(unsigned long id) {
    for (Timeout& t : timeouts)
        if (t.id == id) t.alive = false;
}
void install_work_proc() {
    ++installs;
}
const MacroEventLoop kFakeLoop = {add_timeout, remove_timeout, install_work_proc};
// Fires the live time-out armed last with (or, with 0, without) a delay of
// exactly `ms`; false when there is none.
bool fire(bool countdown) {
    for (auto t = timeouts.rbegin(); t != timeouts.rend(); ++t) {
        if (!t->alive || (t->ms == 1000) != countdown) continue;
        t->alive = false;
        t->fn(t->data);
        return true;
    }
    return false;
}
int live_timeouts() {
    int n = 0;
    for (const Timeout& t : timeouts) n += t.alive;
    return n;
}

class MacroRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vResetKeywordRegistry();
        vResetMacroRunState();
        iPCInit("emulator");
        saved_ = {ccdstruct, cmd_status, zcoord, giNumTimes};
        ccdstruct = &record_storage;
        cmd_status = &status_word;
        zcoord = &record_storage.zcoord;
        giNumTimes = &record_storage.giNumTimes;
        record_storage.giNumTimes = 10;
        record_storage.zcoord = 1.5f;
        sent.clear();
        warnings.clear();
        errors.clear();
        infos.clear();
        message_times.clear();
        failing_word.clear();
        static const char* const names[] = {
            "ACTIVE", "LMCMOVE", "LOCAL",   "GETXYZ", "UPDATESETTINGSGUI",
            "IC",     "OPF",     "MESSAGE", "REMOTE", nullptr};
        static const KeywordHandler handlers[] = {
            ACTIVE_handler, LMCMOVE_handler,           LOCAL_handler,
            GETXYZ_handler, UPDATESETTINGSGUI_handler, IC_handler,
            OPF_handler,    message_handler,           REMOTE_handler,
            nullptr};
        ASSERT_EQ(K3DRegisterKeywords(ccdstruct, names, handlers), 1);
        ASSERT_EQ(K3DRegisterMacroKeywords(), 1);
        static const MacroRunDialogs dialogs = {
            [](const char* text) { warnings.emplace_back(text); },
            [](const char* text) { errors.emplace_back(text); },
            [](const char* text, int) { infos.emplace_back(text); }, [](const char*) { return 1; }};
        vSetMacroRunDialogs(&dialogs);
        timeouts.clear();
        installs = 0;
        vSetMacroEventLoop(&kFakeLoop);
    }
    void TearDown() override {
        vSetMacroRunDialogs(nullptr);
        vSetMacroEventLoop(nullptr);
        vFreeMacroLists();
        ccdstruct = saved_.record;
        cmd_status = saved_.status;
        zcoord = saved_.z;
        giNumTimes = saved_.times;
        vResetKeywordRegistry();
        vResetMacroRunState();
    }

    void load(const std::string& text) {
        const std::string path = work_.file("run.mac");
        ct_test::write_file(path, text);
        MacroCommandNode* head = nullptr;
        int count = 0;
        ASSERT_NE(sReadMacroCommandList(path.c_str(), &head, &count), nullptr);
        gCommListStart = head;
        ASSERT_EQ(iBuildLoopStructure(head), 0);
        snprintf(psMacroRunState()->macro_path, sizeof psMacroRunState()->macro_path, "%s",
                 path.c_str());
    }
    // Calls macro_wp until it removes itself (bounded); the calls made.
    int run(int limit = 1000) {
        vBeginMacroRun();
        sent.clear();
        int calls = 0;
        while (calls < limit) {
            ++calls;
            if (macro_wp(nullptr)) break;
        }
        return calls;
    }
    std::vector<std::string> tail(size_t n) const {
        return std::vector<std::string>(sent.end() - std::min(n, sent.size()), sent.end());
    }

    struct Saved {
        CCDStruct* record;
        int32_t* status;
        float* z;
        int32_t* times;
    } saved_{};
    ct_test::WorkDir work_{"mrun"};
};

const std::vector<std::string> kPlainEnd = {"ACTIVE ON", "LMCMOVE True", "LOCAL", "GETXYZ",
                                            "UPDATESETTINGSGUI"};

TEST_F(MacroRunTest, PlainRunCarriesOutLoopsAndEndsWithTheClosingCommands) {
    load("MESSAGE a\nDO 2\nMESSAGE b\nENDDO\nDO 0\nMESSAGE once\nENDDO\n");
    run();
    std::vector<std::string> expected = {"MESSAGE a", "MESSAGE b", "MESSAGE b", "MESSAGE once"};
    expected.insert(expected.end(), kPlainEnd.begin(), kPlainEnd.end());
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(infos.empty());
    EXPECT_EQ(iGetMacroRunning(), 0);
    EXPECT_EQ(psMacroRunState()->start_needs_init, 1);
}

TEST_F(MacroRunTest, TimeConditionRunsItsLinesOnlyAtTheNamedTimePoints) {
    load("FIRST_T\nDO 10\nIF T=1-3,7\nMESSAGE t\nENDIF\nNEXT_T\nENDDO\n");
    run();
    EXPECT_EQ(message_times, (std::vector<int>{1, 2, 3, 7}));
    EXPECT_EQ(tail(kPlainEnd.size()), kPlainEnd);
}

TEST_F(MacroRunTest, FailingCommandsEndTheRunWithTheirMessage) {
    load("MESSAGE a\nSTOP\nMESSAGE never\n");
    run();
    EXPECT_EQ(warnings, std::vector<std::string>{"Macro failed on command:\n\n   \"STOP\""});
    EXPECT_EQ(sent.front(), "MESSAGE a");
    EXPECT_EQ(tail(kPlainEnd.size()), kPlainEnd);
    EXPECT_EQ(sent.size(), 1 + kPlainEnd.size());

    // A file that is not opened cancels quietly.
    warnings.clear();
    failing_word = "OPF";
    load("OPF exp\nMESSAGE never\n");
    run();
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(infos, std::vector<std::string>{"The experiment has been canceled"});
    EXPECT_EQ(psMacroRunState()->stopped_at_open, 1);
    EXPECT_EQ(sent.front(), "OPF exp");
    EXPECT_EQ(tail(kPlainEnd.size()), kPlainEnd);
}

TEST_F(MacroRunTest, SyntaxErrorsEndTheRunWithoutTheFailureWarning) {
    struct Case {
        const char* macro;
        const char* error;
    } cases[] = {
        {"MESSAGE a\nIF\nMESSAGE never\n",
         "Syntax error on IF statement, line 2\nUse: IF T=value1[,value2][,value3]..."},
        {"UWAIT x\nMESSAGE never\n", "Syntax error on instruction 1, use: UWAIT N"},
        {"MESSAGE a\nTLAPSE\nMESSAGE never\n", "Syntax error on instruction 2, use: TLAPSE N"},
        {"WAIT soon\nMESSAGE never\n", "Syntax error on instruction 1, use: WAIT N"},
    };
    for (const Case& c : cases) {
        errors.clear();
        warnings.clear();
        load(c.macro);
        run();
        EXPECT_EQ(errors, std::vector<std::string>{c.error}) << c.macro;
        EXPECT_TRUE(warnings.empty()) << c.macro;
        for (const std::string& line : sent) EXPECT_NE(line, "MESSAGE never") << c.macro;
        vFreeMacroLists();
    }
}

TEST_F(MacroRunTest, CancelEndsTheRunAndMovesTheStageBack) {
    load("MESSAGE a\nMESSAGE b\nMESSAGE c\n");
    vBeginMacroRun();
    sent.clear();
    ASSERT_EQ(macro_wp(nullptr), 0);  // initialises and sends MESSAGE a
    record_storage.zcoord = 7.0f;     // the stage moved meanwhile
    vCancelExperiment();
    EXPECT_EQ(iMacroCancelRequested(), 1);
    EXPECT_EQ(macro_wp(nullptr), 1);
    EXPECT_EQ(sent, (std::vector<std::string>{"MESSAGE a", "ACTIVE ON", "IC AZ,1.500,1", "LOCAL",
                                              "GETXYZ", "UPDATESETTINGSGUI"}));
    EXPECT_EQ(infos, std::vector<std::string>{"The experiment has been canceled"});
    EXPECT_FLOAT_EQ(record_storage.zcoord, 1.5f);  // the emulator follows the move
    EXPECT_EQ(iMacroCancelRequested(), 0);
}

TEST_F(MacroRunTest, RequestedPauseHoldsTheRunUntilContinued) {
    load("MESSAGE a\nMESSAGE b\n");
    vBeginMacroRun();
    sent.clear();
    ASSERT_EQ(macro_wp(nullptr), 0);
    psMacroRunState()->pause_requested = 1;
    EXPECT_EQ(iGetMacroPauseState(), 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(macro_wp(nullptr), 0);
    EXPECT_EQ(iGetMacroPauseState(), 1);
    EXPECT_EQ(sent, std::vector<std::string>{"MESSAGE a"});
    psMacroRunState()->paused = 0;
    while (!macro_wp(nullptr)) {
    }
    EXPECT_EQ(sent[1], "MESSAGE b");
}

// Runs macro_wp until it removes itself; true when the run still goes on
// (it waits).
bool run_until_removed() {
    for (int i = 0; i < 1000; ++i)
        if (macro_wp(nullptr)) return iGetMacroRunning() != 0;
    return false;
}

TEST_F(MacroRunTest, CancelDuringAWaitEndsTheRunWithoutWaitingItOut) {
    load("MESSAGE a\nWAIT 30\nMESSAGE never\n");
    vBeginMacroRun();
    sent.clear();
    ASSERT_TRUE(run_until_removed());
    int remaining = 0;
    EXPECT_EQ(iGetTimeLapseWait(&remaining), 1);
    EXPECT_EQ(remaining, 30);
    EXPECT_EQ(live_timeouts(), 2);  // the trigger and the cancel check

    vCancelExperiment();
    ASSERT_TRUE(fire(true));  // the cancel check notices within a second
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(iGetTimeLapseWait(nullptr), 0);
    EXPECT_FALSE(run_until_removed());
    EXPECT_EQ(live_timeouts(), 0);
    const std::vector<std::string> end = tail(5);
    EXPECT_EQ(end, (std::vector<std::string>{"ACTIVE ON", "IC AZ,1.500,1", "LOCAL", "GETXYZ",
                                             "UPDATESETTINGSGUI"}));
    for (const std::string& line : sent) EXPECT_NE(line, "MESSAGE never");
}

TEST_F(MacroRunTest, PauseRequestedDuringAWaitTakesEffectWhenTheWaitEnds) {
    load("WAIT 30\nMESSAGE b\n");
    vBeginMacroRun();
    sent.clear();
    ASSERT_TRUE(run_until_removed());
    psMacroRunState()->pause_requested = 1;
    EXPECT_EQ(iGetMacroPauseState(), 2);
    ASSERT_TRUE(fire(false));  // the trigger: the wait is over
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(macro_wp(nullptr), 0);
    EXPECT_EQ(iGetMacroPauseState(), 1);
    EXPECT_EQ(macro_wp(nullptr), 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(iGetImagesAcquiredCount(), 0);  // a wait is no time point

    psMacroRunState()->paused = 0;
    EXPECT_FALSE(run_until_removed());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "MESSAGE b");
}

TEST_F(MacroRunTest, StartButtonStartsPausesAndContinuesTheRun) {
    load("MESSAGE a\nMESSAGE b\n");
    static std::string folder;
    folder = work_.path();
    vSetMacroDataFolderSource([] { return folder.c_str(); });
    vSetMacroWarningSink([](const char* text) { warnings.emplace_back(text); });
    vSetMacroLoadMessageSink([](const char* text) { warnings.emplace_back(text); });
    sent.clear();
    vStartPauseContinueExperiment(nullptr);
    vSetMacroDataFolderSource(nullptr);
    vSetMacroWarningSink(nullptr);
    vSetMacroLoadMessageSink(nullptr);
    ASSERT_EQ(iGetMacroRunning(), 1) << (warnings.empty() ? "" : warnings.back());
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(sent, (std::vector<std::string>{"REMOTE", "ACTIVE OFF", "UPDATESETTINGSGUI"}));

    sent.clear();
    ASSERT_EQ(macro_wp(nullptr), 0);
    vStartPauseContinueExperiment(nullptr);  // pause after the current command
    EXPECT_EQ(iGetMacroPauseState(), 2);
    EXPECT_EQ(macro_wp(nullptr), 0);
    EXPECT_EQ(macro_wp(nullptr), 0);
    EXPECT_EQ(iGetMacroPauseState(), 1);
    vStartPauseContinueExperiment(nullptr);  // continue
    EXPECT_EQ(iGetMacroPauseState(), 0);
    EXPECT_FALSE(run_until_removed());
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4),
              (std::vector<std::string>{"MESSAGE a", "ACTIVE ON", "ACTIVE OFF", "MESSAGE b"}));
}

TEST_F(MacroRunTest, TimeLapseWaitsFromTheTimePointStartLessTheAdjustment) {
    load("TLAPSE 5\nMESSAGE b\n");
    vBeginMacroRun();
    ASSERT_TRUE(run_until_removed());
    ASSERT_EQ(timeouts.size(), 2u);
    EXPECT_LE(timeouts[0].ms, 4980u);
    EXPECT_GT(timeouts[0].ms, 4000u);
    ASSERT_TRUE(fire(false));
    EXPECT_EQ(iGetImagesAcquiredCount(), 1);
    EXPECT_FALSE(run_until_removed());
    EXPECT_EQ(live_timeouts(), 0);
}

}  // namespace
