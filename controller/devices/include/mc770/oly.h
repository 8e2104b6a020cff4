#pragma once
// The microscope control unit on a serial port: remote mode, the mirror
// unit's position (1-6) and moves, and the MIRROR command.

extern "C" {

int OLY_iReadConfig();
int OLY_iIsConfigured();
int OLY_iOpen();
int OLY_iClose();
int OLY_iGetCurrentMirrorPosition();
int OLY_iMoveMirrorToPosition(int position);
int OLY_iMirrorCommand();

}  // extern "C"
