#pragma once
// The queue daemon's job queue: one request taken from the daemon queue, the
// list and start-at replies, and the tick that runs the jobs, apart from the
// message queue and signals of the program.

#include <stdarg.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "postprocess/queue_protocol.h"

namespace lvqd {

// One "lvqd: " line on stderr, flushed.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vlog_line(const char* format, va_list args);

struct Job {
    int id = 0;
    std::string path;
    std::string owner;
    int state = LVQ_STATE_QUEUED;
    double percent = 0;
    std::string message;
    std::string status_file;         // from the script's "export STATUS_FILE=" line
    bool status_unreadable = false;  // the status file was found not to be a regular file
    pid_t pid = -1;                  // also the job's process group
    bool stopped = false;            // sent SIGQUIT by STOP
    bool remote = false;             // a remote task template: listed (id -1), never run
};

// True for the path of a remote task template ("RCStemplate" in it).
bool IsRemoteTemplate(const std::string& path);

// The file side of the requests. The daemon's own writes the reply files and
// opens job scripts; a fuzz target puts one that touches no file.
class Files {
  public:
    virtual ~Files() = default;
    // Creates the list reply `path` holding `text`, never over a file or
    // link already there. False with a log line when it cannot.
    virtual bool write_list(const std::string& path, const std::string& text);
    // Writes "<start_at>\n" into `path`, which must already be a regular
    // file of the user. False when it is not (a failed write is a log line).
    virtual bool write_start_at(const std::string& path, long start_at);
    // The descriptor of an acceptable job script (iLVQOpenJob), or -1 with
    // the reason in `why`.
    virtual int open_job(const std::string& path, std::string& why);
    // The same for a remote task template, which need not be executable.
    virtual int open_template(const std::string& path, std::string& why);
};

struct Daemon {
    std::string user;
    std::string private_dir;  // job logs go here
    std::vector<Job> jobs;
    int next_id = 1;
    bool running = false;  // started: runs queued jobs one after the other
    long start_at = 0;     // scheduled start, seconds since the epoch; 0 none
    bool verbose = false;
    bool quiet = false;      // no log lines (fuzzing)
    Files* files = nullptr;  // nullptr: the daemon's own
};

// One request as taken from the queue: its kind (the message type), the
// user its text begins with and the rest after the first ';'.
struct Request {
    long kind = LVQD_NONE;
    std::string text;
    std::string user;
    std::string rest;
    bool has_rest = false;  // the text holds a ';'
};

// The request of a message whose text is `size` bytes as received (not
// necessarily NUL-terminated; a NUL ends the text).
Request parse_request(long kind, const char* text, size_t size);

// Acts on one request; a text naming another user is refused with a log line.
void handle(Daemon& d, const Request& request);

// One turn of the daemon's loop: reaps the running job, reads its status,
// starts the next queued job when the queue runs.
void tick(Daemon& d);

// Ends the running job's process group: SIGQUIT, then SIGKILL to what is
// left once the job has ended or after 3 s.
void end_running_job(Daemon& d);

// The list reply: one "id;path;owner;state;percent;message" line per job.
std::string list_text(const Daemon& d);

// The value of the script text's "export STATUS_FILE=" line (its first shell
// word, quotes resolved), or "".
std::string status_file_in(const std::string& script);

}  // namespace lvqd
