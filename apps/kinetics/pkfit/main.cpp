// pkfit: the photo-kinetic engine on the command line, without a window,
// session or registry. It runs with AutoRun on, so that the engine's
// messages reach standard error and an error ends the run; -NoAutoRun
// turns that off. The output image and results file replace earlier files
// of their names only after a complete run: a failure, SIGINT, SIGTERM or
// SIGQUIT removes what the run wrote.

#include <csignal>
#include <cstdlib>
#include <exception>

#include "frame/termination.hpp"
#include "pkengine/pk_options.h"
#include "pkengine/pk_results.h"

namespace {

// The run's end: 0 when every output was put in place, 255 otherwise.
int release(PKAnalysisOptions* o) {
    const int rc = PK_CloseAnalysis(o);
    PK_FreeOptions(o);
    std::free(o);
    return rc == 0 ? 0 : 255;
}

void abandon(PKAnalysisOptions* o) {
    PK_AbandonRun(o);
    release(o);
}

// The end of the usage and help paths: the record was never run, and is
// freed without the closing message.
int quiet_end(PKAnalysisOptions* o) {
    o->Verbose = 0;
    PK_FreeOptions(o);
    std::free(o);
    return 0;
}

int run(int argc, char** argv) {
    auto* o = static_cast<PKAnalysisOptions*>(std::calloc(1, sizeof(PKAnalysisOptions)));
    if (!o) return 255;
    if (PK_InitOptions(o) != 0) {
        release(o);
        return 255;
    }
    o->AutoRun = 1;
    if (argc < 2) {
        PK_Message(o, "\nProvide an input and output file name.\n", PK_MSG_WARNING);
        PK_PrintUsage(o, argv[0]);
        return quiet_end(o);
    }
    if (PK_ParseArguments(o, argc, argv, nullptr) < 0) return quiet_end(o);
    if (PK_AnalyzeAllSites(o) != 0) {
        abandon(o);
        return 255;
    }
    if (o->GenerateK) FRAP_iGenK_Table(o, PK_KTablePath(), 0.05, 1.0, 0.05, 1e-5);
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
