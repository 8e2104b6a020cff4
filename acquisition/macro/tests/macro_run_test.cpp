// The run engine through the real dispatcher with recording keyword
// handlers: the commands a run sends, loops, time conditions, failures,
// cancel and pause.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camera/scan_zwt.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "app/main_keywords.h"
#include "ct_test/work_dir.hpp"
#include "experiment/post_processing.h"
#include "focus/focus.h"
#include "formkit/dialog_hook.h"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "stage/stage_keywords.h"

namespace {

// Stands in for the shared record. SetUp points ccdstruct, zcoord, giNumTimes and macro_is_running
// into it, so a test can move the stage or read the running flag through plain fields. Only zcoord
// and giNumTimes get fresh values before each test; other fields keep what the previous test left.
CCDStruct record_storage{};
// Target of cmd_status during a test. The handlers here only ever write 0, which reports failure;
// none of them writes a success value.
int32_t status_word = 0;
// Every recorded command in the order it ran, as "KEYWORD args", or the bare keyword when there
// are no arguments. Tests clear it right after vBeginMacroRun, so a comparison starts with the
// first macro line.
std::vector<std::string> sent;
// The keyword whose recorder reports failure. It is compared with the name given to record, so it
// must be the word that is finally sent: MZSTAGE for a FOCUS line, not FOCUS. Empty means that no
// command fails.
std::string failing_word;

// Texts of the form library's dialogs of one kind, from the hook's sink.
std::string dialog_sink;
// The sink file is read anew on each call, so emptying or deleting it between two cases starts the
// count from zero.
std::vector<std::string> dialogs(const char* kind) {
    return formkit::read_dialog_texts(dialog_sink, kind);
}
std::vector<std::string> warnings() {
    return dialogs("WARNING");
}
std::vector<std::string> errors() {
    return dialogs("ERROR");
}
std::vector<std::string> infos() {
    return dialogs("POSTINFO");
}

// Run progress, recorded among the commands as "PROGRESS <running> <text>
// <acquired>/<requested>".
void record_progress(int running, const char* command, int acquired, int requested) {
    // Progress goes into the same list as the commands so that a test can check its place among
    // them. A null command becomes an empty text. With 0 of 3 pictures the line reads "PROGRESS 1
    // MESSAGE shown 0/3".
    sent.push_back("PROGRESS " + std::to_string(running) + " " + (command ? command : "") + " " +
                   std::to_string(acquired) + "/" + std::to_string(requested));
}

// The line is stored before the status is cleared, so a command that fails still shows up in sent.
// The arguments are taken as a C string; null leaves the keyword alone, as in "LOCAL".
void record(const char* keyword, void* args) {
    std::string line = keyword;
    if (args) line += std::string(" ") + static_cast<const char*>(args);
    sent.push_back(line);
    if (failing_word == keyword) *cmd_status = 0;
}
// RECORDER(OPF) defines OPF_handler, which records under the text "OPF". The keyword's spelling
// therefore comes from the macro argument and must match the entry in SetUp's name table.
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
RECORDER(MZSTAGE)
RECORDER(WRTF)
RECORDER(CCD)
RECORDER(USEWIN)
RECORDER(USEWAVE)
RECORDER(CLF)
RECORDER(SCANPK)
RECORDER(SCANZXI)
RECORDER(SCANZXI2)
#undef RECORDER

// A scan that takes pictures (the count the scans keep stays its own).
void scan_handler(void* args) {
    // The seven pictures go to the run state only. A "Finished" line built from the pictures taken
    // would include them, which lets the progress test tell that count from the scan's own.
    record("SCANZWT", args);
    vAddPicturesTaken(7);
}
// A command whose disk-space check refuses in the middle of the run.
std::string missing_folder;
void full_disk_handler(void* args) {
    record("FULLDISK", args);
    // The lambda can do without a capture because missing_folder is a global. The text it returns
    // stays valid as long as nobody assigns to that string, so the test fills it before the run
    // starts.
    vSetMacroDataFolderSource([] { return missing_folder.c_str(); });
    if (!iCheckExperimentDiskSpace(10)) *cmd_status = 0;
    // Taken away again at once, so that no later check in the run looks at the missing folder.
    vSetMacroDataFolderSource(nullptr);
}

// MESSAGE lines of the IF T= case record the T counter they ran at.
std::vector<int> message_times;
// Registered for MESSAGE in place of the plain recorder. It reads the T counter first and then
// hands over to MESSAGE_handler, so each line appears both in message_times and in sent.
void message_handler(void* args) {
    int z = 0, middle = 0, t = 0;
    vGetZTCounters(&z, &middle, &t);
    message_times.push_back(t);
    MESSAGE_handler(args);
}

// An event loop whose time-outs fire only when the test says so.
struct Timeout {
    // One armed time-out. Entries are never erased during a test, only marked as no longer alive,
    // so an index into timeouts gives the order of arming and an id stays unique until SetUp
    // clears the list.
    unsigned long id;
    unsigned long ms;
    void (*fn)(void*);
    void* data;
    bool alive;
};
std::vector<Timeout> timeouts;
int installs = 0;
unsigned long add_timeout(unsigned long ms, void (*fn)(void*), void* data) {
    // The size is read before the entry is added, so ids run 1, 2, 3 and zero is never handed out.
    timeouts.push_back({timeouts.size() + 1, ms, fn, data, true});
    return timeouts.back().id;
}
void remove_timeout(unsigned long id) {
    // Only marks the entry. An id that is not in the list changes nothing, and one that has
    // already fired simply stays dead.
    for (Timeout& t : timeouts)
        if (t.id == id) t.alive = false;
}
int removals = 0;
// Installing and removing are merely counted. Nothing here calls macro_wp by itself; each test
// calls it by hand, as the event loop would while the work procedure is installed.
void install_work_proc() {
    ++installs;
}
void remove_work_proc() {
    ++removals;
}
// The members are filled by position. The last two functions have the same type, so swapping them
// would still compile and only show up as wrong counts in installs and removals.
const MacroEventLoop kFakeLoop = {add_timeout, remove_timeout, install_work_proc, remove_work_proc};
// Fires the live time-out armed last that is (or is not) the countdown's:
// it starts at once and then ticks every second. False when there is none.
bool fire(bool countdown) {
    // The interval tells the two kinds apart: 0 or 1000 ms is the countdown, anything else a
    // trigger or a maintenance request. With a 30 s trigger and a fresh countdown armed,
    // fire(true) takes the 0 ms entry and fire(false) the other. A trigger of exactly 1000 ms
    // would pass for a countdown, so the waits in these tests are well longer.
    for (auto t = timeouts.rbegin(); t != timeouts.rend(); ++t) {
        if (!t->alive || (t->ms == 1000 || t->ms == 0) != countdown) continue;
        // Marked dead before the call, because the callback may arm a new time-out. That can
        // reallocate the vector and invalidate the iterator, so nothing may touch t after the call
        // and the function returns at once.
        t->alive = false;
        t->fn(t->data);
        return true;
    }
    return false;
}
int live_timeouts() {
    int n = 0;
    // Each alive flag adds 0 or 1, so fired and removed entries do not count.
    for (const Timeout& t : timeouts) n += t.alive;
    return n;
}

// Fixture that points the engine's globals at storage in this file, registers the recorders with
// the real keyword registry and swaps in the fake event loop. Tests then load a macro from text
// and step the run with macro_wp. TearDown undoes the wiring, since all of it outlives a single
// test.
class MacroRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vResetKeywordRegistry();
        vResetMacroRunState();
        vResetTimeLapseTimingForTests();
        // The emulator's start-up question is answered through the hook,
        // also when an earlier test of the process left a display open.
        dialog_sink = work_.file("dialogs.txt");
        // Has to come before iPCInit, whose question would otherwise find no hook to answer it.
        ASSERT_EQ(WMSetDialogHook(dialog_sink.c_str()), 1);
        iPCInit("emulator");
        // Drops what the start-up wrote to the sink, because the tests compare the exact list of
        // dialogs.
        ct_test::write_file(dialog_sink, "");
        // Taken before the lines below redirect the globals. The values follow the member order of
        // Saved: record, status, Z, number of times.
        saved_ = {ccdstruct, cmd_status, zcoord, giNumTimes};
        ccdstruct = &record_storage;
        cmd_status = &status_word;
        zcoord = &record_storage.zcoord;
        giNumTimes = &record_storage.giNumTimes;
        saved_running_ = macro_is_running;
        macro_is_running = &record_storage.macro_is_running;
        record_storage.giNumTimes = 10;
        // The Z position the run starts from. The "IC AZ,1.500,1" that the cancel tests expect is
        // this value.
        record_storage.zcoord = 1.5f;
        sent.clear();
        message_times.clear();
        failing_word.clear();
        // Names and handlers are paired by index and both lists end with a null entry, so a new
        // keyword must go to the same place in both. MESSAGE is entry 7 counted from zero, and so
        // is message_handler.
        static const char* const names[] = {
            "ACTIVE",   "LMCMOVE", "LOCAL",   "GETXYZ",   "UPDATESETTINGSGUI",
            "IC",       "OPF",     "MESSAGE", "REMOTE",   "MZSTAGE",
            "WRTF",     "CCD",     "USEWIN",  "CLF",      "SCANZWT",
            "FULLDISK", "SCANPK",  "SCANZXI", "SCANZXI2", "USEWAVE",
            nullptr};
        static const KeywordHandler handlers[] = {ACTIVE_handler,
                                                  LMCMOVE_handler,
                                                  LOCAL_handler,
                                                  GETXYZ_handler,
                                                  UPDATESETTINGSGUI_handler,
                                                  IC_handler,
                                                  OPF_handler,
                                                  message_handler,
                                                  REMOTE_handler,
                                                  MZSTAGE_handler,
                                                  WRTF_handler,
                                                  CCD_handler,
                                                  USEWIN_handler,
                                                  CLF_handler,
                                                  scan_handler,
                                                  full_disk_handler,
                                                  SCANPK_handler,
                                                  SCANZXI_handler,
                                                  SCANZXI2_handler,
                                                  USEWAVE_handler,
                                                  nullptr};
        ASSERT_EQ(K3DRegisterKeywords(ccdstruct, names, handlers), 1);
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        timeouts.clear();
        installs = 0;
        removals = 0;
        vSetMacroEventLoop(&kFakeLoop);
    }
    // The test framework also runs this after a failed assertion in the test body, so the hooks,
    // the fake loop and the redirected pointers do not leak into the next test. Globals that a
    // single test redirects itself are put back in that test.
    void TearDown() override {
        vPCCloseLink();  // the emulator link of SetUp
        WMSetDialogHook(nullptr);
        vSetMacroProgressHookForTests(nullptr);
        vSetMacroEventLoop(nullptr);
        vFreeMacroLists();
        ccdstruct = saved_.record;
        cmd_status = saved_.status;
        zcoord = saved_.z;
        giNumTimes = saved_.times;
        macro_is_running = saved_running_;
        vResetKeywordRegistry();
        vResetMacroRunState();
    }

    // Writes the text to a file because the reader takes a path, then publishes the list and links
    // its loops, in that order. A failed assertion in here returns from load only; the calling
    // test carries on.
    void load(const std::string& text) {
        const std::string path = work_.file("run.mac");
        ct_test::write_file(path, text);
        MacroCommandNode* head = nullptr;
        int count = 0;
        ASSERT_NE(sReadMacroCommandList(path.c_str(), &head, &count), nullptr);
        gCommListStart = head;
        ASSERT_EQ(iBuildLoopStructure(head), 0);
        // The run needs the path as well as the list: with an empty macro_path it ends on its
        // first step with a warning.
        snprintf(psMacroRunState()->macro_path, sizeof psMacroRunState()->macro_path, "%s",
                 path.c_str());
    }
    // Calls macro_wp until it removes itself (bounded); the calls made.
    int run(int limit = 1000) {
        // Whatever is recorded while the run begins is thrown away by the clear that follows.
        // State that a test wants the run to see, such as planned_pictures, is set between load
        // and this call.
        vBeginMacroRun();
        sent.clear();
        int calls = 0;
        while (calls < limit) {
            ++calls;
            // A nonzero return is how macro_wp asks to be taken out of the event loop. If that
            // never happens the loop stops at the limit and returns it, so a run that hangs shows
            // up as failed expectations and not as a stuck test.
            if (macro_wp(nullptr)) break;
        }
        return calls;
    }
    std::vector<std::string> tail(size_t n) const {
        // The smaller of the two numbers keeps the start of the range inside the vector when fewer
        // than n lines were sent.
        return std::vector<std::string>(sent.end() - std::min(n, sent.size()), sent.end());
    }

    // The globals as they were before SetUp. The member order matters, since SetUp fills the
    // struct with a plain brace list.
    struct Saved {
        CCDStruct* record;
        int32_t* status;
        float* z;
        int32_t* times;
    } saved_{};
    int32_t* saved_running_ = nullptr;
    ct_test::WorkDir work_{"mrun"};
};

