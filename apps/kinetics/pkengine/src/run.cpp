// One run of the engine: every site of a series, and its clean-up.

#include <algorithm>

#include "imwin/imfile.h"
#include "pk_internal.hpp"
#include "pkengine/pk_image.h"
#include "pkengine/pk_results.h"

extern "C" {

int PK_AnalyzeAllSites(PKAnalysisOptions* o) {
    o->totalSites = o->NumSites + o->NumExtraSites;
    if (o->totalSites < 1) return 0;
    for (int s = 0; s < o->totalSites && s < PK_MAX_SITES; ++s)
        if (PK_AnalyzeSite(o, s, s == 0) != 0) return 1;
    return 0;
}

int PK_AnalyzeSite(PKAnalysisOptions* o, int site, int first) {
    if (first) {
        o->totalSites = o->NumSites + o->NumExtraSites;
        PK_SetResultsDelimiter(o);
        if (PK_ExtractProfiles(o) != 0) return 1;
        PK_FindSites(o);
        // The run goes on without a results file, but says so.
        if (!PK_OpenResults(o) && !o->resultsFile && o->Log && o->Log[0])
            pkengine::message(o, PK_MSG_WARNING, "Unable to open results file (%s).\n", o->Log);
    }
    site = std::clamp(site, 0, PK_MAX_SITES - 1);
    PK_UpdateSiteRegion(o, site, 0);
    if (o->Type == 1) {
        for (int t = o->preCount; t < o->nt; ++t) {
            PK_UpdateSiteRegion(o, site, t);
            PK_FitProfile(o, site, t);
        }
    } else {
        for (int t = 0; t < o->nt; ++t) {
            PK_UpdateSiteRegion(o, site, t);
            PK_CentralFraction(o, site, t);
        }
    }
    if (first) PK_WriteMeasurementInfo(o);
    switch (o->siteModel[site]) {
        case 1:
        case 2:
            return PK_FitResponse(o, site) != 0 ? 1 : 0;
        case 3:
            return FRAP_N_FitRecovery(o, site) != 0 ? 1 : 0;
        case 7:
            LGC_FitResponse(o, site);
            return 0;
        default:
            PK_WriteSiteResponse(o, site);
            return 0;
    }
}

int PK_CloseAnalysis(PKAnalysisOptions* o) {
    if (o->resultsFile) PK_CloseResults(o);
    pkengine::release_run_buffers(o);
    // Only what the image step opened: it may stop between the two streams.
    if (o->inputOpen) IMClose(o->inputStream);
    if (o->outputOpen) IMClose(o->outputStream);
    o->inputOpen = o->outputOpen = 0;
    return 0;
}

int PK_FreeOptions(PKAnalysisOptions* o) {
    if (o->Verbose) PK_Message(o, "Closing PK analysis program...\n", PK_MSG_INFO);
    pkengine::release_names_and_series(o);
    return 0;
}

}  // extern "C"
