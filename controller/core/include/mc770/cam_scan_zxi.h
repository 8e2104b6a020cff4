#pragma once
// The optical-axis integration scans CAM_SCANZXI and CAM_SCANZXI2: one image
// per wavelength and time point while the focus sweeps through a depth
// during the exposure, streamed like CAM_SCANZWT; the focus-sweep test
// ZXI_TEST_SCAN and CAM_SET_ZXIMODE, which has no effect.

extern "C" {

// CAM_SCANZXI (format 1: explicit step count and step) and CAM_SCANZXI2
// (format 2: a depth split by the focus motor's step time). The reply is
// left in the reply state. Always 0.
int CAM_iScanZxiCommand(int format);
// ZXI_TEST_SCAN: 30 fixed focus sweeps without images; the focus ends where
// it started. Always 0.
int CAM_iZxiTestScan(int flag);
// CAM_SET_ZXIMODE,camera,enable_flag: accepted, nothing stored. Always 0.
int CAM_iSetZxiModeCommand();

}  // extern "C"
