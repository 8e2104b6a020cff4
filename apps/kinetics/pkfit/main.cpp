// pkfit: the photo-kinetic engine on the command line, without a window,
// session or registry. It runs with AutoRun on, so that the engine's
// messages reach standard error and an error ends the run; -NoAutoRun
// turns that off.

#include <cstdlib>
#include <exception>

#include "pkengine/pk_options.h"
#include "pkengine/pk_results.h"

namespace {

void release(PKAnalysisOptions* o) {
    PK_CloseAnalysis(o);
    PK_FreeOptions(o);
    std::free(o);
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
        return 0;
    }
    if (PK_ParseArguments(o, argc, argv, nullptr) < 0) return 0;
    if (PK_AnalyzeAllSites(o) != 0) {
        release(o);
        return 255;
    }
    if (o->GenerateK) FRAP_iGenK_Table(o, PK_KTablePath(), 0.05, 1.0, 0.05, 1e-5);
    release(o);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception&) {
        return 255;
    }
}
