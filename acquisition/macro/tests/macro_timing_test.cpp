// Time-lapse waits on the runner's Xt loop (no display): the trigger's
// delay and its learned adjustment, the countdown, late collection, focus
// maintenance, cancel, the bell, and periodic actions. Time is a simulated
// clock: the runner's time-outs fire in the order of their due times, each
// moving the clock there, so figures are exact and a wait of seconds takes
// no real time.

#include <gtest/gtest.h>

#include <X11/Intrinsic.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "experiment/experiment_dialog.h"
#include "postprocess/postprocess.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "app/main_keywords.h"
#include "ct_test/work_dir.hpp"
#include "focus/focus.h"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "focus/focus_hold.h"
#include "stage/stage_points.h"

namespace {

CCDStruct record_storage{};
int32_t status_word = 0;

// The simulated clock and the loop that drives it.
double sim_now = 0;
std::function<double()> jitter;     // added to the clock when a time-out fires
std::vector<unsigned long> delays;  // every time-out's delay, in arming order

XtAppContext app() {
    static XtAppContext context = [] {
        // The loop needs no display; DISPLAY is the process's again after.
        const char* display = getenv("DISPLAY");
        const std::string saved = display ? display : "";
        unsetenv("DISPLAY");
        WMInitApp();
        if (display) setenv("DISPLAY", saved.c_str(), 1);
        return WMRetAppContext();
    }();
    return context;
}

// The runner's time-outs, by simulated due time (then arming order). While
// the runner waits, an Xt time-out of the loop fires the earliest one and
// moves the clock to its due time.
struct Armed {
    double due;
    long serial;
    void (*fn)(void*);
    void* data;
};
struct Earlier {
    bool operator()(const Armed* a, const Armed* b) const {
        return a->due != b->due ? a->due < b->due : a->serial < b->serial;
    }
};
std::set<Armed*, Earlier> armed;
long serial = 0;

unsigned long add_timeout(unsigned long ms, void (*fn)(void*), void* data) {
    delays.push_back(ms);
    Armed* a = new Armed{sim_now + ms / 1000.0, ++serial, fn, data};
    armed.insert(a);
    return reinterpret_cast<unsigned long>(a);
}
void remove_timeout(unsigned long id) {
    Armed* a = reinterpret_cast<Armed*>(id);
    if (!armed.erase(a)) return;
    delete a;
}
XtWorkProcId work_proc = 0;
Boolean run_wp(XtPointer) {
    if (!macro_wp(nullptr)) return False;
    work_proc = 0;
    return True;
}
void install_work_proc() {
    work_proc = XtAppAddWorkProc(app(), run_wp, nullptr);
}
void remove_work_proc() {
    if (work_proc) XtRemoveWorkProc(work_proc);
    work_proc = 0;
}
const MacroEventLoop kSimLoop = {add_timeout, remove_timeout, install_work_proc, remove_work_proc};

// Commands run in no simulated time: nothing fires while macro_wp is in.
void fire_earliest(XtPointer, XtIntervalId*) {
    if (work_proc || armed.empty()) return;
    Armed* a = *armed.begin();
    armed.erase(armed.begin());
    const Armed copy = *a;
    delete a;
    sim_now = std::max(sim_now, copy.due) + (jitter ? jitter() : 0.0);
    copy.fn(copy.data);
}

// Runs the loop until `done` holds; false after 20 s of real time.
bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        XtIntervalId next = XtAppAddTimeOut(app(), work_proc ? 10 : 0, fire_earliest, nullptr);
        XtAppProcessEvent(app(), XtIMTimer | XtIMAlternateInput);
        XtRemoveTimeOut(next);
    }
    return true;
}

// Commands that reach the dispatcher, with the simulated time they ran at.
struct Sent {
    std::string line;
    double at;
};
std::vector<Sent> sent;
void record(const char* word, void* args) {
    std::string line = word;
    if (args) line += std::string(" ") + static_cast<const char*>(args);
    sent.push_back({line, sim_now});
}
double at(const std::string& line) {
    for (const Sent& s : sent)
        if (s.line == line) return s.at;
    return -1;
}
int count(const std::string& line) {
    return static_cast<int>(
        std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.line == line; }));
}

