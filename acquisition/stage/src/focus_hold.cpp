// Answer of a microscope without a focus-hold unit.

#include "stage/focus_hold.h"

extern "C" {

int iIsSLIOPresent(void) {
    return 0;
}

void vGetDeferredSLIOMaintain(const char** command, int* duration_ms) {
    if (command) *command = nullptr;
    if (duration_ms) *duration_ms = 0;
}

void vFreeFocusSweepData(void) {}

}  // extern "C"
