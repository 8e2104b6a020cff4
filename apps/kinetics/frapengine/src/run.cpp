// The run of one bleach site.

#include "frap_internal.hpp"

extern "C" {

// Images are prepared only on the call with first set; later sites work on the same planes. Time
// points run in ascending order because the last one gathers the recovery curve that the fit then
// reads.
int FRAP_iRunSite(FrapEngineOptions* o, int site, int first) {
    o->currentSite = site;
    if (first) {
        o->lastError[0] = 0;
        FRAP_iOpenLog(o);
        if (FRAP_iPrepareImages(o)) return 1;
    }
    if (!o->planeB) return 1;
    if (o->dataSource == 1) {
        for (int t = o->preCount; t < o->nt; ++t)
            if (FRAP_iFitProfile(o, t)) return 1;
    } else {
        // Only this first post-bleach point searches; later ones copy its centre.
        if (FRAP_iFindBleachSite(o, o->preCount, site, 1)) return 1;
        for (int t = o->preCount + 1; t < o->nt; ++t)
            if (FRAP_iFindBleachSite(o, t, site, 0)) return 1;
    }
    switch (o->model) {
        case 1:
        case 2:
            return FRAP_iFitRecovery(o) ? 1 : 0;
        case 3:
            return FRAP_iFitRecoveryN(o) ? 1 : 0;
        default:
            return 0;
    }
}

}  // extern "C"
