// A joystick calibration file as the controller reads it at start-up, for
// the USB joystick with no stage motors configured. A file that loads gives
// an odd number of bins within 3..19 and a dead zone of at least one bin;
// one that does not leaves the joystick uncalibrated.
// One private root folder per process, removed at exit; console output goes
// to /dev/null.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_scratch_folder.hpp"
#include "mc770/controller.h"
#include "mc770/jys.h"
#include "mc770/motor.h"

namespace {

std::string g_file;
FILE* g_quiet = nullptr;

void set_up_process() {
    const std::string root = ct_fuzz::make_scratch_folder("fuzz_joycal");
    setenv("mc770_lv", root.c_str(), 1);
    ::mkdir((root + "/config").c_str(), 0755);
    g_file = root + "/config/joycal_usb_rm.dat";
    g_quiet = std::fopen("/dev/null", "w");
    IN_vResetHardware();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (set_up_process(), true);
    (void)ready;
    FILE* f = std::fopen(g_file.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    FILE* const out = stdout;
    FILE* const err = stderr;
    stdout = stderr = g_quiet;
    JYS_vReset();
    JYS_Info.type = 3;
    const int result = JYS_iLoadCalibration();
    stdout = out;
    stderr = err;
    const JoystickInfo& j = JYS_Info;
    if (result != 0) {
        if (JYS_iIsCalibrated()) std::abort();
        return 0;
    }
    if (!JYS_iIsCalibrated()) std::abort();
    if (j.bins < 3 || j.bins > 19 || j.bins % 2 == 0) std::abort();
    if (j.deadBins < 1) std::abort();
    for (int a = 0; a < 3; ++a)
        if (j.binSize[a] < 1) std::abort();
    return 0;
}