// What a run sends when it ends by itself or through a failing command. A cancelled run differs in
// the second line, where a move back to the starting Z replaces "LMCMOVE True".
const std::vector<std::string> kPlainEnd = {"ACTIVE ON", "LMCMOVE True", "LOCAL", "GETXYZ",
                                            "UPDATESETTINGSGUI"};

TEST_F(MacroRunTest, PlainRunCarriesOutLoopsAndEndsWithTheClosingCommands) {
    // DO 2 gives two passes. DO 0 still runs its body once, which is why "MESSAGE once" is
    // expected between the loop's lines and the closing commands.
    load("MESSAGE a\nDO 2\nMESSAGE b\nENDDO\nDO 0\nMESSAGE once\nENDDO\n");
    run();
    std::vector<std::string> expected = {"MESSAGE a", "MESSAGE b", "MESSAGE b", "MESSAGE once"};
    expected.insert(expected.end(), kPlainEnd.begin(), kPlainEnd.end());
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(warnings().empty());
    EXPECT_TRUE(infos().empty());
    EXPECT_EQ(iGetMacroRunning(), 0);
    EXPECT_EQ(psMacroRunState()->start_needs_init, 1);
}

TEST_F(MacroRunTest, TimeConditionRunsItsLinesOnlyAtTheNamedTimePoints) {
    // The ten passes count T from 1 to 10. The condition "1-3,7" expands to 1, 2, 3 and 7, so six
    // of the passes skip the message. The times come from the counter read as each message runs,
    // not from the number of messages.
    load("FIRST_T\nDO 10\nIF T=1-3,7\nMESSAGE t\nENDIF\nNEXT_T\nENDDO\n");
    run();
    EXPECT_EQ(message_times, (std::vector<int>{1, 2, 3, 7}));
    EXPECT_EQ(tail(kPlainEnd.size()), kPlainEnd);
}

