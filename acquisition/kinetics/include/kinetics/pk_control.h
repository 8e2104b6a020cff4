#pragma once
// The laser module and Flashtrace designs as the rest of Scanora3D asks
// about them. Until the laser module is built the microscope has no lasers
// and no file is a Flashtrace design. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the laser module has lasers usable on this light path, 0 when not,
// -1 when the module could not be read.
int iPKControlHasLasers(void);
// 1 when `laser` (0-based) can be used now; else 0 after the message that
// says why.
int iPKControlCheckLaserUsable(int laser, int flags);
// Non-zero when the file at `path` is a Flashtrace design (then read).
int iPKReadExperimentMacro(const char* path);
// Lasers of the module, -1 when the module is unavailable (always, until
// the laser module is built).
int iPKControlGetNumLasers(void);
// Stops the live laser-spot preview when it runs.
void vPKStopLiveSpotPreview(void);
// Reads a SCANPK description into the outputs given (NULL skips one). 0, or
// -1 when it cannot be read (always, until the photo-kinetic scan is built).
int iParseScanPKArgs(const char* text, int keyword_present, int* laser, float* duration,
                     int* pre_images, int* post_images, int* scan_images, int* repeats,
                     int* event_list, int* ex, int* em, int* nd, float* exposure, int* shutter_mask,
                     float* run_time);
// Shifts the time stamps of the experiment's file so that the photo-kinetic
// event `event_list` is time 0. 0, -1 when there is no such file.
int PKControlAdjustImageForPKEventT0(int event_list);
// The active laser (0-based), -1 when none.
int iPKControlGetActiveLaser(void);
// 1 when `laser` (0-based) is warm and ready.
int iPKControlIsLaserReady(int laser);
// 1 for the four-laser module.
int iPKControlIsModuleType3(void);
// Makes `laser` (0-based) the active laser; `send` also tells the module.
// 0, or -1 when there is no such laser.
int PKControlActivateLaser(int laser, int send, int update);
// One photo-kinetic event with `laser` (0-based); 0, or -1 when it could not
// be done.
int PKControlDoPKEvent(int laser, int event_set, int repeats, float duration);
// The laser's wavelength in nm, 0 when there is no such laser.
float fPKControlGetLaserWavelength(int laser);
// Where the messages go (NULL: the form library's warning dialog).
void vSetPKControlMessageSink(void (*sink)(const char* text));

#ifdef __cplusplus
}
#endif
