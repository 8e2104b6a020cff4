// The queue daemon's requests, replies and job runs. A job script is opened
// once, checked on that descriptor and run from it, so that the file that
// runs is the file that was checked.

#include "daemon.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/status_file.hpp"

namespace lvqd {

// Keeps one user's queue of job scripts and runs them one at a time. A request is split into a
// user and the text after the first ';', and handling it edits the job list, the running flag or
// the scheduled start, or writes a file the user named. Processes are started and reaped only from
// the tick, which must be called again and again: it collects or refreshes the running job,
// applies a due start time, then starts the next queued job. Requests and ticks change the same
// Daemon without a lock, so their calls must not overlap.
void vlog_line(const char* format, va_list args) {
    std::fputs("lvqd: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Prints even when the daemon is quiet; say is the variant that honours that flag.
void log_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog_line(format, args);
    va_end(args);
}

namespace {

// The message of a running job until its status file says more.
constexpr const char* kRunningText = "Running";
// The message of a job whose status file is not a regular file.
constexpr const char* kUnknownText = "Status unknown";
// Finished jobs kept for the list.
constexpr size_t kFinishedKept = 100;
// Most of a script read for its STATUS_FILE line.
constexpr size_t kScriptReadMax = 1 << 20;
// The descriptor a job's bash reads its script from.
constexpr int kScriptFd = 3;

// The attribute lets the compiler check the arguments against the format, which is parameter 2,
// with its values from parameter 3 on.
void say(const Daemon& d, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(const Daemon& d, const char* format, ...) {
    if (d.quiet) return;
    va_list args;
    va_start(args, format);
    vlog_line(format, args);
    va_end(args);
}

// A Daemon may bring its own Files object, which is used but not freed here. Otherwise all share
// one default object, made on first use.
Files& files_of(Daemon& d) {
    static Files own;
    return d.files ? *d.files : own;
}

// Text fit for one list field: no ';' and no line breaks.
std::string field(std::string text) {
    // List fields are split by ';' and records by line breaks, so "a;b" becomes "a,b" and one job
    // stays on one line.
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
    // Quoted and bare pieces join into one word until an unquoted separator: '/tmp/a b'/s.txt;
    // gives /tmp/a b/s.txt. Variables are not expanded, so a '$' is kept as it is.
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&') break;
        if (c == '\'') {
            size_t end = text.find('\'', i + 1);
            // An unclosed quote takes the rest of the text; i then passes the end and the loop
            // stops.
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

// The script text behind `fd`, read from its start (at most kScriptReadMax).
std::string script_text(int fd) {
    std::string text;
    char buffer[8192];
    off_t at = 0;
    while (text.size() < kScriptReadMax) {
        // pread leaves the descriptor's own offset alone, which matters because start_job hands
        // the same descriptor to the child. The limit is tested before each read, so short reads
        // can carry the text past it by less than one buffer.
        ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

// At most one job runs at a time. The pointer leads into d.jobs and is dead once that job is
// erased.
Job* running_job(Daemon& d) {
    for (Job& job : d.jobs)
        if (job.state == LVQ_STATE_RUNNING) return &job;
    return nullptr;
}

void add_job(Daemon& d, const std::string& path) {
    std::string why;
    bool remote = IsRemoteTemplate(path);
    int fd = remote ? files_of(d).open_template(path, why) : files_of(d).open_job(path, why);
    if (fd < 0) {
        say(d, "ADD: job %s refused: %s.", path.c_str(), why.c_str());
        return;
    }
    if (remote) {
        // No remote service runs here: the template is listed, never run.
        close(fd);
        Job job;
        // Templates share the id -1 and use up no job number.
        job.id = -1;
        job.remote = true;
        job.path = path;
        job.owner = d.user;
        d.jobs.push_back(job);
        say(d, "ADD: remote task template %s queued.", path.c_str());
        return;
    }
    Job job;
    job.id = d.next_id++;
    job.path = path;
    job.owner = d.user;
    // Read now so that a waiting job already has its status file; start_job reads it again, since
    // the script can change while it waits.
    job.status_file = status_file_in(script_text(fd));
    close(fd);
    d.jobs.push_back(job);
    say(d, "ADD: job %d %s queued.", job.id, path.c_str());
}

void delete_job(Daemon& d, const std::string& id_text) {
    char* end = nullptr;
    errno = 0;
    long id = std::strtol(id_text.c_str(), &end, 10);
    // Text without a leading number, or a number out of range, leaves this false, so the loop is
    // skipped and the request ends as "no job".
    bool number = end != id_text.c_str() && errno == 0;
    for (auto it = d.jobs.begin(); number && it != d.jobs.end(); ++it) {
        if (it->id != id) continue;
        if (it->state != LVQ_STATE_QUEUED) {
            say(d, "DELETE: job %ld is not queued; kept.", id);
            return;
        }
        d.jobs.erase(it);
        say(d, "DELETE: job %ld removed.", id);
        return;
    }
    say(d, "DELETE: no job %s.", id_text.c_str());
}

// Only signals the job and pauses the queue. The job stays in the running state until tick reaps
// it, and the stopped mark then makes finish_job kill the rest of its group.
void stop_job(Daemon& d) {
    if (Job* job = running_job(d)) {
        say(d, "STOP: job %d ended by SIGQUIT.", job->id);
        job->stopped = true;
        // A group id of 0 would mean the daemon's own group, hence the test.
        if (job->pid > 0) killpg(job->pid, SIGQUIT);
    }
    d.running = false;
}

// The time is in seconds since the epoch, as tick compares it with time(). 0 cancels the schedule,
// and a time already past starts the queue at the next tick.
void start_at(Daemon& d, const Request& r) {
    char* end = nullptr;
    errno = 0;
    long when = std::strtol(r.rest.c_str(), &end, 10);
    if (!r.has_rest || end == r.rest.c_str() || errno != 0 || when < 0) {
        say(d, "START_AT: \"%s\" is not a time; ignored.", r.rest.c_str());
        return;
    }
    d.start_at = when;
    if (when)
        say(d, "START_AT: queue starts at %ld.", when);
    else
        say(d, "START_AT: schedule cancelled.");
}

// Leaves the job either running or finished with a message that says why. A failed start is never
// left queued, so tick can go on to the next job and will not try this one again.
void start_job(Daemon& d, Job& job) {
    std::string why;
    int script = files_of(d).open_job(job.path, why);
    if (script < 0) {
        say(d, "job %d %s refused: %s.", job.id, job.path.c_str(), why.c_str());
        job.state = LVQ_STATE_FINISHED;
        job.message = "Refused: " + why;
        return;
    }
    // What runs is this descriptor's file; its status file is the one it
    // names.
    job.status_file = status_file_in(script_text(script));
    job.status_unreadable = false;
    std::string log = d.private_dir + "/lvqd_job_" + std::to_string(job.id) + ".log";
    // Empties the stdio buffers first, or the child could write the same pending output a second
    // time.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        say(d, "job %d: cannot fork: %s", job.id, std::strerror(errno));
        close(script);
        job.state = LVQ_STATE_FINISHED;
        job.message = "Could not be started";
        return;
    }
    if (pid == 0) {
        // The job leads its own process group, so that signals reach the script and its children
        // but not the daemon.
        setpgid(0, 0);
        for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGCHLD}) signal(sig, SIG_DFL);
        // The blocked-signal mask survives exec, so it is cleared; otherwise the job could start
        // deaf to the signals that stop it.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Out of the way of the descriptors set up below.
        int held = fcntl(script, F_DUPFD_CLOEXEC, kScriptFd + 1);
        // Reading standard input gives end of file at once instead of taking the daemon's input.
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        // Each start empties the log. O_NOFOLLOW refuses a link under that name, and the output
        // then stays on the daemon's own descriptors.
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // dup2 leaves the script's descriptor open across exec.
        if (held < 0 || dup2(held, kScriptFd) != kScriptFd) {
            std::fprintf(stderr, "Cannot hand the job script on.\n");
            _exit(127);
        }
        // Closes everything from 4 up, including the held copy, so the job inherits only
        // descriptors 0 to 3.
        close_range(kScriptFd + 1, ~0U, 0);
        // The file itself runs, so its "#!" line picks the shell; one without
        // that line is read by bash.
        char script_path[32];
        std::snprintf(script_path, sizeof script_path, "/dev/fd/%d", kScriptFd);
        char* const run_argv[] = {job.path.data(), nullptr};
        // Returns only on failure. The descriptor must stay open across exec, because the
        // interpreter of a "#!" script opens the script through it.
        fexecve(kScriptFd, run_argv, environ);
        if (errno == ENOEXEC) {
            execl("/bin/bash", "bash", script_path, static_cast<char*>(nullptr));
            std::fprintf(stderr, "Exec of /bin/bash failed.\n");
        } else {
            std::fprintf(stderr, "Exec of %s failed: %s\n", job.path.c_str(), std::strerror(errno));
        }
        // Leaves without running the daemon's exit handlers. The parent later reports it as "exit
        // status 127".
        _exit(127);
    }
    close(script);
    // Done in parent and child alike, so the group exists whichever runs first and a stop request
    // right after the fork finds it.
    setpgid(pid, pid);
    job.pid = pid;
    job.state = LVQ_STATE_RUNNING;
    job.percent = 0;
    job.message = kRunningText;
    say(d, "job %d %s running (log %s).", job.id, job.path.c_str(), log.c_str());
}

// Reads the job's status file when it is a regular file; a FIFO, device or
// link there is never waited on and makes the status unknown.
void read_status(Daemon& d, Job& job) {
    // A missing file or one that cannot be parsed keeps the last percent and message; only
    // something other than a regular file changes the message to unknown.
    if (job.status_file.empty()) return;
    int fd =
        open(job.status_file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    // ELOOP is how O_NOFOLLOW reports a link. It goes on with fd at -1 and so ends in the branch
    // for files that are not regular.
    if (fd < 0 && errno != ELOOP) return;  // not written yet
    struct stat st;
    bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    frame::StatusReading reading;
    bool read = regular && frame::readStatus(fd, reading);
    if (fd >= 0) close(fd);
    if (!regular) {
        // Logged once per run, as tick comes here again and again; start_job resets the mark.
        if (!job.status_unreadable)
            say(d, "job %d: status file %s is not a regular file; status unknown.", job.id,
                job.status_file.c_str());
        job.status_unreadable = true;
        job.message = kUnknownText;
        return;
    }
    if (!read) return;
    job.percent = reading.percent;
    // A reading without a message keeps the text from before.
    if (!reading.message.empty()) job.message = reading.message;
}

// Takes the status that waitpid gave. The status file is read one last time before the result is
// added, so an exit with 2 after the message "Step 3" gives "Step 3 (exit status 2)", and without
// a message "Failed: exit status 2".
void finish_job(Daemon& d, Job& job, int status) {
    // What a stopped job left behind in its group goes with it.
    if (job.stopped) killpg(job.pid, SIGKILL);
    // The placeholder goes first, or a failed job would be listed as "Running (exit status 1)".
    if (job.message == kRunningText) job.message.clear();
    read_status(d, job);
    job.state = LVQ_STATE_FINISHED;
    // The process is reaped and its id may be reused, so it must not be signalled again.
    job.pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        say(d, "job %d finished.", job.id);
        return;
    }
    char text[64];
    if (WIFEXITED(status))
        std::snprintf(text, sizeof text, "exit status %d", WEXITSTATUS(status));
    else
        std::snprintf(text, sizeof text, "ended by signal %d", WTERMSIG(status));
    job.message =
        job.message.empty() ? std::string("Failed: ") + text : job.message + " (" + text + ")";
    say(d, "job %d %s.", job.id, text);
}

// New jobs are added at the end, so the oldest finished ones go first: with 103 finished, the
// first 3 are erased. Jobs in other states stay where they are.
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

}  // namespace

// The list is written under a temporary name in the same folder and linked
// to the named path (never replacing a file there) while its lock is held,
// so a reader that finds the path finds the whole list.
bool Files::write_list(const std::string& path, const std::string& text) {
    // The same folder means the same file system, which link needs. mkostemp replaces the X's
    // inside this string, so it then holds the real name.
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        std::fprintf(stderr, "lvqd: LIST: cannot create list file %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    fchmod(fd, 0600);
    // The lock belongs to the file and not to its name, so it is already held when the file
    // appears under the final path.
    flock(fd, LOCK_EX);
    size_t done = 0;
    bool ok = true;
    // A write may take only part of the text, so it goes on from what is done. An interrupted call
    // is repeated, and any other result of 0 or less ends the loop as a failure.
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (!ok)
        std::fprintf(stderr, "lvqd: LIST: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
    else if (link(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "lvqd: LIST: cannot create list file %s: %s\n", path.c_str(),
                     std::strerror(errno));
        ok = false;
    }
    // After a successful link the file has two names and keeps the final one; after a failure this
    // removes the only one.
    unlink(temp.c_str());
    flock(fd, LOCK_UN);
    close(fd);
    return ok;
}

// The file must exist already, since nothing is created here. False means that the path was
// refused; a failed write is logged here and still returns true.
bool Files::write_start_at(const std::string& path, long when) {
    // Never waits on a FIFO or device: only a regular file of the user.
    int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        if (fd >= 0) close(fd);
        return false;
    }
    // Locked before it is emptied, so a reader that takes the same lock does not see the file
    // between truncation and write.
    flock(fd, LOCK_EX);
    char text[32];
    int n = std::snprintf(text, sizeof text, "%ld\n", when);
    if (ftruncate(fd, 0) != 0 || write(fd, text, n) != n)
        std::fprintf(stderr, "lvqd: LIST_START_AT: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
    flock(fd, LOCK_UN);
    close(fd);
    return true;
}

// On success the caller owns the descriptor and must close it; the reason is filled in only on
// failure.
int Files::open_job(const std::string& path, std::string& why) {
    char reason[128] = "";
    int fd = iLVQOpenJob(path.c_str(), 1, reason, sizeof reason);
    if (fd < 0) why = reason;
    return fd;
}

int Files::open_template(const std::string& path, std::string& why) {
    char reason[128] = "";
    int fd = iLVQOpenJob(path.c_str(), 0, reason, sizeof reason);
    if (fd < 0) why = reason;
    return fd;
}

// Matches anywhere in the path, folder names included.
bool IsRemoteTemplate(const std::string& path) {
    return path.find("RCStemplate") != std::string::npos;
}

// The text need not end in a null byte, as size bounds it. "u1; /tmp/q" gives user "u1" and rest
// "/tmp/q"; "u1;" has an empty rest with has_rest set, while "u1" alone leaves has_rest false.
Request parse_request(long kind, const char* text, size_t size) {
    Request r;
    r.kind = kind;
    r.text.assign(text, text ? strnlen(text, size) : 0);
    size_t semi = r.text.find(';');
    if (semi == std::string::npos) {
        r.user = r.text;
        return r;
    }
    r.has_rest = true;
    r.user = r.text.substr(0, semi);
    size_t start = r.text.find_first_not_of(' ', semi + 1);
    if (start != std::string::npos) r.rest = r.text.substr(start);
    return r;
}

// Only a line that starts with exactly this prefix counts, not an indented one, and the first such
// line wins. Without one the result is empty, and read_status then does nothing.
std::string status_file_in(const std::string& script) {
    const std::string prefix = "export STATUS_FILE=";
    size_t at = 0;
    while (at < script.size()) {
        size_t end = script.find('\n', at);
        if (end == std::string::npos) end = script.size();
        if (script.compare(at, prefix.size(), prefix) == 0 && end - at >= prefix.size())
            return shell_word(script.substr(at + prefix.size(), end - at - prefix.size()));
        at = end + 1;
    }
    return {};
}

// One line per job in queue order, such as "3;/tmp/a.sh;u1;", the state name, then
// ";42.5;Running". Only the free texts pass through field, as they could contain separators.
std::string list_text(const Daemon& d) {
    std::string text;
    for (const Job& job : d.jobs) {
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.1f", job.percent);
        text += std::to_string(job.id) + ";" + field(job.path) + ";" + field(job.owner) + ";" +
                pcLVQRequestName(LVQD_STATE_BASE + job.state) + ";" + percent + ";" +
                field(job.message) + "\n";
    }
    return text;
}

void handle(Daemon& d, const Request& r) {
    // The range is checked on the long value, before it is narrowed to an int for the name lookup.
    const char* name = r.kind >= 0 && r.kind < LVQ_NAME_TABLE_SIZE
                           ? pcLVQRequestName(static_cast<int>(r.kind))
                           : "";
    if (d.verbose && r.kind != LVQD_LIST) say(d, "%s %s", name, r.text.c_str());
    // Checked ahead of the switch, so no request from another user reads or changes the queue.
    if (r.user != d.user) {
        say(d, "%s from user \"%s\" refused: this queue is %s's.", name, r.user.c_str(),
            d.user.c_str());
        return;
    }
    switch (r.kind) {
        case LVQD_LIST:
            // A relative path would depend on the daemon's working directory. The empty test comes
            // first, so that the first character exists.
            if (!r.has_rest || r.rest.empty() || r.rest[0] != '/') {
                say(d, "LIST: list file \"%s\" is not an absolute path; refused.", r.rest.c_str());
                break;
            }
            files_of(d).write_list(r.rest, list_text(d));
            break;
        case LVQD_START:
            d.running = true;
            say(d, "START: queue started.");
            break;
        case LVQD_PAUSE:
            d.running = false;
            say(d, "PAUSE: queue paused after the current job.");
            break;
        case LVQD_STOP:
            stop_job(d);
            break;
        case LVQD_ADD:
            add_job(d, r.rest);
            break;
        case LVQD_DELETE:
            delete_job(d, r.rest);
            break;
        case LVQD_START_AT:
            start_at(d, r);
            break;
        case LVQD_LIST_START_AT:
            // The write is part of the condition: it is tried only for an absolute path, and its
            // refusal leads to the same message.
            if (r.rest.empty() || r.rest[0] != '/' ||
                !files_of(d).write_start_at(r.rest, d.start_at))
                say(d, "LIST_START_AT: \"%s\" is not a regular file of %s; refused.",
                    r.rest.c_str(), d.user.c_str());
            break;
        case LVQD_CLEAR_FAILED:
            break;  // remote jobs never run here, so none failed
        default:
            say(d, "request %ld ignored.", r.kind);
            break;
    }
}

// Never waits for a job, so the caller can go on serving requests between ticks.
void tick(Daemon& d) {
    Job* job = running_job(d);
    if (job) {
        int status = 0;
        // With WNOHANG the result is 0 while the job still runs, and then only its status is
        // refreshed.
        pid_t done = waitpid(job->pid, &status, WNOHANG);
        if (done == job->pid) {
            finish_job(d, *job, status);
            // Cleared before the pruning, which may erase the very job it points to. It also lets
            // the next job start in this same tick.
            job = nullptr;
            prune_finished(d);
        } else {
            read_status(d, *job);
        }
    }
    if (d.start_at > 0 && time(nullptr) >= d.start_at) {
        say(d, "START_AT: scheduled start reached.");
        // A schedule fires once; 0 means that none is set.
        d.start_at = 0;
        d.running = true;
    }
    if (job || !d.running) return;
    for (Job& next : d.jobs) {
        if (next.state != LVQ_STATE_QUEUED || next.remote) continue;
        start_job(d, next);
        // If the start failed, the job is now finished and the loop tries the next queued one, so
        // a bad script does not hold up the queue.
        if (next.state == LVQ_STATE_RUNNING) return;
    }
}

// Waits up to 300 times 10 ms, about 3 seconds, for the job to end after SIGQUIT. The job's record
// is not updated and still says running afterwards.
void end_running_job(Daemon& d) {
    Job* job = running_job(d);
    if (!job) return;
    killpg(job->pid, SIGQUIT);
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i) {
        ended = waitpid(job->pid, nullptr, WNOHANG) == job->pid;
        if (!ended) usleep(10000);
    }
    // Sent even when the script has ended, because its children may still be alive in the group. A
    // job that outlasted the wait is then reaped, which no longer takes long after SIGKILL.
    killpg(job->pid, SIGKILL);
    if (!ended) waitpid(job->pid, nullptr, 0);
}

}  // namespace lvqd
