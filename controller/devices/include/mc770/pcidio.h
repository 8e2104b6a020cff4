#pragma once
// The digital I/O card that triggers cameras in grab sequences. This build
// has no card driver: initialisation fails, so camera control model 1 opens
// no camera and the scans run with single exposures.

extern "C" {

// 1: no I/O card driver in this build.
int PCIDIO_Initialize();
// Nothing to close.
void PCIDIO_Close();

}  // extern "C"
