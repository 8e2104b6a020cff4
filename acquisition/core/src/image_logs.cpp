// The image logs: header, section records, notes and the macro copy.

#include "core/image_logs.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "camera/camera_module.h"
#include "controller_client/chamber.h"
#include "controller_client/light_path.h"
#include "controller_client/shutters.h"
#include "controller_client/tirf.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/experiment_hooks.h"
#include "focus/focus.h"
#include "core/image_file_support.hpp"
#include "controller_client/laser_module.h"
#include "lvlens/lvlens.h"
#include "core/macro_run_state.h"
#include "stage/panels.h"
#include "stage/stage_points.h"

namespace {

bool logs_on() {
    return iSaveLogFile && *iSaveLogFile;
}

std::string log_path(const FileInfo* record) {
    return std::string(record->path) + ".log";
}

std::string now_text() {
    const time_t now = time(nullptr);
    char buffer[64];
    return ctime_r(&now, buffer) ? buffer : "\n";
}

// Writes `text` into the record's log as iWriteLogf does. An open log is
// flushed unless `flush` is false (section records, flushed when the log
// closes).
int write_text(FileInfo* record, const char* text, bool flush = true) {
    if (!logs_on() || !record || !record->path || !record->path[0]) return -1;
    if (record->log) {
        std::fputs(text, record->log);
        if (flush) std::fflush(record->log);
        return 0;
    }
    FILE* log = std::fopen(log_path(record).c_str(), "a");
    if (!log) return -1;
    std::fputs(text, log);
    std::fclose(log);
    return 0;
}

int vformat_into(FileInfo* record, size_t limit, const char* format, va_list ap) {
    std::string text(limit + 1, '\0');
    std::vsnprintf(text.data(), limit + 1, format, ap);
    text.resize(std::strlen(text.c_str()));
    return write_text(record, text.c_str());
}

template <typename T>
T value_at(const T* list, const int32_t* index, const int32_t* count, T fallback) {
    if (!list || !index || !count || *index < 0 || *index >= *count) return fallback;
    return list[*index];
}

const char* name_at(char** names, const int32_t* index, const int32_t* count) {
    const char* name = value_at<char*>(names, index, count, nullptr);
    return name ? name : "";
}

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

bool laser_channel() {
    return actexfilter && nexfilter && *actexfilter >= *nexfilter;
}

int experiment_count(const int32_t* value) {
    return value && *value > 0 ? *value : 1;
}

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
    if (reference)
        std::fprintf(log, "  ZWT Dimensions (expected):\t%d x %d x %d\n", 1, 1, times);
    else
        std::fprintf(log, "  ZWT Dimensions (expected):\t%d x %d x %d\n",
                     experiment_count(giNumZSecs), experiment_count(giNumWaves), times);
    if (!reference && kind != IMAGE_LOG_DORVIN && iGetMacroNumPanels() > 1)
        std::fprintf(log, "  Panels:                   \t%d\n", iGetMacroNumPanels());
    const float pixel = fGetPixelSizeUm();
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

void write_header(FILE* log, FileInfo* record, int kind, bool reference) {
    char host[129] = "";
    gethostname(host, sizeof host - 1);
    std::fprintf(log, "#\n#Tag 0x00FF0408\n");
    std::fprintf(log, "\nScanora3D Celestor-Acquire Version: %s\n", cExpGetAcquireReleaseString());
    std::fprintf(log, "\nRunning on host: %s\n", host);
    std::fprintf(log,
                 reference ? "\nScanora3D Reference Image File: %s\n%s\nCreated  %s\n"
                           : "\nScanora3D Image File: %s\n%s\nCreated  %s\n",
                 record->path, record->title, now_text().c_str());
    write_header_body(log, record, kind, reference);
    if (!reference && kind != IMAGE_LOG_SCRATCH) iCopyMacroToLog(log);
    std::fprintf(log, "\nExperiment Record:\n");
    std::fprintf(log, "------------------\n");
    std::fflush(log);
}

int start_log(FileInfo* record, int kind, bool reference) {
    if (!record || !record->path || !record->path[0]) return -1;
    if (record->log) {
        std::fprintf(stderr, "Warning: a log file was left open.\n");
        std::fclose(record->log);
        record->log = nullptr;
    }
    const std::string path = log_path(record);
    unlink(path.c_str());
    record->log = std::fopen(path.c_str(), "a");
    if (!record->log) {
        k3d_files::warning("Unable to open log file %s.log", record->path);
        return -1;
    }
    write_header(record->log, record, kind, reference);
    return 0;
}

// The note of LOGNOTE: "text\n<ctime>\n", or the time alone without text.
std::string note_text(const char* text) {
    if (text && *text) return std::string(text) + "\n" + now_text() + "\n";
    return now_text() + "\n";
}

// The note's text: the argument, else the experiment dialog's note field.
const char* note_argument(const char* args) {
    if (args && *args) return args;
    const char* field = cExpGetLogNoteText();
    return field ? field : "";
}

void add_note(const char* text) {
    const std::string note = note_text(text);
    if (FileInfo* current = psFindFileInfo(FILE_ID_CURRENT)) {
        write_text(current, note.c_str());
        return;
    }
    if (giNumOpenFiles < 1) {
        std::fprintf(stderr, "LOGNOTE: no available log files.\n");
        return;
    }
    for (int i = 0; i < giNumOpenFiles; ++i)
        if (FileInfo* record = psFindFileInfo(giOpenFileTable[i])) write_text(record, note.c_str());
}

void add_note_current_point(const char* text) {
    const int32_t saved = cmd_status ? *cmd_status : 1;
    k3d_files::refresh("UPDATESTAGEGUI");
    if (cmd_status) *cmd_status = saved;
    const int visited = iGetCurrentPointNumber();
    const int point = giCurrentPoint >= 0 && giCurrentPoint < giNumOpenPoints
                          ? giPointVisitTable[giCurrentPoint]
                          : -1;
    if (k3d_files::verbose_on())
        std::printf("iAddLogNoteCurrentPt_com: iVisited %d, iCurrentIndex %d, iPoint %d\n", visited,
                    giCurrentPoint, point);
    FileInfo* record = nullptr;
    if (point >= 0 && visited == point && giCurrentFile >= 0 && giCurrentFile < giNumOpenFiles)
        record = psFindFileInfo(giOpenFileTable[giCurrentFile]);
    if (!record) record = psFindFileInfo(FILE_ID_CURRENT);
    if (record) write_text(record, note_text(text).c_str());
}

}  // namespace

