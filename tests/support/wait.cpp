/*
 * Polls conditions and child processes against deadlines that one environment factor can stretch
 * for slow machines.
 */
#include "ct_test/wait.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

namespace ct_test {

double time_scale() {
    static const double factor = [] {
        const char* v = std::getenv("CT_TEST_TIME_SCALE");
        const double f = v ? std::atof(v) : 1.0;
        // Values below 1 or unreadable ones count as 1, so limits are never shortened.
        return f >= 1.0 ? f : 1.0;
    }();
    return factor;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
    return std::chrono::milliseconds(static_cast<long long>(d.count() * time_scale()));
}

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    auto step = std::chrono::microseconds(200);
    while (true) {
        if (cond()) return true;
        // One last check catches a condition that came true during the final sleep.
        if (std::chrono::steady_clock::now() >= deadline) return cond();
        std::this_thread::sleep_for(step);
        // The pause doubles from 0.2 ms and settles at 25.6 ms, the first step not below 20.
        if (step < std::chrono::milliseconds(20)) step *= 2;
    }
}

int wait_child(int pid, std::chrono::milliseconds timeout) {
    int status = 0;
    bool done = wait_until(
        [&] {
            pid_t r = waitpid(pid, &status, WNOHANG);
            return r == pid || r < 0;
        },
        timeout);
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return status;
}

}  // namespace ct_test
