// Camera-library operations on the records alone, the same in both builds.

#include <cstring>

#include "camera/cam_info.h"
#include "camera/lvcam.h"

namespace {

// A null source gives an empty name, and longer names are cut to LVCAM_NAME_SIZE - 1 characters.
// strncpy writes no terminator when it cuts, so the last byte is set by hand.
void copy_name(char* to, const char* from) {
    if (!from) from = "";
    std::strncpy(to, from, LVCAM_NAME_SIZE - 1);
    to[LVCAM_NAME_SIZE - 1] = '\0';
}

void (*g_exposure_work)(void) = nullptr;

}  // namespace

extern "C" {

void vLVCamRunDuringNextExposure(void (*work)(void)) {
    g_exposure_work = work;
}

void vLVCamRunExposureWork(void) {
    void (*work)(void) = g_exposure_work;
    // The slot is emptied before the call, so each registration runs once, and the work may
    // register a successor from inside itself without having it wiped.
    g_exposure_work = nullptr;
    if (work) work();
}

int LVCamSetNameAndChip(int camera, const char* type_name, const char* chip_name) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamSetNameAndChip") != 0) return 1;
    copy_name(c->type_name, type_name);
    copy_name(c->chip_name, chip_name);
    return 0;
}

int LVCamGetVerbose(void) {
    return iLVCamIsVerbose();
}

int LVCamGetGain(int camera, int number, float* value) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamGetGain") != 0) return 1;
    // The output becomes 1.0 before the gain number is checked, so a caller with an out-of-range
    // number reads a neutral gain beside the return of 1. Numbers start at 1: gain 1 is gains[0].
    if (value) *value = 1.0f;
    if (number < 1 || number > c->number_of_gains || number > LVCAM_MAX_GAINS) return 1;
    if (value) *value = c->gains[number - 1];
    return 0;
}

int LVCamGetNumGains(int camera, int* count) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamGetNumGains") != 0) return 1;
    if (count) *count = c->number_of_gains;
    return 0;
}

int LVCamGetMinMaxExpTime(int camera, float* minimum, float* maximum) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamGetMinMaxExpTime") != 0) return 1;
    if (minimum) *minimum = c->min_exposure;
    if (maximum) *maximum = c->max_exposure;
    return 0;
}

int LVCamGetNumCameras(int* count) {
    if (count) *count = giNumberLVCams;
    return 0;
}

}  // extern "C"
