// DorvinAnalysis: runs the localization engines on one time series of the
// session, watching each child while the window stays usable.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "analysis.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "runutils/ct_run_utils.h"

namespace dorvin {

State g;

void quit(int) {
    closeResultsViewer();
    deleteTestFiles();
    closeInput();
    std::exit(0);
}
void done(void*) {
    quit(0);
}

}  // namespace dorvin

using namespace dorvin;

int main(int argc, char** argv) {
    if (IWAttach() < 0) {
        std::fprintf(stderr, "Error: Celestor must be active to run Localization Analysis.\n");
        return 1;
    }
    g.verbose = dorvin::verboseRequested(argc, argv);
    // Diagnostics reach a log file line by line, in order with the engines'.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    dorvin::readSettings(g.settings);
    if (!g.verbose) {
        int v = 0;
        if (IWGetConfigBoolean("^LV_MAIN_VERBOSE", &v) == 1 && v) g.verbose = true;
    }
    char base[1024] = "";
    IWRetBaseDirectory(base);
    g.base = base;
    buildWindow();
    WMDisplay();
    CTRunRegisterPgm("DorvinAnalysis", WMGetShellWidget(nullptr), quit);
    signal(SIGCHLD, SIG_DFL);
    WMAppMainLoop();
    return 0;
}
