// The localization imaging monitor: this build opens no monitor window, so
// there is nothing to close.

#include "experiment/loc_monitor.h"

extern "C" void vCloseLocMonitorWindow(void) {}
