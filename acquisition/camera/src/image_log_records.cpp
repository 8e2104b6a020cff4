// The image log's device lines: the header's optics, image and camera
// lines and each saved section's record of exposure, channel, laser, stage
// and chamber.

#include "image_log_records.hpp"

#include <cstdio>
#include <string>

#include "camera/camera_module.h"
#include "controller_client/chamber.h"
#include "controller_client/laser_module.h"
#include "controller_client/light_path.h"
#include "controller_client/shutters.h"
#include "controller_client/tirf.h"
#include "core/ccd_record.h"
#include "core/image_logs.h"
#include "core/macro_run_state.h"
#include "focus/focus.h"
#include "lvlens/lvlens.h"
#include "stage/panels.h"

namespace {

// Looks up a list entry through global pointers that may be unset: a null pointer or an index
// outside 0..count-1 gives the fallback instead of a read.
template <typename T>
T value_at(const T* list, const int32_t* index, const int32_t* count, T fallback) {
    if (!list || !index || !count || *index < 0 || *index >= *count) return fallback;
    return list[*index];
}

// Turns a missing name into an empty string, because the result goes straight to a %s.
const char* name_at(char** names, const int32_t* index, const int32_t* count) {
    const char* name = value_at<char*>(names, index, count, nullptr);
    return name ? name : "";
}

// The camera number counts from 1 while gsCam counts from 0, so camera 2 is gsCam[1]. Number 0 or
// one above K3DCAM_MAX_CAMERAS gives null, which the caller has to check.
const CamInfo* current_camera() {
    const int n = giCamNum ? *giCamNum : 0;
    return n >= 1 && n <= K3DCAM_MAX_CAMERAS ? gsCam[n - 1] : nullptr;
}

int active_lens_id() {
    if (giLensIDs && giActiveLens && giNumLenses && *giActiveLens >= 0 &&
        *giActiveLens < *giNumLenses)
        return giLensIDs[*giActiveLens];
    return 0;
}

// Lasers are numbered on after the excitation filters: with 6 filters, positions 0 to 5 are
// filters and 6 is the first laser.
bool laser_channel() {
    return actexfilter && nexfilter && *actexfilter >= *nexfilter;
}

// An experiment dimension that is unset, zero or negative counts as 1, so the header does not
// print a dimension of 0.
int experiment_count(const int32_t* value) {
    return value && *value > 0 ? *value : 1;
}

// Scratch files take the step from the GUI, other files that of the macro. The sign is dropped and
// a zero step becomes 1, so -0.25 is written as 0.250.
float z_spacing(const FileInfo* record) {
    float z = 0.0f;
    if (record->fileId == FILE_ID_SCRATCH)
        z = gfGUI_ZStep ? *gfGUI_ZStep : 0.0f;
    else
        z = gfMacro_ZStep ? *gfMacro_ZStep : 0.0f;
    if (z < 0) z = -z;
    return z == 0.0f ? 1.0f : z;
}

// The header's lines after the file line.
void write_header_body(FILE* log, const FileInfo* record, int kind, bool reference) {
    // Zeroed first, so that fields the lookup does not fill hold no stray memory when they are
    // printed.
    LVL_LensStruct lens{};
    const int lens_id = active_lens_id();
    LVL_iGetLensStruct(lens_id, &lens);
    std::fprintf(log, "\n");
    std::fprintf(log, "Optics:\n");
    std::fprintf(log, "  Objective:    \t%s\n", lens.name);
    std::fprintf(log, "  Lens ID:      \t%d\n", lens_id);
    std::fprintf(log, "  Aux Magn:     \t%.2f\n", gfScopeMag ? double(*gfScopeMag) : 1.0);
    std::fprintf(log, "  Illumination: \t%s\n",
                 iGetIlluminationMode() == 1 ? "Kohler" : "Critical");
    if (kind == IMAGE_LOG_DORVIN) {
        if (iHaveLBC())
            std::fprintf(log, "  Beam Concentrator:  \t%s\n", iGetLBCPosition() ? "In" : "Out");
        if (iLightPathHasBackApertureFocus())
            std::fprintf(log, "  TIRF Back Aperture: \t%.2f\n",
                         double(fGetBackApertureFocus(lens_id)));
        if (iLightPathHasPK())
            std::fprintf(log, "  TIRF/PK Splitter:   \t%d%% to TIRF\n",
                         PKControlGetBlenderPosition());
    }
    std::fprintf(log, "\n");
    std::fprintf(log, "Image Properties:\n");
    std::fprintf(log, "  XY Dimensions:            \t%d x %d\n", nx ? *nx : 0, ny ? *ny : 0);
    const int times = experiment_count(giNumTimes);
    // A reference image has one Z section and one wavelength whatever the experiment's settings
    // are; the number of time points still applies.
    if (reference)
        std::fprintf(log, "  ZWT Dimensions (expected):\t%d x %d x %d\n", 1, 1, times);
    else
        std::fprintf(log, "  ZWT Dimensions (expected):\t%d x %d x %d\n",
                     experiment_count(giNumZSecs), experiment_count(giNumWaves), times);
    if (!reference && kind != IMAGE_LOG_DORVIN && iGetMacroNumPanels() > 1)
        std::fprintf(log, "  Panels:                   \t%d\n", iGetMacroNumPanels());
    const float pixel = fGetPixelSizeUm();
    // A pixel size of zero or less is written as 1.0.
    const double xy = pixel > 0 ? pixel : 1.0;
    std::fprintf(log, "  Pixel Size:               \t%.5f %.5f %.3f\n", xy, xy,
                 reference ? 1.0 : double(z_spacing(record)));
    const int binning = giActiveBinning ? *giActiveBinning : 1;
    std::fprintf(log, "  Binning:                  \t%dx%d\n", binning, binning);
    std::fprintf(log, "  Flat-field Calibration:   \t%s\n", usecorf && *usecorf ? "On" : "Off");

    ImageFileCamera camera{};
    vGetImageFileCamera(&camera);
    const CamInfo* cam = current_camera();
    int speed = 0;
    float set_point = 0.0f;
    if (cam) {
        // speed_index counts from 1 and has to lie within both the camera's own count and the
        // fixed array. Otherwise the speed stays 0 and the header shows 0KHz.
        if (cam->speed_index >= 1 && cam->speed_index <= cam->number_of_speeds &&
            cam->speed_index <= LVCAM_MAX_SPEEDS)
            speed = cam->speeds[cam->speed_index - 1];
        set_point = cam->temperature_set_point;
    }
    std::fprintf(log, "\n");
    std::fprintf(log, "Camera:\n");
    std::fprintf(log, "  Type:        \t%s / %s\n", camera.name, camera.type);
    std::fprintf(log, "  Gain:        \t%.2fX\n", double(camera.gain));
    std::fprintf(log, "  Speed:       \t%dKHz\n", speed);
    std::fprintf(log, "  Temp Setting:\t%.1fC\n", double(set_point));
    std::fprintf(log, "\n");
}

}  // namespace