TEST_F(MacroRunTest, FailingCommandsEndTheRunWithTheirMessage) {
    load("MESSAGE a\nSTOP\nMESSAGE never\n");
    run();
    EXPECT_EQ(warnings(), std::vector<std::string>{"Macro failed on command:\n\n   \"STOP\""});
    EXPECT_EQ(sent.front(), "MESSAGE a");
    EXPECT_EQ(tail(kPlainEnd.size()), kPlainEnd);
    // One message and the five closing commands: neither STOP nor the line after it reached a
    // recorder.
    EXPECT_EQ(sent.size(), 1 + kPlainEnd.size());

    // A file that is not opened cancels quietly.
    ct_test::write_file(dialog_sink, "");
    // OPF is treated differently from other failing words: the user gets the cancel notice in
    // place of "Macro failed on command", and stopped_at_open records the reason.
    failing_word = "OPF";
    load("OPF exp\nMESSAGE never\n");
    run();
    EXPECT_TRUE(warnings().empty());
    EXPECT_EQ(infos(), std::vector<std::string>{"The experiment has been canceled"});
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
        // Waits no time-out or countdown can hold.
        {"TLAPSE inf\nMESSAGE never\n", "Syntax error on instruction 1, use: TLAPSE N"},
        {"TLAPSE nan\nMESSAGE never\n", "Syntax error on instruction 1, use: TLAPSE N"},
        {"WAIT 1e300\nMESSAGE never\n", "Syntax error on instruction 1, use: WAIT N"},
        {"WAIT -inf\nMESSAGE never\n", "Syntax error on instruction 1, use: WAIT N"},
    };
    // Each bad line has to give exactly its own error dialog, no failure warning on top, and must
    // keep the next line from running. The number in the text counts from one, so TLAPSE after a
    // message is instruction 2. Texts such as "inf", "nan" and "1e300" pass standard C number
    // parsing, so being readable as a number is not enough for a wait.
    for (const Case& c : cases) {
        ct_test::write_file(dialog_sink, "");
        load(c.macro);
        run();
        EXPECT_EQ(errors(), std::vector<std::string>{c.error}) << c.macro;
        EXPECT_TRUE(warnings().empty()) << c.macro;
        for (const std::string& line : sent) EXPECT_NE(line, "MESSAGE never") << c.macro;
        vFreeMacroLists();
    }
}

TEST_F(MacroRunTest, CancelEndsTheRunAndMovesTheStageBack) {
    load("MESSAGE a\nMESSAGE b\nMESSAGE c\n");
    vBeginMacroRun();
    sent.clear();
    ASSERT_EQ(macro_wp(nullptr), 0);  // initialises and sends MESSAGE a
    // Simulates a move by changing the record directly. The run began at 1.5, so the end must send
    // the stage back there and not to 7.
    record_storage.zcoord = 7.0f;     // the stage moved meanwhile
    vCancelExperiment();
    EXPECT_EQ(iMacroCancelRequested(), 1);
    // One step both notices the cancel and finishes the run; neither MESSAGE b nor MESSAGE c is
    // sent.
    EXPECT_EQ(macro_wp(nullptr), 1);
    EXPECT_EQ(sent, (std::vector<std::string>{"MESSAGE a", "ACTIVE ON", "IC AZ,1.500,1", "LOCAL",
                                              "GETXYZ", "UPDATESETTINGSGUI"}));
    EXPECT_EQ(infos(), std::vector<std::string>{"The experiment has been canceled"});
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
    // The first of these steps turns the request (state 2) into a pause (state 1). The other two
    // show that a paused run stays in the event loop, since they return 0, and sends nothing.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(macro_wp(nullptr), 0);
    EXPECT_EQ(iGetMacroPauseState(), 1);
    EXPECT_EQ(sent, std::vector<std::string>{"MESSAGE a"});
    // Clearing the flag directly skips the start button's way of continuing, so no ACTIVE lines
    // come in between and MESSAGE b is the second entry.
    psMacroRunState()->paused = 0;
    while (!macro_wp(nullptr)) {
    }
    EXPECT_EQ(sent[1], "MESSAGE b");
}

