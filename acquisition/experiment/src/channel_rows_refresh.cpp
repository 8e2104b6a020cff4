// The designer's channel rows after a channel-table change.

#include "experiment/experiment_dialog.h"

extern "C" {

void vRefreshChannelRows(void) {}

}  // extern "C"
