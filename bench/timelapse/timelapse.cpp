// Trigger lateness (time a time point starts minus its target) of the
// runner's TLAPSE waits on its own Xt loop, without a display, beside a
// timerfd loop with the same schedule and the same acquisition load.
//
//   timelapse_bench          TLAPSE 1 s x 60 and 10 s x 10 (about 6 minutes)
//   timelapse_bench short    TLAPSE 1 s x 15 and 3 s x 5
//
// The 10 s row has 9 samples, trained by the 1 s row before it (the
// adjustment carries over): its 95th percentile is their largest, and one
// wake-up delayed by a loaded machine moves its mean by a ninth of the
// delay. Run it on a quiet machine.

#include <X11/Intrinsic.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "app/main_keywords.h"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "ct_bench/scratch.hpp"
#include "ct_bench/stage.hpp"

namespace {

CCDStruct record{};
int32_t status_word = 0;

double now_s() {
    struct timeval t {};
    gettimeofday(&t, nullptr);
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

// The acquisition: 0.2 to 0.6 s, the same sequence for both loops.
int load_index = 0;
double load_seconds() {
    return 0.2 + 0.1 * ((load_index++ * 3) % 5);
}
void acquire(void*) {
    usleep(static_cast<useconds_t>(load_seconds() * 1e6));
}

std::vector<double> zeros;
void mark(void*) {
    zeros.push_back(psMacroRunState()->time_lapse_zero);
}
void quiet(const char*) {}

XtWorkProcId work_proc = 0;
Boolean run_wp(XtPointer) {
    if (!macro_wp(nullptr)) return False;
    work_proc = 0;
    return True;
}

// Lateness of every time point after the first, ms.
std::vector<double> run_macro(double seconds, int points) {
    std::string path_template = ct_bench::temp_path("timelapse_benchXXXXXX");
    char* path = path_template.data();
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    char text[128];
    const int n = std::snprintf(text, sizeof text, "DO %d\nMARK\nACQ\nTLAPSE %.3f\nENDDO\nMARK\n",
                                points, seconds);
    if (write(fd, text, static_cast<size_t>(n)) != n) std::perror("write");
    close(fd);
    MacroCommandNode* head = nullptr;
    int count = 0;
    if (!sReadMacroCommandList(path, &head, &count)) return {};
    gCommListStart = head;
    iBuildLoopStructure(head);
    std::snprintf(psMacroRunState()->macro_path, sizeof psMacroRunState()->macro_path, "%s", path);
    zeros.clear();
    load_index = 0;
    vBeginMacroRun();
    work_proc = XtAppAddWorkProc(WMRetAppContext(), run_wp, nullptr);
    // No display: only time-outs and work procedures; a wake-up every 10 ms
    // keeps the loop from blocking once the run has ended.
    while (work_proc || iGetMacroRunning()) {
        XtIntervalId wake = XtAppAddTimeOut(
            WMRetAppContext(), 10, [](XtPointer, XtIntervalId*) {}, nullptr);
        XtAppProcessEvent(WMRetAppContext(), XtIMTimer | XtIMAlternateInput);
        XtRemoveTimeOut(wake);
    }
    vFreeMacroLists();
    unlink(path);
    std::vector<double> late;
    for (size_t i = 1; i + 1 < zeros.size(); ++i)
        late.push_back((zeros[i] - (zeros[i - 1] + seconds)) * 1000.0);
    return late;
}

std::vector<double> run_timerfd(double seconds, int points) {
    std::vector<double> late;
    const int fd = timerfd_create(CLOCK_REALTIME, 0);
    if (fd < 0) return late;
    load_index = 0;
    double start = now_s();
    for (int i = 0; i < points; ++i) {
        acquire(nullptr);
        const double target = start + seconds;
        struct itimerspec when {};
        when.it_value.tv_sec = static_cast<time_t>(target);
        when.it_value.tv_nsec = static_cast<long>((target - std::floor(target)) * 1e9);
        timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr);
        uint64_t expirations = 0;
        if (read(fd, &expirations, sizeof expirations) < 0) break;
        const double fired = now_s();
        if (i + 1 < points) late.push_back((fired - target) * 1000.0);
        start = fired;
    }
    close(fd);
    return late;
}

struct Figures {
    double mean, p95, trained_mean;
};
Figures figures(std::vector<double> late) {
    Figures f{0, 0, 0};
    if (late.empty()) return f;
    for (double v : late) f.mean += v;
    f.mean /= static_cast<double>(late.size());
    double trained = 0;
    size_t n = 0;
    for (size_t i = 10; i < late.size(); ++i, ++n) trained += late[i];
    f.trained_mean = n ? trained / static_cast<double>(n) : f.mean;
    std::sort(late.begin(), late.end());
    f.p95 = late[std::min(late.size() - 1, static_cast<size_t>(std::ceil(0.95 * late.size())) - 1)];
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    ct_bench::use_stage_settings();
    const bool quick = argc > 1 && std::strcmp(argv[1], "short") == 0;
    unsetenv("DISPLAY");
    WMInitApp();
    if (!WMRetAppContext()) {
        std::fprintf(stderr, "timelapse: no Xt application context\n");
        return 1;
    }
    std::string sink_path = ct_bench::temp_path("timelapse_dialogsXXXXXX");
    char* sink = sink_path.data();
    const int sink_fd = mkstemp(sink);
    if (sink_fd >= 0) close(sink_fd);
    WMSetDialogHook(sink);
    iPublishProgramRecord(&record);
    cmd_status = &status_word;
    vSetKeywordErrorSink(quiet);
    static const char* const names[] = {"ACQ", "MARK", nullptr};
    static const KeywordHandler handlers[] = {acquire, mark, nullptr};
    K3DRegisterKeywords(&record, names, handlers);
    K3DRegisterMainKeywords();
    iPCInit("emulator");

    struct Case {
        double seconds;
        int points;
    };
    const Case cases[] = {quick ? Case{1, 15} : Case{1, 60}, quick ? Case{3, 5} : Case{10, 10}};
    int failures = 0;
    std::printf("%-14s %-8s %10s %10s %14s\n", "schedule", "loop", "mean ms", "p95 ms",
                "mean ms >10th");
    for (const Case& c : cases) {
        const Figures runner = figures(run_macro(c.seconds, c.points));
        const Figures reference = figures(run_timerfd(c.seconds, c.points));
        char schedule[32];
        std::snprintf(schedule, sizeof schedule, "%.0f s x %d", c.seconds, c.points);
        std::printf("%-14s %-8s %10.3f %10.3f %14.3f\n", schedule, "runner", runner.mean,
                    runner.p95, runner.trained_mean);
        std::printf("%-14s %-8s %10.3f %10.3f %14.3f\n", schedule, "timerfd", reference.mean,
                    reference.p95, reference.trained_mean);
        const bool p95_ok = runner.p95 <= reference.p95 + 5.0;
        const bool mean_ok = std::fabs(runner.trained_mean) <= 2.0;
        std::printf(
            "%-14s p95 %.3f ms vs timerfd + 5 ms = %.3f ms: %s; trained mean %.3f ms "
            "within +-2 ms: %s\n",
            schedule, runner.p95, reference.p95 + 5.0, p95_ok ? "ok" : "MISSED",
            runner.trained_mean, mean_ok ? "ok" : "MISSED");
        failures += !p95_ok + !mean_ok;
    }
    WMSetDialogHook(nullptr);
    unlink(sink);
    return failures ? 1 : 0;
}
