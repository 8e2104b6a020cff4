// lvqd: the user's processing-queue daemon. Keeps the job queue fed by
// LVQman over the daemon queue, runs the jobs one at a time once started and
// reports their state and status file in list files.

#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "frame/status_file.hpp"
#include "imwin/session.h"
#include "postprocess/queue_protocol.h"

namespace {

volatile sig_atomic_t g_quit = 0;

void on_quit(int) {
    g_quit = 1;
}

struct Job {
    int id = 0;
    std::string path;
    std::string owner;
    int state = LVQ_STATE_QUEUED;
    double percent = 0;
    std::string message;
    std::string status_file;
    pid_t pid = -1;        // also the job's process group
    bool stopped = false;  // sent SIGQUIT by STOP
};

// The message of a running job until its status file says more.
constexpr const char* kRunningText = "Running";
// Finished jobs kept for the list.
constexpr size_t kFinishedKept = 100;

struct Daemon {
    int queue = -1;
    key_t key = 0;
    std::string user;
    std::string private_dir;
    std::vector<Job> jobs;
    int next_id = 1;
    bool running = false;  // started: runs queued jobs one after the other
    long start_at = 0;     // scheduled start, seconds since the epoch; 0 none
    bool verbose = false;
};

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("lvqd: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    va_end(args);
}

std::string name_of(uid_t uid) {
    struct passwd entry, *found = nullptr;
    char scratch[4096];
    if (getpwuid_r(uid, &entry, scratch, sizeof scratch, &found) == 0 && found)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

// Text fit for one list field: no ';' and no line breaks.
std::string field(std::string text) {
    for (char& c : text)
        if (c == ';')
            c = ',';
        else if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// One shell word at the start of `text` (quotes and backslashes resolved).
std::string shell_word(const std::string& text) {
    std::string word;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&') break;
        if (c == '\'') {
            size_t end = text.find('\'', i + 1);
            if (end == std::string::npos) end = text.size();
            word += text.substr(i + 1, end - i - 1);
            i = end + 1;
        } else if (c == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                word += text[i++];
            }
            ++i;
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[i + 1];
            i += 2;
        } else {
            word += c;
            ++i;
        }
    }
    return word;
}

// The value of the script's "export STATUS_FILE=" line, or "".
std::string status_file_of(const std::string& script) {
    std::ifstream in(script);
    std::string line;
    const std::string prefix = "export STATUS_FILE=";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return shell_word(line.substr(prefix.size()));
    return {};
}

// Splits "user; rest" or "user;rest" at the first ';' (blanks after it
// skipped). False when there is no ';'.
bool split_request(const std::string& text, std::string& user, std::string& rest) {
    size_t semi = text.find(';');
    if (semi == std::string::npos) {
        user = text;
        rest.clear();
        return false;
    }
    user = text.substr(0, semi);
    size_t start = text.find_first_not_of(' ', semi + 1);
    rest = start == std::string::npos ? std::string() : text.substr(start);
    return true;
}

Job* running_job(Daemon& d) {
    for (Job& job : d.jobs)
        if (job.state == LVQ_STATE_RUNNING) return &job;
    return nullptr;
}

// The list is written under a temporary name in the same folder and linked
// to the named path (never replacing a file there) while its lock is held,
// so a reader that finds the path finds the whole list.
void write_list(Daemon& d, const std::string& path) {
    if (path.empty() || path[0] != '/') {
        log_line("LIST: list file \"%s\" is not an absolute path; refused.", path.c_str());
        return;
    }
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        log_line("LIST: cannot create list file %s: %s", path.c_str(), std::strerror(errno));
        return;
    }
    fchmod(fd, 0600);
    flock(fd, LOCK_EX);
    std::string text;
    for (const Job& job : d.jobs) {
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.1f", job.percent);
        text += std::to_string(job.id) + ";" + field(job.path) + ";" + field(job.owner) + ";" +
                pcLVQRequestName(LVQD_STATE_BASE + job.state) + ";" + percent + ";" +
                field(job.message) + "\n";
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (!ok)
        log_line("LIST: cannot write %s: %s", path.c_str(), std::strerror(errno));
    else if (link(temp.c_str(), path.c_str()) != 0)
        log_line("LIST: cannot create list file %s: %s", path.c_str(), std::strerror(errno));
    unlink(temp.c_str());
    flock(fd, LOCK_UN);
    close(fd);
}

void write_start_at(Daemon& d, const std::string& path) {
    int fd =
        path.empty() || path[0] != '/' ? -1 : open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        log_line("LIST_START_AT: \"%s\" is not a regular file of %s; refused.", path.c_str(),
                 d.user.c_str());
        if (fd >= 0) close(fd);
        return;
    }
    flock(fd, LOCK_EX);
    char text[32];
    int n = std::snprintf(text, sizeof text, "%ld\n", d.start_at);
    if (ftruncate(fd, 0) != 0 || write(fd, text, n) != n)
        log_line("LIST_START_AT: cannot write %s: %s", path.c_str(), std::strerror(errno));
    flock(fd, LOCK_UN);
    close(fd);
}

