// Small operations several modules share.

#include "core/acquisition_helpers.h"

#include <sys/time.h>

extern "C" {

// Packs shutter flags into one int mask and back, and reads the wall clock in seconds.
// Illumination shutter i has bit i and camera shutter j bit SHUTTER_CAMERA_SHIFT + j; illumination
// flags 1, 0, 1 without cameras give mask 5. Bit 31, the sign bit, is not used.
int iShutterMaskConvert(int* mask, int32_t* illumination, int illumination_count, int32_t* camera,
                        int camera_count, int direction) {
    if (!mask) return 1;
    if (!illumination) illumination_count = 0;
    if (!camera) camera_count = 0;
    if (direction == SHUTTER_FLAGS_TO_MASK) {
        int value = 0;
        for (int i = 0; i < illumination_count && i < 31; ++i)
            if (illumination[i]) value |= 1 << i;
        for (int j = 0; j < camera_count && j + SHUTTER_CAMERA_SHIFT < 31; ++j)
            if (camera[j]) value |= 1 << (SHUTTER_CAMERA_SHIFT + j);
        *mask = value;
        return 0;
    }
    if (direction == SHUTTER_MASK_TO_FLAGS) {
        for (int i = 0; i < illumination_count; ++i)
            illumination[i] = i < 31 && (*mask >> i) & 1 ? 1 : 0;
        for (int j = 0; j < camera_count; ++j)
            camera[j] = j + SHUTTER_CAMERA_SHIFT < 31 && (*mask >> (SHUTTER_CAMERA_SHIFT + j)) & 1;
        return 0;
    }
    return 1;
}

double dElapsedSeconds(double start) {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    const double seconds = static_cast<double>(now.tv_sec) + now.tv_usec * 1e-6;
    // A start of 0.0 asks for the absolute time, which a later call can take as its start.
    return start == 0.0 ? seconds : seconds - start;
}

}  // extern "C"