// Runs macro_wp until it removes itself; true when the run still goes on
// (it waits).
bool run_until_removed() {
    // macro_wp also asks to be removed when a wait begins, because a time-out will install it
    // again later. The running flag separates that case from the end of the run. Reaching the
    // limit gives false as well.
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
    // Both are armed by the single WAIT line. Firing the countdown must also remove the trigger,
    // or the finished run would later be woken by it; the count of zero below checks that.
    EXPECT_EQ(live_timeouts(), 2);  // the trigger and the cancel check

    vCancelExperiment();
    ASSERT_TRUE(fire(true));  // the cancel check notices within a second
    // vBeginMacroRun does not install the work procedure, so this one call comes from the cancel
    // check, which hands control back to macro_wp to finish the run.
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
    // The request stays at state 2 for as long as the wait lasts. Once the trigger fires, the next
    // step takes up the pause before MESSAGE b can go out.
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
    // Static so that the lambda can read it without a capture. The start checks the disk space of
    // the data folder, so it needs a real, writable one.
    static std::string folder;
    folder = work_.path();
    vSetMacroDataFolderSource([] { return folder.c_str(); });
    sent.clear();
    vStartPauseContinueExperiment(nullptr);
    vSetMacroDataFolderSource(nullptr);
    ASSERT_EQ(iGetMacroRunning(), 1) << (warnings().empty() ? "" : warnings().back());
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(sent, (std::vector<std::string>{"REMOTE", "ACTIVE OFF", "UPDATESETTINGSGUI"}));

    sent.clear();
    ASSERT_EQ(macro_wp(nullptr), 0);
    // The same button now has another meaning: the first press started the run, this one requests
    // a pause, and the next, with the run paused, continues it.
    vStartPauseContinueExperiment(nullptr);  // pause after the current command
    EXPECT_EQ(iGetMacroPauseState(), 2);
    EXPECT_EQ(macro_wp(nullptr), 0);
    EXPECT_EQ(macro_wp(nullptr), 0);
    EXPECT_EQ(iGetMacroPauseState(), 1);
    vStartPauseContinueExperiment(nullptr);  // continue
    EXPECT_EQ(iGetMacroPauseState(), 0);
    EXPECT_FALSE(run_until_removed());
    ASSERT_GE(sent.size(), 4u);
    // Pausing and continuing through the button puts "ACTIVE ON" and "ACTIVE OFF" between the two
    // messages, unlike a pause ended by clearing the flag.
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4),
              (std::vector<std::string>{"MESSAGE a", "ACTIVE ON", "ACTIVE OFF", "MESSAGE b"}));
}

TEST_F(MacroRunTest, TimeLapseWaitsFromTheTimePointStartLessTheAdjustment) {
    load("TLAPSE 5\nMESSAGE b\n");
    vBeginMacroRun();
    ASSERT_TRUE(run_until_removed());
    ASSERT_EQ(timeouts.size(), 2u);
    // The wait counts from the start of the time point, so time already spent comes off the 5000
    // ms along with an adjustment of at least 20 ms. The lower bound leaves almost a second for a
    // slow machine.
    EXPECT_LE(timeouts[0].ms, 4980u);
    EXPECT_GT(timeouts[0].ms, 4000u);
    ASSERT_TRUE(fire(false));
    // A time lapse that ends counts as an acquired time point; a plain WAIT leaves this count at
    // 0.
    EXPECT_EQ(iGetImagesAcquiredCount(), 1);
    EXPECT_FALSE(run_until_removed());
    EXPECT_EQ(live_timeouts(), 0);
}

TEST_F(MacroRunTest, DeferredFocusMaintenanceGoesOutItsDurationBeforeThePoint) {
    // What SLFOCUS HoldAndMaintain leaves for the runner.
    static const char* const names[] = {"DEFER", "DEFERLATE", nullptr};
    static const KeywordHandler handlers[] = {
        [](void*) { vSetDeferredSLIOMaintain("MESSAGE maintain", 700); },
        [](void*) { vSetDeferredSLIOMaintain("MESSAGE late", 9000); }, nullptr};
    // Adds two words to those of SetUp. Each one leaves a request behind, which the next TLAPSE
    // has to pick up.
    ASSERT_EQ(K3DRegisterKeywords(ccdstruct, names, handlers), 1);
    load("DEFER\nTLAPSE 5\nMESSAGE b\nDEFERLATE\nTLAPSE 5\nMESSAGE c\n");
    vBeginMacroRun();
    ASSERT_TRUE(run_until_removed());
    ASSERT_EQ(timeouts.size(), 3u) << "maintenance, trigger, countdown";
    // 700 ms ahead of the point; the trigger comes a little before it.
    EXPECT_GE(timeouts[0].ms + 700, timeouts[1].ms);
    EXPECT_LE(timeouts[0].ms + 700, 5000u);
    sent.clear();
    // Fired by hand, because fire(false) would pick the entry armed last that is not a countdown,
    // and that is the trigger at index 1. With this entry dead, the later fire(false) reaches the
    // trigger too.
    timeouts[0].alive = false;
    timeouts[0].fn(timeouts[0].data);
    EXPECT_EQ(sent, std::vector<std::string>{"MESSAGE maintain"});
    const char* left = nullptr;
    vGetDeferredSLIOMaintain(&left, nullptr);
    EXPECT_EQ(left, nullptr) << "the request is taken once it ran";

    // Longer than the wait: at once, with the warning.
    ASSERT_TRUE(fire(false));
    sent.clear();
    // Sends MESSAGE b, runs DEFERLATE and stops in the second TLAPSE. A request of 9000 ms does
    // not fit into 5000, so it goes out immediately and a warning is shown.
    run_until_removed();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "MESSAGE late"), 1);
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0].rfind("Warning: Not enough time remaining in the time\nlapse", 0), 0u);
    // The run is still inside its second wait, so it is left here and MESSAGE c never runs.
    vLeaveMacroRun();
}

