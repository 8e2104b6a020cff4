// The devices above the base behind function pointers the camera module
// registers.

#include "core/device_hooks.h"

namespace {

// Each call tests its own entry in this one shared table and, when that entry is null, does
// nothing or returns a fixed fallback. Callers therefore work before the table is registered and
// with a table that is only partly filled. vSetDeviceHooks replaces the whole table at once, and
// the other functions only read it.
K3DDeviceHooks g_hooks{};

}  // namespace

extern "C" {

void vSetDeviceHooks(const K3DDeviceHooks* hooks) {
    // The structure is copied, so the caller's own table may go away afterwards. Null clears every
    // entry, and entries left null aren't inherited from the earlier table.
    g_hooks = hooks ? *hooks : K3DDeviceHooks{};
}

void vDevLogHeaderBody(FILE* log, const FileInfo* record, int kind, int reference) {
    if (g_hooks.log_header_body) g_hooks.log_header_body(log, record, kind, reference);
}

void vDevLogSectionRecord(FileInfo* record, float minimum, float maximum, float mean) {
    if (g_hooks.log_section_record) g_hooks.log_section_record(record, minimum, maximum, mean);
}

float fDevLaserWavelength(int laser) {
    return g_hooks.laser_wavelength ? g_hooks.laser_wavelength(laser) : 0.0f;
}

float fDevPhotonsPerCount(float wavelength) {
    // A factor of 1 is neutral whether a caller multiplies or divides by it.
    return g_hooks.photons_per_count ? g_hooks.photons_per_count(wavelength) : 1.0f;
}

void vDevChamberValues(float values[4]) {
    // Zeroing first gives the caller four defined values even if there is no hook or it fills only
    // some of them.
    for (int i = 0; i < 4; i++) values[i] = 0.0f;
    if (g_hooks.chamber_values) g_hooks.chamber_values(values);
}

int iDevPanelColumn(void) {
    return g_hooks.panel_column ? g_hooks.panel_column() : 0;
}

int iDevPanelRow(void) {
    return g_hooks.panel_row ? g_hooks.panel_row() : 0;
}

int iDevCurrentPointNumber(void) {
    // The fallback is -1, not the 0 of the panel calls; disrec::point_visit_number passes it
    // straight on.
    return g_hooks.current_point_number ? g_hooks.current_point_number() : -1;
}

void vDevSectionImage(const FileInfo* record, const uint16_t* image, int width, int height) {
    if (g_hooks.section_image) g_hooks.section_image(record, image, width, height);
}

void vDevSectionLogged(const FileInfo* record) {
    if (g_hooks.section_logged) g_hooks.section_logged(record);
}

int iDevDeconvolveFrame2D(uint16_t* pixels, int nx, int ny, float dx, float dy, int lens_id,
                          int projection, float emission, float* minimum, float* maximum,
                          float* mean) {
    // Without a hook the result is 1 and the pixels and the three statistics stay unwritten.
    return g_hooks.deconvolve_frame_2d
               ? g_hooks.deconvolve_frame_2d(pixels, nx, ny, dx, dy, lens_id, projection, emission,
                                             minimum, maximum, mean)
               : 1;
}

int iDevShowStageThumbnails(void) {
    return g_hooks.show_stage_thumbnails ? g_hooks.show_stage_thumbnails() : 0;
}

int iDevMakeStageThumbnail(const uint16_t* pixels, int nx, int ny, float wavelength,
                           const float* scale, float x, float y) {
    return g_hooks.make_stage_thumbnail
               ? g_hooks.make_stage_thumbnail(pixels, nx, ny, wavelength, scale, x, y)
               : 0;
}

}  // extern "C"
