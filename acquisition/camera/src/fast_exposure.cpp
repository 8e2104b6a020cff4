// The fast single exposure.

#include "camera/camera_module.h"
#include "core/keywords.h"

extern "C" {

int iAcquireImageFast(const char* exposure) {
    (void)exposure;
    if (CCDSendCommand("CCD", 1) == 1) return 1;
    if (cmd_status) *cmd_status = -1;
    return -1;
}

}  // extern "C"
