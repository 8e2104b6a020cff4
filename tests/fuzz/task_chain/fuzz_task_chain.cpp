// A task chain file from outside read as "Open Chain" does, checked as a
// submission would check it, then saved and read again: the second save
// must equal the first (a saved chain reads back as itself). The input is a
// memory file named by its /proc/self/fd path; the saves go to a private
// folder removed at exit, since a save refuses to write through a link.
// Warnings go nowhere.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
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
    int fd;
    std::string path;
};

// A folder of its own under TMPDIR (or /tmp), emptied and removed at exit.
std::string gSaveFolder;

void remove_save_folder() {
    for (const char* name : {"/first.tchn", "/second.tchn"}) ::unlink((gSaveFolder + name).c_str());
    ::rmdir(gSaveFolder.c_str());
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Files {
    Files() {
        postprocess::set_warning_sink([](const std::string&) {});
        WMSetDialogHook("/dev/null");
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_task_chain_XXXXXX";
        if (!::mkdtemp(folder.data())) std::abort();
        gSaveFolder = folder;
        std::atexit(remove_save_folder);
        first = folder + "/first.tchn";
        second = folder + "/second.tchn";
    }
    MemoryFile input{"input.tchn"};
    std::string first, second;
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
    if (iWriteTaskChainFile(f.first.c_str()) != 0) __builtin_trap();
    if (iLoadTaskChain(f.first.c_str()) != 0) __builtin_trap();
    if (iWriteTaskChainFile(f.second.c_str()) != 0) __builtin_trap();
    if (read_whole(f.first) != read_whole(f.second)) __builtin_trap();
    vClearTaskChain();
    return 0;
}
