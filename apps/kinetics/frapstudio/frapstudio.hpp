#pragma once
// FrapStudio: the window over the FRAP-only engine's record, its options
// dialog and the run with its recovery graph. The program's entry builds
// the window from here; the tests drive the same callbacks.

#include <X11/Intrinsic.h>

#include "frapengine/frap_engine.h"
#include "plot/jwcplot.h"
#include "status_text.h"
#include "tool_window.h"

extern FrapEngineOptions gsFRAP_Options;

namespace frapstudio {

constexpr int kNameSize = kinetics::kNameSize;

struct Window : kinetics::ToolFields {
    float regionSize = 1.0f;
    char jpeg[kNameSize] = "";
    char input[kNameSize] = "", output[kNameSize] = "", log[kNameSize] = "";
    Widget regionMenu = nullptr, regionSizeField = nullptr;
};

Window& window();

// Start-up up to the event loop. -1 when the program should end (help or
// reference list), 1 when the window cannot be made, else 0.
int start(int argc, char** argv);

}  // namespace frapstudio

void vNewInImage_cb(void*);
void vNewOutImage_cb(void*);
void vNewLogFile_cb(void*);
void vNewModel_cb(void*);
void vNewDataFrom_cb(void*);
void vNewRegionType_cb(void*);
void vNewRegionSize_cb(void*);
void vNewZNum_cb(void*);
void vNewWaveNum_cb(void*);
void vNewLastTNum_cb(void*);
void vMoreOptions_cb(void*);
void vDoIt(void*);
void vDoQuit(void*);
// Names measured point n of the graph: "n: tn=..., ts=..., f=...".
void vGraphLabelCB(int graph, void* options, JWCLabelRequest* request);