void add_job(Daemon& d, const std::string& path) {
    char why[128];
    if (!iLVQJobPathAcceptable(path.c_str(), 1, why, sizeof why)) {
        log_line("ADD: job %s refused: %s.", path.c_str(), why);
        return;
    }
    Job job;
    job.id = d.next_id++;
    job.path = path;
    job.owner = d.user;
    job.status_file = status_file_of(path);
    d.jobs.push_back(job);
    log_line("ADD: job %d %s queued.", job.id, path.c_str());
}

void delete_job(Daemon& d, const std::string& id_text) {
    char* end = nullptr;
    long id = std::strtol(id_text.c_str(), &end, 10);
    for (auto it = d.jobs.begin(); it != d.jobs.end(); ++it) {
        if (it->id != id || end == id_text.c_str()) continue;
        if (it->state != LVQ_STATE_QUEUED) {
            log_line("DELETE: job %ld is not queued; kept.", id);
            return;
        }
        d.jobs.erase(it);
        log_line("DELETE: job %ld removed.", id);
        return;
    }
    log_line("DELETE: no job %s.", id_text.c_str());
}

void stop_job(Daemon& d) {
    if (Job* job = running_job(d)) {
        log_line("STOP: job %d ended by SIGQUIT.", job->id);
        job->stopped = true;
        killpg(job->pid, SIGQUIT);
    }
    d.running = false;
}

void handle(Daemon& d, long kind, const std::string& text) {
    std::string user, rest;
    bool has_rest = split_request(text, user, rest);
    if (d.verbose && kind != LVQD_LIST)
        log_line("%s %s", pcLVQRequestName(static_cast<int>(kind)), text.c_str());
    if (user != d.user) {
        log_line("%s from user \"%s\" refused: this queue is %s's.",
                 pcLVQRequestName(static_cast<int>(kind)), user.c_str(), d.user.c_str());
        return;
    }
    switch (kind) {
        case LVQD_LIST:
            write_list(d, has_rest ? rest : std::string());
            break;
        case LVQD_START:
            d.running = true;
            log_line("START: queue started.");
            break;
        case LVQD_PAUSE:
            d.running = false;
            log_line("PAUSE: queue paused after the current job.");
            break;
        case LVQD_STOP:
            stop_job(d);
            break;
        case LVQD_ADD:
            add_job(d, rest);
            break;
        case LVQD_DELETE:
            delete_job(d, rest);
            break;
        case LVQD_START_AT: {
            char* end = nullptr;
            long when = std::strtol(rest.c_str(), &end, 10);
            if (!has_rest || end == rest.c_str() || when < 0) {
                log_line("START_AT: \"%s\" is not a time; ignored.", rest.c_str());
                break;
            }
            d.start_at = when;
            log_line(when ? "START_AT: queue starts at %ld." : "START_AT: schedule cancelled.",
                     when);
            break;
        }
        case LVQD_LIST_START_AT:
            write_start_at(d, rest);
            break;
        case LVQD_CLEAR_FAILED:
            break;  // no remote jobs
        default:
            log_line("request %ld ignored.", kind);
            break;
    }
}

void start_job(Daemon& d, Job& job) {
    char why[128];
    if (!iLVQJobPathAcceptable(job.path.c_str(), 1, why, sizeof why)) {
        log_line("job %d %s refused: %s.", job.id, job.path.c_str(), why);
        job.state = LVQ_STATE_FINISHED;
        job.message = std::string("Refused: ") + why;
        return;
    }
    std::string log = d.private_dir + "/lvqd_job_" + std::to_string(job.id) + ".log";
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        log_line("job %d: cannot fork: %s", job.id, std::strerror(errno));
        job.state = LVQ_STATE_FINISHED;
        job.message = "Could not be started";
        return;
    }
    if (pid == 0) {
        setpgid(0, 0);
        for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGCHLD}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        close_range(3, ~0U, 0);
        execl("/bin/bash", "bash", job.path.c_str(), static_cast<char*>(nullptr));
        std::fprintf(stderr, "Exec of /bin/bash failed.\n");
        _exit(127);
    }
    setpgid(pid, pid);
    job.pid = pid;
    job.state = LVQ_STATE_RUNNING;
    job.percent = 0;
    job.message = kRunningText;
    log_line("job %d %s running (log %s).", job.id, job.path.c_str(), log.c_str());
}

