#pragma once
// What the image files, the image logs and the data-collection windows ask
// of the devices above the base: the log lines that describe the optics,
// camera and channel of a file and of each section, the laser, camera and
// chamber values of a section's extended header, the panel and point being
// visited, cell tracking and the progress graph after a saved section, the
// live deconvolution of a shown frame and the stage thumbnails. The camera
// module, the lowest above every device, registers them before main wherever
// it is linked; without it a call does nothing and answers as no device
// would. X thread only.

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct FileInfo;

typedef struct K3DDeviceHooks {
    // The log header's lines after the file line.
    void (*log_header_body)(FILE* log, const struct FileInfo* record, int kind, int reference);
    // A saved section's log record.
    void (*log_section_record)(struct FileInfo* record, float minimum, float maximum, float mean);
    // Wavelength (nm) of laser `laser` (0-based).
    float (*laser_wavelength)(int laser);
    // Photons per count at `wavelength`.
    float (*photons_per_count)(float wavelength);
    // Chamber temperature, humidity, pressure and CO2; 0 for one not read.
    void (*chamber_values)(float values[4]);
    int (*panel_column)(void);
    int (*panel_row)(void);
    int (*current_point_number)(void);
    // A section saved: its image (cell tracking), then its log record
    // written (progress graph).
    void (*section_image)(const struct FileInfo* record, const uint16_t* image, int width,
                          int height);
    void (*section_logged)(const struct FileInfo* record);
    int (*deconvolve_frame_2d)(uint16_t* pixels, int nx, int ny, float dx, float dy, int lens_id,
                               int projection, float emission, float* minimum, float* maximum,
                               float* mean);
    int (*show_stage_thumbnails)(void);
    int (*make_stage_thumbnail)(const uint16_t* pixels, int nx, int ny, float wavelength,
                                const float* scale, float x, float y);
} K3DDeviceHooks;

// Copies `hooks` (NULL: none); a NULL member does nothing.
void vSetDeviceHooks(const K3DDeviceHooks* hooks);

void vDevLogHeaderBody(FILE* log, const struct FileInfo* record, int kind, int reference);
void vDevLogSectionRecord(struct FileInfo* record, float minimum, float maximum, float mean);
// 0 without the hook.
float fDevLaserWavelength(int laser);
// 1 without the hook.
float fDevPhotonsPerCount(float wavelength);
// All 0 without the hook.
void vDevChamberValues(float values[4]);
// 0 without the hook.
int iDevPanelColumn(void);
int iDevPanelRow(void);
// -1 without the hook.
int iDevCurrentPointNumber(void);
void vDevSectionImage(const struct FileInfo* record, const uint16_t* image, int width, int height);
void vDevSectionLogged(const struct FileInfo* record);
// Non-zero (frame untouched) without the hook.
int iDevDeconvolveFrame2D(uint16_t* pixels, int nx, int ny, float dx, float dy, int lens_id,
                          int projection, float emission, float* minimum, float* maximum,
                          float* mean);
// 0 without the hook.
int iDevShowStageThumbnails(void);
int iDevMakeStageThumbnail(const uint16_t* pixels, int nx, int ny, float wavelength,
                           const float* scale, float x, float y);

#ifdef __cplusplus
}
#endif