// The time-lapse zero each MESSAGE line found.
std::vector<double> zeros;

// The maintenance command: with `maintain_pumps` it keeps the loop running
// for 400 ms (as a long command does), else it takes 500 ms without it.
bool maintain_pumps = true;
void maintain_handler(void* args) {
    record("MAINTAIN", args);
    const double end = sim_now + (maintain_pumps ? 0.4 : 0.5);
    if (maintain_pumps)
        pump_until([end] { return sim_now >= end; });
    else
        sim_now = end;
    record("MAINTAINED", nullptr);
}

// Marked points 1 to 3 at x = 10, 20, 30; VISIT moves the stage there.
StagePointRecord points[3];
float stage_x = 0, stage_y = 0;
void visit_handler(void* args) {
    record("VISIT", args);
    const int number = args ? atoi(static_cast<const char*>(args)) : 0;
    const int at = iFindStagePointByNumber(number);
    if (at >= 0) stage_x = gsStagePoint[at].x;
}

std::string dialog_sink;
std::vector<std::string> warnings() {
    return formkit::read_dialog_texts(dialog_sink, "WARNING");
}

class MacroTimingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(app(), nullptr);
        vResetKeywordRegistry();
        vResetMacroRunState();
        vResetTimeLapseTimingForTests();
        dialog_sink = work_.file("dialogs.txt");
        ASSERT_EQ(WMSetDialogHook(dialog_sink.c_str()), 1);
        iPCInit("emulator");
        ct_test::write_file(dialog_sink, "");
        saved_ = {ccdstruct, cmd_status, zcoord, giNumTimes, macro_is_running, xcoord, ycoord};
        ccdstruct = &record_storage;
        cmd_status = &status_word;
        zcoord = &record_storage.zcoord;
        giNumTimes = &record_storage.giNumTimes;
        macro_is_running = &record_storage.macro_is_running;
        xcoord = &stage_x;
        ycoord = &stage_y;
        record_storage.giNumTimes = 3;
        static const char* const names[] = {"ACTIVE",
                                            "LMCMOVE",
                                            "LOCAL",
                                            "GETXYZ",
                                            "UPDATESETTINGSGUI",
                                            "IC",
                                            "MESSAGE",
                                            "ADVANCE",
                                            "DEFER",
                                            "DEFERLONG",
                                            "MAINTAIN",
                                            "VISIT",
                                            "LEAVE",
                                            "SETMAINGUISTATE",
                                            "SETSTAGEGUISTATE",
                                            "SETFILTERGUISTATE",
                                            nullptr};
        static const KeywordHandler handlers[] = {
            [](void* a) { record("ACTIVE", a); },
            [](void* a) { record("LMCMOVE", a); },
            [](void* a) { record("LOCAL", a); },
            [](void* a) { record("GETXYZ", a); },
            [](void* a) { record("UPDATESETTINGSGUI", a); },
            [](void* a) { record("IC", a); },
            [](void* a) {
                record("MESSAGE", a);
                zeros.push_back(psMacroRunState()->time_lapse_zero);
            },
            [](void* a) { sim_now += atof(static_cast<const char*>(a)); },
            [](void*) { vSetDeferredSLIOMaintain("MAINTAIN", 300); },
            [](void*) { vSetDeferredSLIOMaintain("MAINTAIN", 5000); },
            maintain_handler,
            visit_handler,
            [](void* a) {
                record("LEAVE", a);
                vLeaveMacroRun();
            },
            [](void* a) { record("SETMAINGUISTATE", a); },
            [](void* a) { record("SETSTAGEGUISTATE", a); },
            [](void* a) { record("SETFILTERGUISTATE", a); },
            nullptr};
        ASSERT_EQ(K3DRegisterKeywords(ccdstruct, names, handlers), 1);
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        sent.clear();
        zeros.clear();
        delays.clear();
        jitter = nullptr;
        maintain_pumps = true;
        sim_now = 1.0e9;
        vSetMacroTimeOfDaySource([] { return sim_now; });
        vSetMacroEventLoop(&kSimLoop);
        for (int i = 0; i < 3; ++i) {
            points[i] = StagePointRecord{};
            points[i].number = static_cast<int16_t>(i + 1);
            points[i].x = 10.0f * (i + 1);
            points[i].label = label_;
        }
        gsStagePoint = nullptr;
        giNumberStagePoints = 0;
    }
    void TearDown() override {
        vPCCloseLink();  // the emulator link of SetUp
        if (iGetMacroRunning()) vLeaveMacroRun();
        for (Armed* a : armed) delete a;
        armed.clear();
        remove_work_proc();
        WMSetDialogHook(nullptr);
        vSetMacroEventLoop(nullptr);
        vSetMacroTimeOfDaySource(nullptr);
        vFreeMacroLists();
        gsStagePoint = nullptr;
        giNumberStagePoints = 0;
        ccdstruct = saved_.record;
        cmd_status = saved_.status;
        zcoord = saved_.z;
        giNumTimes = saved_.times;
        macro_is_running = saved_.running;
        xcoord = saved_.x;
        ycoord = saved_.y;
        vResetKeywordRegistry();
        vResetMacroRunState();
    }

    void load(const std::string& text) {
        const std::string path = work_.file("run.mac");
        ct_test::write_file(path, text);
        MacroCommandNode* head = nullptr;
        int n = 0;
        ASSERT_NE(sReadMacroCommandList(path.c_str(), &head, &n), nullptr);
        gCommListStart = head;
        ASSERT_EQ(iBuildLoopStructure(head), 0);
        snprintf(psMacroRunState()->macro_path, sizeof psMacroRunState()->macro_path, "%s",
                 path.c_str());
    }
    // Starts the run on the loop; the run's simulated start time.
    double start() {
        const double t0 = sim_now;
        vBeginMacroRun();
        install_work_proc();
        return t0;
    }
    bool run_to_end() {
        return pump_until([] { return iGetMacroRunning() == 0 && work_proc == 0; });
    }
    void use_points() {
        gsStagePoint = points;
        giNumberStagePoints = 3;
        stage_x = points[0].x;
    }

    struct Saved {
        CCDStruct* record;
        int32_t* status;
        float* z;
        int32_t* times;
        int32_t* running;
        float* x;
        float* y;
    } saved_{};
    char label_[2] = "";
    ct_test::WorkDir work_{"mtime"};
};