void read_status(Job& job) {
    frame::StatusReading reading;
    if (job.status_file.empty() || !frame::readStatus(job.status_file, reading)) return;
    job.percent = reading.percent;
    if (!reading.message.empty()) job.message = reading.message;
}

void finish_job(Job& job, int status) {
    // What a stopped job left behind in its group goes with it.
    if (job.stopped) killpg(job.pid, SIGKILL);
    if (job.message == kRunningText) job.message.clear();
    read_status(job);
    job.state = LVQ_STATE_FINISHED;
    job.pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        log_line("job %d finished.", job.id);
        return;
    }
    char text[64];
    if (WIFEXITED(status))
        std::snprintf(text, sizeof text, "exit status %d", WEXITSTATUS(status));
    else
        std::snprintf(text, sizeof text, "ended by signal %d", WTERMSIG(status));
    job.message =
        job.message.empty() ? std::string("Failed: ") + text : job.message + " (" + text + ")";
    log_line("job %d %s.", job.id, text);
}

void prune_finished(Daemon& d) {
    size_t finished = 0;
    for (const Job& job : d.jobs) finished += job.state == LVQ_STATE_FINISHED;
    for (auto it = d.jobs.begin(); finished > kFinishedKept && it != d.jobs.end();) {
        if (it->state == LVQ_STATE_FINISHED) {
            it = d.jobs.erase(it);
            --finished;
        } else {
            ++it;
        }
    }
}

void tick(Daemon& d) {
    Job* job = running_job(d);
    if (job) {
        int status = 0;
        pid_t done = waitpid(job->pid, &status, WNOHANG);
        if (done == job->pid) {
            finish_job(*job, status);
            job = nullptr;
            prune_finished(d);
        } else {
            read_status(*job);
        }
    }
    if (d.start_at > 0 && time(nullptr) >= d.start_at) {
        log_line("START_AT: scheduled start reached.");
        d.start_at = 0;
        d.running = true;
    }
    if (job || !d.running) return;
    for (Job& next : d.jobs) {
        if (next.state != LVQ_STATE_QUEUED) continue;
        start_job(d, next);
        if (next.state == LVQ_STATE_RUNNING) return;
    }
}

// Ends the running job's process group: SIGQUIT, SIGKILL to what is left
// once the job has ended or after 3 s.
void end_running_job(Daemon& d) {
    Job* job = running_job(d);
    if (!job) return;
    killpg(job->pid, SIGQUIT);
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i) {
        ended = waitpid(job->pid, nullptr, WNOHANG) == job->pid;
        if (!ended) usleep(10000);
    }
    killpg(job->pid, SIGKILL);
    if (!ended) waitpid(job->pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    Daemon d;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-v" || arg == "-verbose")
            d.verbose = true;
        else {
            std::fprintf(stderr, "Usage: lvqd [-v]\n");
            return 2;
        }
    }
    if (getuid() <= 99) {
        log_line("runs as the user whose jobs it keeps; refused for uid %d.",
                 static_cast<int>(getuid()));
        return 1;
    }
    d.user = name_of(getuid());
    char directory[4096];
    if (!IWGetPrivateDirectory(directory, sizeof directory)) {
        log_line("no private directory for the job logs; not started.");
        return 1;
    }
    d.private_dir = directory;

    struct sigaction quit = {};
    quit.sa_handler = on_quit;
    sigemptyset(&quit.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &quit, nullptr);
    signal(SIGPIPE, SIG_IGN);

    d.key = iLVQDaemonQueueKey();
    uid_t owner = 0;
    d.queue = iLVQCreateOwnQueue(d.key, &owner);
    if (d.queue < 0) {
        if (errno == EPERM)
            log_line("the queue with key %d belongs to %s; not started.", static_cast<int>(d.key),
                     name_of(owner).c_str());
        else
            log_line("cannot create the queue with key %d: %s", static_cast<int>(d.key),
                     std::strerror(errno));
        return 1;
    }
    log_line("queue %d (key %d) of %s ready.", d.queue, static_cast<int>(d.key), d.user.c_str());

    while (!g_quit) {
        if (!iLVQQueueIsOwn(d.queue, &owner)) {
            log_line("the queue has gone or changed hands; ending.");
            end_running_job(d);
            return 1;
        }
        QueueDaemonRequest request;
        ssize_t n;
        while (!g_quit && (n = msgrcv(d.queue, &request, sizeof request.mtext - 1, 0,
                                      IPC_NOWAIT | MSG_NOERROR)) >= 0) {
            request.mtext[n] = '\0';
            handle(d, request.mtype, std::string(request.mtext, strnlen(request.mtext, n)));
        }
        tick(d);
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    log_line("signal received; ending.");
    end_running_job(d);
    msgctl(d.queue, IPC_RMID, nullptr);
    return 0;
}
