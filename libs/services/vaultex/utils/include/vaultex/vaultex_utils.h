#pragma once
// libvaultexutils: the data-management panels of the acquisition and task
// programs. An upload context holds the connection fields, one destination
// entry per file and the state of a running upload; the connection panel and
// log-in dialog, the destination panel, dialog and entry list fill it, and
// VAULTEXUtilsUploadAll sends every entry's file in a worker thread.
//
// Everything but the upload's worker runs in the program's X event thread.

#include <X11/Intrinsic.h>
#include <pthread.h>
#include <stdint.h>

#include "vaultex/vaultex_access.h"

#ifdef __cplusplus
extern "C" {
#endif

// The placeholder of every name field and the first item of every list.
#define VAULTEX_DUMMY_STRING "[ NONE ]"

#define VAULTEX_UTILS_NAME_LEN 100         // 99 characters and the zero
#define VAULTEX_UTILS_PATH_LEN 256         // 255 characters and the zero
#define VAULTEX_UTILS_STATUS_LEN 60        // 59 characters and the zero
#define VAULTEX_UTILS_ANNOTATION_LEN 2000  // 1999 characters and the zero

// Upload states.
enum {
    VAULTEX_UPLOAD_PENDING = 0,
    VAULTEX_UPLOAD_RUNNING = 1,
    VAULTEX_UPLOAD_FINISHED = 2,
    VAULTEX_UPLOAD_FAILED = 3,
    VAULTEX_UPLOAD_CANCELLED = 4
};

// Destination levels of an entry.
enum {
    VAULTEX_LEVEL_PROJECT = 0,
    VAULTEX_LEVEL_DATASET = 1,
    VAULTEX_LEVEL_CATEGORY_GROUP = 2,
    VAULTEX_LEVEL_CATEGORY = 3
};

typedef void (*VAULTEXUtilsProgressFn)(int percent, const char* status);
typedef void (*VAULTEXUtilsDoneFn)(int code, const char* message);

struct VAULTEXUtilsContext;

// One level of an entry's destination: the list last fetched for it, the
// chosen position in that list (-1: none) and the chosen name.
typedef struct VAULTEXUtilsLevel {
    VAULTEX_AccessItem* list;  // count + 1 elements, or NULL
    int32_t count;
    int32_t position;
    char name[VAULTEX_UTILS_NAME_LEN];
    Widget combo;  // its choice list on a shown panel
    Widget owner;  // its owner label on a shown panel
} VAULTEXUtilsLevel;

// One file to upload and its destination.
typedef struct VAULTEXUtilsFileSpec {
    struct VAULTEXUtilsContext* context;
    char directory[VAULTEX_UTILS_PATH_LEN];
    char fileName[VAULTEX_UTILS_PATH_LEN];  // a path when it begins with "." or "/"
    VAULTEXUtilsLevel level[4];             // project, dataset, category group, category
    char annotation[VAULTEX_UTILS_ANNOTATION_LEN];
    int32_t annotationEdited;
    Widget dialog;                           // the destination dialog while shown
    Widget imageText;                        // the image row's text
    Widget annotationText;                   // the annotation's text
    char imageName[VAULTEX_UTILS_PATH_LEN];  // shown by the image row
} VAULTEXUtilsFileSpec;

typedef struct VAULTEXUtilsContext {
    char host[VAULTEX_UTILS_NAME_LEN];
    char user[VAULTEX_UTILS_NAME_LEN];
    char credential[VAULTEX_UTILS_NAME_LEN];  // only in the process that logged in
    VAULTEX_AccessContext* accessContext;     // shared by all entries; made on first use

    // Written by the upload's worker under `mutex`, read whole by the watch.
    char status[VAULTEX_UTILS_STATUS_LEN];
    int32_t percent;
    int32_t uploaded;
    int32_t state;
    char failure[2000];  // the last-error text of the request that failed

    VAULTEXUtilsProgressFn progress;
    VAULTEXUtilsDoneFn done;

    Widget connectionButton;
    Widget destinationPanel;
    int32_t connected;
    XtIntervalId connectionWatch;

    int32_t count;
    VAULTEXUtilsFileSpec** entries;  // count entries, each owned by the context

    pthread_mutex_t mutex;
    pthread_t worker;
    int32_t workerStarted;  // a worker was started and not yet joined
} VAULTEXUtilsContext;

// The running progress watch's time-out (0 when no upload is watched).
extern XtIntervalId gxWatchVAULTEXUploadProgressId;

// ---- context and entries ----
int VAULTEXUtilsCreateContext(VAULTEXUtilsContext** context);
void VAULTEXUtilsFreeContext(VAULTEXUtilsContext* context);
void VAULTEXUtilsCleanContext(VAULTEXUtilsContext* context);
int VAULTEXUtilsAddFileSpec(VAULTEXUtilsContext* context, const char* fileName);
int VAULTEXUtilsRemoveFileSpec(VAULTEXUtilsContext* context, int index);
int VAULTEXUtilsUpdateFileName(VAULTEXUtilsContext* context, int index, const char* fileName);
int VAULTEXUtilsCopyFileSpec(VAULTEXUtilsContext* context, int a, int b, int all);
int VAULTEXUtilsSetFileSpec(VAULTEXUtilsContext* context, int index, const char* fileName,
                            const char* project, const char* dataset, const char* categoryGroup,
                            const char* category, const char* annotation);
// Out texts are allocated copies (NULL when empty or "[ NONE ]"); any out
// argument may be NULL.
int VAULTEXUtilsGetFileSpec(VAULTEXUtilsContext* context, int index, char** host, char** user,
                            char** credential, char** fileName, char** project, char** dataset,
                            char** categoryGroup, char** category, char** annotation);
int VAULTEXIsDummyString(const char* text);

// ---- upload ----
float VAULTEXUtilsAvailableServerDiskSpaceKb(VAULTEXUtilsContext* context);
// 1 when the upload started, 0 when it was refused.
int VAULTEXUtilsUploadAll(VAULTEXUtilsContext* context, const char* directory,
                          VAULTEXUtilsProgressFn progress, VAULTEXUtilsDoneFn done);
int VAULTEXUtilsCancelUpload(VAULTEXUtilsContext* context);
// The overall percent of an upload: `uploaded` of `count` files done and
// the current one at `filePercent`.
int VAULTEXUtilsUploadPercent(int uploaded, int count, float filePercent);

// ---- connection panel and log-in ----
// The panel goes at the layout position; the offsets (left, right, top,
// bottom) are those of WMSetOffset and are ignored when one is negative.
Widget VAULTEXUtilsAddConnectionPanel(VAULTEXUtilsContext* context, int left, int right, int top,
                                      int bottom);
int VAULTEXUtilsLogin(VAULTEXUtilsContext* context);
int VAULTEXUtilsLoginDirect(VAULTEXUtilsContext* context, const char* host, const char* user,
                            const char* credential);
void VAULTEXUtilsDisconnect(VAULTEXUtilsContext* context);
int VAULTEXUtilsCheckConnected(VAULTEXUtilsContext* context, int refresh);
void VAULTEXEnableConnectionPanel(VAULTEXUtilsContext* context);
void VAULTEXDisableConnectionPanel(VAULTEXUtilsContext* context);

// ---- destination panels ----
Widget VAULTEXUtilsAddFileSpecPanel(VAULTEXUtilsContext* context, int index, int left, int right,
                                    int top, int bottom);
int VAULTEXUtilsShowFileSpecDialog(VAULTEXUtilsContext* context, int index);
Widget VAULTEXUtilsAddFileSpecList(VAULTEXUtilsContext* context, int left, int right, int top,
                                   int bottom);
void VAULTEXEnableFileSpecPanel(VAULTEXUtilsContext* context);
void VAULTEXDisableFileSpecPanel(VAULTEXUtilsContext* context);

#ifdef __cplusplus
}
#endif