std::string clock_text(double seconds) {
    char text[32];
    const time_t whole = static_cast<time_t>(seconds);
    struct tm local {};
    localtime_r(&whole, &local);
    strftime(text, sizeof text, "%T", &local);
    return text;
}

TEST_F(MacroTimingTest, TriggerIsArmedFromTheTimePointStartLessTheAdjustment) {
    load("ADVANCE 4\nTLAPSE 10\nMESSAGE b\n");
    const double adjustment = dGetTimeLapseAdjustment(nullptr, nullptr);
    const double t0 = start();
    std::string first_text;
    ASSERT_TRUE(pump_until([&] {
        if (first_text.empty()) first_text = cGetTimeLapseCounterText();
        return iGetTimeLapseWait(nullptr) == 1 && !first_text.empty();
    }));
    // Trigger, then the countdown at once.
    ASSERT_GE(delays.size(), 2u);
    EXPECT_EQ(delays[0], static_cast<unsigned long>((6.0 - adjustment) * 1000.0));
    if (adjustment == 0.02) {
        EXPECT_EQ(delays[0], 5980u);
    }
    EXPECT_EQ(delays[1], 0u);
    EXPECT_EQ(first_text, "Next time point (number 2 of 3) at " + clock_text(t0 + 10) +
                              "  \n6 seconds remaining...");
    ASSERT_TRUE(run_to_end());
    EXPECT_DOUBLE_EQ(at("MESSAGE b"), t0 + 4 + delays[0] / 1000.0);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(MacroTimingTest, LateCollectionWarnsOncePerRunAndGoesOnAtOnce) {
    load("ADVANCE 8\nTLAPSE 5\nMESSAGE b\nADVANCE 8\nTLAPSE 5\nMESSAGE c\n");
    const double t0 = start();
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(warnings(), std::vector<std::string>{
                              "Warning: It took longer to collect the\nimages (8.000 seconds) "
                              "than the\nspecified Time Lapse value.\nData collection will "
                              "continue\nunless you Cancel the scan."});
    EXPECT_TRUE(delays.empty()) << "nothing waited";
    EXPECT_EQ(at("MESSAGE b"), t0 + 8);
    EXPECT_EQ(at("MESSAGE c"), t0 + 16);
    EXPECT_EQ(zeros, (std::vector<double>{t0 + 8, t0 + 16}));
}

TEST_F(MacroTimingTest, AdjustmentAveragesTheTriggersLatenessInWindowsOf99) {
    // Lateness of 0 to 10 ms, varying from trigger to trigger.
    int n = 0;
    jitter = [&n] { return ((n++ * 7) % 11) / 1000.0; };
    load("DO 120\nMESSAGE t\nTLAPSE 1\nENDDO\n");
    int samples = 0;
    double sum = 0;
    double expected = dGetTimeLapseAdjustment(&samples, &sum);
    start();
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(zeros.size(), 120u);
    zeros.push_back(psMacroRunState()->time_lapse_zero);
    for (size_t i = 0; i + 1 < zeros.size(); ++i) {
        const double lateness = zeros[i + 1] - (zeros[i] + 1.0);
        if (samples == 0 || samples > 99) {
            sum = expected;
            samples = 1;
        }
        ++samples;
        sum += lateness + expected;
        expected = sum / samples;
    }
    EXPECT_NEAR(dGetTimeLapseAdjustment(nullptr, nullptr), expected, 1e-9);
    // Trained, the trigger's lateness averages out near 0.
    const double last = zeros[120] - (zeros[119] + 1.0);
    EXPECT_LT(std::fabs(last), 0.011);
}

TEST_F(MacroTimingTest, MaintenanceGoesOutItsDurationAheadAndTheTriggerWaitsForIt) {
    load("DEFER\nTLAPSE 2\nMESSAGE b\n");
    const double adjustment = dGetTimeLapseAdjustment(nullptr, nullptr);
    const double t0 = start();
    ASSERT_TRUE(run_to_end());
    // Maintenance, trigger, countdown.
    ASSERT_GE(delays.size(), 3u);
    const double delay = (2.0 - adjustment) * 1000.0;
    EXPECT_EQ(delays[0], static_cast<unsigned long>(delay - 300));
    EXPECT_EQ(delays[1], static_cast<unsigned long>(delay));
    EXPECT_DOUBLE_EQ(at("MAINTAIN"), t0 + static_cast<unsigned long>(delay - 300) / 1000.0);
    // The maintenance ran 100 ms over: the trigger stepped on 5 ms at a time.
    EXPECT_GT(std::count(delays.begin(), delays.end(), 5u), 0);
    ASSERT_GT(at("MESSAGE b"), 0);
    EXPECT_GE(at("MESSAGE b"), at("MAINTAINED"));
    EXPECT_LT(at("MESSAGE b"), at("MAINTAINED") + 0.0051);
    EXPECT_EQ(count("MAINTAIN"), 1);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(MacroTimingTest, MaintenanceLongerThanTheWaitRunsAtOnceAndShortensIt) {
    maintain_pumps = false;
    load("DEFERLONG\nTLAPSE 2\nMESSAGE b\nDEFERLONG\nTLAPSE 2\nMESSAGE c\n");
    const double adjustment = dGetTimeLapseAdjustment(nullptr, nullptr);
    const double t0 = start();
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(at("MAINTAIN"), t0);
    ASSERT_FALSE(delays.empty());
    EXPECT_EQ(delays[0], static_cast<unsigned long>((2.0 - adjustment) * 1000.0 - 500.0));
    EXPECT_EQ(count("MAINTAIN"), 2);
    const std::vector<std::string> shown = warnings();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0],
              "Warning: Not enough time remaining in the time\nlapse specified to safely perform "
              "Focus Maintenance.\nTime lapse intervals may be irregular.");
}

