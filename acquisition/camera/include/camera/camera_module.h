#pragma once
// The camera module of Scanora3D: start-up of the controller's cameras, the
// configuration of the current camera before each acquisition, and the read
// that turns the received image into the corrected, measured last image
// (gwLastPic). Its keyword table holds the camera and scan keywords. X
// thread only.

#include <stdint.h>

#include "camera/cam_info.h"
#include "camera/single_exposures.h"

#ifdef __cplusplus
extern "C" {
#endif

// Cameras the module keeps.
#define K3DCAM_MAX_CAMERAS 6

// Camera n's record at position n-1 (records owned by the camera library).
extern CamInfo* gsCam[K3DCAM_MAX_CAMERAS];
// Acquisition time stamp of the last image, seconds.
extern double gdLastImageTimeStamp;

// Start-up: registers the camera keyword table, opens the cameras and puts
// each into its standard state. 0; 1 when the cameras cannot be opened
// (status -1); -1 when the keyword table cannot be registered.
int K3DCamInit(void);
// SCANPK runs the photo-kinetic scan, which registers its handler before
// main wherever it is linked; unset, the keyword does nothing.
void vSetScanPKHandler(int (*handler)(void* args));
// Configures `camera` from the acquisition settings (speed, gain, geometry,
// exposure). 0; 1 with status -1 on failure.
int K3DCamConfigure(int camera);
// Gain / speed by 1-based number; the current camera is configured at once.
// Gain: 0, or -1 after "Unable to change the camera gain." (gain restored).
// Speed: 0, or 1 after "Unable to change the camera speed." (restored).
int iSetCameraGain(int camera, int gain);
int iSetCameraSpeed(int camera, int speed);
// Reads the current camera's bits per pixel from the controller; 1, or 0.
int K3DCamRefreshCameraBitDepth(void);
// The camera's pixel value offset from the controller (0 when unknown).
int K3DCamGetCameraValueOffset(int camera);
// Reads the image the camera library holds into gwLastPic, keeping the old
// one as gwLastPic2 (a fresh buffer when `new_buffer` is set, else the two
// buffers take turns and a failed read changes neither), corrected, with the
// statistics when `statistics` is set; a `streamed` read takes the next
// image of a running scan. 0, or non-zero.
// A `new_buffer` read is for a data window, which takes the buffer as a
// no-copy section: only buffers no window took are freed here.
int iReadCameraData(int statistics, int new_buffer, int streamed);
// Exposes (or takes a dark image at gfExposure) and reads; 1, or 0.
int K3DCamReadSimple(int dark, int statistics, int new_buffer, int streamed);
// 1 when the first camera name begins with "emulator".
int iK3DCamIsEmulated(void);
// The module's camera buffer (sized by the camera library).
uint16_t** ppK3DCamBuffer(void);

struct FileInfo;
// Puts the section one time point before the file's end (the same channel,
// plane and panel) into gwLastPic with its statistics, time stamp,
// photosensor value and exposure, instead of exposing. 0, or -1 without an
// open record or such a section.
int iLoadImageFromRefFile(struct FileInfo* record);
// Shortest shutter time, seconds (K3D_SHUTTER_MIN_TIME, default 0.035).
float fGetShutterMinTime(void);
// Switches the camera's noise filter (0 off, 1 on) unless
// K3D_IGNORE_CMOS_BLINK_CORRECTION is set.
void vSetCameraNoiseFilterMode(int camera, int mode);

// Keyword handlers of the module's own keywords.
void CCDSETUP_com(void* args);
void GAIN2_com(void* args);
void SPEED2_com(void* args);
void CCDSHUT_com(void* args);

// ---- seams for tests ----

// Message sinks (NULL members keep the form library's dialogs).
typedef struct K3DCamUi {
    void (*error)(const char* text);
    void (*warning)(const char* text);
    void (*post_info)(const char* text, int seconds);
    void (*log)(const char* text);
} K3DCamUi;
void vK3DCamSetUi(const K3DCamUi* ui);
// Forgets the module's state (cameras, caches, buffers; the keyword table
// counts as not registered).
void vK3DCamReset(void);

#ifdef __cplusplus
}
#endif
