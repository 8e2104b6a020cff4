#pragma once
// The localization scans DORVIN_MASR (several activation lasers, one
// reporter channel) and DORVIN_SAMR (one activation source, several
// reporter channels): one streamed CAM_SCANDORVIN or CAM_SCANSAMR on the
// controller, each image routed into the per-channel file OPF_DORVIN
// opened for its event or reporter, the localization monitor fed, and for
// DORVIN_MASR the activation panel's power and duration changes sent while
// the scan runs. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Activation events (MASR) or reporter channels (SAMR) a scan may hold.
#define DORVIN_MAX_EVENTS 3

// Reads a DORVIN_MASR description (fields separated by runs of ',' and
// ' '; a leading `keyword` is skipped and sets *flag). The arrays hold
// DORVIN_MAX_EVENTS entries and get the first events; the event count and
// the image total count all of them. Every output may be NULL. 0; 1 when
// the text ends early or holds negative or too many images (image total 0).
int iParseDorvinMASRArgs(const char* text, const char* keyword, int* camera, int* flag, int* total,
                         int* depletion_laser, float* depletion_power, float* depletion_duration,
                         int* pre_images, int* sequences, int* events, int* event_channels,
                         int* reporter_images, int* event_powers, float* event_durations,
                         float* imaging_power, int* imaging_channel, int* report_em, int* report_nd,
                         float* report_exposure, int* imaging_mode);

// Reads a DORVIN_SAMR description with the same conventions.
int iParseDorvinSAMRArgs(const char* text, const char* keyword, int* camera, int* flag, int* total,
                         int* sequences, int* activation_channel, float* activation_duration,
                         int* reporters, int* ex, int* em, int* nd, float* exposures,
                         int* shutter_masks, int* images);

// The scans; 0 when the scan ended with its end marks, 1 otherwise. Each
// sets *cmd_status (-1 refused arguments, a failed read; 1 otherwise, also
// after a cancel).
int ScanDorvinMASR(const char* args);
int ScanDorvinSAMR(const char* args);

void DORVIN_MASR_com(void* args);
void DORVIN_SAMR_com(void* args);

// ---- seams for tests and the bench ----

typedef struct ScanDorvinUi {
    void (*warning)(const char* text);
    void (*status)(const char* text);  // main status line
    void (*log)(const char* text);
    void (*process_events)(void);
    double (*clock)(void);          // seconds, for the depletion wait
    void (*pause)(double seconds);  // one step of the depletion wait
    // The activation panel's changed-since-the-last-read values (powers in
    // percent, durations in seconds x 10000): the row count, or 0 when
    // nothing changed.
    int (*panel_powers)(int* out);
    int (*panel_durations)(int* out);
    // The activation panel shown for the scan and the depletion countdown.
    void (*show_panel)(int count, int* lasers, int* powers, int* durations, int continuous);
    void (*start_countdown)(int seconds);
    // The localization monitor.
    int (*open_monitor)(int channels, int* wavelengths);
    void (*update_monitor)(unsigned short* frame, int channel, int redraw, float mean, float sd);
} ScanDorvinUi;
// NULL members keep the defaults.
void vScanDorvinSetUi(const ScanDorvinUi* ui);

#ifdef __cplusplus
}
#endif
