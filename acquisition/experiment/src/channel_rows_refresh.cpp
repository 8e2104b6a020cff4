// The designer's channel rows after a channel-table change.

#include "experiment/experiment_dialog.h"
#include "kinetics/pk_designer.h"

extern "C" {

void vRefreshChannelRows(void) {
    vPKUpdateLaserChannelList();
}

}  // extern "C"
