#pragma once
// The Z, wavelength and time scan CAM_SCANZWT: NUMT time points of NUMZ
// focal planes for each of NUMW wavelengths, every image streamed in
// transfer mode 2 between the start marks "\" "S" and the end mark "E".

extern "C" {

// The handler of CAM_SCANZWT; the reply is left in the reply state (status
// 0 after an orderly end, -1 with the message otherwise). Always 0.
int CAM_iScanZWTCommand();

}  // extern "C"
