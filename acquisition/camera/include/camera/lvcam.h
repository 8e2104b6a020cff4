#pragma once
// The camera library LVCam: opening the cameras, set-up, exposure, speed,
// gain, temperature, and the images of single exposures and of streamed
// scans. Two builds share this header: lvcam_controller drives the
// controller's cameras, lvcam_emulator makes every image in software.
// Camera numbers count from 1. Results: 0 success, non-zero failure
// (messages on stderr).
// X thread only; exposures and streamed reads need the waiting lock held.

#include <stdint.h>
#include <stdio.h>

#include "camera/cam_info.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bytes of the image header in front of every image's pixels.
#define LVCAM_IMAGE_HEADER_SIZE 128

// The values of one image header in host form.
typedef struct LVCamHeaderValues {
    uint16_t nx;
    uint16_t ny;
    uint32_t photosensor_count;
    uint16_t photosensor_scale;
    uint32_t stamp_seconds;
    uint32_t stamp_nanoseconds;
} LVCamHeaderValues;

// Decodes a 128-byte header; big-endian when `big_endian`, else
// little-endian.
void vLVCamDecodeHeader(const unsigned char* header, int big_endian, LVCamHeaderValues* values);

// Verbose progress on stdout (every command, handshake byte, timing).
void LVCamSetVerbose(int flag);
int iLVCamIsVerbose(void);

// Asks the controller for its cameras ("CAM_GETNUM", "CAM_GETINFO" with
// reply formats 3, 2, 1) and gives each a centred square default image.
// 0, or 1 when no camera can be used (the records stay as far as read).
int LVCamOpen(int* count);
// Accepted and ignored; 0.
int LVCamSetShutterOpenDelay(int camera, int delay);
int LVCamSetShutterCloseDelay(int camera, int delay);
// Sends CAM_SETUP, sets the geometry and sizes *buffer to nx x ny 16-bit
// values (allocated when NULL). 1 for a bad camera, a set-up the controller
// refused (geometry and buffer unchanged), a window that does not fit or no
// memory.
int LVCamConfig(int camera, uint16_t** buffer, int nx, int ny, int skip_x, int skip_y,
                float exposure, int bin_x, int bin_y, int roi_type);
// Stores the exposure for every camera; 0.
int LVCamSetExp(int camera, uint16_t** buffer, int light_mode, float exposure);
// Speed and gain by 1-based number; an invalid number sends nothing. 0.
int LVCamSetSpeed(int camera, int speed);
int LVCamSetGain(int camera, int gain);
int LVCamSetTemp(int camera, float temperature);
// 1 when the reply holds no number.
int LVCamGetTemp(int camera, float* temperature);
int LVCamSetBinMethod(int camera, int binning_method, int software_binning_method,
                      int transfer_method);
// One exposure and its image into *buffer. 1 on any failure after the
// command was sent, with the waiting lock released; a refusal ("!") shows
// the controller's text in an error dialog. An image larger than the
// buffer is read off the link whole, its surplus discarded, and fails.
int LVCamExpose(int camera, uint16_t** buffer, int mode);
// LVCamExpose with the light flag 0 and the given exposure; both restored.
int LVCamDark(int camera, uint16_t** buffer, int mode, float exposure);
// 0 at once.
int LVCamWait(int camera, int flag);
// Stores the last image's photosensor value and time stamp, then runs
// iCopyImageOut with the arguments; its result.
int LVCamRead(int camera, uint16_t** buffer, uint16_t* destination, float* maximum, float* minimum,
              float* mean, float offset, double* photosensor, double* time_stamp, const float* dark,
              const float* flat, int number_bad, const int* bad, int correct, int statistics,
              int orientation, int* saturated);
// Receives the next image of a running scan, then copies and corrects it
// like LVCamRead. 1 when it fails; LVCamStreamFault says how.
int LVCamReadNext(int camera, uint16_t** buffer, uint16_t* destination, float* maximum,
                  float* minimum, float* mean, float offset, double* photosensor,
                  double* time_stamp, const float* dark, const float* flat, int number_bad,
                  const int* bad, int correct, int statistics, int orientation, int* saturated);
// Frees *buffer and sets it to NULL; 0.
int LVCamClose(int camera, uint16_t** buffer);

// How the last LVCamReadNext ended.
enum LVCamStreamFault {
    LVCAM_STREAM_OK = 0,
    // No byte arrived within the start wait; nothing was taken.
    LVCAM_STREAM_NO_START = 1,
    // The next byte is not "1" (an "E" end or a "!" error reply); it was
    // only peeked and is still waiting on the link.
    LVCAM_STREAM_NOT_AN_IMAGE = 2,
    // The frame was read whole but is unusable (larger than the buffer:
    // the surplus was discarded); the link is in step after it.
    LVCAM_STREAM_BAD_FRAME = 3,
};
int LVCamStreamFault(void);

