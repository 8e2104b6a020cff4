// The digital I/O card: absent in this build.

#include "mc770/pcidio.h"

extern "C" {

int PCIDIO_Initialize() {
    return 1;
}

void PCIDIO_Close() {}

}  // extern "C"
