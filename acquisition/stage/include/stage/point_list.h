#pragma once
// The point list window "K3DPointList": the stage point table as a list
// with buttons to mark, visit, delete, replace, clear, compact, save, open,
// calibrate and reorder the points; and the check that the points an
// experiment visits carry a focus-hold calibration. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Builds the window the first time, fills the list (reloaded from the
// controller when the table is empty) and shows it.
void vShowPointListWindow(void);
// Replaces every entry from the table and selects `selected` when it is a
// position of the table; refreshes the stage panel.
void vRebuildPointList(int selected);
// Button sensitivity from the run state.
void vUpdatePointListButtons(void);
// 1 when a point of the visit specification still needs a focus-hold
// calibration (with a warning listing them) or the specification is
// malformed (with an error), else 0.
int iCheckPointsSLIOCalibrated(const char* visitSpecification);

// Reorders the table along the nearest-neighbour tour from `start` (ties
// to the lowest table position); the tour's length through `length`. 0
// for an invalid start.
int iOrderPointsByShortPath(int start, double* length);
// Optimize List on the list's selection.
void vOptimizePointList(void);

// The list's selected table positions (count returned, at most `max`
// stored); 0 before the window exists.
int iGetPointListSelection(int* positions, int max);
// Selects exactly the entry at `position` (tests and callers that visit).
void vSelectPointListEntry(int position);
// 1 when Compact List is offered (a single point was deleted).
int iPointListNeedsCompact(void);
// The window's shell, or NULL before it is built.
void* pPointListShell(void);

#ifdef __cplusplus
}
#endif
