// The lamp module (begun): the lamp count of the hardware configuration.

#include "mc770/lamp.h"

#include "mc770/shutter.h"
#include "mc770/motor.h"

extern "C" {

int LAMP_iGetNumLamps() {
    return IN_Hardware.numLamps;
}

}  // extern "C"
