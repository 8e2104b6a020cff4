// Messages of the daemon queue as lvqd takes them: each one's type and text,
// as received, parsed and acted on by a daemon of its own for every input.
// The file side is replaced: list and start-at replies are formed and
// dropped, and a job script "opened" is a memory file holding a STATUS_FILE
// line made from the requested path, so nothing outside is read or written
// and no job runs (the daemon's tick is never called).
//
// Input: messages one after the other, each a type byte (signed; the message
// type) and its text up to the next NUL byte, at most LVQD_TEXT_MAX bytes as
// the queue would deliver it.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "daemon.hpp"

namespace {

constexpr int kMaxMessages = 64;

class NoFiles : public lvqd::Files {
  public:
    bool write_list(const std::string&, const std::string& text) override {
        listed_ += text.size();
        return true;
    }
    bool write_start_at(const std::string& path, long) override { return path.size() % 2 == 0; }
    int open_job(const std::string& path, std::string& why) override {
        if (path.empty() || path[0] != '/') {
            why = "the path is not absolute";
            return -1;
        }
        int fd = memfd_create("fuzz_job", MFD_CLOEXEC);
        if (fd < 0) {
            why = "no memory file";
            return -1;
        }
        std::string script = "#!/bin/bash\nexport STATUS_FILE=" + path.substr(1) + "\necho\n";
        if (write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size())) {
            close(fd);
            why = "short write";
            return -1;
        }
        return fd;
    }
    int open_template(const std::string& path, std::string& why) override {
        return open_job(path, why);
    }
    size_t listed_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NoFiles files;
    lvqd::Daemon daemon;
    daemon.user = "ctfuzz";
    daemon.private_dir = "/nonexistent";
    daemon.quiet = true;
    daemon.verbose = true;
    daemon.files = &files;
    size_t at = 0;
    for (int m = 0; m < kMaxMessages && at < size; ++m) {
        QueueDaemonRequest request{};
        request.mtype = static_cast<int8_t>(data[at++]);
        size_t end = at;
        while (end < size && data[end] != 0) ++end;
        size_t length = std::min(end - at, sizeof request.mtext);
        std::memcpy(request.mtext, data + at, length);
        at = end + 1;
        lvqd::handle(daemon, lvqd::parse_request(request.mtype, request.mtext, length));
    }
    // Nothing runs without a tick, and the list holds one line per job
    // whatever the paths and messages hold.
    for (const lvqd::Job& job : daemon.jobs)
        if (job.state != LVQ_STATE_QUEUED || job.path.empty() || job.owner != daemon.user)
            __builtin_trap();
    std::string list = lvqd::list_text(daemon);
    if (static_cast<size_t>(std::count(list.begin(), list.end(), '\n')) != daemon.jobs.size())
        __builtin_trap();
    return 0;
}
