// A task chain file from outside read as "Open Chain" does, checked as a
// submission would check it, then saved and read again: the second save
// must equal the first (a saved chain reads back as itself). The files are
// memory files named by their /proc/self/fd paths; warnings go nowhere.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "formkit/dialog_hook.h"
#include "messages.hpp"
#include "postprocess/task_chain.h"

namespace {

// A file in memory, named by its /proc/self/fd path.
struct MemoryFile {
    explicit MemoryFile(const char* name) : fd(memfd_create(name, MFD_CLOEXEC)) {
        if (fd < 0) std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    bool set(const uint8_t* data, size_t size) const {
        if (ftruncate(fd, 0) != 0) return false;
        size_t done = 0;
        while (done < size) {
            ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    std::string text() const {
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(out.size()))) > 0)
            out.append(buffer, static_cast<size_t>(n));
        return out;
    }
    int fd;
    std::string path;
};

struct Files {
    Files() {
        postprocess::set_warning_sink([](const std::string&) {});
        WMSetDialogHook("/dev/null");
    }
    MemoryFile input{"input.tchn"}, first{"first.tchn"}, second{"second.tchn"};
};

const Files& files() {
    static Files f;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Files& f = files();
    if (!f.input.set(data, size)) return 0;
    if (iLoadTaskChain(f.input.path.c_str()) != 0) __builtin_trap();
    const int length = iGetTaskChainLength();
    if (length < 0 || length > TASK_CHAIN_LINKS) __builtin_trap();
    iCheckTaskChainForSubmission();
    if (iWriteTaskChainFile(f.first.path.c_str()) != 0) __builtin_trap();
    if (iLoadTaskChain(f.first.path.c_str()) != 0) __builtin_trap();
    if (iWriteTaskChainFile(f.second.path.c_str()) != 0) __builtin_trap();
    if (f.first.text() != f.second.text()) __builtin_trap();
    vClearTaskChain();
    return 0;
}
