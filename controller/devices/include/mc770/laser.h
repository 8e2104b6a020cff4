#pragma once
// The laser module (begun): the lasers' camera triggers, which the shutters
// switch together with the I/O controller's.

extern "C" {

// The laser chassis type (3: the second-generation laser module; 0 until
// the laser configuration is read).
int LASER_iGetChassisType();
int LASER_iEnableCameraTriggers();
int LASER_iDisableCameraTriggers();

}  // extern "C"
