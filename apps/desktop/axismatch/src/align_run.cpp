/*
 * Applies the dialog's field rules and runs secalign as a child, with no window code involved. The
 * Check functions correct an Options record in place against the image's Sizes. Arguments then
 * turns the record into a fixed list of words, Run executes them and returns the raw wait status,
 * and Interpret translates that status into a result and message.
 */
#include "align_run.hpp"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <utility>

namespace axismatch {

namespace {

// Limits first and orders afterwards: with n = 16, -3:40 becomes 0:15; with n = 512, 300:100
// becomes 100:300.
void clamp_range(int* r, int n) {
    if (r[0] < 0) r[0] = 0;
    if (r[1] > n - 1) r[1] = n - 1;
    if (r[1] < r[0]) std::swap(r[0], r[1]);
}

// Any value other than kZ and kWave counts as time.
int count(const Sizes& s, int axis) {
    return axis == kZ ? s.nz : axis == kWave ? s.nw : s.nt;
}

// A format with a single conversion simply ignores b.
std::string printed(const char* format, double a, double b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

void CheckAlignRange(Options& o, const Sizes& s) {
    clamp_range(o.xr, s.nx);
    clamp_range(o.yr, s.ny);
}

void CheckReferenceWave(Options& o, const Sizes& s) {
    if (o.refWave < 1 || o.refWave > s.nw) o.refWave = 1;
}

void CheckEffort(Options& o) {
    if (o.effort < 1) o.effort = 1;
    if (o.effort > 20) o.effort = 20;
}

// Each coordinate is judged alone, and the size itself is still accepted: on 64 by 40, (70, 10)
// becomes (32, 10).
void CheckRotationCentre(Options& o, const Sizes& s) {
    if (o.centre[0] < 0 || o.centre[0] > float(s.nx)) o.centre[0] = float(s.nx / 2);
    if (o.centre[1] < 0 || o.centre[1] > float(s.ny)) o.centre[1] = float(s.ny / 2);
}

int DefaultAxis(const Sizes& s, int axis) {
    if (s.nz >= 2) return kZ;
    if (s.nw > 1) return kWave;
    if (s.nt > 1) return kTime;
    return axis;
}

std::string CheckAlignAxis(Options& o, const Sizes& s) {
    // With a single plane there is no better axis to offer, so the choice stands without a
    // warning.
    if (s.nz <= 1 && s.nw <= 1 && s.nt <= 1) return {};
    if (count(s, o.axis) > 1) return {};
    static const char* const kOnly[] = {"one Z section", "one wavelength/channel",
                                        "one time-point"};
    // The text names the refused axis, so it must be built before o.axis is replaced.
    std::string text =
        std::string("Align a different axis. The image contains only ") + kOnly[o.axis] + ".";
    o.axis = DefaultAxis(s, o.axis);
    return text;
}

// Switches that are off stay in the list as empty words, which keeps each argument at its fixed
// position. The reference wavelength goes from one-based to zero-based, so 1 is sent as "-wref=0".
std::vector<std::string> Arguments(const std::string& program, const Options& o) {
    static const char* const kAxis[] = {"-Z", "-W", "-T"};
    char sep[16];
    std::snprintf(sep, sizeof sep, "-space=%c", o.separator);
    char range[2][48];
    std::snprintf(range[0], sizeof range[0], "-x=%d:%d", o.xr[0], o.xr[1]);
    std::snprintf(range[1], sizeof range[1], "-y=%d:%d", o.yr[0], o.yr[1]);
    return {program,
            o.input,
            o.output,
            o.table,
            printed("-power=%.2f", double(o.power)),
            sep,
            printed("-sub=%.2f", double(o.subtract)),
            "-subsamp=" + std::to_string(o.precision),
            kAxis[o.axis >= 0 && o.axis <= 2 ? o.axis : 0],
            "-searches=" + std::to_string(o.effort),
            o.rotation ? "-rot" : "",
            printed("-cent=%.2f:%.2f", double(o.centre[0]), double(o.centre[1])),
            "-wref=" + std::to_string(o.refWave - 1),
            o.invert ? "-invert" : "",
            range[0],
            range[1]};
}

// SIGQUIT reads as a cancel to the user but keeps result 1; only exit code 2 gives result 2.
Outcome Interpret(int status) {
    Outcome out;
    if (WIFSIGNALED(status)) {
        out.result = 1;
        if (WTERMSIG(status) == SIGQUIT) {
            out.kind = Outcome::kInfo;
            out.message = "Align Image Canceled";
        } else {
            out.kind = Outcome::kWarning;
            out.message =
                "Align Image process failed\ndue to signal " + std::to_string(WTERMSIG(status));
        }
        return out;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code == 0) return out;
    if (code == 2) {
        out.result = 2;
        out.kind = Outcome::kInfo;
        out.message = "Align Image Canceled";
        return out;
    }
    out.result = 1;
    out.kind = Outcome::kWarning;
    out.message = "Vorta Align Image process failed.";
    return out;
}

// An empty list returns -1 without touching errno.
int Run(const std::vector<std::string>& words, const std::function<void()>& poll) {
    if (words.empty()) return -1;
    // These pointers borrow the strings in words, which outlive the loop below.
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    // Children must be waitable even where the program ignored their ends.
    std::signal(SIGCHLD, SIG_DFL);
    // Puts the parent's buffered text out before the child can write its own.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execv(argv[0], argv.data());
        // _exit skips the exit handlers inherited from the parent; Interpret reports 127 as an
        // ordinary failure.
        _exit(127);
    }
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        // An interrupted wait is tried again after the pause.
        if (done < 0 && errno != EINTR) return -1;
        if (poll) poll();
        const timespec pause{0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace axismatch
