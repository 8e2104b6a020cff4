// The data-collection windows' access to the program record, the display
// mode, the pixel size and the dialogs.

#include "dis_record.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ccd_record.h"
#include "core/camera_hooks.h"
#include "formkit/formkit.h"
#include "core/macro_run_state.h"
#include "core/device_hooks.h"
#include "core/image_files.h"

namespace disrec {

namespace {

// Reads and writes the shared program record through small accessors that go through rec() each
// time and, while the record is null, give a fixed value or do nothing. Windows can thus call them
// before the record exists. Display mode, deconvolution flag, pixel size, camera range and point
// number come from other globals and modules. While statics are initialised, the code also hands
// the macro run state callbacks that read the image size and debug level from the same record.
CCDStruct* rec() {
    return ccdstruct;
}

}  // namespace

int debug_level() {
    return rec() ? rec()->iDebugFlag : 0;
}

int verbose() {
    return rec() ? rec()->verbose : 0;
}

int current_window() {
    return rec() ? rec()->diswid : 21;
}

int current_wave() {
    return rec() ? rec()->diswave : 0;
}

int window_depth() {
    return rec() ? rec()->giScrWinDepth : 10;
}

int autoscale() {
    return rec() ? rec()->autoscale : 1;
}

int display_mode() {
    return sAutoDisplayMode.mode;
}

void set_statistics(float minimum, float maximum, float mean) {
    if (!rec()) return;
    rec()->gfMin = minimum;
    rec()->gfMax = maximum;
    rec()->gfMean = mean;
}

void set_display_scale(float minimum, float maximum) {
    if (!rec()) return;
    rec()->gfDispSclMin = minimum;
    rec()->gfDispSclMax = maximum;
}

float display_min() {
    return rec() ? rec()->gfDispSclMin : 0.0f;
}

float display_max() {
    // Together with the 0 of display_min this spans the 16-bit pixel range, so the scale has a
    // width even without a record.
    return rec() ? rec()->gfDispSclMax : 65535.0f;
}

int deconvolve_2d() {
    return giDeconvolve2D;
}

// The raw copy is a malloc'd block of the record; whoever consumes it frees
// it with free() and clears the field.
void keep_raw_copy(const uint16_t* pixels, int nx, int ny, float minimum, float maximum,
                   float mean) {
    // Sizes of zero or less are refused before the cast to size_t, where -1 would become a huge
    // count.
    if (!rec() || !pixels || nx <= 0 || ny <= 0) return;
    const size_t bytes = size_t(nx) * size_t(ny) * sizeof(uint16_t);
    auto* copy = static_cast<uint16_t*>(std::malloc(bytes));
    if (!copy) return;
    std::memcpy(copy, pixels, bytes);
    // The old block is freed only after the new one is filled. A failed malloc thus keeps the
    // previous copy, and the source may even be the current raw copy.
    std::free(rec()->gwRawPic);
    rec()->gwRawPic = copy;
    gwRawPic = copy;
    rec()->gfMinRaw = minimum;
    rec()->gfMaxRaw = maximum;
    rec()->gfMeanRaw = mean;
}

const uint16_t* raw_copy() {
    return rec() ? rec()->gwRawPic : nullptr;
}

float raw_min() {
    return rec() ? rec()->gfMinRaw : 0.0f;
}

float raw_max() {
    return rec() ? rec()->gfMaxRaw : 0.0f;
}

// The window held the last image's pixels (no-copy sections) and freed
// them with itself.
void forget_last_image() {
    if (!rec()) return;
    // The pointers are cleared without free(), which would release the block a second time.
    rec()->gwLastPic = nullptr;
    gwLastPic = nullptr;
}

float pixel_size_um() {
    return fGetPixelSizeUm();
}

float z_step() {
    return rec() ? rec()->gfGUI_ZStep : 0.0f;
}

float stage_x() {
    return rec() ? rec()->xcoord : 0.0f;
}

float stage_y() {
    return rec() ? rec()->ycoord : 0.0f;
}

float stage_z() {
    return rec() ? rec()->zcoord : 0.0f;
}

int active_lens_id() {
    const CCDStruct* r = rec();
    // Valid indexes run from 0 to giNumLenses - 1; with 3 lenses an index of 3 gives 0.
    if (!r || !r->giLensIDs || r->giActiveLens < 0 || r->giActiveLens >= r->giNumLenses) return 0;
    return r->giLensIDs[r->giActiveLens];
}

float emission_wavelength() {
    const CCDStruct* r = rec();
    if (!r || !r->emwavelength || r->actemfilter < 0 || r->actemfilter >= r->nemfilter) return 0.0f;
    return float(r->emwavelength[r->actemfilter]);
}

const char* excitation_name() {
    const CCDStruct* r = rec();
    if (!r || !r->exfiltername || r->actexfilter < 0 || r->actexfilter >= r->nexfilter) return "";
    const char* name = r->exfiltername[r->actexfilter];
    // An empty string replaces a null entry, so callers can print the result untested.
    return name ? name : "";
}

int point_visit_number() {
    return iDevCurrentPointNumber();
}

float camera_max_pixel_value() {
    ImageFileCamera camera{};
    vGetImageFileCamera(&camera);
    return camera.max_value;
}

void error_dialog(const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign in it isn't read as a format again.
    WMConfirmError("%s", text);
}

void update_screen() {
    vCamUpdateScreen(0, 1);
}

}  // namespace disrec

namespace {

// The run state reads the image size and the start-up level from the
// program record.
const bool run_state_bound = [] {
    // The lambdas look at ccdstruct when they are called, not here, so it may still be null at
    // registration; the size is then 512 by 512.
    vSetMacroImageSizeSource([] { return ccdstruct ? int(ccdstruct->nx) : 512; },
                             [] { return ccdstruct ? int(ccdstruct->ny) : 512; });
    vSetMacroDebugSource([] { return ccdstruct ? int(ccdstruct->iDebugFlag) : 0; });
    return true;
}();

}  // namespace
