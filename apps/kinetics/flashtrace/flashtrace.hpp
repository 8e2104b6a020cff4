#pragma once
// FlashtraceAnalysis: the window over the photo-kinetic engine's record,
// its options dialog and the run with its response graph. The program's
// entry builds the window from here; the tests drive the same callbacks.

#include <X11/Intrinsic.h>

#include "pkengine/pk_options.h"
#include "plot/jwcplot.h"
#include "status_text.h"

extern PKAnalysisOptions gsPKA_Options;

namespace flashtrace {

constexpr int kNameSize = 256;

struct Window {
    float spotRadius = 0.5f;
    float siteROISize = 2.0f;
    float searchHalfWidth = 4.0f;
    float bias = 50.0f;
    float background = 0.0f;
    int zNum = 1, waveNum = 1, lastTNum = 1;
    int model = 1;
    int beamShape = 0;
    int dataFrom = 0;
    int roiType = 1;
    char status[45] = "";
    char snapshot[kNameSize] = "";
    Widget gwInImage = nullptr, gwOutImage = nullptr, gwLogFile = nullptr;
    Widget modelMenu = nullptr, roiTypeMenu = nullptr, roiTypeLabel = nullptr;
    Widget shapeMenu = nullptr, shapeLabel = nullptr;
    Widget roiSizeField = nullptr, searchField = nullptr, sitesField = nullptr;
    Widget statusField = nullptr, doIt = nullptr, shell = nullptr;
    Widget biasField = nullptr, bkgField = nullptr, zField = nullptr, waveField = nullptr;
    Widget lastField = nullptr;
    // Options dialog.
    int extraOn[4] = {0, 0, 0, 0};
    float extraXY[4][2] = {};
    Widget extraFields[4][2] = {};
    float postCorr = 1.0f, t0Offset = 0.0f, spotSearch = 40.0f;
    Widget normToggle = nullptr, photoToggle = nullptr, spotSearchField = nullptr;
    Widget samplingField = nullptr, smoothingField = nullptr, smoothingLabel = nullptr;
    bool optionsBuilt = false;
    int optionsMenu = -1;
    // Graph.
    int graph = -1;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    bool sessionOn = false;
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
