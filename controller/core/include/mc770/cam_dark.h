#pragma once
// The dark measurement words of mc770_lv: CAM_MEASUREDC (dark-current rate
// per binning level, "log/dc_rate_record.txt") and CAM_STABILITY (bias over
// time, "log/bias_stability_record.txt", copied aside to ".prev" past
// 5 MiB). Both reply status 0 after a run: the rates, and an empty text. A
// dark-current run stopped before it measured (levels above 16, the first
// configuration refused, no memory) answers "!" with its message. A
// stability duration or delay outside 0 to 24 h is refused; the client's
// abort byte ends the sampling.

#include <cstdint>

extern "C" {

// Statistics of a dark frame as one flat array over its interior pixels: a
// pixel at least 50 counts above either neighbour is hot and left out.
struct DarkStatistics {
    double mean, sd, mad, maximum;
    long hotPixels;
};
DarkStatistics CAM_sDarkStatistics(const uint16_t* pixels, long n);

int CAM_iMeasureDCCommand();
int CAM_iStabilityCommand();
int CAM_iMeasureDC(int camera, int levels, int save);
int CAM_iMeasureBiasStability(int camera, double duration, double delay);
// Copies `path` to "<path>.prev" (through a temporary file and a rename)
// when it is larger than `limit` bytes: 1 copied, 0 not needed, -1 failed.
int CAM_iCopyAside(const char* path, long limit);

}  // extern "C"
