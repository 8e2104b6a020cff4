#pragma once
// The loaded experiment macro of Scanora3D: its command list, its loop
// records, the loader and the whole-macro checks that the run engine calls
// before it walks the list. X thread only.

#include <stdint.h>

#include "stage/number_lists.h"

#ifdef __cplusplus
extern "C" {
#endif

// Longest physical line read at once (characters); longer lines are cut.
#define MACRO_LINE_MAX 499
// Longest piece read for a continuation line (characters).
#define MACRO_CONTINUATION_MAX 127
// Deepest loop nesting a macro may use.
#define MACRO_MAX_NESTING 10
// Most images (and panels) an experiment may count; a macro that counts
// more is refused.
#define MACRO_MAX_IMAGES 2147483647

// One command line. The list always ends with an empty node (text NULL).
typedef struct MacroCommandNode {
    struct MacroCommandNode* prev;
    struct MacroCommandNode* next;
    char* text;             // owned; trailing blanks removed, continuations joined
    int32_t nesting_level;  // DO loops open at this line
    int32_t loop_number;    // loop the line is attributed to (0: root)
    int32_t open_files;     // image files open after this line
    int32_t index;          // position among the command lines, from 0
} MacroCommandNode;

// One loop record; the root record comes first, then one per DO in order.
typedef struct MacroLoop {
    struct MacroLoop* prev;
    struct MacroLoop* next;
    int32_t start;      // index of the DO line (root 0)
    int32_t end;        // index of the matching ENDDO (root 1; 0 while open)
    int32_t count;      // loop count (root 1)
    int32_t iteration;  // run-time iteration counter
    char type[4];       // "?", "WZT" or "ZWT"
    float zstep;        // microns (root 0.2)
    int32_t num_writes;
    int32_t num_zsteps;
    int32_t nesting_level;  // root 0
    int32_t loop_number;    // root 0; loops 1, 2, ... in DO order
    int32_t num_waves;
    int32_t file_open;  // open-file count after the loop's last line
} MacroLoop;

// The lists of the last parse (NULL before the first).
extern MacroCommandNode* gCommListStart;
extern MacroLoop* gLoopListStart;

// Frees both lists and sets their heads to NULL.
void vFreeMacroLists(void);

// Reads the macro file at `path` into a fresh list whose first node goes to
// *head; *count receives the number of command lines. The last (non-empty)
// node, or NULL when no command was read or the macro was refused (the
// reason has been shown).
MacroCommandNode* sReadMacroCommandList(const char* path, MacroCommandNode** head, int* count);

// Builds the loop records of `list` into gLoopListStart and attributes each
// line to its loop. 0, or -1 after the refusal's message.
int iBuildLoopStructure(MacroCommandNode* list);

// The first line whose command word is neither a control word nor a
// registered keyword (exact, case-insensitive), or NULL.
MacroCommandNode* sFindUnrecognizedCommand(MacroCommandNode* list);
// The first line naming a filter the microscope does not have, or NULL.
MacroCommandNode* sFindUnavailableFilterCommand(MacroCommandNode* list);

// Number of requested images of the macro, or -1 when it was refused (also
// when a line takes the count past MACRO_MAX_IMAGES).
int iGetTotalNumFrames(MacroCommandNode* list);
// Counts files, writes, Z steps and wavelengths per loop. 0, or -1 (also
// when the panels pass MACRO_MAX_IMAGES).
int iAnalyzeLoopStructure(MacroCommandNode* list, MacroLoop* loops);
// The layout of the last SCANZXI line: "WZT" into `type` and the root
// record, one plane per channel, the Z step (format 1) or depth (format 2,
// a command word holding "2"), the channels and the time points. 0.
int iAnalyzeScanZXIStructure(MacroCommandNode* list, MacroLoop* loops, char* type, int pictures,
                             int* z, int* waves, int* times, float* zstep);
// Warns (once per session when suppressed) that deconvolution during the
// experiment cannot run with the macro's fast time lapse.
void vCheckDeconDuringFastTimeLapse(void);
// Works out the Z/W/T layout of the experiment's files.
void vAnalyzeFileOrganisation(MacroCommandNode* list, MacroLoop* loops);
// Adds the reference images to the planned pictures. 0, or -1 when that
// takes the count past MACRO_MAX_IMAGES (the reason has been shown).
int iCountReferenceImages(void);
// The checks of a macro with a localization scan: the camera measured for
// photon counting, and with the beam concentrator in use a field of view
// within the localization maximum. Without one: at most 65535 time points.
// 0, or -1 after the warning.
int iCheckLocalizationRun(void);
// Fills the wavelength values of the files from the filter tables.
void vBuildWavelengthTable(void);

// Prints the loop records (debug output).
void vPrintLoopStructure(const MacroLoop* loops);

// Loads and checks the macro named in the run state. 1 when it can run, 0
// when it was refused (the reason has been shown).
int iParseExperimentMacro(void);
// Loads and checks the macro at `path` for the experiment dialog. 0 or -1.
int iRunExperimentMacro(const char* path);

// iExpandListSpec and iExpandPointVisitSpec: stage/number_lists.h.

#ifdef __cplusplus
}
#endif
