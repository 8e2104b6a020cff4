// No in-experiment deconvolution jobs yet: nothing to queue, cancel or find.

#include "postprocess/decon_experiment.h"

extern "C" {

int K3DDeconvolveTimePoint(struct FileInfo* file, int t, int flags) {
    (void)file;
    (void)t;
    (void)flags;
    return 1;
}

void K3DDeconvolveCancelWatcherThread(void) {}

int iIsDeconJobFile(const char* path) {
    (void)path;
    return 0;
}

int iGetNumDeconJobs(void) {
    return 0;
}

}  // extern "C"
