#pragma once
// The localization imaging monitor window as the rest of Scanora3D calls
// it. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Closes the monitor window when it is open (this build opens none).
void vCloseLocMonitorWindow(void);

#ifdef __cplusplus
}
#endif
