#pragma once
// The data-management upload of an experiment's files: the "WDS
// Destination Setup" dialog, the check of its entries against the files
// the experiment creates, and the upload after a run. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

struct VAULTEXUtilsContext;

// "WDS Setup...": refused during an upload, while the database is busy and
// without an image file name; otherwise creates the upload context on the
// first use, brings its entries in line with the file list and shows the
// dialog.
void vShowWDSDestinationSetup(void);
// 0 when the settings may be used (or the upload is off), 1 when something
// is missing, 2 when the entries do not match the file list.
int iValidateWDSUploadSettings(void);
// Done of the dialog: closes it unless the settings fail the check.
void vWDSSetupDone_cb(void);
// The upload switch changed: the panels follow it.
void vWDSUploadToggle_cb(void);
// 1 when every entry has the destination of the entry before it (also for
// zero or one entry); `count` (may be NULL) receives the number of entries.
int iWDSEntriesShareDestination(struct VAULTEXUtilsContext* context, int* count);
// Entry i takes file name i; missing entries are added with the
// destination of the last existing one.
void vSyncWDSUploadEntries(void);

// At the end of a run: arms the upload when it is set up and the macro has
// no plate scan. It starts once the database lock is free and no
// deconvolution job runs (re-checked every second).
void vScheduleWDSUpload(void);
void vWDSUploadTimeout(void);
void vWDSUploadProgress_cb(int percent, const char* text);
void vWDSUploadDone_cb(int failed, const char* details);
// 1 while an upload runs or waits to start.
int iIsWDSUploadActive(void);

// The upload switch ("Upload files to Database after collection") and the
// context (NULL before the first "WDS Setup...").
int iGetWDSUploadEnabled(void);
void vSetWDSUploadEnabled(int on);
struct VAULTEXUtilsContext* psGetWDSUploadContext(void);
// Frees the context and forgets the switch, the setup dialog's widgets and
// the upload's progress (tests).
void vResetWDSUploadForTests(void);
// The names of the files the experiment creates, from the image file name.
int iGetWDSFileList(char*** names);
// Widget of a part of the setup dialog ("dialog", "toggle", "done"), NULL
// when not shown; for tests that drive it.
void* pGetWDSSetupWidget(const char* name);

#ifdef __cplusplus
}
#endif
