// Monotonic clock, test clock, sleeps and priority levels over POSIX.

#include "ct_platform/timing.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ct::timing {

namespace {
std::atomic<bool> g_test_active{false};
std::atomic<std::uint64_t> g_test_ms{0};
std::atomic<int> g_timer_periods{0};
int g_class = kNormalClass;
int g_thread = 0;

int nice_for(int priority_class, int thread_priority) {
    int base = 0;
    if (priority_class == kHighClass) base = -5;
    if (priority_class == kRealtimeClass) base = -10;
    int adjust = thread_priority >= 15 ? -5 : -thread_priority;
    return base + adjust;
}

pid_t this_thread_id() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The thread whose priority g_thread is; every other thread has priority 0.
std::atomic<pid_t> g_thread_owner{0};

// Linux keeps the nice value per thread: `tid` gets its class and priority.
int apply_to(pid_t tid, int thread_priority) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_for(g_class, thread_priority)) !=
        0) {
        if (errno == EACCES || errno == EPERM) return 0;  // raise refused: not an error
        if (errno == ESRCH) return 0;                     // the thread has just ended
        return errno;
    }
    return 0;
}

// The class belongs to the process: every thread of it (the network sender
// as much as the thread that asked) runs at the class, each with its own
// thread priority on top.
int apply_class() {
    const pid_t self = this_thread_id();
    int result = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* e = readdir(tasks)) {
            const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
            if (tid <= 0 || tid == self) continue;
            const int code = apply_to(tid, tid == g_thread_owner ? g_thread : 0);
            if (result == 0) result = code;
        }
        closedir(tasks);
    }
    const int code = apply_to(self, self == g_thread_owner ? g_thread : 0);
    return result != 0 ? result : code;
}

// MC770_TEST_CLOCK names a file holding the test clock's milliseconds (a
// test advances it from outside); sleeps add their time on top.
const char* clock_file() {
    static const char* const path = [] {
        const char* p = std::getenv("MC770_TEST_CLOCK");
        return p && *p ? p : nullptr;
    }();
    return path;
}

std::uint64_t file_ms(const char* path) {
    std::FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    unsigned long long v = 0;
    if (std::fscanf(f, "%llu", &v) != 1) v = 0;
    std::fclose(f);
    return v;
}

bool active() {
    return g_test_active.load() || clock_file() != nullptr;
}

}  // namespace

std::uint64_t tick_ms() {
    if (g_test_active.load()) return g_test_ms.load();
    if (const char* path = clock_file()) return file_ms(path) + g_test_ms.load();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
}

std::uint64_t tick_us() {
    if (active()) return tick_ms() * 1000u;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(ts.tv_nsec / 1000);
}

void set_test_clock(std::uint64_t ms) {
    g_test_ms = ms;
    g_test_active = true;
}
void advance_test_clock(std::uint64_t ms) {
    g_test_ms += ms;
}
void clear_test_clock() {
    g_test_active = false;
}
bool test_clock_active() {
    return active();
}

void sleep_ms(std::uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    if (active()) g_test_ms += ms;
}

void spin_turn() {
    if (active()) g_test_ms += 1;
}

void begin_timer_period() {
    ++g_timer_periods;
}
void end_timer_period() {
    if (g_timer_periods > 0) --g_timer_periods;
}

int get_priority_class(int* priority_class) {
    if (!priority_class) return EINVAL;
    *priority_class = g_class;
    return 0;
}
int get_thread_priority(int* thread_priority) {
    if (!thread_priority) return EINVAL;
    *thread_priority = g_thread;
    return 0;
}
int set_priority_class(int priority_class) {
    if (priority_class != kNormalClass && priority_class != kHighClass &&
        priority_class != kRealtimeClass)
        return EINVAL;
    g_class = priority_class;
    return apply_class();
}
int set_thread_priority(int thread_priority) {
    if (thread_priority < -2 || (thread_priority > 2 && thread_priority != 15)) return EINVAL;
    g_thread = thread_priority;
    g_thread_owner = this_thread_id();
    return apply_to(g_thread_owner, thread_priority);
}

}  // namespace ct::timing