// Read-ahead of a running scan: after the scan's "S", a reader thread
// takes up to `images` images of `camera` (sized for *buffer) off the
// network link into a few blocks while LVCamReadNext hands them out in
// order, with the same results and faults as reading them from the link.
// It stops in front of a byte that does not start an image. 0 started; 1
// not (another link, too few images, no sized buffer): LVCamReadNext reads
// the link itself.
int LVCamStreamBegin(int camera, uint16_t** buffer, int images);
// Ends the read-ahead before the caller reads the link again: an image
// begun is read to its end, images read ahead are dropped. No-op when none
// runs.
void LVCamStreamEnd(void);

// ---- seams for tests ----

// Start wait of LVCamReadNext: waits of `seconds` each, at most `tries`
// (default 3 s x 200).
void vLVCamSetStreamStartWait(double seconds, int tries);
// Called after each empty start wait (default: the form library's
// WMProcEvent without waiting). NULL restores the default.
void vLVCamSetEventPump(void (*pump)(void));
// Forgets every camera (records freed, count 0).
void vLVCamReset(void);

// ---- both builds ----

// `work` runs once, inside the next LVCamExpose, while that exposure runs:
// after the controller reports it begun (in the emulator, before the image
// is made). It must not use the controller's link. An exposure refused
// before then leaves it for the next; NULL drops it.
void vLVCamRunDuringNextExposure(void (*work)(void));
// Runs the work left for the next exposure now, if any (LVCamExpose calls
// it, and whoever cannot wait for an exposure).
void vLVCamRunExposureWork(void);

// Copies at most 63 characters of each name into the camera's record; 0.
int LVCamSetNameAndChip(int camera, const char* type_name, const char* chip_name);
// The verbose flag of LVCamSetVerbose.
int LVCamGetVerbose(void);
// *value = 1.0, then the value of gain `number` (1-based) when it exists
// (0); 1 otherwise.
int LVCamGetGain(int camera, int number, float* value);
int LVCamGetNumGains(int camera, int* count);
int LVCamGetMinMaxExpTime(int camera, float* minimum, float* maximum);
int LVCamGetNumCameras(int* count);

// Results of LVCamFindBestExp besides 0 and 1.
#define LVCAM_EXPOSURE_TOO_LONG (-420)
#define LVCAM_EXPOSURE_TOO_SHORT (-421)
#define LVCAM_TOO_LITTLE_RESPONSE (-422)

// Two trial exposures and a straight line through their image maxima give
// the exposure that reaches `target` counts (stored in *exposure).
// 0; 1 for a bad camera, a target above 2^bits - 1, a range narrower than
// twice the minimum exposure or no memory; -422 below 20 counts per
// second; -421 below twice the minimum exposure, -420 above `longest`
// (the exposure stored in both).
int LVCamFindBestExp(int camera, uint16_t** buffer, float* exposure, float target, float exposure1,
                     float exposure2, float longest);
// Read noise (counts) and, in modes other than 0, the conversion gain
// (electrons per count, also stored in the record when the fit holds; 0
// otherwise) from image pairs over a series of exposures up to half of
// full scale. The report goes to `file` when given, else appended to
// "<folder>/Camera_performance_record[_type][_chip]" when `folder` is
// not empty, else to stdout. 0 or 1.
int LVCamMeasurePerformance(int camera, uint16_t** buffer, int mode, float* electrons_per_count,
                            float* read_noise, const char* folder, float priming_exposure,
                            FILE* file);
// Least-squares line y = slope x + intercept with correlation r. 0, or 1
// for degenerate data (slope 0.0001, intercept 0, r 0).
int iLinearFit(const double* x, const double* y, int n, double* slope, double* intercept,
               double* r);

// ---- emulator build only ----

// Modes 0 to 4: 0; others 1.
int LVCamSetReadoutMode(int camera, int mode);
int LVCamSetFlag(void);
// "4.00, Build: 25, Type: Emulator 2.00" into `text` (room for 64); `text`.
char* LVCamGetVersion(char* text);
int LVCamGetClear(int camera, int* clear1, int* clear2, int* clear3);
// Fills nx values with 0, 1, 2, ...
int LVCamReadRow(int camera, uint16_t* row);
// Folder of the emulator's image files ("<folder><nx>_<ny>.CamEmulImage",
// the folder ending in "/"); NULL restores "/usr/local/etc/lvcam/".
void vLVCamSetEmulatorImageFolder(const char* folder);

#ifdef __cplusplus
}
#endif
