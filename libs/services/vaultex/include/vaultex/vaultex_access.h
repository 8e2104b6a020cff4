#pragma once
// libvaultexaccess: the client of the session's data-management connector.
// Every request goes over one System V message queue to the connector
// process; bulk data travels in blocks of the session arena whose addresses
// the messages carry. Operations return 0 for success and -1 for failure and
// leave a process-wide last-error text, unless stated otherwise.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Message type of out-of-band messages (cancels during a transfer).
#define VAULTEX_OOB_TYPE 666666666L
// Characters of a request text that are sent; the text area holds a zero too.
#define VAULTEX_MAX_TEXT 2043
#define VAULTEX_TEXT_BYTES 2044
// Bytes a receive makes room for: the code and the whole text area.
#define VAULTEX_RECEIVE_BYTES 2048

// One message on the connector's queue (native byte order, 64-bit layout).
typedef struct VAULTEX_AccessMessage {
    long type;                      // the client's process id; VAULTEX_OOB_TYPE out of band
    int32_t code;                   // a VAULTEX_AccessMessageType
    char text[VAULTEX_TEXT_BYTES];  // zero-terminated; fields separated by "^"
} VAULTEX_AccessMessage;

#ifdef __cplusplus
static_assert(sizeof(long) == 8, "64-bit layout");
static_assert(offsetof(VAULTEX_AccessMessage, code) == 8, "code at 8");
static_assert(offsetof(VAULTEX_AccessMessage, text) == 12, "text at 12");
static_assert(sizeof(VAULTEX_AccessMessage) == 2056, "message is 2056 bytes");
#endif

typedef enum VAULTEX_AccessMessageType {
    DUMMY = 0,
    DB_CONNECT = 1,
    DB_DISCONNECT = 2,
    GET_PROJECT_LIST = 3,
    CREATE_PROJECT = 4,
    DELETE_PROJECT = 5,
    SELECT_PROJECT = 6,
    GET_CURRENT_PROJECT = 7,
    GET_DATASET_LIST = 8,
    CREATE_DATASET = 9,
    DELETE_DATASET = 10,
    SELECT_DATASET = 11,
    GET_CURRENT_DATASET = 12,
    GET_CATEGORY_GROUP_LIST = 13,
    CREATE_CATEGORY_GROUP = 14,
    DELETE_CATEGORY_GROUP = 15,
    SELECT_CATEGORY_GROUP = 16,
    GET_CURRENT_CATEGORY_GROUP = 17,
    GET_CATEGORY_LIST = 18,
    CREATE_CATEGORY = 19,
    DELETE_CATEGORY = 20,
    SELECT_CATEGORY = 21,
    GET_CURRENT_CATEGORY = 22,
    GET_IMAGE_LIST = 23,
    CREATE_IMAGE = 24,
    DELETE_IMAGE = 25,
    SELECT_IMAGE = 26,
    GET_IMAGE_PREVIEW = 27,
    GET_IMAGE_THUMBNAIL = 28,
    GET_IMAGE_HEADER = 29,
    GET_IMAGE_SECTION = 30,
    STORE_RAW_FILE = 31,
    INTERRUPT_FILE_UPLOAD = 32,
    GET_ORIGINAL_FILE = 33,
    INTERRUPT_FILE_DOWNLOAD = 34,
    SEARCH_IMAGE_ANNOTATIONS = 35,
    GET_SERVER_FREE_SPACE = 36,  // has no printed name
    RESPONSE_PREVIEW_INFO = 37,
    RESPONSE_ITEM_LIST = 38,
    RESPONSE_THUMBNAIL = 39,
    RESPONSE_HEADER = 40,
    RESPONSE_OK = 41,
    RESPONSE_ERROR = 42,
    RESPONSE_INFO = 43,
    RESPONSE_PROCESS_STATUS = 44,
    CLOSE_CONNECTOR = 45
} VAULTEX_AccessMessageType;

// The name traces and error texts print for a code; "" for 36 and above 45.
const char* VAULTEX_AccessMessageName(int code);

// One caller's selection on the server; names are owned copies or NULL.
typedef struct VAULTEX_AccessContext {
    char* project;
    char* dataset;
    char* categoryGroup;
    char* category;
    int32_t imageView;  // 0: by project and dataset; 1: by category group and category
    char* image;
} VAULTEX_AccessContext;

// One element of a returned list; a list of n items has n + 1 elements, the
// last all NULL. The caller frees each text and the array.
typedef struct VAULTEX_AccessItem {
    char* name;
    char* date;
    char* detail;
} VAULTEX_AccessItem;

typedef void (*VAULTEX_AccessProgressFn)(const char* status, void* user, float percent);

// ---- connector, messages, last error ----
int VAULTEX_AccessStartConnector(int verbose);
int VAULTEX_AccessAttachToSession(void);
int VAULTEX_AccessStopConnector(void);
const char* VAULTEX_AccessGetLastErrorMessage(void);
int VAULTEX_AccessIsVerbose(void);

