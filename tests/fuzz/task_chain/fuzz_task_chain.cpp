// A task chain file from outside read as "Open Chain" does, checked as a
// submission would check it, then saved and read again: the second save
// must equal the first (a saved chain reads back as itself). Files live in
// one private folder per process; warnings go nowhere.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "formkit/dialog_hook.h"
#include "messages.hpp"
#include "postprocess/task_chain.h"

namespace {

struct Folder {
    Folder() {
        char name[] = "/tmp/fuzz_task_chain_XXXXXX";
        if (!mkdtemp(name)) abort();
        path = name;
        input = path + "/input.tchn";
        first = path + "/first.tchn";
        second = path + "/second.tchn";
        postprocess::set_warning_sink([](const std::string&) {});
        WMSetDialogHook("/dev/null");
    }
    ~Folder() {
        for (const std::string* file : {&input, &first, &second}) unlink(file->c_str());
        rmdir(path.c_str());
    }
    std::string path, input, first, second;
};

const Folder& folder() {
    static Folder f;
    return f;
}

bool write_all(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

std::string read_all(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Folder& f = folder();
    if (!write_all(f.input, data, size)) return 0;
    if (iLoadTaskChain(f.input.c_str()) != 0) __builtin_trap();
    const int length = iGetTaskChainLength();
    if (length < 0 || length > TASK_CHAIN_LINKS) __builtin_trap();
    iCheckTaskChainForSubmission();
    if (iWriteTaskChainFile(f.first.c_str()) != 0) __builtin_trap();
    if (iLoadTaskChain(f.first.c_str()) != 0) __builtin_trap();
    if (iWriteTaskChainFile(f.second.c_str()) != 0) __builtin_trap();
    if (read_all(f.first) != read_all(f.second)) __builtin_trap();
    vClearTaskChain();
    return 0;
}
