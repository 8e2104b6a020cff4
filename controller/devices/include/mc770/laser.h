#pragma once
// The laser module (begun): the lasers' camera triggers, which the shutters
// switch together with the I/O controller's, and the answers of a chassis
// without lasers.

extern "C" {

// The laser chassis type (3: the second-generation laser module; 0 until
// the laser configuration is read).
int LASER_iGetChassisType();
int LASER_iEnableCameraTriggers();
int LASER_iDisableCameraTriggers();
// The configured lasers (0 while no chassis with lasers is configured).
int LASER_iGetNumLasers();
// 1 when the chassis is the second-generation laser module.
int LASER_iIsKbw2Chassis();
// 1 when the laser (index from 0) is ready; 0 with a message for an
// invalid index.
int LASER_iLaserReady(int laser);
// Makes the laser (index from 0, -1 none) the active one; -1 with a
// message when the configuration has no lasers.
int LASER_iSetActiveLaser(int laser);

}  // extern "C"
