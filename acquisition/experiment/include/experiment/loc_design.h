#pragma once
// The localization experiment design: a reporter imaging channel (a TIRF
// laser, an emission filter, exposure and power) and one to three
// activation / imaging segments repeated a number of times, with optional
// focus hold and molecule switch-off. It is saved as an experiment macro of
// OPF_DORVIN, DORVIN_MASR and CLF_DORVIN with a "#KEY" design block, and
// read back from one. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

#define LOC_MAX_SEGMENTS 3
#define LOC_MAX_SHUTTERS 16
// Most images x sequence repeats a design may ask for.
#define LOC_MAX_TOTAL_IMAGES 65535

typedef struct ActivationSegment {
    int channel;             // excitation channel: nexfilter + laser index
    float power;             // percent
    float duration;          // seconds; 0 is continuous activation
    char duration_text[16];  // "%6.4f", or "Continuous"
    int images;              // reporter images after the pulse
} ActivationSegment;

typedef struct LocalizationDesign {
    int count;  // rows on, 1..count
    ActivationSegment segments[LOC_MAX_SEGMENTS];
    int row_on[LOC_MAX_SEGMENTS];
    char laser_name[LOC_MAX_SEGMENTS][9];  // short name of each row's laser

    char experiment_name[257];
    float exposure;  // seconds
    char exposure_text[16];
    int imaging_laser;  // laser index
    char imaging_channel_name[9];
    int em_filter;
    char em_filter_name[9];
    float laser_power;  // percent
    int ex_shutters[LOC_MAX_SHUTTERS];
    int em_shutters[LOC_MAX_SHUTTERS];
    char em_shutter_text[64];
    int continuous;
    int use_beam_concentrator;
    int repeats;

    int use_focus_hold;
    int focus_every;
    float focus_threshold;  // microns
    int focus_iterations;

    int gsd_on;
    int gsd_power;
    float gsd_duration, gsd_settling;
    int gsd_conf_images;

    int modified;
    char path[256];              // the design's macro file, "" while none
    float power_min, power_max;  // the imaging laser's range
} LocalizationDesign;

// The design (created with its defaults on first use).
LocalizationDesign* psLocDesign(void);
// Back to a fresh design (tests).
void vResetLocDesignForTesting(void);
// Turns every row off, as on a freshly built page.
void vResetLocDesignRows(void);
// Turns `row` (0-based) on with the given laser index, power, duration and
// images; the count follows.
void vSetLocDesignRow(int row, int laser, float power, float duration, int images);

int iIsLocDesignModified(void);
// Sets or clears the modified flag; on the first change the design gets its
// file path (<macro folder>/<experiment name>.exp) and, when no experiment
// runs, becomes the current macro of type Localization.
void vSetLocDesignModified(int modified);

// Validates and writes the design: 1 when written, 0 otherwise. ask_name
// 1 prompts for the file name.
int iSaveLocDesignMacro(int ask_name);
// Reads a file's design lines: 1 when taken as a localization design.
int iReadLocDesignMacro(const char* path);
// Re-reads the current experiment macro, clears the modified flag.
void vRevertLocDesign(void);

// The design's beam-concentrator switch with a concentrator, else 0.
int iUseBeamConcentrator(void);
// The largest field of view for localization imaging, microns
// (K3D_LOC_MAX_FOV, 60.0 when unset).
float fGetLocMaxFOV(void);

// Total images of the rows on times the repeats.
int iLocDesignTotalImages(void);

// The page registers how its fields are refreshed from the design.
void vSetLocDesignRefresh(void (*refresh)(void));

#ifdef __cplusplus
}
#endif
