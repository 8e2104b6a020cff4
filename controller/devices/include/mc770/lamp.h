#pragma once
// The lamp module (begun): the number of configured lamps.

extern "C" {

int LAMP_iGetNumLamps();

}  // extern "C"
