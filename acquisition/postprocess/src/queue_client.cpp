// The queue-manager client and the manager's side of its request queue.

#include "postprocess/queue_client.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
int msgqid = -1;
}

namespace {

std::string pid_file() {
    char path[4352];
    return iLVQPidFilePath(path, sizeof path) ? std::string(path) : std::string();
}

std::string user_name(uid_t uid) {
    struct passwd entry, *found = nullptr;
    char scratch[4096];
    if (getpwuid_r(uid, &entry, scratch, sizeof scratch, &found) == 0 && found)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

// The pid held by the pid file, or 0 when there is none or the file is not
// this user's own regular file closed to others.
pid_t read_pid_file(const std::string& path) {
    if (path.empty()) return 0;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    char text[32] = {};
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
        !(st.st_mode & (S_IWGRP | S_IWOTH)))
        n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    int pid = 0;
    if (std::sscanf(text, "%d", &pid) != 1 || pid <= 0) return 0;
    return static_cast<pid_t>(pid);
}

int send_request(int id, long type, const char* text) {
    if (id < 0 || !iLVQQueueIsOwn(id, nullptr)) return 0;
    QueueManagerRequest request;
    request.mtype = type;
    size_t length = std::strlen(text);
    if (length >= sizeof request.mtext) return 0;
    std::memcpy(request.mtext, text, length + 1);
    while (msgsnd(id, &request, length + 1, 0) != 0)
        if (errno != EINTR) return 0;
    return 1;
}

void sleep_one_second() {
    struct timespec left = {1, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

extern "C" {

int iIsLVQmanRunning(const char* name) {
    pid_t pid = read_pid_file(pid_file());
    if (pid <= 0 || getpgid(pid) < 0) return 0;
    // The process must be this user's.
    std::string proc = "/proc/" + std::to_string(pid);
    struct stat st;
    if (stat(proc.c_str(), &st) != 0 || st.st_uid != getuid()) return 0;
    if (!name || !*name) return 1;
    int fd = open((proc + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char line[100] = {};
    ssize_t n = read(fd, line, 99);
    close(fd);
    if (n <= 0) return 0;
    line[n] = '\0';
    if (char* newline = std::strchr(line, '\n')) *newline = '\0';
    return std::strstr(line, name) ? 1 : 0;
}

void vStartLVQman(void) {
    const char* base = std::getenv("CT_BASE");
    if (!base || !*base) base = std::getenv("LV_BASE");
    if (!base || !*base) base = "/usr/local/Celestor";
    char path[4096];
    std::snprintf(path, sizeof path, "%s/bin/%s/%s", base, "x86_64", "LVQman");
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "Could not start %s: %s\n", path, std::strerror(errno));
        return;
    }
    if (child == 0) {
        // Detached as the shell's "&" would leave it: the middle process
        // exits at once, so the manager is nobody's child here.
        setsid();
        if (fork() != 0) _exit(0);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        // Nothing of the caller (its X connection, its files) goes along.
        close_range(3, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        char* argv[] = {path, nullptr};
        execv(path, argv);
        std::fprintf(stderr, "Exec of %s failed.\n", path);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

int iOpenLVQmanQueue(void) {
    uid_t owner = 0;
    int id = iLVQOpenOwnQueue(iLVQManagerQueueKey(), &owner);
    if (id < 0) {
        if (errno == EPERM)
            std::fprintf(stderr, "The queue manager's request queue belongs to %s; refused.\n",
                         user_name(owner).c_str());
        return 0;
    }
    msgqid = id;
    return 1;
}

int iRaiseLVQman(void) {
    if (!iOpenLVQmanQueue()) return 0;
    return send_request(msgqid, LVQ_REQ_RAISE, "");
}

int iRunLVQmanQueueNow(void) {
    return send_request(msgqid, LVQ_REQ_RUN_NOW, "");
}

int iSendJobToLVQman(const char* path) {
    if (getuid() <= 99) return 0;
    if (!path || std::strlen(path) >= LVQ_REQUEST_TEXT_MAX) return 0;
    if (iIsLVQmanRunning("LVQman")) {
        iRaiseLVQman();
    } else {
        vStartLVQman();
        int found = 0;
        for (int check = 0; check < 10 && !found; ++check) {
            sleep_one_second();
            found = iIsLVQmanRunning("LVQman");
        }
        if (!found) return 0;
    }
    if (!iOpenLVQmanQueue()) return 0;
    return send_request(msgqid, LVQ_REQ_ADD_JOB, path);
}

int iWriteLVQmanPidFile(void) {
    std::string path = pid_file();
    if (path.empty()) return 0;
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return 0;
    char text[32];
    int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
    bool ok = fchmod(fd, 0600) == 0 && write(fd, text, n) == n;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return 0;
    }
    return 1;
}

int iInitLVQmanQueue(void) {
    if (iIsLVQmanRunning("LVQman")) return 0;
    if (!iWriteLVQmanPidFile()) return 0;
    uid_t owner = 0;
    int id = iLVQCreateOwnQueue(iLVQManagerQueueKey(), &owner);
    if (id < 0) {
        if (errno == EPERM)
            std::fprintf(stderr, "LVQman: the request queue (key %d) belongs to %s; not started.\n",
                         static_cast<int>(iLVQManagerQueueKey()), user_name(owner).c_str());
        unlink(pid_file().c_str());
        return 0;
    }
    msgqid = id;
    return 1;
}

int iReceiveLVQmanRequest(char* text, int* type) {
    if (!text || !type || msgqid < 0 || !iLVQQueueIsOwn(msgqid, nullptr)) return 0;
    static const long kOrder[] = {LVQ_REQ_ADD_JOB, LVQ_REQ_RAISE, LVQ_REQ_RUN_NOW};
    for (long wanted : kOrder) {
        QueueManagerRequest request;
        ssize_t n =
            msgrcv(msgqid, &request, sizeof request.mtext, wanted, IPC_NOWAIT | MSG_NOERROR);
        if (n < 0) continue;
        size_t length = static_cast<size_t>(n) < sizeof request.mtext ? static_cast<size_t>(n)
                                                                      : sizeof request.mtext - 1;
        std::memcpy(text, request.mtext, length);
        text[length] = '\0';
        *type = static_cast<int>(request.mtype);
        return 1;
    }
    return 0;
}

int iCloseLVQmanQueue(void) {
    // The pid file goes unless it names another manager that still runs.
    std::string path = pid_file();
    pid_t pid = read_pid_file(path);
    if (!path.empty() && (pid == getpid() || !iIsLVQmanRunning("LVQman"))) unlink(path.c_str());
    int id = msgqid >= 0 ? msgqid : iLVQOpenOwnQueue(iLVQManagerQueueKey(), nullptr);
    msgqid = -1;
    if (id < 0 || !iLVQQueueIsOwn(id, nullptr)) return 0;
    return msgctl(id, IPC_RMID, nullptr) == 0 ? 1 : 0;
}

}  // extern "C"
