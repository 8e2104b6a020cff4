#pragma once
// Reading a Standard design back from the "#KEY" lines of an experiment
// macro file, the field rules that keep a design consistent, the point-visit
// specification and the designed panel grid. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

struct StandardDesign;

// Fills gsStandardDesign from the design lines of `path`. 1 when the file
// held a Standard design whose actions pass iValidateActions (or held no
// design lines at all: the type becomes Custom); 0 when the file cannot be
// read, is of another experiment type, has a malformed action line or
// fails the final checks. A bad CHANNEL, REF_CHANNEL or MX_CHANNEL line
// stops reading; the lines before it are kept.
int iReadExperimentMacro(const char* path);

// Expands the point-visit specification against the marked points and
// stores the count in iNumVisitPoints; with `update` also the estimate and
// the modified mark. Nothing while the experiment dialog is not shown.
void vParsePointVisitSpec(int update);
// The clock of the point-visit notices (seconds; NULL: time()).
void vSetPointVisitClockForTests(long (*now)(void));

// Records the image conditions with the design and computes the panel grid
// (rows and columns) of `design`; returns 1.
int iUpdatePanelGridOf(struct StandardDesign* design);
// The same for gsStandardDesign, with the form's grid text; returns 1.
int iUpdatePanelGrid(void);

// The panel grid for the stage view: 1 with the outputs filled while the
// designer's Panels tab is shown and a grid of more than one panel is to be
// drawn, else 0.
int iGetPanelCollectionLayout(float* centreX, float* centreY, int* columns, int* rows,
                              float* separationX, float* separationY);

#ifdef __cplusplus
}
#endif
