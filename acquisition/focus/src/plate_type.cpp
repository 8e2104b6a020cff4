// The plate viewer's plate type as far as this build has a plate viewer:
// no plate is chosen (weak: the plate viewer's own definition wins).

#include "focus/focus_testing.h"

namespace {
int g_plate_type = 0;
}

extern "C" {

__attribute__((weak)) int iGetCurrentPlateType(void) {
    return g_plate_type;
}

void vSetCurrentPlateTypeForTests(int type) {
    g_plate_type = type;
}

}  // extern "C"
