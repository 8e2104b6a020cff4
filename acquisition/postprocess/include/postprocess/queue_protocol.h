#pragma once
// The two System V message queues of the processing queue: requests to the
// queue manager LVQman (from the acquisition program and other clients) and
// requests from LVQman to the queue daemon lvqd. Both queues are made with
// mode 0600 by their owner; every side checks the owner before it sends or
// receives.

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- keys (settings, so that tests each use their own) ----
// Setting naming the manager's request queue key (decimal or 0x hex).
#define LVQ_MANAGER_KEY_SETTING "LVQ_MANAGER_QUEUE_KEY"
// Setting naming the daemon's queue key.
#define LVQ_DAEMON_KEY_SETTING "LVQ_DAEMON_QUEUE_KEY"
#define LVQ_MANAGER_KEY_DEFAULT 16153 /* 0x3F19 */
#define LVQ_DAEMON_KEY_DEFAULT 24362
// The key from the setting, else the default.
key_t iLVQManagerQueueKey(void);
key_t iLVQDaemonQueueKey(void);

// ---- requests to the manager (queue LVQ_MANAGER_KEY) ----
enum LVQManagerRequestType {
    LVQ_REQ_ADD_JOB = 2,  // text: full path of a job file
    LVQ_REQ_RAISE = 3,    // text: ""
    LVQ_REQ_RUN_NOW = 4   // text: ""
};
// Text capacity; the size given to the queue is strlen(text) + 1, so a path
// may hold at most 511 characters.
#define LVQ_REQUEST_TEXT_MAX 512
typedef struct QueueManagerRequest {
    long mtype;
    char mtext[LVQ_REQUEST_TEXT_MAX];
} QueueManagerRequest;

// ---- requests to the daemon (queue LVQ_DAEMON_KEY) ----
// The message type is the index in this table (kind names, then the job
// state names from index 16).
enum LVQDaemonRequestKind {
    LVQD_NONE = 0,
    LVQD_LIST = 1,            // "%s; %s"  user, list file path
    LVQD_START = 2,           // "%s"      user
    LVQD_PAUSE = 3,           // "%s"      user
    LVQD_STOP = 4,            // "%s"      user
    LVQD_ADD = 5,             // "%s; %s"  user, job script path
    LVQD_MOVE = 6,            // never sent
    LVQD_DELETE = 7,          // "%s;%d"   user, job id
    LVQD_STATUS = 8,          // never sent
    LVQD_START_AT = 9,        // "%s;%ld"  user, epoch seconds (0 cancels)
    LVQD_LIST_START_AT = 10,  // "%s; %s"  user, start-at file path
    LVQD_CLEAR_FAILED = 11    // "%s"      user
};
#define LVQD_STATE_BASE 16
enum LVQJobState {
    LVQ_STATE_NOT_QUEUED = 0,
    LVQ_STATE_QUEUED = 1,
    LVQ_STATE_RUNNING = 2,
    LVQ_STATE_FINISHED = 3
};
// Indexes 0..11 kind names, 12..15 "", 16..19 state names, 20 "" (end).
#define LVQ_NAME_TABLE_SIZE 21
extern const char* const gLVQRequestNames[LVQ_NAME_TABLE_SIZE];
// The name of a kind or state index; "" outside the table.
const char* pcLVQRequestName(int index);

#define LVQD_TEXT_MAX 512
typedef struct QueueDaemonRequest {
    long mtype;
    char mtext[LVQD_TEXT_MAX];
} QueueDaemonRequest;

// List file lines: "id;path;owner;state;percent;message", read with at most
// this many characters.
#define LVQ_LIST_LINE_MAX 4467
// Reply file name forms, filled with the private directory and the user name,
// then made unique by mkstemp.
#define LVQ_LIST_FILE_FORMAT "%s/%s_qfl_XXXXXX"
#define LVQ_START_AT_FILE_FORMAT "%s/%s_sat_XXXXXX"

// ---- owner checks ----
// Opens the queue of `key` (no create) after checking that both its owner
// and creator are the real uid. The id, or -1: errno ENOENT when missing,
// EPERM when another user's (its owner's uid in *owner when not NULL).
int iLVQOpenOwnQueue(key_t key, uid_t* owner);
// Creates the queue of `key` with mode 0600, or takes over one of this user's
// own left behind. The id, or -1 (EPERM and *owner when another user's).
int iLVQCreateOwnQueue(key_t key, uid_t* owner);
// 1 when queue `id` is owned and was made by the real uid.
int iLVQQueueIsOwn(int id, uid_t* owner);
// Opens the job file `path` once (read-only, close-on-exec, never through a
// symbolic link in its last component, never waiting on a FIFO or device)
// and checks what was opened: a regular file owned by the real uid, not
// group/other-writable, and (when `executable`) executable by its owner.
// The descriptor, which is the file to read or run; -1 otherwise with the
// reason in `why` (may be NULL).
int iLVQOpenJob(const char* path, int executable, char* why, size_t why_size);
// 1 when `path` may be run as a job of this user (iLVQOpenJob accepts it);
// 0 otherwise with the reason in `why` (may be NULL).
int iLVQJobPathAcceptable(const char* path, int executable, char* why, size_t why_size);

// The login name used in the pid file and requests: LOGNAME unless empty or
// holding "/", else the password database's name of the real uid.
int iLVQLoginName(char* buffer, size_t size);
// The pid file "<private directory>/.lvqpid_<login>"; 1, or 0 when the
// private directory cannot be had.
int iLVQPidFilePath(char* buffer, size_t size);

#ifdef __cplusplus
}
#endif