extern "C" {

int iWriteLogf(FileInfo* record, const char* format, ...) {
    if (!logs_on() || !record) return -1;
    va_list ap;
    va_start(ap, format);
    char stack[1024];
    const int n = std::vsnprintf(stack, sizeof stack, format, ap);
    va_end(ap);
    if (n < 0) return -1;
    if (size_t(n) < sizeof stack) return write_text(record, stack);
    std::string text(size_t(n) + 1, '\0');
    va_start(ap, format);
    std::vsnprintf(text.data(), text.size(), format, ap);
    va_end(ap);
    text.resize(size_t(n));
    return write_text(record, text.c_str());
}

int iLogToFileWithTime(FileInfo* record, const char* format, ...) {
    char text[200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return write_text(record, (std::string(text) + "\n" + now_text() + "\n").c_str());
}

int iLogToCurrentFilef(const char* format, ...) {
    FileInfo* record = nullptr;
    if (giNumOpenFiles > 0 && giCurrentFile >= 0 && giCurrentFile < giNumOpenFiles)
        record = psFindFileInfo(giOpenFileTable[giCurrentFile]);
    else
        record = psFindFileInfo(FILE_ID_CURRENT);
    if (!record) return -1;
    va_list ap;
    va_start(ap, format);
    vformat_into(record, 500, format, ap);
    va_end(ap);
    return 0;
}

int iAddLogNotef(const char* format, ...) {
    char text[200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    add_note(text);
    return 0;
}

int iAddLogNoteCurrentPtf(const char* format, ...) {
    char text[200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    add_note_current_point(text);
    return 0;
}

int iStartImageLog(FileInfo* record, int kind) {
    return start_log(record, kind, false);
}

void vStartReferenceLog(FileInfo* record) {
    start_log(record, IMAGE_LOG_FILE, true);
}

int iCopyMacroToLog(FILE* log) {
    if (!log) return -1;
    const char* path = gcDefaultMacroFile ? gcDefaultMacroFile : "";
    // Without a named experiment macro there is nothing to copy.
    if (!path[0]) return 0;
    FILE* macro = std::fopen(path, "r");
    if (!macro) {
        k3d_files::error("Unable to open experiment macro file.");
        k3d_files::set_status(-1);
        return -1;
    }
    const std::string dashes(56, '-');
    std::fprintf(log, "\nScanora3D Macro:\n%s\n", dashes.c_str());
    k3d_files::log("Scanora3D Experiment Macro Contents:\n");
    char piece[128];
    std::string line;
    while (std::fgets(piece, sizeof piece, macro)) {
        std::fputs(piece, log);
        line += piece;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            k3d_files::log("%s", line.c_str());
            line.clear();
        }
    }
    if (!line.empty()) {
        std::fputs("\n", log);
        k3d_files::log("%s", line.c_str());
    }
    std::fclose(macro);
    std::fprintf(log, "%s\n", dashes.c_str());
    return 0;
}

void vWriteSectionLogRecord(FileInfo* record, float minimum, float maximum, float mean) {
    if (!logs_on() || !record) return;
    std::string text;
    char line[512];
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        text += line;
    };
    add("Image %d.\n", record->imageNumber + 1);
    if (iGetMacroNumPanels() > 1) add("           Panel:      %d\n", iGetCurrentPanelIndex() + 1);
    add("           Time:       %s", now_text().c_str());
    add("           Time Point: %.3f secs\n", record->sectionTime);
    add("           Intensity:  Min = %.0f, Max = %.0f, Mean = %.5f\n", double(minimum),
        double(maximum), double(mean));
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
    if (iGetNumMTFilters() > 1 &&
        iGetMTFilterInfo(iGetCurrentMTFilter(), &polychroic, nullptr, nullptr, nullptr) &&
        polychroic && polychroic[0])
        add("           Polychroic: %s\n", polychroic);
    add("           Stage coordinates:   (%+.3f,%+.3f,%+.3f)\n", xcoord ? double(*xcoord) : 0.0,
        ycoord ? double(*ycoord) : 0.0, zcoord ? double(*zcoord) : 0.0);
    const float temperature = fGetChamberTemperature();
    if (temperature > -999.0f)
        add("           Chamber Temperature:  %.2f Centigrade\n", double(temperature));
    if (fGetEnvValue2() > -999.0f)
        add("           Chamber Relative Humidity:  %.2f percent\n", double(fGetEnvValue2()));
    if (fGetEnvValue3() > -999.0f)
        add("           Chamber Barometric Pressure:  %.2f Pascals\n", double(fGetEnvValue3()));
    if (fGetEnvValue4() > -999.0f)
        add("           Chamber Fractional CO2:  %.2f\n", double(fGetEnvValue4()));
    text += "\n";
    write_text(record, text.c_str(), false);
}

void vReopenImageLog(FileInfo* record) {
    if (!logs_on() || !record || record->log || !record->path || !record->path[0]) return;
    record->log = std::fopen(log_path(record).c_str(), "a");
}

void vLOGNOTE_com(void* args) {
    add_note(note_argument(static_cast<const char*>(args)));
}

void vLOGNOTE_CUR_PT_com(void* args) {
    add_note_current_point(note_argument(static_cast<const char*>(args)));
}

}  // extern "C"
