#pragma once
// Deconvolution during an experiment: each written time point is copied into
// a chunk file and deconvolved by velquor in a worker thread, one part after
// another; the parts of a file are joined into its "_D3D" file when the last
// one is done. The X thread queues, cancels, watches and counts; the job list
// is shared with the worker under one mutex.

#ifdef __cplusplus
extern "C" {
#endif

struct FileInfo;

// Queues time point `t` (0 first) of the open experiment file, using
// `free_stream` for the chunk file. 0, or -1 (logged; with no OTF a warning)
// when it cannot be queued.
int K3DDeconvolveTimePoint(struct FileInfo* file, int t, int free_stream);
// Asks the worker to drop the time points that have not arrived; returns at
// once.
void K3DDeconvolveCancelWatcherThread(void);
// 1 when `path` is exactly the file of a deconvolution job, else 0.
int iIsDeconJobFile(const char* path);
// Deconvolution jobs in the job list.
int iGetNumDeconJobs(void);
// A new string: the status file of chunk `name` ("<last component>_stat" in
// the user's private directory); NULL for an empty name or without that
// directory. The caller frees it.
char* cDeconStatusFileName(const char* name);
// Shows the non-modal "Deconvolution Options" dialog (built once).
void vShowDeconOptionsDialog(void);

#ifdef __cplusplus
}
#endif
