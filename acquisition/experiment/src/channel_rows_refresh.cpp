// The designer's channel rows after a channel-table change.

#include "experiment/experiment_dialog.h"
#include "experiment/loc_designer.h"
#include "experiment/standard_designer.h"
#include "kinetics/pk_designer.h"

extern "C" {

void vRefreshChannelRows(void) {
    if (iStandardDesignerBuilt()) standard_designer::rebuild_channel_rows();
    vPKUpdateLaserChannelList();
    vRefreshLocDesignChannels();
}

}  // extern "C"