TEST_F(MacroRunTest, EndOfRunRestoresTheSettingsInOrder) {
    // Settings of the user; the run changes them, the end puts them back.
    int32_t cam = 2, bin = 2, nex = 2, actex = 1, display_images = 0;
    int32_t* const saved_globals[] = {giCamNum, giActiveBinning, nexfilter, actexfilter,
                                      giDisplayImagesFlag};
    giCamNum = &cam;
    giActiveBinning = &bin;
    // The number of filters decides how many mode records are saved. Two filters cover both
    // records of the table made below, including sAcqMode[1], which this test changes.
    nexfilter = &nex;
    actexfilter = &actex;
    giDisplayImagesFlag = &display_images;
    sAutoDisplayMode.mode = 3;
    ASSERT_EQ(iMakeAcqModeTable(2), 0);
    sAcqMode[1]->exposure = 0.25f;
    vSetMacroProgressHookForTests(record_progress);

    struct Case {
        const char* name;
        bool cancel;
        std::vector<std::string> end;
    } cases[] = {
        {"plain",
         false,
         {"ACTIVE ON", "LMCMOVE True", "LOCAL", "GETXYZ", "PROGRESS 0 Finished 0/0",
          "UPDATESETTINGSGUI"}},
        {"cancelled",
         true,
         {"ACTIVE ON", "IC AZ,1.500,1", "LOCAL", "GETXYZ", "PROGRESS 0 Finished 0/0",
          "UPDATESETTINGSGUI"}},
    };
    for (const Case& c : cases) {
        load("MESSAGE a\nMESSAGE b\n");
        // The copy has to be taken before the run changes the exposure. vBeginMacroRun is called
        // directly here, so the test takes it in place of the start button.
        vSaveRestoreAcqModeList(1);  // as the start does
        vBeginMacroRun();
        EXPECT_EQ(*macro_is_running, 1) << c.name;
        sent.clear();
        ASSERT_EQ(macro_wp(nullptr), 0) << c.name;
        // What the run changed.
        cam = 1;
        bin = 4;
        sAcqMode[1]->exposure = 2.0f;
        sAutoDisplayMode.mode = 0;
        if (c.cancel) vCancelExperiment();
        while (!macro_wp(nullptr)) {
        }
        const std::vector<std::string> end(sent.end() - std::min(sent.size(), c.end.size()),
                                           sent.end());
        // The order is the point of this comparison: the progress line "Finished" comes after
        // GETXYZ and before the settings window is updated, whether the run was cancelled or not.
        EXPECT_EQ(end, c.end) << c.name;
        EXPECT_FLOAT_EQ(sAcqMode[1]->exposure, 0.25f) << c.name;
        EXPECT_EQ(*macro_is_running, 0) << c.name;
        EXPECT_EQ(iGetMacroRunning(), 0) << c.name;
        vFreeMacroLists();
    }
    vFreeAcqModeTable();
    giCamNum = saved_globals[0];
    giActiveBinning = saved_globals[1];
    nexfilter = saved_globals[2];
    actexfilter = saved_globals[3];
    giDisplayImagesFlag = saved_globals[4];
}

TEST_F(MacroRunTest, StartSavesCameraBinningAndAutoDisplayAndTheEndRestoresThem) {
    load("USEWIN 22\nMESSAGE a\n");
    static std::string folder;
    folder = work_.path();
    vSetMacroDataFolderSource([] { return folder.c_str(); });
    int32_t cam = 2, bin = 2;
    int32_t* const saved_cam = giCamNum;
    int32_t* const saved_bin = giActiveBinning;
    giCamNum = &cam;
    giActiveBinning = &bin;
    sAutoDisplayMode.mode = 3;

    // The start takes the saved values, here camera 2, binning 2 and display mode 3. The
    // assignments below play the part of the run, and the end has to undo them.
    vStartPauseContinueExperiment(nullptr);
    ASSERT_EQ(iGetMacroRunning(), 1) << (warnings().empty() ? "" : warnings().back());
    EXPECT_EQ(sAutoDisplayMode.mode, 0);  // the macro chooses its windows itself
    cam = 1;
    bin = 4;
    EXPECT_FALSE(run_until_removed());
    EXPECT_EQ(sAutoDisplayMode.mode, 3);
    EXPECT_EQ(cam, 2);
    EXPECT_EQ(bin, 2);

    vSetMacroDataFolderSource(nullptr);
    giCamNum = saved_cam;
    giActiveBinning = saved_bin;
    sAutoDisplayMode.mode = 0;
}

TEST_F(MacroRunTest, StartWithoutLostMotionCompensationAsksFirst) {
    load("MESSAGE a\n");
    static std::string folder;
    folder = work_.path();
    vSetMacroDataFolderSource([] { return folder.c_str(); });
    K3DSetCurrentLMCState(0, 0);
    struct Case {
        int answer;
        bool starts;
    } cases[] = {{2, false}, {0, false}, {1, true}};
    // The accepting answer comes last on purpose. It leaves a run going, and another press of the
    // button would then pause that run and ask no question.
    for (const Case& c : cases) {
        ct_test::write_file(dialog_sink, "");
        sent.clear();
        // The answer must be queued before the button is pressed, because the question is asked
        // and answered within that call.
        WMPushDialogAnswer(c.answer);
        vStartPauseContinueExperiment(nullptr);
        const auto questions = dialogs("QUESTION");
        ASSERT_EQ(questions.size(), 1u) << c.answer;
        EXPECT_EQ(questions[0].rfind("Lost Motion Compensation (LMC) has been\ndisabled", 0), 0u);
        EXPECT_EQ(iGetMacroRunning(), c.starts ? 1 : 0) << c.answer;
        EXPECT_EQ(!sent.empty() && sent.front() == "REMOTE", c.starts) << c.answer;
    }
    EXPECT_FALSE(run_until_removed());
    // This setting outlives the test, and with compensation off every later start would ask the
    // question.
    K3DSetCurrentLMCState(1, 0);
    vSetMacroDataFolderSource(nullptr);
}

TEST_F(MacroRunTest, SaveRestoreAcqModeListRoundTrip) {
    int32_t nex = 2;
    int32_t* const saved_nex = nexfilter;
    nexfilter = &nex;
    // With no mode table, neither saving nor restoring may fail or leave a copy behind for the
    // restore further down.
    vSaveRestoreAcqModeList(1);  // no table: nothing kept
    vSaveRestoreAcqModeList(0);

    ASSERT_EQ(iMakeAcqModeTable(3), 0);
    for (int i = 0; i < 3; ++i) {
        sAcqMode[i]->exposure = 0.1f * (i + 1);
        sAcqMode[i]->illuminationShutters[1] = i;
        snprintf(sAcqMode[i]->name, sizeof sAcqMode[i]->name, "EX%d", i);
    }
    // Three modes exist but nexfilter is 2, so only the first two records are copied. After the
    // restore they read 0.1 and 0.2 again, while the third keeps the 9.0 written in between.
    vSaveRestoreAcqModeList(1);
    for (int i = 0; i < 3; ++i) {
        sAcqMode[i]->exposure = 9.0f;
        sAcqMode[i]->illuminationShutters[1] = 7;
        snprintf(sAcqMode[i]->name, sizeof sAcqMode[i]->name, "changed");
    }
    vSaveRestoreAcqModeList(0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FLOAT_EQ(sAcqMode[i]->exposure, 0.1f * (i + 1)) << i;
        EXPECT_EQ(sAcqMode[i]->illuminationShutters[1], i) << i;
        EXPECT_STREQ(sAcqMode[i]->name, ("EX" + std::to_string(i)).c_str());
    }
    // Only the excitation filters' records are kept (no laser channels).
    EXPECT_FLOAT_EQ(sAcqMode[2]->exposure, 9.0f);
    // The copy is gone after a restore.
    sAcqMode[0]->exposure = 5.0f;
    vSaveRestoreAcqModeList(0);
    EXPECT_FLOAT_EQ(sAcqMode[0]->exposure, 5.0f);
    vFreeAcqModeTable();
    nexfilter = saved_nex;
}

