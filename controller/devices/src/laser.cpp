// The laser module (begun): camera triggers of the laser chassis and the
// answers of a chassis without lasers.

#include "mc770/laser.h"

#include "mc770/controller.h"
#include "mc770/kbw2.h"
#include "mc770/mic.h"

namespace {
int g_chassisType = 0;
constexpr int kLaserModule = 3;
constexpr int kUsbBoard = 4;

// Only the laser module without the USB I/O board takes the camera trigger
// itself; the board otherwise routes the triggers.
bool module_triggers() {
    return g_chassisType == kLaserModule && MIC_iGetChassisModel() != kUsbBoard;
}
}  // namespace

extern "C" {

int LASER_iGetChassisType() {
    return g_chassisType;
}

int LASER_iEnableCameraTriggers() {
    return module_triggers() ? KBW2_CameraTrigger(1) : 0;
}

int LASER_iDisableCameraTriggers() {
    return module_triggers() ? KBW2_CameraTrigger(0) : 0;
}

// No laser table is read yet: every chassis counts as one without lasers.
int LASER_iGetNumLasers() {
    return 0;
}

int LASER_iIsKbw2Chassis() {
    return g_chassisType == kLaserModule ? 1 : 0;
}

int LASER_iLaserReady(int laser) {
    if (laser < 0 || laser >= LASER_iGetNumLasers()) {
        UTL_iPrintError("LASER_iLaserReady: invalid laser ID %d.\n", laser);
        return 0;
    }
    return 0;
}

int LASER_iSetActiveLaser(int laser) {
    (void)laser;
    UTL_iPrintError(
        "LASER_iSetActiveLaser: The current system configuration does not support lasers.\n");
    return -1;
}

}  // extern "C"
