#pragma once
// Deconvolution during an experiment, as far as the macro runner uses it.
// Until in-experiment deconvolution jobs exist, no job is ever running and a
// time point cannot be queued, so the runner switches the option off.

#ifdef __cplusplus
extern "C" {
#endif

struct FileInfo;

// Queues time point `t` of the open image file for deconvolution; non-zero
// when it cannot be queued (always, for now).
int K3DDeconvolveTimePoint(struct FileInfo* file, int t, int flags);
// Asks the deconvolution worker to cancel; returns at once.
void K3DDeconvolveCancelWatcherThread(void);
// 1 when `path` is the image file of a running deconvolution job, else 0.
int iIsDeconJobFile(const char* path);
// In-experiment deconvolution jobs started during the current experiment.
int iGetNumDeconJobs(void);

#ifdef __cplusplus
}
#endif
