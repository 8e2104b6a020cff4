// The macro runner's run state record, its accessors, the guard for manual
// requests during a run, the disk-space check and the Z/W/T fit to the
// sections actually saved.

#include "core/macro_run_state.h"

#include <sys/statvfs.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ccd_record.h"
#include "core/experiment_hooks.h"

#include "formkit/formkit.h"
#include "toolutils/talvanutils.h"

namespace {

MacroRunState state;
bool state_made = false;

void set_start_values(MacroRunState& s) {
    std::free(s.point_table);
    std::memset(&s, 0, sizeof s);
    s.start_needs_init = 1;
    s.ref_count = 1;
    for (int& interval : s.ref_intervals) interval = 1;
    s.time_lapse = -1.0f;
    s.section_z_start = MACRO_SECTION_Z_UNSET;
}

MacroRunState& run_state() {
    if (!state_made) {
        set_start_values(state);
        state_made = true;
    }
    return state;
}

int default_nx() {
    return 512;
}
int default_ny() {
    return 512;
}
int (*image_nx)() = default_nx;
int (*image_ny)() = default_ny;
const char* (*data_folder)() = TalvanGetVerifyDataDirectory;
int (*debug_level)() = nullptr;
void (*leave_run)() = nullptr;
int (*decon_during_experiment)() = nullptr;

void show_warning(const char* text) {
    WMShowWarning("%s", text);
}

bool debug_lines() {
    return debug_level && debug_level() > 0;
}

}  // namespace

extern "C" {

MacroRunState* psMacroRunState(void) {
    return &run_state();
}

void vResetMacroRunState(void) {
    set_start_values(run_state());
}

int iGetMacroRunning(void) {
    return run_state().running ? 1 : 0;
}

int iGetMacroPauseState(void) {
    const MacroRunState& s = run_state();
    if (!s.running) return 0;
    if (s.paused) return 1;
    if (s.pause_requested) return 2;
    return 0;
}

int iExperimentAllowsRequest(int seconds, int warn) {
    const MacroRunState& s = run_state();
    if (!s.running || s.paused) return 1;
    if (s.pause_requested) return s.waiting ? 1 : 0;
    if (!s.waiting) return 0;
    if (std::abs(s.wait_remaining) >= seconds) return 1;
    if (warn) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "An experiment is currently running.\nYou must allow at least %d "
                      "seconds\nto safely perform this request.",
                      seconds);
        show_warning(text);
    }
    return 0;
}

int iMacroCancelRequested(void) {
    return run_state().scan_cancel ? 1 : 0;
}

void vClearMacroCancel(void) {
    run_state().scan_cancel = 0;
    run_state().runner_cancel = 0;
}

int iGetTimePointInfo(double* start, int* taken, int* planned) {
    const MacroRunState& s = run_state();
    if (start) *start = s.time_point_start;
    if (taken) *taken = s.pictures_taken;
    if (planned) *planned = s.planned_pictures;
    return 0;
}

void vAddImagesAcquired(int n) {
    run_state().time_point_counter += n;
}

void vAddPicturesTaken(int n) {
    run_state().pictures_taken += n;
}

int iGetImagesAcquiredCount(void) {
    return run_state().time_point_counter;
}

int iGetMacroNumPoints(void) {
    return run_state().num_points;
}

int iGetMacroNumPanels(void) {
    const MacroRunState& s = run_state();
    if (!s.first_panel_seen && !s.has_matrix_scan) return 1;
    return s.panel_count > 1 ? s.panel_count : 1;
}

int iGetNumRefImages(void) {
    return run_state().num_ref_images;
}

double dGetMacroDiskSpaceNeeded(void) {
    return run_state().disk_space_needed;
}

void vAdjustZWTToSavedImages(int saved, int order, int* z, int* w, int* t) {
    if (!z || !w || !t) return;
    if (saved == *z * *w * *t) return;
    if (debug_lines()) {
        std::printf("K3DMacro: actual number of images saved=%d...\n", saved);
        std::printf("K3DMacro: requested z,w,t=%d, %d, %d...\n", *z, *w, *t);
    }
    if (*z * *w > 0 && saved >= *z * *w) {
        *t = saved / (*z * *w);
    } else if (order == 2) {
        if (saved < *z) {
            *z = saved;
            *w = 1;
        } else if (*z > 0) {
            *w = saved / *z;
        }
        *t = 1;
    } else if (order == 1) {
        if (saved < *w) {
            *z = 1;
            *w = saved;
        } else if (*w > 0) {
            *z = saved / *w;
        }
        *t = 1;
    } else {
        *t = 1;
    }
    if (debug_lines()) std::printf("K3DMacro: actual z,w,t=%d, %d, %d...\n", *z, *w, *t);
}