TEST_F(MacroTimingTest, CancelDuringALongWaitEndsTheRunAtTheNextTick) {
    load("EACH 2\nIC C\nENDEACH\nTLAPSE 30\nMESSAGE never\n");
    const double t0 = start();
    ASSERT_TRUE(pump_until([] { return iGetTimeLapseWait(nullptr) == 1; }));
    EXPECT_EQ(iGetArmedPeriodicActions(), 1);
    vCancelExperiment();
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(count("MESSAGE never"), 0);
    EXPECT_LT(sim_now, t0 + 2.0) << "the run did not wait the 30 s out";
    EXPECT_EQ(iGetArmedPeriodicActions(), 0);
    EXPECT_EQ(iGetQueuedPeriodicActions(), 0);
    EXPECT_TRUE(armed.empty()) << "no time-out left armed";
}

TEST_F(MacroTimingTest, BellRingsInTheLastThreeSecondsOfWaitsAbove14Seconds) {
    load("TLAPSE 16\nMESSAGE a\nTLAPSE 14\nMESSAGE b\n");
    const int before = iGetTimeLapseBellRequests();
    start();
    ASSERT_TRUE(pump_until([] { return count("MESSAGE a") == 1; }));
    EXPECT_EQ(iGetTimeLapseBellRequests() - before, 3);
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(iGetTimeLapseBellRequests() - before, 3) << "none for a wait of 14 s";
}

