#pragma once
// Text fragments of a Standard experiment macro (filter selection, first
// point, focus hold, Z loop, reference image and the focus moves) and the
// writer's focus-position state they share. They read the program-wide
// Standard design. X thread only; one macro write at a time.

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Where the writer last left the focus while writing one point's commands.
typedef enum ZPositionState {
    InitialPoint = 0,        // at the point's own focus (as marked or focused)
    EndOfSectioning = 1,     // where the Z loop left it
    StartOfSectioning = 2,   // at the first section of the Z loop
    MiddleOfSectioning = 3,  // at the middle of the stack
} ZPositionState;

// Moves of this size or less (µm) are not written.
#define DESIGN_MIN_FOCUS_MOVE 0.0099f

// Writer state shared by the fragments and the action writer. The macro
// writer sets them before it writes a file; the fragments change
// giZPositionState as each documents. (The fast time-lapse flag is the
// design's iFastTimeLapse.)
extern int giZPositionState;          // a ZPositionState
extern int giBacklashRemovalApplies;  // Z sectioning, more than one section, backlash on

struct StandardDesign;

// The design the fragments and the action functions read; NULL (the
// default) selects the program's gsStandardDesign.
void vSetFragmentDesign(struct StandardDesign* design);
struct StandardDesign* psGetFragmentDesign(void);

// What the fragments, the actions and the macro writer ask of the rest of
// the program. The defaults read the program's record, its channel table,
// the laser module and the cell-tracking settings; tests replace them with
// vSetDesignSystem.
typedef struct DesignSystem {
    // 1 when the autofocus settings select image-contrast (software) autofocus.
    int (*autofocus_is_software)(void);
    // Autofocus settings of the active lens: excitation filter, Z step (µm),
    // maximum Z range (µm), method, Z offset after focusing (µm).
    void (*autofocus_settings)(int* filter, float* step, float* range, int* method, float* offset);
    // Number of excitation filters (acquisition modes below it are filters).
    int (*num_ex_filters)(void);
    // The active excitation filter.
    int (*active_ex_filter)(void);
    // Exposure (s) of an acquisition mode.
    float (*mode_exposure)(int mode);
    // Illumination and camera shutters of the system.
    int (*num_ex_shutters)(void);
    int (*num_em_shutters)(void);
    // Laser module: lasers usable for photo-kinetics (non-zero), the
    // four-laser module, the active laser (0-based), a laser's wavelength (nm).
    int (*has_lasers)(void);
    int (*laser_module_type3)(void);
    int (*active_laser)(void);
    float (*laser_wavelength)(int laser);
    // 1 when the Steadyline focus-hold unit is present.
    int (*steadyline_present)(void);
    // The camera intensity offset.
    int (*intensity_offset)(void);
    // Cell-tracking settings: current method, reference channel, smallest
    // displacement (µm) that moves the stage.
    int (*cell_tracking_method)(void);
    int (*cell_tracking_channel)(void);
    float (*cell_tracking_min_move)(void);
    // The current acquisition mode (a laser mode while a laser channel is
    // selected) and a mode's averaging count (1 or more).
    int (*current_acq_mode)(void);
    int (*mode_frames)(int mode);
} DesignSystem;

// The table in use (never NULL).
const DesignSystem* psGetDesignSystem(void);
// Replaces the table; entries left NULL keep their defaults, NULL restores
// every default.
void vSetDesignSystem(const DesignSystem* system);

struct DesignChannel;
// The ACTSHUT mask of a channel row: illumination shutters from bit 0,
// camera shutters from bit 4 (the system's shutter counts).
int iDesignChannelShutterMask(const struct DesignChannel* channel);

// Writes two blanks per indent level.
void vWriteIndent(FILE* file, int level);
// Writes the indent, then the formatted text.
void vWriteIndentedLine(FILE* file, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Every fragment appends to `file`; each line it writes starts with two
// blanks per *level. None reports an error; the moves return 0.

// Blank line, "# Select Ex, Em, Nd Filters", FILTERS, with `window_flag` the
// USEWIN/USEWAVE lines of a valid window and wave, and ACTSHUT of imaging
// channel `channel` (0..4).
void vWriteChannelFilterLines(FILE* file, int* level, int channel, int window_flag);
// Blank line and "FIRSTPOINT" or "FIRSTPOINT AF," with the autofocus
// arguments; the state becomes InitialPoint.
void vWriteFirstPoint(FILE* file, int* level);
// The autofocus argument tail with its line end (no indent).
void vWriteAutofocusArguments(FILE* file);
// The same text into `buffer` (at most `size` bytes with the terminator).
void vFormatAutofocusArguments(char* buffer, size_t size);
// The excitation filter that autofocus uses: the first enabled channel whose
// acquisition mode is a filter, else the active filter.
int iAutofocusChannelFilter(void);
// Steadyline maintenance for the next point or, with `before_time_point`,
// just before the next time point.
void vWriteSteadylineMaintain(FILE* file, int* level, int before_time_point);
// Z loop head (FIRST_Z, DO n); *level + 1.
void vWriteZLoopStart(FILE* file, int* level);
// Z loop tail (SECTIONZ, NEXT_Z, ENDDO); *level - 1; state EndOfSectioning.
void vWriteZLoopEnd(FILE* file, int* level);
// REF_IMG2 of the enabled reference channels (nothing when none is
// enabled); with `return_flag` the focus returns after the image.
void vWriteReferenceImage(FILE* file, int* level, int return_flag);
// Moves the focus to the first section; state StartOfSectioning when it acts.
int vWriteMoveToSectioningStart(FILE* file, int* level);
// Moves the focus back to the point's own focus; state InitialPoint when it acts.
int vWriteReturnToInitialPoint(FILE* file, int* level);
// Moves the focus to the middle of the stack; state MiddleOfSectioning when it acts.
int vWriteMoveToMiddle(FILE* file, int* level);
// A blank line and the move the design needs before the next images
// (`autofocus_flag`: the move before an autofocus).
int vWriteZRepositioning(FILE* file, int* level, int autofocus_flag);

// The Z move from the current focus (giZPositionState) to `position` (a
// DesignZStart value), with the label of the position ("mid-stack", "bottom of
// sample", "top of sample", "no Z move") and the backlash to write (0 when no
// Z move applies). Any output may be NULL.
void vComputeReferenceMove(int position, float* move, float* backlash, const char** label);

#ifdef __cplusplus
}
#endif