double dExperimentBytesNeeded(int images, int points, int nx, int ny, int pictures_taken) {
    const double p = points > 0 ? points : 1;
    const double n = images / static_cast<int>(p);
    const double pixels = static_cast<double>(nx) * ny;
    double needed = p * (pixels * n * 2.0 + 1024.0 + n * 160.0 + 1024.0);
    if (pictures_taken > 0) needed -= pixels * 2.0 * pictures_taken;
    return needed;
}

double dFreeDiskBytes(const char* folder) {
    struct statvfs fs;
    if (!folder || statvfs(folder, &fs) != 0) return -1.0;
    return static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
}

int iCheckDiskSpaceIn(const char* folder, int images, int nx, int ny, char* message,
                      size_t length) {
    if (message && length) message[0] = '\0';
    const char* shown = folder ? folder : "";
    if (!folder || access(folder, W_OK) != 0) {
        if (message)
            std::snprintf(
                message, length,
                "Unable to write to the data directory (%s).\nCheck your access privileges.",
                shown);
        return 0;
    }
    MacroRunState& s = run_state();
    const double needed = dExperimentBytesNeeded(images, s.num_points, nx, ny, s.pictures_taken);
    s.disk_space_needed = needed;
    const double free_bytes = dFreeDiskBytes(folder);
    if (free_bytes >= 0 && needed > free_bytes) {
        if (message)
            std::snprintf(
                message, length,
                "Not enough disk space for the image file(s).\nto be created using the "
                "current settings.\nThe experiment requires an additional %.0f megabytes.",
                (needed - free_bytes) / 1048576.0);
        return 0;
    }
    return 1;
}

int iCheckExperimentDiskSpace(int images) {
    char message[1200];
    const char* folder = data_folder ? data_folder() : nullptr;
    if (iCheckDiskSpaceIn(folder, images, image_nx(), image_ny(), message, sizeof message))
        return 1;
    show_warning(message);
    if (leave_run) leave_run();
    return 0;
}

void vSetMacroImageSizeSource(int (*get_nx)(void), int (*get_ny)(void)) {
    image_nx = get_nx ? get_nx : default_nx;
    image_ny = get_ny ? get_ny : default_ny;
}

void vSetMacroDataFolderSource(const char* (*get_folder)(void)) {
    data_folder = get_folder ? get_folder : TalvanGetVerifyDataDirectory;
}

void vSetMacroDebugSource(int (*get_level)(void)) {
    debug_level = get_level;
}

void vSetMacroLeaveRunHook(void (*leave)(void)) {
    leave_run = leave;
}

void vSetMacroDeconDuringExperimentSource(int (*source)(void)) {
    decon_during_experiment = source;
}

int iGetMacroDeconDuringExperiment(void) {
    return decon_during_experiment ? decon_during_experiment() : 0;
}

int iGetTimePointInfoZXI(double* start, int* taken, int* planned) {
    return iGetTimePointInfo(start, taken, planned);
}

int iGetTimePointInfoDorvin(double* start, int* taken, int* planned) {
    return iGetTimePointInfo(start, taken, planned);
}

void vGetZTCounters(int* z, int* middle, int* t) {
    const MacroRunState& s = run_state();
    if (z) *z = s.z_counter;
    if (middle) *middle = 0;
    if (t) *t = s.t_counter;
}

int iGetSectionZStart(float* z, int* zcounter) {
    const MacroRunState& s = run_state();
    if (s.section_z_start > 999998.0f) return 0;
    if (z) *z = s.section_z_start;
    if (zcounter) *zcounter = s.z_counter;
    return 1;
}

void vResetSectionZStart(void) {
    run_state().section_z_start = MACRO_SECTION_Z_UNSET;
}

int iGetTimeLapseWait(int* remaining) {
    const MacroRunState& s = run_state();
    const bool waiting = s.running && s.waiting;
    // Negative until the countdown's first tick of a new wait.
    if (remaining) *remaining = waiting ? std::abs(s.wait_remaining) : 0;
    return waiting ? 1 : 0;
}

int iMacroHasScanZXI(void) {
    return run_state().has_scanzxi ? 1 : 0;
}
int iMacroHasPanels(void) {
    return run_state().first_panel_seen ? 1 : 0;
}
int iMacroHasMatrixScan(void) {
    return run_state().has_matrix_scan ? 1 : 0;
}
int iMacroUsesLaser(void) {
    return run_state().uses_laser ? 1 : 0;
}
int iMacroHasFastTimeLapse(void) {
    return run_state().fast_time_lapse ? 1 : 0;
}
int iMacroUsesSLIOLUT(void) {
    return run_state().uses_slio_lut ? 1 : 0;
}
int iMacroLaserEventListMissing(void) {
    return run_state().laser_event_list_missing ? 1 : 0;
}
int iMacroHasDorvinScan(void) {
    return run_state().has_dorvin_scan ? 1 : 0;
}
int iMacroHasScanPK(void) {
    return run_state().has_scanpk ? 1 : 0;
}

