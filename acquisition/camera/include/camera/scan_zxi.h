#pragma once
// The optical-axis integration scans SCANZXI / ^SCANZXI1 (planes and a
// step) and ^SCANZXI2 (a depth): one streamed CAM_SCANZXI or CAM_SCANZXI2
// on the controller, one image per channel and time point that integrates
// the specimen over the Z range. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Channels a description may hold.
#define SCANZXI_MAX_WAVES 20

// Reads a description (fields separated by runs of ',' and ' '). Format 1
// (a keyword without the digit 2): SAVE, NUMZ, ZSTEP, ZTYPE, ZBACKLASH,
// NUMW; format 2: SAVE, ZDEPTH, ZTYPE, ZBACKLASH, NUMW (NUMZ is 1). Then
// per channel EX, EM, ND, EXP, CAM, READOUT, SHUT, and NUMT. `step` gets
// ZSTEP or ZDEPTH. readout, shut and tlapse_given may be NULL. 0; 1 on
// failure (numz, numw, numt, save then 0).
int iParseScanZXIArgs(const char* text, const char* keyword, int* format, int* numz, int* numw,
                      int* numt, int* ex, int* em, int* nd, float* exposure, int* camera,
                      int* readout, int* shut, float* step, int* ztype, int* save,
                      int* tlapse_given);

// The shared body of the three keywords (format 1 or 2). 0 when the scan
// ended with its end marks, 1 otherwise; sets *cmd_status (-1 refused
// arguments, a failed read; 1 otherwise, also after a cancel).
int ScanZXI(const char* args, int format);

void SCANZXI_com(void* args);
void SCANZXI1_com(void* args);
void SCANZXI2_com(void* args);

// ---- seams for tests and the bench ----

typedef struct ScanZXIUi {
    void (*warning)(const char* text);
    void (*status)(const char* text);  // main status line
    void (*log)(const char* text);
    void (*process_events)(void);
    double (*clock)(void);  // seconds, for the saturation dialog's interval
} ScanZXIUi;
// NULL members keep the defaults.
void vScanZXISetUi(const ScanZXIUi* ui);
// Forgets the time of the last saturation dialog.
void vResetScanZXISaturation(void);

#ifdef __cplusplus
}
#endif