TEST_F(MacroRunTest, EachBlockIsQueuedNotRunAndReleasedAtTheEnd) {
    load("MESSAGE a\nEACH 30\nMESSAGE in each\nMESSAGE in each too\nENDEACH\nMESSAGE after\n");
    vBeginMacroRun();
    sent.clear();
    ASSERT_EQ(macro_wp(nullptr), 0);  // MESSAGE a
    ASSERT_EQ(macro_wp(nullptr), 0);  // EACH ... ENDEACH
    EXPECT_EQ(iGetQueuedPeriodicActions(), 1);
    EXPECT_EQ(psMacroRunState()->position_index, 5);
    EXPECT_FALSE(run_until_removed());
    EXPECT_EQ(iGetQueuedPeriodicActions(), 0);
    EXPECT_EQ(sent[1], "MESSAGE after");
    for (const std::string& line : sent) EXPECT_EQ(line.find("in each"), std::string::npos);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(MacroRunTest, CancelAsksAboutScheduledPostProcessing) {
    const char* question =
        "Would you also like to disable the scheduled\nPost-Acquisition Processing Tasks?";
    struct Case {
        int answer;  // 1 Yes, 2 No, 0 Cancel
        bool cancelled;
        int processing_after;
        bool reminder;
    } cases[] = {{0, false, 1, false}, {2, true, 1, false}, {1, true, 0, true}};
    for (const Case& c : cases) {
        ct_test::write_file(dialog_sink, "");
        // Clears the cancel request of the case before, which would otherwise still be set when
        // the next answer is checked.
        vResetMacroRunState();
        vSetPostProcessingSensitive(1);
        ASSERT_EQ(iPostProcessingEnabled(), 1);
        psMacroRunState()->running = 1;
        psMacroRunState()->paused = 0;
        WMPushDialogAnswer(c.answer);
        // Answer 0 gives up the cancel itself, so the run and the processing both go on. Answer 2
        // cancels the run and keeps the processing. Answer 1 cancels both and adds the reminder,
        // since the processing then stays off for the next experiment.
        vCancelExperiment();
        EXPECT_EQ(dialogs("QUESTION"), std::vector<std::string>{question}) << c.answer;
        EXPECT_EQ(iMacroCancelRequested(), c.cancelled ? 1 : 0) << c.answer;
        EXPECT_EQ(psMacroRunState()->paused, 0) << c.answer;  // restored or cleared
        EXPECT_EQ(iPostProcessingEnabled(), c.processing_after) << c.answer;
        const std::vector<std::string> reminder = {
            "You will need to re-enable Post-Acquisition\nProcessing for the next experiment."};
        EXPECT_EQ(warnings(), c.reminder ? reminder : std::vector<std::string>{}) << c.answer;
    }
    vSetPostProcessingSensitive(0);
}

// A macro without any scan can pause whatever the number of times. SCANZWT needs more than one
// time point and no fast time lapse. SCANPK alone cannot pause but does not prevent it beside a
// suitable SCANZWT, while a localization scan rules it out even over ten time points.
TEST(MacroRunPausable, OnlyScansOverTimePointsWithoutFastTimeLapseCanPause) {
    struct Case {
        const char* name;
        int scanzwt, scanpk, dorvin, fast, times;
        int pausable;
    } cases[] = {
        {"no scan", 0, 0, 0, 0, 1, 1},
        {"SCANZWT over 10 time points", 1, 0, 0, 0, 10, 1},
        {"SCANZWT over 1 time point", 1, 0, 0, 0, 1, 0},
        {"SCANZWT with fast time lapse", 1, 0, 0, 1, 10, 0},
        {"SCANPK", 0, 1, 0, 0, 10, 0},
        {"SCANZWT and SCANPK", 1, 1, 0, 0, 10, 1},
        {"localization scan", 1, 0, 1, 0, 10, 0},
    };
    int32_t times = 1;
    int32_t* const saved_times = giNumTimes;
    giNumTimes = &times;
    for (const Case& c : cases) {
        vResetMacroRunState();
        MacroRunState* s = psMacroRunState();
        s->has_scanzwt = c.scanzwt;
        s->has_scanpk = c.scanpk;
        s->has_dorvin_scan = c.dorvin;
        s->fast_time_lapse = c.fast;
        times = c.times;
        EXPECT_EQ(iMacroRunPausable(), c.pausable) << c.name;
    }
    giNumTimes = saved_times;
    vResetMacroRunState();
}

TEST_F(MacroRunTest, FinishedShowsTheScanCountWhenTheLastFastWordIsAScan) {
    vSetMacroProgressHookForTests(record_progress);
    const std::string scan = "SCANZWT 1,0,2,5,0.25,0,0,1,0,0,0,0.1,1,0,0,1,0";
    struct Case {
        std::string macro;
        int ref_images;
        int finished;  // acquired count of "Finished"
    } cases[] = {
        {scan + "\n", 0, iGetScanProgressCount()},
        {scan + "\n", 1, iGetScanProgressCount() + 1},
        {scan + "\nMESSAGE after\n", 0, iGetScanProgressCount()},
        {"MESSAGE only\n", 0, 0},
    };
    // The runner writes the Z step it reads from the scan line through this pointer. It starts at
    // 0, so the 0.25 checked at the end can only come from the fifth value of the SCANZWT line.
    float zstep = 0;
    float* const saved_zstep = gfMacro_ZStep;
    gfMacro_ZStep = &zstep;
    for (const Case& c : cases) {
        load(c.macro);
        psMacroRunState()->planned_pictures = 5;
        psMacroRunState()->has_ref_images = c.ref_images;
        run();
        // A message after the scan does not change which count is shown. A reference image adds
        // one to it, and a macro without a scan shows 0 even though five pictures were planned.
        const std::string finished = "PROGRESS 0 Finished " + std::to_string(c.finished) + "/5";
        EXPECT_NE(std::find(sent.begin(), sent.end(), finished), sent.end()) << c.macro;
        vFreeMacroLists();
    }
    // The scan's arguments were read again for the Z step.
    EXPECT_FLOAT_EQ(zstep, 0.25f);
    gfMacro_ZStep = saved_zstep;
    // Each line is shown before it runs.
    load("MESSAGE shown\n");
    psMacroRunState()->planned_pictures = 3;
    run();
    EXPECT_EQ(sent.front(), "PROGRESS 1 MESSAGE shown 0/3");
}

TEST_F(MacroRunTest, WordsWithTheirOwnActions) {
    struct Case {
        const char* line;
        std::vector<std::string> sent;
    } cases[] = {
        {"FOCUS 2.5,3", {"MZSTAGE 2.5"}},
        {"WRTF 9999900,extra", {"WRTF 9999900"}},
    };
    for (const Case& c : cases) {
        // FOCUS goes out as MZSTAGE with its first value only, and WRTF loses everything from the
        // comma on.
        load(std::string(c.line) + "\n");
        run();
        const std::vector<std::string> head(sent.begin(),
                                            sent.begin() + std::min(sent.size(), c.sent.size()));
        EXPECT_EQ(head, c.sent) << c.line;
        EXPECT_TRUE(warnings().empty()) << c.line;
        vFreeMacroLists();
    }
    // A failing FOCUS ends the run with the failure warning of its own line.
    failing_word = "MZSTAGE";
    load("FOCUS 1\nMESSAGE never\n");
    run();
    EXPECT_EQ(warnings(), std::vector<std::string>{"Macro failed on command:\n\n   \"FOCUS 1\""});
}

TEST_F(MacroRunTest, RefusedDiskSpaceDuringARunLeavesTheRun) {
    ct_test::WorkDir disk("disk", false, false);
    missing_folder = disk.file("no-such-folder");
    load("MESSAGE a\nFULLDISK\nMESSAGE never\n");
    vBeginMacroRun();
    sent.clear();
    ASSERT_EQ(macro_wp(nullptr), 0);
    EXPECT_EQ(macro_wp(nullptr), 1);
    EXPECT_EQ(iGetMacroRunning(), 0);
    EXPECT_EQ(*macro_is_running, 0);
    // Leaving the run has its own closing order: "ACTIVE ON" comes near the end, not first as in
    // kPlainEnd, and the stage is not moved back.
    EXPECT_EQ(sent, (std::vector<std::string>{"MESSAGE a", "FULLDISK", "LMCMOVE True", "LOCAL",
                                              "GETXYZ", "ACTIVE ON", "UPDATESETTINGSGUI"}));
    // Only the disk-space message; no failure warning of the command.
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0].rfind("Unable to write to the data directory", 0), 0u);
    EXPECT_EQ(psMacroRunState()->start_needs_init, 1);
    EXPECT_EQ(removals, 0);  // the running macro_wp removes itself

    // Leaving a started run takes macro_wp out of the event loop.
    static std::string folder;
    folder = work_.path();
    vSetMacroDataFolderSource([] { return folder.c_str(); });
    vFreeMacroLists();
    load("MESSAGE a\n");
    vStartPauseContinueExperiment(nullptr);
    vSetMacroDataFolderSource(nullptr);
    ASSERT_EQ(iGetMacroRunning(), 1);
    ASSERT_EQ(installs, 1);
    vLeaveMacroRun();
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(iGetMacroRunning(), 0);
    EXPECT_EQ(*macro_is_running, 0);
}

