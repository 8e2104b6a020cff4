#pragma once
// Camera diagnostics, the idle loop's camera upkeep and the keypad's image
// requests. The two diagnostic words print their results on the console
// and reply in the error form with no text after a completed run; the
// client's abort byte ends a run after the frame in hand.

extern "C" {

// "CAM_TEST_RESPONSE,cam_num[,exp_min,exp_max,exp_inc]". An exp_min past
// the camera's longest exposure, more than 10^6 steps or more than 24 h of
// summed exposures are refused.
int CAM_iTestResponseCommand();
// "CAM_TESTLOOP,camera,count" (defaults 1 and 10; a count outside 0 to
// 10^6 is refused).
int CAM_iTestLoopCommand();
// Each camera's temperature; a failed read is event 607. 1 after one.
int CAM_iCheckTemperatures();
// Cooled cameras (types 12, 15, 16) to their warmest set point, event 621;
// 1 when already shut down.
int CAM_iShutdownCooling();
// Back to each set point, event 622; 1 when cooling was not shut down.
int CAM_iRestartCooling();
// Raise the acquire-request (image, series) or save-request flag of all
// three status records.
int CAM_iRequestImage();
int CAM_iRequestImageSeries();
int CAM_iRequestImageSave();

}  // extern "C"
