// Keys, names and the owner and job-path checks shared by the queue client,
// LVQman and lvqd.

#include "postprocess/queue_protocol.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "imwin/session.h"

extern "C" {

const char* const gLVQRequestNames[LVQ_NAME_TABLE_SIZE] = {
    "NONE",   "LIST",   "START",      "PAUSE",         "STOP",         "ADD",      "MOVE",
    "DELETE", "STATUS", "START_AT",   "LIST_START_AT", "CLEAR_FAILED", "",         "",
    "",       "",       "Not Queued", "Queued",        "Running",      "Finished", ""};

}  // extern "C"

namespace {

key_t key_from_setting(const char* setting, key_t fallback) {
    const char* value = IWGetConfig(setting);
    if (!value || !*value) return fallback;
    char* end = nullptr;
    errno = 0;
    long key = std::strtol(value, &end, 0);
    if (errno || end == value || *end || key <= 0 || key > 0x7fffffffL) {
        std::fprintf(stderr, "%s: \"%s\" is not a queue key; using %d.\n", setting, value,
                     static_cast<int>(fallback));
        return fallback;
    }
    return static_cast<key_t>(key);
}

// Owner and creator of the queue of `key` from /proc/sysvipc/msg, for a
// queue this user may not stat. False when it is not listed.
bool listed_owner(key_t key, uid_t* uid, uid_t* cuid) {
    std::ifstream in("/proc/sysvipc/msg");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long long k = 0, id = 0, perms = 0, cbytes = 0, qnum = 0, lspid = 0, lrpid = 0;
        long long u = 0, g = 0, cu = 0;
        if (!(fields >> k >> id >> perms >> cbytes >> qnum >> lspid >> lrpid >> u >> g >> cu))
            continue;
        if (static_cast<key_t>(k) != key) continue;
        *uid = static_cast<uid_t>(u);
        *cuid = static_cast<uid_t>(cu);
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

key_t iLVQManagerQueueKey(void) {
    return key_from_setting(LVQ_MANAGER_KEY_SETTING, LVQ_MANAGER_KEY_DEFAULT);
}

key_t iLVQDaemonQueueKey(void) {
    return key_from_setting(LVQ_DAEMON_KEY_SETTING, LVQ_DAEMON_KEY_DEFAULT);
}

const char* pcLVQRequestName(int index) {
    if (index < 0 || index >= LVQ_NAME_TABLE_SIZE) return "";
    return gLVQRequestNames[index];
}

int iLVQQueueIsOwn(int id, uid_t* owner) {
    struct msqid_ds ds;
    if (id < 0 || msgctl(id, IPC_STAT, &ds) != 0) return 0;
    uid_t me = getuid();
    if (ds.msg_perm.uid == me && ds.msg_perm.cuid == me) return 1;
    if (owner) *owner = ds.msg_perm.uid != me ? ds.msg_perm.uid : ds.msg_perm.cuid;
    return 0;
}

int iLVQOpenOwnQueue(key_t key, uid_t* owner) {
    int id = msgget(key, 0);
    if (id < 0) return -1;
    struct msqid_ds ds;
    uid_t me = getuid();
    if (msgctl(id, IPC_STAT, &ds) == 0) {
        if (ds.msg_perm.uid == me && ds.msg_perm.cuid == me) return id;
        if (owner) *owner = ds.msg_perm.uid != me ? ds.msg_perm.uid : ds.msg_perm.cuid;
    } else {
        uid_t uid = 0, cuid = 0;
        if (owner && listed_owner(key, &uid, &cuid)) *owner = uid != me ? uid : cuid;
    }
    errno = EPERM;
    return -1;
}

int iLVQCreateOwnQueue(key_t key, uid_t* owner) {
    int id = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
    if (id >= 0) return id;
    if (errno != EEXIST) return -1;
    // One of this user's own, left by a process that was killed: take it
    // over, closed to others.
    id = iLVQOpenOwnQueue(key, owner);
    if (id < 0) return -1;
    struct msqid_ds ds;
    if (msgctl(id, IPC_STAT, &ds) == 0 && (ds.msg_perm.mode & 0777) != 0600) {
        ds.msg_perm.mode = (ds.msg_perm.mode & ~0777) | 0600;
        if (msgctl(id, IPC_SET, &ds) != 0) return -1;
    }
    return id;
}

int iLVQOpenJob(const char* path, int executable, char* why, size_t why_size) {
    const char* problem = nullptr;
    int fd = -1;
    struct stat st;
    if (!path || path[0] != '/') {
        problem = "the path is not absolute";
    } else if ((fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0) {
        // The reason only; nothing is decided on what the path names now.
        bool foreign = errno == EACCES && lstat(path, &st) == 0 && st.st_uid != getuid();
        problem = errno == ELOOP                        ? "the path is a symbolic link"
                  : errno == ENOENT || errno == ENOTDIR ? "the file cannot be found"
                  : foreign                             ? "the file belongs to another user"
                                                        : "the file cannot be read";
    } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "it is not a regular file";
    } else if (st.st_uid != getuid()) {
        problem = "the file belongs to another user";
    } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        problem = "the file is writable by group or others";
    } else if (executable && !(st.st_mode & S_IXUSR)) {
        problem = "the file is not executable";
    }
    if (!problem) {
        // Reads of the script block as for any file.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    if (fd >= 0) close(fd);
    if (why && why_size) std::snprintf(why, why_size, "%s", problem);
    return -1;
}

int iLVQJobPathAcceptable(const char* path, int executable, char* why, size_t why_size) {
    int fd = iLVQOpenJob(path, executable, why, why_size);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

int iLVQLoginName(char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    std::string name;
    const char* login = std::getenv("LOGNAME");
    if (login && *login && !std::strchr(login, '/')) {
        name = login;
    } else {
        struct passwd entry, *found = nullptr;
        char scratch[4096];
        if (getpwuid_r(getuid(), &entry, scratch, sizeof scratch, &found) == 0 && found)
            name = found->pw_name;
        else
            name = std::to_string(getuid());
    }
    if (name.size() >= size) return 0;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 1;
}

int iLVQPidFilePath(char* buffer, size_t size) {
    char directory[4096];
    char login[256];
    if (!buffer || !size || !IWGetPrivateDirectory(directory, sizeof directory) ||
        !iLVQLoginName(login, sizeof login))
        return 0;
    int n = std::snprintf(buffer, size, "%s/.lvqpid_%s", directory, login);
    return n > 0 && static_cast<size_t>(n) < size;
}

}  // extern "C"
