// One run of the engine: every site of a series, and its clean-up.

#include <algorithm>

#include "imwin/imfile.h"
#include "pk_internal.hpp"
#include "pkengine/pk_image.h"
#include "pkengine/pk_results.h"

namespace {

// Frees the run's buffers and closes what the image step opened (it may stop
// between the two streams); an output image not yet published is removed.
void close_run(PKAnalysisOptions* o) {
    pkengine::release_run_buffers(o);
    if (o->inputOpen) IMClose(o->inputStream);
    if (o->outputOpen) IMClose(o->outputStream);
    o->inputOpen = o->outputOpen = o->outputComplete = 0;
}

}  // namespace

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
        // The run goes on without a results file (the open says why).
        PK_OpenResults(o);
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
    // The image replaces its name only when the results file was written
    // whole, and the results file only when the image was.
    bool whole = true;
    if (o->resultsFile) whole = pkengine::finish_results(o);
    if (o->outputOpen && o->outputComplete && whole) {
        if (int rc = IMCommit(o->outputStream)) {
            pkengine::message(o, PK_MSG_ERROR, "Unable to write output file (%s, status=%d)\n",
                              o->Output ? o->Output : "", rc);
            whole = false;
        }
        o->outputOpen = 0;
    }
    if (o->resultsFile && !pkengine::publish_results(o, whole)) whole = false;
    close_run(o);
    return whole ? 0 : 1;
}

int PK_AbandonRun(PKAnalysisOptions* o) {
    if (o->resultsFile) pkengine::publish_results(o, false);
    close_run(o);
    return 0;
}

int PK_FreeOptions(PKAnalysisOptions* o) {
    if (o->Verbose) PK_Message(o, "Closing PK analysis program...\n", PK_MSG_INFO);
    pkengine::release_names_and_series(o);
    return 0;
}

}  // extern "C"
