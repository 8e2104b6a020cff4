#pragma once
// The Flashtrace experiment macro: writing the design as an experiment
// macro with its "#KEY" design lines, reading it back, and resetting the
// designer. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// 1 written, 0 not (declined, cancelled or failed). With `ask` the file
// name is prompted for.
int iPKSaveExperimentMacro(int ask);
int iPKReadExperimentMacro(const char* path);
void vPKResetDesigner(void);

// The design's overlay graphics on the data-collection window rebuilt or
// removed (also the ^REBUILDPKEVENTGRAPHICS and ^REMOVEPKEVENTGRAPHICS
// keywords); 0.
int iPKRebuildEventGraphics(void* args);
int iPKRemoveEventGraphics(void* args);

// The drawing's handlers on the data-collection window: installed while the
// event (NULL: the current one) uses its point set, with the graphics rebuilt
// or removed when `graphics` is set.
void vPKSetImageWindowHandlers(struct PKEvent* event, int graphics);
// ^SUSPENDPKEDITING and ^RESUMEPKEDITING; 1.
int iPKSuspendEditing(void* args);
int iPKResumeEditing(void* args);
// 1 while the drawing's handlers are installed.
int iPKEditingHandlersInstalled(void);
// Registers the designer's hidden keywords (^REBUILDPKEVENTGRAPHICS,
// ^REMOVEPKEVENTGRAPHICS, ^SUSPENDPKEDITING, ^RESUMEPKEDITING, ^TESTPKGRAPH)
// once; 1 when they are registered.
int iPKRegisterDesignerKeywords(void);

#ifdef __cplusplus
}
#endif
