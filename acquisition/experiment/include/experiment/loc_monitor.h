#pragma once
// The localization imaging monitor lives with the macro runner, whose scans
// feed it; the program's shutdown reaches vCloseLocMonitorWindow here.

#include "camera/loc_monitor.h"
