// A point list file from outside, loaded by the controller's LP on the
// emulated stage; when it loads, SP saves the list and LP loads it again,
// as many points when the numbers are of sensible size. One private root
// folder per process, removed at exit; the point list starts empty for every
// input; console output goes to /dev/null.

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_scratch_folder.hpp"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/coord.h"
#include "mc770/motor.h"
#include "mc770/pt.h"

namespace {

std::string g_root;
FILE* g_quiet = nullptr;

void set_up_process() {
    g_root = ct_fuzz::make_scratch_folder("fuzz_point_list");
    setenv("mc770_lv", g_root.c_str(), 1);
    ::mkdir((g_root + "/data").c_str(), 0755);
    ::mkdir((g_root + "/config").c_str(), 0755);
    g_quiet = std::fopen("/dev/null", "w");
    IN_vResetHardware();
    IN_Hardware.emulated = 1;
    QS_vClearCoordTransforms();
}

int run(const char* line) {
    COM_vResetReply();
    COM_iParseCommand(line);
    COM_iDispatchCommand(&COM_Command, COM_PORT_CONSOLE);
    return COM_Reply.status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (set_up_process(), true);
    (void)ready;
    FILE* const out = stdout;
    FILE* const err = stderr;
    stdout = stderr = g_quiet;
    PT_vReset();
    FILE* f = std::fopen((g_root + "/data/input.lst").c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (run("LP,input") == 0) {
        const int loaded = PT_iPointCount();
        if (std::atoi(COM_Reply.text) != loaded) std::abort();
        // Saved lines stay within the reader's line length only for numbers
        // of sensible size; beyond that the round trip is not kept.
        bool sensible = true;
        for (int i = 0; i < loaded; ++i) {
            PT_PointView p{};
            PT_iPointAt(i, &p);
            for (double v : {p.virt[0], p.virt[1], p.virt[2], p.extra})
                if (!(std::fabs(v) < 1e9)) sensible = false;
        }
        if (run("SP,saved") != 0) std::abort();
        PT_vReset();
        const int reloaded = run("LP,saved");
        if (sensible && (reloaded != 0 || PT_iPointCount() != loaded)) std::abort();
    }
    stdout = out;
    stderr = err;
    return 0;
}
