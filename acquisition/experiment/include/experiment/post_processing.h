#pragma once
// Post-acquisition processing: the switch that hands the image files a run
// closes to the task chain, the "Post Processing Options" dialog with the
// task builder panel, and the scheduling that submits each closed file once
// no deconvolution of the experiment runs. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the files of the run go to the task chain.
int iPostProcessingEnabled(void);
// 1 when reference image files go to the task chain too.
int iProcessRefImages(void);
// Stores the switch; makes the options dialog's controls sensitive with it.
void vSetPostProcessingSensitive(int on);

// "Processing Tasks...": shows the options dialog; -1 when refused while
// deconvolution jobs of the experiment exist, else 0.
int iShowPostProcessingOptions(void);
void vPostProcessingOptionsDone_cb(void);
void vProcessRefImagesChanged_cb(void);

// Submits the chain for `path` 100 ms from now, or once the experiment's
// deconvolution jobs have ended.
void vSchedulePostProcessing(const char* path);
// Submits the chain for the one file; ask_overwrite asks before existing
// output files are replaced. 0, or -1 after a message.
int iSubmitPostProcessing(const char* path, int ask_overwrite);
// 1 while a scheduled submission waits for deconvolution jobs.
int iPostProcessingDelaying(void);

// Test seams: the job counter and the submission (NULL restores each).
void vSetPostProcessingJobCounter(int (*count)(void));
void vSetPostProcessingSubmitter(int (*submit)(int count, char** paths, int ask_overwrite));

#ifdef __cplusplus
}
#endif
