#pragma once
// The camera settings words of mc770_lv: CAM_SETGAIN, CAM_SETSPEED,
// CAM_SETBINMETHOD and CAM_GETOFFSET. Each handler answers in COM_Reply:
// status 0 with the value (or empty text), else the message of the first
// argument or camera error.

extern "C" {

// "CAM_SETGAIN,m,gain_num": selects the camera's gain (1-based).
int CAM_iSetGainCommand();
// "CAM_SETSPEED,m,speed_num": selects the camera's read-out speed.
int CAM_iSetSpeedCommand();
// "CAM_SETBINMETHOD,m,method,sw_method,tx_method": hardware (0) or software
// (1) binning, the software binning method and the transfer method;
// reconfigures the camera when the binning method changes.
int CAM_iSetBinMethodCommand();
// "CAM_GETOFFSET,m": the camera's pixel offset as "%.1f".
int CAM_iGetOffsetCommand();

}  // extern "C"
