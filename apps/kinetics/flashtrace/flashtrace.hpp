#pragma once
// FlashtraceAnalysis: the window over the photo-kinetic engine's record,
// its options dialog and the run with its response graph. The program's
// entry builds the window from here; the tests drive the same callbacks.

#include <X11/Intrinsic.h>

#include "pkengine/pk_options.h"
#include "plot/jwcplot.h"
#include "status_text.h"
#include "tool_window.h"

extern PKAnalysisOptions gsPKA_Options;

namespace flashtrace {

constexpr int kNameSize = kinetics::kNameSize;

struct Window : kinetics::ToolFields {
    float siteROISize = 2.0f;
    int model = 1;
    int dataFrom = 0;
    int roiType = 1;
    char snapshot[kNameSize] = "";
    Widget roiTypeMenu = nullptr, roiTypeLabel = nullptr, shapeLabel = nullptr;
    Widget roiSizeField = nullptr;
    // Options dialog.
    int extraOn[4] = {0, 0, 0, 0};
    float extraXY[4][2] = {};
    Widget extraFields[4][2] = {};
    float postCorr = 1.0f;
    Widget smoothingField = nullptr, smoothingLabel = nullptr;
    bool optionsBuilt = false;
};

Window& window();

// Start-up up to the event loop: defaults, the results-type setting, the
// command line, the session, the window and the options dialog. -1 when the
// program should end with status 0 (help), 1 when the window cannot be made,
// else 0.
int start(int argc, char** argv);

// The notice that image windows cannot be used: no session is running. It
// closes by itself after 6 seconds.
void post_session_notice();

// A new input (re-reads the image) or, with names_only, the derived names.
void new_input(bool names_only);

}  // namespace flashtrace

void vNewInImage_cb(void*);
void vNewOutImage_cb(void*);
void vNewLogFile_cb(void*);
void vNewRecoveryModel_cb(void*);
void vNewDataFrom_cb(void*);
void vNewSiteROIType_cb(void*);
void vNewSiteROISize_cb(void*);
void vNewNumSites_cb(void*);
void vNewZNum_cb(void*);
void vNewWaveNum_cb(void*);
void vNewLastTNum_cb(void*);
void vMoreOptions_cb(void* show);
void vSetExtraSites_cb(void*);
void vNewResultsType_cb(void*);
void vDoIt_cb(void*);
void vDoQuit_cb(void*);
// Names measured point n of the graph: "n: tn=..., ts=..., f=...".
void vGraphLabelCB(int graph, void* options, JWCLabelRequest* request);