TEST_F(MacroRunTest, RunWithoutAMacroPathWarnsAndEnds) {
    load("MESSAGE never\n");
    psMacroRunState()->macro_path[0] = '\0';
    vBeginMacroRun();
    sent.clear();
    EXPECT_EQ(macro_wp(nullptr), 1);
    EXPECT_EQ(warnings(), std::vector<std::string>{"Macro file name not specified."});
    // Without a path the run stops before its first line and sends just the window update, not the
    // usual closing commands.
    EXPECT_EQ(sent, std::vector<std::string>{"UPDATESETTINGSGUI"});
    EXPECT_EQ(iGetMacroRunning(), 0);
    EXPECT_EQ(*macro_is_running, 0);
    EXPECT_EQ(psMacroRunState()->start_needs_init, 1);
}

// A photo-kinetic scan line: image exposure, event list, images before and
// after the event.
std::string scanpk(const char* exposure, int list, int pre, int post) {
    char text[256];
    // Of the 23 values, the exposure is the 1st, the event list the 12th, and the images before
    // and after the event the 15th and 16th. The exposure is passed as text so that it appears in
    // the line exactly as written.
    snprintf(text, sizeof text, "SCANPK %s,1,0,0,0,1,0,0,1,50,0.25,%d,0,1,%d,%d,0,0,0,0,0,1,0",
             exposure, list, pre, post);
    return text;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search resumes one character further on, so overlapping matches would count separately.
    // "SCANPK" cannot overlap itself, so here it is a plain count.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The time-zero adjustment finds no experiment file here and says so: one
// warning per adjustment.
const char* const kNoPKFile = "PKControlAdjustImageForPKEventT0: Couldn't identify Image File";

TEST_F(MacroRunTest, PhotoKineticScanSetsTheExposureOnceAndAdjustsTimeZeroAtTheClose) {
    float exposure = 1.0f;
    float* const saved_exposure = gfExposure;
    gfExposure = &exposure;
    const std::string first = scanpk("0.05", 2, 2, 3), second = scanpk("0.25", 0, 1, 1);
    struct Case {
        const char* name;
        std::string macro;
        float exposure;   // gfExposure after the run
        int adjustments;  // time-zero adjustments
    };
    const std::vector<Case> cases = {
        {"one scan", "OPF a\n" + first + "\nCLF\n", 0.05f, 1},
        // The second line of the same file neither re-reads nor adjusts again.
        {"two scans into one file", "OPF a\n" + first + "\n" + second + "\nCLF\n", 0.05f, 1},
        {"one scan per file", "OPF a\n" + first + "\nCLF\nOPF b\n" + second + "\nCLF\n", 0.25f, 2},
        // A new file forgets the scan of the one before without adjusting it.
        {"a new file before the close", "OPF a\n" + first + "\nOPF b\n" + second + "\nCLF\n", 0.25f,
         1},
        {"no close", "OPF a\n" + first + "\n", 0.05f, 0},
        {"a description the parser refuses", "OPF a\nSCANPK 0.05,1,0\nCLF\n", 1.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The value 1.0 occurs in none of the scan lines. The case with the refused description
        // relies on this to show that the exposure was left alone.
        exposure = 1.0f;
        load(c.macro);
        run();
        EXPECT_FLOAT_EQ(exposure, c.exposure);
        const std::vector<std::string> said = warnings();
        EXPECT_EQ(std::count(said.begin(), said.end(), kNoPKFile), c.adjustments);
        // The total must match too, so that no other warning can hide among the adjustments.
        EXPECT_EQ(said.size(), size_t(c.adjustments));
        // The scan lines go to their handler whatever the runner read.
        EXPECT_EQ(
            size_t(std::count_if(sent.begin(), sent.end(),
                                 [](const std::string& l) { return l.rfind("SCANPK ", 0) == 0; })),
            occurrences(c.macro, "SCANPK"));
        // The file is deleted, not emptied. A missing sink reads as no dialogs, which the next
        // case depends on when it expects none.
        std::remove(dialog_sink.c_str());
        vFreeMacroLists();
    }

    // A cancelled run adjusts the open scan's file at its end.
    load("OPF a\n" + first + "\nMESSAGE b\nCLF\n");
    vBeginMacroRun();
    sent.clear();
    // These two steps run OPF and SCANPK, so the cancel arrives with the file open and its scan
    // not yet adjusted. The single warning shows that the end of the run does the adjustment,
    // although CLF is never sent.
    ASSERT_EQ(macro_wp(nullptr), 0);
    ASSERT_EQ(macro_wp(nullptr), 0);
    vCancelExperiment();
    EXPECT_FALSE(run_until_removed());
    EXPECT_EQ(warnings(), std::vector<std::string>{kNoPKFile});
    for (const std::string& line : sent) EXPECT_NE(line, "CLF");
    gfExposure = saved_exposure;
}

TEST_F(MacroRunTest, CountdownOfAPhotoKineticMacroCountsItsScans) {
    load(scanpk("0.05", 0, 1, 1) + "\n" + scanpk("0.05", 0, 1, 1) + "\nTLAPSE 10\n" +
         scanpk("0.05", 0, 1, 1) + "\n");
    // Set by hand, since load only reads the lines and links the loops. The countdown takes its
    // total of 5 from here and not from the 10 in giNumTimes.
    psMacroRunState()->has_scanpk = 1;
    psMacroRunState()->scanpk_time_points = 5;
    vBeginMacroRun();
    ASSERT_TRUE(run_until_removed());
    ASSERT_TRUE(fire(true));
    // Two scans ran: the next time point is the third of the scans' five.
    const std::string text = cGetTimeLapseCounterText();
    EXPECT_EQ(text.rfind("Next time point (number 3 of 5) at ", 0), 0u) << text;
    vCancelExperiment();
    // The first countdown call must have armed the next tick for this to find a live one; that
    // tick notices the cancel and ends the wait.
    ASSERT_TRUE(fire(true));
    EXPECT_FALSE(run_until_removed());
}

TEST_F(MacroRunTest, OpticalAxisScansReadTheirZStepAgainAfterTheScan) {
    float zstep = -1.0f;
    float* const saved_zstep = gfMacro_ZStep;
    gfMacro_ZStep = &zstep;
    vSetMacroProgressHookForTests(record_progress);
    struct Case {
        std::string line;
        float zstep;
    } cases[] = {
        {"SCANZXI 1,30,0.2,1,-1,1,0,2,0,0.2,1,3,1", 0.2f},    // the step
        {"SCANZXI2 1,6.0,1,-1,1,0,2,0,0.2,1,3,1,3", 6.0f},    // the depth
        {"SCANZXI2,1,2.5,1,-1,1,0,2,0,0.2,1,3,1", 2.5f},      // comma after the word
        {"SCANZXI2 1,6.0,1,-1,2,0,2,0,0.2,1,3,1", -1.0f},     // a channel short
        {"SCANZXI 1,30,0.2,1,-1,21,0,2,0,0.2,1,3,1", -1.0f},  // too many channels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A value no scan line would yield. The two refused lines, one with 2 channels but data
        // for one and one with 21 channels, must leave it in place.
        zstep = -1.0f;
        load(c.line + "\n");
        psMacroRunState()->planned_pictures = 3;
        run();
        const std::string word = c.line.substr(0, c.line.find_first_of(" ,"));
        // The space after the word keeps SCANZXI from matching SCANZXI2. It also shows that a line
        // written with a comma after the word reaches its handler in the usual form.
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                [&](const std::string& l) { return l.rfind(word + " ", 0) == 0; }),
                  1);
        EXPECT_FLOAT_EQ(zstep, c.zstep);
        // "Finished" shows the scan's own count.
        const std::string finished =
            "PROGRESS 0 Finished " + std::to_string(iGetScanProgressCount()) + "/3";
        EXPECT_NE(std::find(sent.begin(), sent.end(), finished), sent.end());
        vFreeMacroLists();
    }
    gfMacro_ZStep = saved_zstep;
}

