#pragma once
// The data-management upload of a finished experiment's files. X thread
// only.

#ifdef __cplusplus
extern "C" {
#endif

// Schedules the upload of the files of the run that just ended, when the
// upload is set up (it never is, until the upload setup is built).
void vScheduleWDSUpload(void);

#ifdef __cplusplus
}
#endif