// ---- session lock and connection state ----
// The session-wide lock answers yes or no rather than 0 or -1.
// The live holder's process id (this process's own included), or 0 when free.
int VAULTEX_AccessTestLock(void);
// 1 when the lock is free within the seconds, 0 when it stays held (at once
// when this process holds it).
int VAULTEX_AccessWaitForLock(int seconds);
// 1 once the lock is taken, waiting without limit while another process or
// another thread of this one holds it; the thread that holds it may take it
// again, and each take needs its release. 0 (with the last-error text) when
// the session's settings cannot be reached.
int VAULTEX_AccessAcquireLock(void);
// Undoes one take; the last one frees the lock when this process holds it.
void VAULTEX_AccessReleaseLock(void);
int VAULTEX_AccessEnabled(void);
int VAULTEX_AccessConnect(VAULTEX_AccessContext* context, const char* host, const char* user,
                          const char* credential);
int VAULTEX_AccessDisconnect(VAULTEX_AccessContext* context);
// 1 when connected; the outputs get allocated copies (NULL when unset). The
// credential is known only in the process that connected, NULL elsewhere.
int VAULTEX_AccessConnected(char** host, char** user, char** credential);

// ---- browsing, selecting, creating ----
VAULTEX_AccessContext* VAULTEX_AccessGetContext(void);
void VAULTEX_AccessFreeContext(VAULTEX_AccessContext* context);
int VAULTEX_AccessSelectProject(VAULTEX_AccessContext* context, const char* name);
int VAULTEX_AccessSelectDataset(VAULTEX_AccessContext* context, const char* name);
int VAULTEX_AccessSelectCategoryGroup(VAULTEX_AccessContext* context, const char* name);
int VAULTEX_AccessSelectCategory(VAULTEX_AccessContext* context, const char* name);
int VAULTEX_AccessSelectImage(VAULTEX_AccessContext* context, const char* name);
int VAULTEX_AccessSetImageView(VAULTEX_AccessContext* context, int view);

int VAULTEX_AccessGetProjects(VAULTEX_AccessContext* context, int* count,
                              VAULTEX_AccessItem** list);
int VAULTEX_AccessGetDatasets(VAULTEX_AccessContext* context, int* count,
                              VAULTEX_AccessItem** list);
int VAULTEX_AccessGetCategoryGroups(VAULTEX_AccessContext* context, int* count,
                                    VAULTEX_AccessItem** list);
int VAULTEX_AccessGetCategories(VAULTEX_AccessContext* context, int* count,
                                VAULTEX_AccessItem** list);
int VAULTEX_AccessGetImages(VAULTEX_AccessContext* context, int view, int* count,
                            VAULTEX_AccessItem** list);
int VAULTEX_AccessSearchImages(void* ignored, const char* pattern, int* count,
                               VAULTEX_AccessItem** list);

char* VAULTEX_AccessGetCurrentProject(VAULTEX_AccessContext* context);
char* VAULTEX_AccessGetCurrentDataset(VAULTEX_AccessContext* context);
char* VAULTEX_AccessGetCurrentCategoryGroup(VAULTEX_AccessContext* context);
char* VAULTEX_AccessGetCurrentCategory(VAULTEX_AccessContext* context);

int VAULTEX_AccessCreateProject(VAULTEX_AccessContext* context, const char* name);
int VAULTEX_AccessCreateDataset(VAULTEX_AccessContext* context, const char* name);
int VAULTEX_AccessCreateCategoryGroup(VAULTEX_AccessContext* context, const char* name);
int VAULTEX_AccessCreateCategory(VAULTEX_AccessContext* context, const char* name);

// ---- image and file transfer ----
int VAULTEX_AccessGetImageHeader(VAULTEX_AccessContext* context, int* bytes, void** block);
int VAULTEX_AccessGetImageSection(VAULTEX_AccessContext* context, int z, int w, int t,
                                  void* destination);
int VAULTEX_AccessGetImageThumbnail(VAULTEX_AccessContext* context, int width, int height, int z,
                                    int t, void** block, int* bytes);
int VAULTEX_AccessGetPreviewInfo(VAULTEX_AccessContext* context, int* ownFormat, int* nx, int* ny,
                                 int* nz, int* nw, int* nt, char** owner, char** group,
                                 char** created, char** modified, int64_t* fileBytes,
                                 char** project, char** dataset, char** categoryGroup,
                                 char** category, void** annotation);
// 0 done, 1 cancelled (the path is left as it was), -1 failed.
int VAULTEX_AccessDownloadCurrentFile(VAULTEX_AccessContext* context, const char* path);
int VAULTEX_AccessCancelDownload(VAULTEX_AccessContext* context);
// 0 done, 1 done after a cancel, -1 failed.
int VAULTEX_AccessUploadFile(VAULTEX_AccessContext* context, const char* path,
                             const char* categoryGroup, const char* category,
                             const char* annotation, VAULTEX_AccessProgressFn progress, void* user);
int VAULTEX_AccessCancelUpload(VAULTEX_AccessContext* context);
float VAULTEX_AccessGetServerFreeSpaceKb(VAULTEX_AccessContext* context);

#ifdef __cplusplus
}
#endif
