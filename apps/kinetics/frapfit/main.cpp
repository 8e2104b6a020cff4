// frapfit: the FRAP-only engine on the command line, without a window,
// session or registry. The output image and log replace earlier files of
// their names only after a complete run: a failure, SIGINT, SIGTERM or
// SIGQUIT removes what the run wrote.

#include <csignal>
#include <cstdlib>
#include <exception>

#include "frame/termination.hpp"
#include "frapengine/frap_engine.h"
#include "pkengine/pk_options.h"

namespace {

// The run's end: 0 when every output was put in place, 255 otherwise.
int release(FrapEngineOptions* o) {
    const int rc = FRAP_iReleaseRun(o);
    FRAP_iFreeOptions(o);
    std::free(o);
    return rc == 0 ? 0 : 255;
}

void abandon(FrapEngineOptions* o) {
    FRAP_iAbandonRun(o);
    release(o);
}

// The end of the usage and help paths: the record was never run, and is
// freed without the closing message.
int quiet_end(FrapEngineOptions* o) {
    o->verbose = 0;
    FRAP_iFreeOptions(o);
    std::free(o);
    return 0;
}

int run(int argc, char** argv) {
    auto* o = static_cast<FrapEngineOptions*>(std::calloc(1, sizeof(FrapEngineOptions)));
    if (!o) return 255;
    if (FRAP_iInitOptions(o) != 0) {
        release(o);
        return 255;
    }
    if (argc < 2) {
        FRAP_vMessage(o, "\nProvide an input and output file name.\n", FRAP_MSG_WARNING);
        FRAP_vUsage(o, argv[0]);
        return quiet_end(o);
    }
    if (FRAP_iParseArgs(o, argc, argv, nullptr) < 0) return quiet_end(o);
    for (int site = 0; site < o->numSites; ++site) {
        if (FRAP_iRunSite(o, site, site == 0) != 0) {
            abandon(o);
            return 255;
        }
    }
    if (o->generateK) FRAP_iGenK_Table(nullptr, PK_KTablePath(), 0.05, 1.0, 0.05, 1e-5);
    return release(o);
}

}  // namespace

int main(int argc, char** argv) {
    frame::TerminationTable table;
    for (int signal_number : {SIGINT, SIGQUIT, SIGTERM})
        table.outcomes.push_back({signal_number, 255, "", ""});
    frame::installTermination(table);
    try {
        return run(argc, argv);
    } catch (const std::exception&) {
        return 255;
    }
}
