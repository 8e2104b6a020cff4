// The upload of a finished experiment's files.

#include "experiment/wds_upload.h"

extern "C" {

void vScheduleWDSUpload(void) {}

}  // extern "C"