// The data-collection window of the start never comes back (USEWIN here
// opens nothing): the end says so and selects no wavelength in it.
TEST_F(MacroRunTest, EndOfRunWithoutTheDataWindowBackSkipsItsWavelength) {
    int32_t window = 21, wave = 1, display_images = 1;
    int32_t* const saved_globals[] = {diswid, diswave, giDisplayImagesFlag};
    diswid = &window;
    diswave = &wave;
    giDisplayImagesFlag = &display_images;
    static std::string folder;
    folder = work_.path();
    vSetMacroDataFolderSource([] { return folder.c_str(); });
    sAutoDisplayMode.mode = 0;
    load("USEWIN 23\nUSEWAVE 3\n");
    vStartPauseContinueExperiment(nullptr);
    ASSERT_EQ(iGetMacroRunning(), 1) << (warnings().empty() ? "" : warnings().back());
    sent.clear();
    // USEWIN and USEWAVE are only recorded here, so the test itself makes the changes they would
    // make: window 23 and wave 2 for "USEWAVE 3", as the index counts from zero.
    window = 23;
    wave = 2;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run_until_removed());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to re-open window 21\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "USEWIN 21"), 1);
    // "USEWAVE 2" would select the wave index 1 noted at the start. It must not go out, because
    // window 21 is not open and the command would act on another window. The two variables are
    // still put back to 21 and 1.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "USEWAVE 2"), 0);
    EXPECT_EQ(window, 21);
    EXPECT_EQ(wave, 1);
    vSetMacroDataFolderSource(nullptr);
    diswid = saved_globals[0];
    diswave = saved_globals[1];
    giDisplayImagesFlag = saved_globals[2];
}

}  // namespace
