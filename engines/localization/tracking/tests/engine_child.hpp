#pragma once
// The chain's engines run as children in tests: a staged program with its
// output in a log, started to completion or held (for signals), and the
// small text helpers the tests share.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace engine_child {

inline std::string program(const std::string& name) {
    const char* stage = std::getenv("CT_STAGE");
    return std::string(stage ? stage : "") + "/bin/x86_64/" + name;
}

struct Result {
    int code = -1;
    std::string log;  // standard output and error
};

// Runs the engine to its end, its output in a fresh log in `dir`.
inline Result run(const ct_test::WorkDir& dir, const std::string& name,
                  std::vector<std::string> args) {
    static int count = 0;
    const std::string log = dir.file("log" + std::to_string(++count));
    args.insert(args.begin(), program(name));
    Result r;
    r.code = ct_test::run_program(args, log, std::chrono::seconds(120));
    r.log = ct_test::read_file(log);
    return r;
}

// Starts the engine without waiting; standard output and error go to `log`.
inline pid_t spawn(const std::string& name, const std::vector<std::string>& args,
                   const std::string& log) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        ct_test::end_with_parent(parent);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<std::string> words = args;
        words.insert(words.begin(), program(name));
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Rows of a table (lines after "##"), split into whitespace fields.
inline std::vector<std::vector<std::string>> rows(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    bool body = false;
    for (const std::string& line : lines(text)) {
        if (!body) {
            body = line.rfind("##", 0) == 0;
            continue;
        }
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string f; fields >> f;) row.push_back(f);
        if (!row.empty()) out.push_back(row);
    }
    return out;
}

// Header lines that begin with `prefix`.
inline std::vector<std::string> headerLines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : lines(text)) {
        if (line.rfind("##", 0) == 0) break;
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

// Holds an engine in its read of `fifo`: opened for writing once the engine
// has opened it for reading (bounded wait), `text` written, left open. The
// descriptor, or -1.
inline int feedFifo(const std::string& fifo, const std::string& text) {
    int fd = -1;
    ct_test::wait_until([&] {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        return fd >= 0;
    });
    if (fd < 0) return -1;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The exit status of a child that ended normally within the bound, else -1.
inline int exitCode(pid_t pid) {
    const int status = ct_test::wait_child(pid, std::chrono::seconds(60));
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace engine_child
