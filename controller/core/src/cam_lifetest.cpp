// SLT: the life test of camera 1's shutter. Blocks of 150 tiny exposures
// until the INI's cycle limit or an abort, the running total kept in the
// INI, then the controller shuts down.

#include <cstdio>

#include "mc770/cam.h"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"

namespace {

constexpr const char* kSection = "Shutter Lifetest";
// The cycle limit is compared only at the end of a block, so this is also the step by which a test
// can overrun it.
constexpr int kBlock = 150;
constexpr double kExposure = 0.02;
constexpr int kSize = 32;
constexpr int kBinning = 4;

// Marked as not returning, so the error branches of the life test need no return of their own and
// nothing after them runs.
[[noreturn]] void shut_down() {
    IN_iShutdownController(1, 1, nullptr);
    UTL_vExitController(0);
}

// The fallback is loaded first and is what comes back if the read leaves the value alone.
int read_int(const char* file, const char* key, int fallback) {
    char text[256];
    int value = fallback;
    CFG_iReadField(file, kSection, key, text, CFG_INT, &value, nullptr, nullptr, nullptr, 0);
    return value;
}

// One shutter cycle. A failed start, a time-out or a failed read is logged and the cycle still
// runs to its end, so none of them stops the test.
void expose_once() {
    if (LVCamDrvExpose(1, &CAM_Table.frameHandle, 0) != 0)
        UTL_iPrintError("LifeTest:  Error starting image exposure.\n");
    if (CAM_iWaitForExposure(1, kExposure, 1) != 0) UTL_iPrintError("LifeTest: camera time-out.\n");
    float maximum = 0, minimum = 0, mean = 0;
    int saturated = 0;
    if (LVCamDrvRead(1, &CAM_Table.frameHandle, CAM_Table.imageBuffer, &maximum, &minimum, &mean,
                     nullptr, nullptr, nullptr, 0.0f, 0.0f, 0, nullptr, 0, 0,
                     CAM_Table.camera[0].readoutTransform, &saturated, nullptr) != 0)
        UTL_iPrintError("LifeTest: Error collecting image.\n");
}

}  // namespace

extern "C" {

int CAM_vShutterLifeTestCommand() {
    char file[256];
    if (CFG_iCheckConfigFile(file) != 0) {
        UTL_iPrintError("Unable to get configuration file name.\n");
        shut_down();
    }
    CameraEntry& c = CAM_Table.camera[0];
    if (c.cameraType == 0) {
        UTL_iPrintError("No available cameras.\n");
        shut_down();
    }
    long previous = read_int(file, "Total Cycles", 0);
    int requested = read_int(file, "Num Test Cycles", -1);
    // Five or fewer, and a missing key through the fallback of -1, become 0, which means no limit:
    // the test then runs until it is aborted.
    int limit = requested > 5 ? requested : 0;
    char line[256];
    std::snprintf(line, sizeof line,
                  "Beginning Shutter Lifetest - num cycles - %d - previous cycles %ld\n", limit,
                  previous);
    UTL_vLogMessage(line, 1);

    // The table entry is brought in line with the 32 by 32 read-out and binning of 4 that the
    // driver is given below.
    c.exposureSeconds = kExposure;
    c.binningMethod = 0;
    c.readoutSizeX = c.readoutSizeY = kSize;
    c.swBinX = c.swBinY = 1;
    c.hwBinX = c.hwBinY = kBinning;
    c.imageSizeX = c.imageSizeY = kSize;
    if (LVCamDrvConfig(1, &CAM_Table.frameHandle, kSize, kSize, c.skipColumns, c.skipRows, kBinning,
                       kBinning, c.roiLocation, static_cast<float>(kExposure)) != 0) {
        UTL_iPrintError("Unable to configure the camera.\n");
        shut_down();
    }

    double start = UTL_dElapsedSeconds(0);
    long cycles = 0;
    // ESC at the console or the client's abort byte ends the test after the
    // exposure in hand; the total counts the exposures taken.
    bool aborted = false;
    while (!aborted) {
        int taken = 0;
        while (taken < kBlock && !aborted) {
            expose_once();
            ++taken;
            aborted = COM_iCheckAbort() != 0;
        }
        cycles += taken;
        // A short block can only come from an abort. An abort on the 150th exposure still counts
        // as a full block: it is logged, and the outer loop ends on the flag.
        if (taken < kBlock) break;
        std::snprintf(line, sizeof line, "Shutter Lifetest Cycle: %ld\n", cycles);
        UTL_vLogMessage(line, 1);
        // Tested after whole blocks only: a limit of 200 passes at 150 cycles and stops the test
        // at 300.
        if (limit > 0 && cycles >= limit) break;
    }

    // With 1000 cycles on record and 300 in this run, 1300 is stored as the new total.
    long total = previous + cycles;
    char value[32];
    std::snprintf(value, sizeof value, " %ld", total);
    UTL_iPrintMessage("%s", value);
    // Has to come before the shutdown, which does not return; the next test reads this field as
    // its previous count.
    CFG_iWriteField(file, kSection, "Total Cycles", value, 0, 1, 0, 0);
    std::snprintf(line, sizeof line,
                  "Shutter Life Test Complete\n - Current Test Cycles: %ld\n - Total Test Cycles: "
                  "%ld\n - Current Test Time: %d\n",
                  cycles, total, static_cast<int>(UTL_dElapsedSeconds(start)));
    UTL_vLogMessage(line, 1);
    shut_down();
}

}  // extern "C"
