// Answer of a microscope without a focus-hold unit.

#include "stage/focus_hold.h"

extern "C" {

int iIsSLIOPresent(void) {
    return 0;
}

}  // extern "C"
