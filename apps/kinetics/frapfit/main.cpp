// frapfit: the FRAP-only engine on the command line, without a window,
// session or registry.

#include <cstdlib>
#include <exception>

#include "frapengine/frap_engine.h"
#include "pkengine/pk_options.h"

namespace {

void release(FrapEngineOptions* o) {
    FRAP_iReleaseRun(o);
    FRAP_iFreeOptions(o);
    std::free(o);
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
        return 0;
    }
    if (FRAP_iParseArgs(o, argc, argv, nullptr) < 0) return 0;
    for (int site = 0; site < o->numSites; ++site) {
        if (FRAP_iRunSite(o, site, site == 0) != 0) {
            release(o);
            return 255;
        }
    }
    if (o->generateK) FRAP_iGenK_Table(nullptr, PK_KTablePath(), 0.05, 1.0, 0.05, 1e-5);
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
