// The photosensor over the I/O-controller facade, or simulated.

#include "mc770/ps.h"

#include <cstdint>

#include "mc770/controller.h"
#include "mc770/mic.h"
#include "mc770/motor.h"

namespace {

constexpr int kMicPhotosensor = 4;
constexpr int kMicUsbPhotosensor = 5;
constexpr int kSimulated = 100;

bool on_mic() {
    int type = IN_Hardware.photosensorType;
    return type == kMicPhotosensor || type == kMicUsbPhotosensor;
}

// A 15-bit pseudo-random integer (0 to 32767), independent of the host's rand.
int random15() {
    static std::uint32_t state = 1;
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) & 0x7FFF);
}

double read_mic(int reset) {
    return IN_Hardware.photosensorReadMethod == 1 ? MIC_dReadPhotosensorValue(reset)
                                                  : MIC_dReadPhotosensorAverage(reset);
}

}  // namespace

extern "C" {

int PS_iOpen() {
    if (on_mic() && MIC_iResetPhotosensor() != 0)
        UTL_iPrintError("Error opening MIC photosensor.\n");
    return 0;
}

int PS_iClose() {
    return 0;
}

int PS_iReset() {
    return on_mic() ? MIC_iResetPhotosensor() : 0;
}

int PS_iStartSampling(int reset_first) {
    return on_mic() ? MIC_iStartPhotosensorSampling(reset_first) : -1;
}

int PS_iStopSampling() {
    return on_mic() ? MIC_iStopPhotosensorSampling() : 0;
}

int PS_iEndSampling() {
    return on_mic() ? MIC_iStopPhotosensorSampling() : -1;
}

int PS_iEnableTriggers(int on) {
    return on_mic() ? MIC_iEnablePhotosensorTriggers(on) : 0;
}

int PS_iReadValue(double* value) {
    double reading = 1.0;
    if (on_mic())
        reading = read_mic(1);
    else if (IN_Hardware.photosensorType == kSimulated)
        reading = random15();
    if (value) *value = reading;
    return 0;
}

double PS_dReadChannel(int reset) {
    if (on_mic()) return read_mic(reset);
    if (IN_Hardware.photosensorType == kSimulated) return random15();
    return 0.0;
}

}  // extern "C"
