#pragma once
// The photosensor: arming, reading, resetting and sampling for the camera
// commands and scans, whatever photosensor "Photosensor Type" configures
// (4 and 5 through the I/O controller, 100 simulated, 0 none); the client's
// PD and PSTEST.

// The state the client's reads leave (shared with the core's commands).
struct PS_State {
    double lastReading = 1e-06;
    int state = 0;  // 1 armed, 2 read
    int readDone = 0;
    long sampleCount = 0;
    double milliVolts = 1.0;
};
extern PS_State PS_Module;

extern "C" {

// Start-up: resets an I/O-controller photosensor. Always 0.
int PS_iOpen();
// Shutdown: nothing to do. 0.
int PS_iClose();
// Types 4 and 5: the I/O controller's reset result; otherwise 0.
int PS_iReset();
// Types 4 and 5: starts sampling (after a reset when asked); otherwise -1.
int PS_iStartSampling(int reset_first);
// Types 4 and 5: stops sampling; otherwise 0.
int PS_iStopSampling();
// As PS_iStopSampling, but -1 for the other types.
int PS_iEndSampling();
// Types 4 and 5: enables or disables the triggers; otherwise 0.
int PS_iEnableTriggers(int on);
// The reading: types 4 and 5 by the read method (resetting afterwards), a
// pseudo-random 0..32767 for type 100, 1.0 otherwise. Always 0.
int PS_iReadValue(double* value);
// As PS_iReadValue, the reset after the read only when asked; 0.0 for no
// photosensor.
double PS_dReadChannel(int reset);

// PD,A (arm: answered at once, no second reply) and PD,R (read: "%.2lf",
// status -1 without a photosensor).
int PS_iPhotosensorCommand(int port);
// PSTEST,channel (the on-time test over an I/O-controller light line) and
// PSTEST (the noise test, until ESC at the console; a single test without
// an operator). 1 without a photosensor.
int PS_iTestCommand();

}  // extern "C"
