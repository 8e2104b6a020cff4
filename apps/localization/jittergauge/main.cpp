// JitterGauge: measures the vibration of the stage from a bead time series.
// It works on image files only and never attaches to the session.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "jitter_run.hpp"
#include "vibration_window.hpp"

namespace {

jitter::VibrationWindow g_window;
jitter::VibrationSummary g_summary;
std::vector<jitter::VibrationTrack> g_kept;
bool g_running = false;

std::string privateDirectory() {
    char dir[512] = "";
    return IWGetPrivateDirectory(dir, sizeof dir) == 1 ? dir : "";
}

void runCalculation() {
    // A second press during a calculation is ignored.
    if (g_running) return;
    const std::string dir = privateDirectory();
    if (dir.empty()) {
        WMShowWarning("Could not open the private directory for the temporary tables.");
        return;
    }
    char base[1024] = "";
    IWRetBaseDirectory(base);
    jitter::Calculation c(base, dir);
    jitter::RunHooks hooks;
    hooks.status = [](const std::string& t) { g_window.status(t); };
    hooks.warning = [](const std::string& t) { WMShowWarning("%s", t.c_str()); };
    hooks.error = [](const std::string& t) { WMConfirmError("%s", t.c_str()); };
    hooks.busy = [](bool on) {
        if (on)
            WMInstallWaitCursor(nullptr);
        else
            WMResetCursor(nullptr);
    };
    hooks.pump = [] { WMProcEvent(0); };
    g_running = true;
    if (c.calculate(g_window.input(), g_summary, g_kept, hooks) == 0)
        g_window.update(g_summary, g_kept);
    g_running = false;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    g_window.build(runCalculation, [] { std::exit(0); });
    signal(SIGCHLD, SIG_DFL);
    WMAppMainLoop();
    return 0;
}