TEST_F(MacroTimingTest, MissingSecondsEndTheRunWithTheSyntaxError) {
    for (const char* word : {"TLAPSE", "WAIT"}) {
        ct_test::write_file(dialog_sink, "");
        sent.clear();
        load(std::string("MESSAGE a\n") + word + "\nMESSAGE never\n");
        start();
        ASSERT_TRUE(run_to_end());
        EXPECT_EQ(formkit::read_dialog_texts(dialog_sink, "ERROR"),
                  std::vector<std::string>{std::string("Syntax error on instruction 2, use: ") +
                                           word + " N"});
        EXPECT_EQ(count("MESSAGE never"), 0);
    }
}

TEST_F(MacroTimingTest, PeriodicActionRunsEveryPeriodWithinTheWait) {
    load("EACH 2\nIC C\nENDEACH\nTLAPSE 7\nMESSAGE b\n");
    start();
    ASSERT_TRUE(run_to_end());
    std::vector<double> times;
    for (const Sent& s : sent)
        if (s.line == "IC C") times.push_back(s.at);
    ASSERT_EQ(times.size(), 3u);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 2.0 - 1e-9);
    EXPECT_LT(times.back(), at("MESSAGE b"));
    EXPECT_EQ(iGetArmedPeriodicActions(), 0);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(MacroTimingTest, PeriodicActionLongerThanTheWaitIsRefused) {
    load("EACH 8\nIC C\nENDEACH\nEACH 9\nIC D\nENDEACH\nTLAPSE 7\nMESSAGE b\n");
    start();
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(count("IC C") + count("IC D"), 0);
    EXPECT_EQ(warnings(), std::vector<std::string>{"Warning: Time Lapse is shorter than\nAction "
                                                   "Periodicity. Not adding Action."});
}

TEST_F(MacroTimingTest, PeriodicActionVisitsItsPointsAndReturns) {
    use_points();
    load("IF P=2,3,7\nEACH 3\nIC C\nENDEACH\nENDIF\nTLAPSE 5\nMESSAGE b\n");
    // Point 7 is not marked: skipped.
    start();
    ASSERT_TRUE(run_to_end());
    std::vector<std::string> lines;
    for (const Sent& s : sent)
        if (s.line.rfind("VISIT", 0) == 0 || s.line == "IC C") lines.push_back(s.line);
    EXPECT_EQ(lines, (std::vector<std::string>{"VISIT 2", "IC C", "VISIT 3", "IC C", "VISIT 1"}));
}