namespace camera_logs {

void header_body(FILE* log, const FileInfo* record, int kind, int reference) {
    write_header_body(log, record, kind, reference != 0);
}

// Collects the whole record in one string and hands it to iWriteLogText in a single call at the
// end. Lines that depend on the hardware or the channel are left out when they do not apply.
void section_record(FileInfo* record, float minimum, float maximum, float mean) {
    std::string text;
    char line[512];
    // Formats one piece into the shared line buffer and appends it. A piece longer than 511
    // characters is cut there.
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        text += line;
    };
    // Image and panel numbers are held from 0 and printed from 1.
    add("Image %d.\n", record->imageNumber + 1);
    if (iGetMacroNumPanels() > 1) add("           Panel:      %d\n", iGetCurrentPanelIndex() + 1);
    char now[64];
    add("           Time:       %s", cLogTimeText(now, sizeof now));
    add("           Time Point: %.3f secs\n", record->sectionTime);
    add("           Intensity:  Min = %.0f, Max = %.0f, Mean = %.5f\n", double(minimum),
        double(maximum), double(mean));
    // Decided once, since it selects between two layouts: filter names with an optional
    // photosensor reading, or laser name, power and optional TIRF depth.
    const bool laser = laser_channel();
    if (!laser && iPhotoSensorType && *iPhotoSensorType)
        add("           Photosensor reading: %.1f\n",
            gfPhotoSensorValue ? double(*gfPhotoSensorValue) : 0.0);
    add("           Exposure time: %.6f secs\n", gfExposure ? double(*gfExposure) : 0.0);
    if (!laser) {
        add("           EX filter:  %s\n", name_at(exfiltername, actexfilter, nexfilter));
        add("           EM filter:  %s\n", name_at(emfiltername, actemfilter, nemfilter));
        add("           ND filter:  %s\n", name_at(ndfiltername, actndfilter, nndfilter));
    } else {
        // Both pointers are known to be set here, because laser_channel() returned true. With 6
        // filters and position 8 active, this is laser 2.
        const int laser_index = *actexfilter - *nexfilter;
        float percent = 0.0f, milliwatts = 0.0f;
        PKControlGetLaserPower(laser_index, &percent, &milliwatts);
        const char* short_name = PKLaserShortName(laser_index);
        add("           EX Laser:    %s\n", short_name ? short_name : "");
        add("           Laser Power: %.2f milliwatts (%.0f Percent)\n", double(milliwatts),
            double(percent));
        add("           EM filter:   %s\n", name_at(emfiltername, actemfilter, nemfilter));
        if (iLightPathHasTIRF())
            add("           TIRF Depth:  %.2f\n", double(fGetTIRFDepth(laser_index)));
    }
    if (iGetScanExWavelength() > 0)
        add("           DORVIN Activation Wavelength:    %d\n", iGetScanExWavelength());
    const char* polychroic = nullptr;
    // The polychroic is named when there is more than one filter to choose from and the chosen one
    // has a name. The nulls stand for details this line does not use.
    if (iGetNumMTFilters() > 1 &&
        iGetMTFilterInfo(iGetCurrentMTFilter(), &polychroic, nullptr, nullptr, nullptr) &&
        polychroic && polychroic[0])
        add("           Polychroic: %s\n", polychroic);
    add("           Stage coordinates:   (%+.3f,%+.3f,%+.3f)\n", xcoord ? double(*xcoord) : 0.0,
        ycoord ? double(*ycoord) : 0.0, zcoord ? double(*zcoord) : 0.0);
    const float temperature = fGetChamberTemperature();
    // A reading of -999 or less drops its line from the record. Temperature, humidity, pressure
    // and CO2 are tested separately, so one absent sensor does not hide the others.
    if (temperature > -999.0f)
        add("           Chamber Temperature:  %.2f Centigrade\n", double(temperature));
    if (fGetEnvValue2() > -999.0f)
        add("           Chamber Relative Humidity:  %.2f percent\n", double(fGetEnvValue2()));
    if (fGetEnvValue3() > -999.0f)
        add("           Chamber Barometric Pressure:  %.2f Pascals\n", double(fGetEnvValue3()));
    if (fGetEnvValue4() > -999.0f)
        add("           Chamber Fractional CO2:  %.2f\n", double(fGetEnvValue4()));
    text += "\n";
    iWriteLogText(record, text.c_str(), 0);
}

}  // namespace camera_logs
