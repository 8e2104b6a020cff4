// LVQman's model: list replies, start times, the daemon link with bounded
// waits and detached program starts.
#include "queue_model.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "formkit/formkit.h"
#include "postprocess/queue_protocol.h"

// Turns the daemon's semicolon-separated list reply into a linked list of jobs, computes start
// times, and wraps the message queue, the reply file and program starts. Both ParseJobList
// overloads only split their input into lines; parse_lines builds the list, which the caller gives
// back to FreeJobList. SendRequest, WaitForFile and LockFile poll instead of blocking: each takes
// its limit from Bounds() when its wait begins and calls ReportNoAnswer when the limit passes.
QueueJob* gsTheJobList = nullptr;

namespace lvqman {

void (*gNoAnswerDialog)(const char* text) = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline(double seconds) {
    // The steady clock keeps a wait's length right when the system time is changed; 0.25 seconds
    // becomes 250000 microseconds.
    return Clock::now() + std::chrono::microseconds(long(seconds * 1e6));
}

// Field `index` of a line split at ";" (the last field runs to the end).
std::string cut(const std::string& s, size_t max) {
    return s.size() > max ? s.substr(0, max) : s;
}

QueueJob* parse_line(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    // Splits off five fields and leaves `start` at the message. "7;/d/a.lv;ann;X;;note;rest" gives
    // 7, /d/a.lv, ann, X and an empty percent, then the message "note", cut at the next semicolon.
    for (int i = 0; i < 5; ++i) {
        size_t semi = line.find(';', start);
        if (semi == std::string::npos) {
            fields.push_back(line.substr(start));
            start = line.size();
            break;
        }
        fields.push_back(line.substr(start, semi - start));
        start = semi + 1;
    }
    std::string message = start < line.size() ? line.substr(start) : "";
    if (size_t semi = message.find(';'); semi != std::string::npos) message.resize(semi);
    // A short line leaves fewer than five fields; padding with empty strings keeps the indexes
    // below valid, and an empty id reads as 0.
    fields.resize(5);
    auto* job = new QueueJob;
    job->id = std::atoi(fields[0].c_str());
    job->path = cut(fields[1], 4095);
    job->owner = cut(fields[2], 255);
    job->state = StateFromName(fields[3].c_str());
    if (job->state == LVQ_STATE_RUNNING) {
        // The bar and its label show 0 to 100; not a number counts as 0.
        const double percent = std::atof(fields[4].c_str());
        // The range is tested before the cast because converting an infinite or huge double to int
        // is undefined. 42.9 becomes 42.
        job->percent = percent >= 100 ? 100 : percent > 0 ? int(percent) : 0;
    }
    job->message = cut(message, 79);
    return job;
}

QueueJob* parse_lines(const std::vector<std::string>& lines) {
    QueueJob* head = nullptr;
    // `tail` points at the link to fill next, first `head` and then the last job's `next`, so jobs
    // keep the order of the reply without a special case for the first.
    QueueJob** tail = &head;
    for (std::string line : lines) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        *tail = parse_line(line);
        tail = &(*tail)->next;
    }
    return head;
}

}  // namespace

QueueJob* ParseJobList(std::FILE* file) {
    std::vector<std::string> lines;
    // fgets stores one character less than the size it is given, so this holds LVQ_LIST_LINE_MAX
    // characters, the newline and the terminating zero.
    std::vector<char> buffer(LVQ_LIST_LINE_MAX + 2);
    while (std::fgets(buffer.data(), int(buffer.size()), file)) lines.emplace_back(buffer.data());
    return parse_lines(lines);
}

QueueJob* ParseJobList(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts; `start` then moves past the end of the text
        // and the loop stops.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parse_lines(lines);
}

void FreeJobList(QueueJob* list) {
    while (list) {
        QueueJob* next = list->next;
        delete list;
        list = next;
    }
}

// Percent and message are left out of the comparison, so two lists that differ only in progress
// count as equal.
bool JobListsEqual(const QueueJob* a, const QueueJob* b) {
    for (; a && b; a = a->next, b = b->next) {
        if (a->id != b->id || a->state != b->state || a->path != b->path || a->owner != b->owner)
            return false;
    }
    return !a && !b;
}

const QueueJob* CurrentJob(const QueueJob* list) {
    for (; list; list = list->next) {
        if (list->state == LVQ_STATE_RUNNING) return list->id < 1 ? nullptr : list;
    }
    return nullptr;
}

int StateFromName(const char* name) {
    // State names live in the same table as request names, shifted by LVQD_STATE_BASE, so the
    // lookup tries each state's name in turn.
    for (int state = LVQ_STATE_NOT_QUEUED; state <= LVQ_STATE_FINISHED; ++state) {
        if (std::strcmp(name, pcLVQRequestName(LVQD_STATE_BASE + state)) == 0) return state;
    }
    return LVQ_STATE_NOT_QUEUED;
}

time_t StartAtTime(time_t now, int hour, int minute, int am) {
    struct tm local {};
    localtime_r(&now, &local);
    // 12 has to become 0 before the half day is added: 12 AM gives 0, 12 PM gives 12 and 5 PM
    // gives 17.
    int target_hour = (hour % 12) + (am ? 0 : 12);
    double now_hours = local.tm_hour + local.tm_min / 60.0 + local.tm_sec / 3600.0;
    double target_hours = target_hour + minute / 60.0;
    struct tm target = local;
    target.tm_hour = target_hour;
    target.tm_min = minute;
    target.tm_sec = 0;
    // The copied flag describes now, not the start; -1 lets mktime work out daylight saving for
    // the target day, or a start beyond a clock change would be an hour off.
    target.tm_isdst = -1;
    // Seconds count: for 2:30 PM, 14:30:00 still means today, while 14:30:01 means tomorrow.
    if (now_hours > target_hours) target.tm_mday += 1;  // mktime carries months and years
    return mktime(&target);
}

