// Termination by signal from a per-program table.
#include "frame/termination.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "frame/output_file.hpp"
#include "frame/status_file.hpp"

namespace frame {

namespace {

constexpr size_t kPathBytes = 4096;
constexpr size_t kTextBytes = 512;
constexpr int kMaxOutcomes = 16;

// Copies the asynchronous handler reads; written before it can run or, for
// the paths, one slot at a time under g_paths_lock.
struct AsyncOutcome {
    int signal_number;
    int exit_code;
    char status[kTextBytes];  // "0.00\n<status>"; empty for none
    char line[kTextBytes];    // "<line>\n"; empty for none
    int line_fd;
};
AsyncOutcome g_outcomes[kMaxOutcomes];
std::atomic<int> g_outcome_count{0};
char g_paths[kTerminationPathSlots][kPathBytes];
char g_status_path[kPathBytes];
std::atomic<bool> g_report{false};
std::atomic<int> g_report_fd{1};

std::mutex g_paths_lock;
std::mutex g_status_lock;
std::mutex g_end_lock;  // held by the termination, and by exitProcess, to the end
std::function<void()> g_before_cleanup;
bool g_thread_started = false;

void copy_text(char* to, size_t size, const std::string& text) {
    std::snprintf(to, size, "%s", text.c_str());
}

void write_all(int fd, const char* text) {
    size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t n = ::write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= size_t(n);
    }
}

// Async-safe decimal text of a non-negative number.
char* decimal(char* end, unsigned value) {
    *--end = 0;
    do {
        *--end = char('0' + value % 10);
        value /= 10;
    } while (value);
    return end;
}

void write_report(int signal_number) {
    char pid_text[16], signal_text[16];
    const int fd = g_report_fd.load();
    write_all(fd, "Process ");
    write_all(fd, decimal(pid_text + sizeof pid_text, unsigned(getpid())));
    write_all(fd, " Got signal ");
    write_all(fd, decimal(signal_text + sizeof signal_text, unsigned(signal_number)));
    write_all(fd, "\n");
}

const AsyncOutcome* outcome_of(int signal_number) {
    int count = g_outcome_count.load();
    for (int i = 0; i < count; ++i)
        if (g_outcomes[i].signal_number == signal_number) return &g_outcomes[i];
    return nullptr;
}

bool waited_signal(int signal_number) {
    return signal_number == SIGINT || signal_number == SIGQUIT || signal_number == SIGTERM;
}

// The steps for SIGINT, SIGQUIT and SIGTERM, on the frame's thread.
[[noreturn]] void terminate_from_thread(int signal_number) {
    if (!outcome_of(signal_number)) {
        // Not in the program's table: the signal takes its default action,
        // as it would have on any other thread.
        ::signal(signal_number, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal_number);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(signal_number);
        _exit(128 + signal_number);
    }
    g_end_lock.lock();  // kept to the exit
    std::fflush(stdout);
    if (g_report) write_report(signal_number);
    if (g_before_cleanup) g_before_cleanup();
    {
        std::lock_guard<std::mutex> lock(g_paths_lock);
        for (auto& path : g_paths)
            if (path[0]) ::unlink(path);
    }
    removePendingTemporaries();
    const AsyncOutcome* outcome = outcome_of(signal_number);
    g_status_lock.lock();  // kept to the exit: this is the last status
    if (outcome && outcome->status[0] && g_status_path[0]) {
        // The copy holds "0.00\n" before the text.
        updateStatus(g_status_path, outcome->status + 5, 0.0);
    }
    std::fflush(stdout);
    if (outcome && outcome->line[0]) write_all(outcome->line_fd, outcome->line);
    _exit(outcome ? outcome->exit_code : 1);
}

// Every other signal of the table, where it arrives: async-safe calls only.
extern "C" void async_handler(int signal_number) {
    if (g_report) write_report(signal_number);
    for (auto& path : g_paths)
        if (path[0]) ::unlink(path);
    removePendingTemporaries();
    const AsyncOutcome* outcome = outcome_of(signal_number);
    if (outcome && outcome->status[0] && g_status_path[0]) {
        int fd = openForRewrite(g_status_path);
        if (fd >= 0) {
            write_all(fd, outcome->status);
            ::close(fd);
        }
    }
    if (outcome && outcome->line[0]) write_all(outcome->line_fd, outcome->line);
    _exit(outcome ? outcome->exit_code : 1);
}

}  // namespace

void installTermination(const TerminationTable& table) {
    g_before_cleanup = table.before_cleanup;
    int count = 0;
    sigset_t waited;
    sigemptyset(&waited);
    for (const SignalOutcome& o : table.outcomes) {
        if (count == kMaxOutcomes) break;
        AsyncOutcome& a = g_outcomes[count++];
        a.signal_number = o.signal_number;
        a.exit_code = o.exit_code;
        a.line_fd = o.line_fd == 2 ? 2 : 1;
        a.status[0] = a.line[0] = 0;
        if (!o.status.empty())
            std::snprintf(a.status, sizeof a.status, "%.2f\n%s", 0.0, o.status.c_str());
        if (!o.line.empty()) copy_text(a.line, sizeof a.line, o.line + "\n");
        if (waited_signal(o.signal_number)) {
            sigaddset(&waited, o.signal_number);
            continue;
        }
        struct sigaction action {};
        action.sa_handler = async_handler;
        sigemptyset(&action.sa_mask);
        sigaction(o.signal_number, &action, nullptr);
    }
    g_outcome_count = count;
    pthread_sigmask(SIG_BLOCK, &waited, nullptr);
    if (g_thread_started) return;
    g_thread_started = true;
    // The thread waits for all three; only those of a table are blocked, so
    // the others keep their default action.
    std::thread([] {
        sigset_t all;
        sigemptyset(&all);
        sigaddset(&all, SIGINT);
        sigaddset(&all, SIGQUIT);
        sigaddset(&all, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        int signal_number = 0;
        while (sigwait(&all, &signal_number) != 0) {
        }
        terminate_from_thread(signal_number);
    }).detach();
}

void setTerminationPath(int slot, const std::string& path) {
    if (slot < 0 || slot >= kTerminationPathSlots) return;
    std::lock_guard<std::mutex> lock(g_paths_lock);
    g_paths[slot][0] = 0;
    if (path.size() < kPathBytes) copy_text(g_paths[slot], kPathBytes, path);
}

void setTerminationStatusFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_status_lock);
    g_status_path[0] = 0;
    if (path.size() < kPathBytes) copy_text(g_status_path, kPathBytes, path);
}

void setTerminationReport(bool on, int fd) {
    g_report_fd = fd == 2 ? 2 : 1;
    g_report = on;
}

std::mutex& statusLock() {
    return g_status_lock;
}

void exitProcess(int code) {
    g_end_lock.lock();  // kept to the exit; a termination under way ends first
    std::fflush(stdout);
    std::fflush(stderr);
    removePendingTemporaries();  // no destructor runs past _Exit
    std::_Exit(code);
}

}  // namespace frame