int iGetMacroMatrixScanGeometry(int* rows, int* columns, float* hspacing, float* vspacing,
                                int* pattern) {
    const MacroRunState& s = run_state();
    if (!s.has_matrix_scan) return 1;
    if (rows) *rows = s.matrix_rows;
    if (columns) *columns = s.matrix_columns;
    if (hspacing) *hspacing = s.matrix_hspacing;
    if (vspacing) *vspacing = s.matrix_vspacing;
    if (pattern) *pattern = s.matrix_pattern;
    return 0;
}

void vCenterRequestTimeLapse(int active) {
    MacroRunState& s = run_state();
    if (active) {
        s.center_pending = active;
        s.center_began_in_wait = iGetTimeLapseWait(nullptr);
        return;
    }
    if (s.center_began_in_wait && !iGetTimeLapseWait(nullptr))
        s.time_lapse_zero = dMacroTimeOfDay();
    s.center_pending = 0;
}

void vUpdateExperimentFileSize(void) {
    MacroRunState& s = run_state();
    const int p = s.num_points > 0 ? s.num_points : 1;
    const int per_point = s.requested_images / p;
    const double image = static_cast<double>(image_nx()) * image_ny() * 2.0 / 1048576.0;
    double size = p * (per_point * image + 1.0 / 1024 + per_point * 160.0 / 1048576.0 + 1.0 / 1024);
    if (s.has_ref_images) {
        const int times = giNumTimes && *giNumTimes > 0 ? *giNumTimes : 1;
        double refs = 0.0;
        if (s.ref_count == 1) {
            const int interval = s.ref_intervals[0] > 0 ? s.ref_intervals[0] : 1;
            refs = image * p * (times / interval);
        } else if (s.ref_count >= 2) {
            refs = static_cast<double>(s.ref_count) * times * image * p;
        }
        size += p * times * 160.0 / 1048576.0 + refs + p / 1024.0;
    }
    s.disk_space_needed = size * 1048576.0;
    vExpShowDiskSpaceRequired(float(size));
}

int K3DMacroGenerateFileList(const char* base, char*** names) {
    if (!names) return 0;
    *names = nullptr;
    const MacroRunState& s = run_state();
    const char* stem = base ? base : "";
    const bool decon = decon_during_experiment && decon_during_experiment() != 0;
    const bool refs = s.has_ref_images != 0;
    const int p = s.num_points > 0 ? s.num_points : 1;
    const int count = p * (refs ? 2 : 1) + (decon ? p : 0);
    char** list = static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    if (!list) return 0;
    int n = 0;
    auto add = [&](const char* format, int number, bool numbered) {
        char name[256];
        if (numbered)
            std::snprintf(name, sizeof name, format, stem, number);
        else
            std::snprintf(name, sizeof name, format, stem);
        list[n++] = strdup(name);
    };
    if (s.num_points <= 0 || !s.point_table) {
        add("%s_K3D.lv", 0, false);
        if (decon) add("%s_K3D_D3D.lv", 0, false);
        if (refs) add("%s_K3D_REF.lv", 0, false);
    } else {
        const int width = static_cast<int>(std::log10(static_cast<double>(s.num_points))) + 1;
        char plain[32], deconvolved[32], reference[32];
        std::snprintf(plain, sizeof plain, "%%s_%%0%dd_K3D.lv", width);
        std::snprintf(deconvolved, sizeof deconvolved, "%%s_%%0%dd_K3D_D3D.lv", width);
        std::snprintf(reference, sizeof reference, "%%s_%%0%dd_K3D_REF.lv", width);
        for (int i = 0; i < s.num_points; ++i) {
            const int number = s.point_table[i];
            add(plain, number, true);
            if (decon) add(deconvolved, number, true);
            if (refs) add(reference, number, true);
        }
    }
    list[n] = strdup("");
    if (debug_lines()) {
        std::printf("K3DMacroGenerateFileList: Candidate file names:\n");
        for (int i = 0; i < n; ++i) std::printf("%s\n", list[i]);
    }
    *names = list;
    return n;
}

void vMacroShowWarning(const char* text) {
    show_warning(text ? text : "");
}

namespace {
double (*time_of_day_source)(void) = nullptr;
}

void vSetMacroTimeOfDaySource(double (*source)(void)) {
    time_of_day_source = source;
}

double dMacroTimeOfDay(void) {
    if (time_of_day_source) return time_of_day_source();
    struct timeval now {};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + now.tv_usec / 1e6;
}

}  // extern "C"