void StartAtClock(time_t start, int* hour, int* minute, int* am) {
    time_t rounded = start - start % 900;
    struct tm local {};
    localtime_r(&rounded, &local);
    *am = local.tm_hour < 12 ? 1 : 0;
    *hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    *minute = local.tm_min;
}

WaitBounds& Bounds() {
    static WaitBounds bounds;
    return bounds;
}

int OpenDaemonQueue(key_t key, uid_t* owner) {
    uid_t other = 0;
    int id = iLVQOpenOwnQueue(key, &other);
    if (id >= 0 || errno != EPERM) return id;
    // A daemon of root's may serve the user too.
    id = msgget(key, 0);
    struct msqid_ds ds {};
    uid_t me = getuid();
    auto allowed = [me](uid_t uid) { return uid == me || uid == 0; };
    // Both ids must pass, because a queue's owner can be changed later while its creator stays
    // fixed.
    if (id >= 0 && msgctl(id, IPC_STAT, &ds) == 0 && allowed(ds.msg_perm.uid) &&
        allowed(ds.msg_perm.cuid))
        return id;
    if (owner) *owner = other;
    // Set again since the calls above may have overwritten errno, which the caller reads.
    errno = EPERM;
    return -1;
}

void ReportNoAnswer(const char* what) {
    static bool shown = false;
    char text[256];
    std::snprintf(text, sizeof text, "LVQman: The queue daemon does not answer (%s).\n", what);
    std::fputs(text, stderr);
    WMLogMessage("%s", text);
    if (!shown && gNoAnswerDialog) {
        // Marked before the call, so a further report raised while the dialog is up opens no
        // second one. Without a hook the flag stays false and a hook set later still gets its
        // first report.
        shown = true;
        gNoAnswerDialog(text);
    }
}

bool SendRequest(int queue, int kind, const std::string& text, bool wait, bool verbose) {
    if (verbose && kind != LVQD_LIST)
        std::printf("LVQman: Sending message %s  %s\n", pcLVQRequestName(kind), text.c_str());
    QueueDaemonRequest request{};
    request.mtype = kind;
    std::snprintf(request.mtext, sizeof request.mtext, "%s", text.c_str());
    struct msqid_ds ds {};
    // The count must be taken before sending, since the daemon may take the message at once.
    bool counted = wait && msgctl(queue, IPC_STAT, &ds) == 0;
    msgqnum_t before = counted ? ds.msg_qnum : 0;
    // IPC_NOWAIT makes a full queue return false instead of blocking. The length includes the
    // terminating zero, so "12" is sent as three bytes.
    if (msgsnd(queue, &request, std::strlen(request.mtext) + 1, IPC_NOWAIT) != 0) return false;
    if (!counted) return true;
    auto end = deadline(Bounds().message_seconds);
    // With 0 messages before and 1 after the send, the wait ends at 0. It also ends when the queue
    // is removed, because msgctl then fails.
    while (msgctl(queue, IPC_STAT, &ds) == 0 && ds.msg_qnum > before) {
        if (Clock::now() > end) {
            ReportNoAnswer(pcLVQRequestName(kind));
            // Still true: the queue did accept the message, and only a failed msgsnd returns
            // false.
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(5));
    }
    return true;
}

bool WaitForFile(const std::string& path, bool filled) {
    auto end = deadline(Bounds().file_seconds);
    struct stat st;
    while (lstat(path.c_str(), &st) != 0 || (filled && st.st_size == 0)) {
        if (Clock::now() > end) {
            ReportNoAnswer("no reply file");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

bool LockFile(int fd) {
    auto end = deadline(Bounds().lock_seconds);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Only a lock held elsewhere or an interrupting signal is worth another try; other errors
        // end the wait at once and without a report.
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (Clock::now() > end) {
            ReportNoAnswer("reply file stays locked");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

pid_t SpawnDetached(const std::string& path, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Built before the fork, like `args`, so that the child allocates no memory: another thread
    // could have held the allocator's lock at the fork.
    std::string failed = "Exec of " + path + " failed.\n";
    pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    execv(path.c_str(), args.data());
    ssize_t ignored = write(STDERR_FILENO, failed.data(), failed.size());
    (void)ignored;
    // Skips the exit handlers and stdio buffers inherited from the parent. The parent sees -1 as
    // status 255.
    _exit(-1);
}

std::string UserName(std::string* error) {
    // getpwuid may return null without touching errno when the user has no entry; clearing it
    // first tells that case from a real error.
    errno = 0;
    struct passwd* pw = getpwuid(getuid());
    if (pw && pw->pw_name) return cut(pw->pw_name, 32);
    const char* why = errno ? std::strerror(errno) : "no such user";
    std::fprintf(stderr, "LVQman: Error getting user name for GID %d.\nError is %s\n",
                 int(getuid()), why);
    if (error) *error = why;
    return "NULL";
}

std::string DropPath(const std::string& line) {
    size_t at = line.find("file:");
    if (at == std::string::npos) return line;
    std::string path = line.substr(at + 5);
    size_t first = path.find_first_not_of('/');
    if (first == std::string::npos) return path.empty() ? path : "/";
    return first > 1 ? path.substr(first - 1) : path;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace lvqman
