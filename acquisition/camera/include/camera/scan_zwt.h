#pragma once
// The Z, wavelength and time scan of Scanora3D: SCANZWT and ^SCANZWT_HYPER
// run one streamed CAM_SCANZWT on the controller, show, save and count the
// images, and cancel on request. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Channels a scan description may hold.
#define SCANZWT_MAX_WAVES 20

// Reads a scan description (fields separated by runs of ',' and ' '):
// SAVE, SHTYPE, ORDER, NUMZ, ZSTEP, ZTYPE, ZBACKLASH, NUMW, then per channel
// EX, EM, ND, EXP, CAM, READOUT, SHUT, then NUMT and TLAPSE. Channel arrays
// hold SCANZWT_MAX_WAVES entries; readout, shut, tlapse_given and tlapse
// may be NULL. 0; 1 for a description that ends before its channels are
// complete or a NUMW outside 1..20 (then numz, numw, numt, save are 0).
int iParseScanZWTArgs(const char* text, int* numz, int* numw, int* numt, int* order, int* ex,
                      int* em, int* nd, float* exposure, int* camera, int* readout, int* shut,
                      float* zstep, int* ztype, int* save, int* tlapse_given, float* tlapse);

// SCANZWT and ^SCANZWT_HYPER with their argument text. 0 when the scan
// ended with its end marks; 1 otherwise (-1 for a refused channel). They
// set *cmd_status: -1 for refused arguments and for a scan that ended on an
// error (a controller error reply or a broken image stream); 1 otherwise,
// also after a cancel.
int SCANZWT_com(const char* args);
int SCANZWT_HYPER_com(const char* args);

// The running image counter at the end of the last scan.
int iGetScanProgressCount(void);
// Set by the other streamed scans at their end.
void vSetScanProgressCount(int count);

// ---- seams for tests and the bench ----

typedef struct ScanZWTUi {
    void (*warning)(const char* text);
    void (*status)(const char* text);  // main status line
    void (*log)(const char* text);
    // Lets pending window events and time-outs run (default: every pending
    // Xt input, time-out and X event).
    void (*process_events)(void);
} ScanZWTUi;
// NULL members keep the defaults (form library, status area).
void vScanZWTSetUi(const ScanZWTUi* ui);

#ifdef __cplusplus
}
#endif