TEST_F(MacroTimingTest, PeriodicActionDueAfterTheTriggerIsDropped) {
    // The second run of the action falls 5 ms after the trigger.
    load("EACH 1\nIC C\nENDEACH\nTLAPSE 1.995\nMESSAGE b\nTLAPSE 1\nMESSAGE c\n");
    start();
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(count("IC C"), 1);
    EXPECT_LT(at("IC C"), at("MESSAGE b"));
    EXPECT_EQ(iGetArmedPeriodicActions(), 0);
}

TEST_F(MacroTimingTest, TimeLapseHandsTheTimePointToTheDeconvolutionAndARefusalSwitchesItOff) {
    // An open experiment file as the image-file table holds it; the end of
    // the run closes it.
    FileInfo* const saved_slot = gsFileInfo[0];
    const FileInfo saved = gsFileInfoList[0];
    auto open_file = [](const char* path, const char* name) {
        FileInfo& file = gsFileInfoList[0];
        file = FileInfo{};
        file.isOpen = 1;
        file.path = strdup(path);
        file.name = strdup(name);
        gsFileInfo[0] = &file;
    };
    vSetDeconDuringExperiment(1);
    // At the second time point: its first one is handed on.
    load("FIRST_T\nNEXT_T\nTLAPSE 0\nMESSAGE a\n");
    open_file("/tmp/run_K3D_REF.lv", "run_K3D_REF.lv");
    start();
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(iGetDeconDuringExperiment(), 1) << "reference files are not deconvolved";

    // No deconvolution job knows this file: it cannot be queued.
    open_file("/tmp/run_K3D.lv", "run_K3D.lv");
    start();
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(iGetDeconDuringExperiment(), 0);
    gsFileInfoList[0] = saved;
    gsFileInfo[0] = saved_slot;
}

TEST_F(MacroTimingTest, PeriodicActionThatLeavesTheRunEndsItsChain) {
    load("EACH 1\nLEAVE\nIC C\nENDEACH\nTLAPSE 5\nMESSAGE never\n");
    start();
    ASSERT_TRUE(pump_until([] { return count("LEAVE") == 1; }));
    EXPECT_EQ(iGetMacroRunning(), 0);
    EXPECT_EQ(iGetArmedPeriodicActions(), 0);
    EXPECT_EQ(count("IC C"), 0) << "the run was left before it";
    EXPECT_EQ(count("MESSAGE never"), 0);
}

TEST_F(MacroTimingTest, ControlsAreUsableOnlyDuringWaitsOfMoreThanThreeSeconds) {
    load("TLAPSE 5\nMESSAGE a\nTLAPSE 3\nMESSAGE b\n");
    start();
    ASSERT_TRUE(run_to_end());
    std::vector<std::string> lines;
    for (const Sent& sent_line : sent)
        if (sent_line.line.rfind("SET", 0) == 0 || sent_line.line.rfind("MESSAGE", 0) == 0)
            lines.push_back(sent_line.line);
    const std::vector<std::string> on = {"SETMAINGUISTATE ON", "SETSTAGEGUISTATE ON",
                                         "SETFILTERGUISTATE ON"};
    const std::vector<std::string> off = {"SETMAINGUISTATE OFF", "SETSTAGEGUISTATE OFF",
                                          "SETFILTERGUISTATE OFF"};
    std::vector<std::string> expected = on;
    expected.insert(expected.end(), off.begin(), off.end());
    expected.push_back("MESSAGE a");
    // The second wait is 2.98 s: the controls stay locked, and are locked
    // again at its trigger.
    expected.insert(expected.end(), off.begin(), off.end());
    expected.push_back("MESSAGE b");
    EXPECT_EQ(lines, expected);
}

}  // namespace
