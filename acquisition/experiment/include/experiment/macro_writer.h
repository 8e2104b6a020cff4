#pragma once
// The experiment macro writer of the Standard design: checks the design,
// chooses the file name, writes the macro file (experiment/macro_file.h)
// through a temporary file in the macro folder and makes it the current
// experiment macro. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

struct StandardDesign;

// Longest scan command (SCANZWT, SCANZXI2, MATRIX_SCAN) the writer builds:
// the dispatcher refuses longer lines.
#define EXP_SCAN_COMMAND_MAX 198
// Time points above which write commands end in "F".
#define EXP_WRITE_LAST_TIME_POINTS 5
// Interval below which a fast acquisition time-lapse runs inside the scan.
#define EXP_FAST_TLAPSE_SECONDS 5.0f
// Most time points of a design.
#define EXP_MAX_TIME_POINTS 65535

// Scan kinds of a design.
typedef enum MacroScanKind {
    MACRO_SCAN_CONVENTIONAL = 0,
    MACRO_SCAN_FAST = 1,
    MACRO_SCAN_ZXI = 2,
    MACRO_SCAN_PLATE = 3
} MacroScanKind;

// Values derived from the design (and the settings) before writing.
typedef struct MacroDerived {
    int multi_plane;      // Z sectioning with at least 2 sections
    int channel_count;    // enabled rows (2 with multiplexed channels)
    int laser_channel;    // an enabled row holds a laser mode
    int filter_channel;   // an enabled row holds an excitation filter mode
    int time_lapse;       // time-lapse with at least 2 time points
    float interval;       // seconds
    int fast_time_lapse;  // the time-lapse runs inside the fast/ZXI scan
    MacroScanKind scan_kind;
    int cell_tracking;        // cell tracking with time-lapse
    int reference_count;      // enabled reference rows (reference image on)
    int conventional_z_loop;  // multi-plane and conventional scan kind
    int backlash;             // multi-plane and backlash removal on
    char write_command[8];    // "WRT", "WRT2", "WRTF" or "WRT2F"
} MacroDerived;

// Derives the values above from `design`; the fast time-lapse honours the
// setting K3D_ALWAYS_CONVENTIONAL_TLAPSE.
void vDeriveMacroValues(const struct StandardDesign* design, MacroDerived* derived);

// Writes the program's Standard design as an experiment macro file. A
// non-zero `ask_name` first asks for the file name. 1 when the file was
// written (it is then the current macro, "UPDATEMAC" has run and the design
// is unmodified); 0 when the design was refused, the user cancelled or
// writing failed. A failure after checking leaves any older file of that
// name unchanged.
int iWriteExperimentMacro(int ask_name);

// The same for a given design (the program's one is used by the above).
int iWriteExperimentMacroDesign(struct StandardDesign* design, int ask_name);

// Name and release of the installed acquisition package, "Unknown" when it
// is not known.
const char* cGetAcquireReleaseString(void);

#ifdef __cplusplus
}
#endif
