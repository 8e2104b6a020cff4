#pragma once
// Experiment macro files (".exp"): their place and name, the line form, the
// header lines and the "#KEY" design block of the Standard design. The
// writer (experiment/macro_writer.h) composes a file from these pieces.
// X thread only.

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct StandardDesign;
struct ExperimentAction;

// Longest macro file path (characters, without the terminator).
#define EXP_MACRO_PATH_MAX 255
// Extension of experiment macro files.
#define EXP_MACRO_EXTENSION ".exp"
// Experiment name of a fresh design; its file is overwritten without asking.
#define EXP_DEFAULT_EXPERIMENT_NAME "Scanora3D"
// First line of the design block proper.
#define EXP_DESIGN_KEYS_LINE "#KEY Experiment Designer Keys: Don't Modify"

// ---- place and name ----

// The macro folder: the setting LV_MACRO, else $HOME, else ".". The text
// is copied into `buffer` (cut to its size); returns `buffer`.
char* cGetMacroFolder(char* buffer, size_t size);
// "%s/%s" of the macro folder and `file_name`, cut to EXP_MACRO_PATH_MAX
// characters (and to `size`). Returns `buffer`.
char* cFormMacroPath(char* buffer, size_t size, const char* file_name);
// Copies `name` into `buffer` and appends ".exp" unless it already ends in
// ".exp" (exact case) with more than four characters. 0, or -1 when the
// result does not fit.
int iAppendMacroExtension(const char* name, char* buffer, size_t size);
// The experiment name of a file name: `file_name` cut at its last "."
// (whole when it has none).
void vExperimentNameFromFileName(const char* file_name, char* buffer, size_t size);
// Non-zero when `name` is the default experiment name, ignoring case.
int iIsDefaultExperimentName(const char* name);

// ---- line form ----

// Writes two blanks per `depth` level, then the formatted text (which
// carries its own line feed).
void vWriteMacroLine(FILE* file, int depth, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
// "T" for non-zero, "F" for 0.
const char* cDesignSwitch(int on);
// Design words of the start positions 0, 1, 2: "MIDDLE", "BOTTOM", "TOP"
// (any other value reads as "TOP").
const char* cStartPositionKeyword(int position);
// Names of the start positions: "Middle of Sample", "Bottom of Sample
// (most + Z)", "Top of Sample (most - Z)" (any other value: the last).
const char* cStartPositionName(int position);

// ---- header and design block ----

// The three header lines: "# Created by ... (version: %s)", "# Experiment
// Macro Name: %s" and a blank line. A NULL release reads as "Unknown".
void vWriteMacroHeader(FILE* file, const char* release, const char* experiment_name);

// What the design lines need to know of the system besides the design.
typedef struct DesignLineSystem {
    int num_ex_shutters;            // illumination shutters
    const char* const* ex_names;    // their names (num_ex_shutters entries)
    int num_em_shutters;            // camera (emission) shutters
    const char* const* em_names;    // their names
    int polychroic_known;           // turret position known and more than one position
    const char* polychroic_name;    // name of the chosen polychroic (NULL: none)
    int have_mx_setup;              // the multiplexed-wavelength setup file exists
    int stage_can_hold_plate;       // the stage holds microtiter plates
    const char* cell_track_method;  // name of the tracking method (design line has its index)
} DesignLineSystem;

// Fills `system` from the program's state (shutters of the program record,
// turret, multiplex setup, plate stage). Absent hardware gives 0 / NULL.
void vGetDesignLineSystem(const struct StandardDesign* design, DesignLineSystem* system);

// The whole design block: two "#" lines, EXP_DESIGN_KEYS_LINE, "#", the
// Standard design lines in their fixed order, the action lines, two "#".
void vWriteStandardDesignBlock(FILE* file, const struct StandardDesign* design,
                               const DesignLineSystem* system);
// The action lines of the slots in use (slots 1 to `count` in order);
// slots of an unknown type write nothing.
void vWriteActionDesignLines(FILE* file, const struct ExperimentAction* actions, int count);

#ifdef __cplusplus
}
#endif
