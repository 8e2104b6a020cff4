// The engine-run protocol shared by the localization front ends.
#include "loccommon/engine_run.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "frame/engine_frame.hpp"
#include "frame/status_file.hpp"

namespace loccommon {
namespace {

// Builds an engine's argument vector, runs the engine as a child process and turns the way it
// ended into status and warning texts. A builder clears and fills the word list; the run then
// forks, executes the first word and polls the child, passing progress, log and cancel events to
// the hooks until the child ends. The outcome goes to the ending function of that step, which
// sorts it into success, cancel or failure. The word list is emptied after a completed run, so it
// has to be built again before the next one.
std::string format(const char* fmt, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, v);
    return buffer;
}
std::string span(int a, int b) {
    return std::to_string(a) + ":" + std::to_string(b);
}

}  // namespace

bool EngineRun::add(const std::string& word) {
    // One place stays reserved for the null pointer that ends the argument array, so at most
    // kMaxArguments - 1 words are taken.
    if (static_cast<int>(words_.size()) + 1 >= kMaxArguments) return false;
    words_.push_back(word);
    return true;
}

void EngineRun::printCommand(const char* heading, const std::string& output,
                             const std::string& log) const {
    std::printf("%s", heading);
    for (const auto& w : words_) std::printf("%s ", w.c_str());
    std::printf("\n\nOutput File will be %s\nLog File will be %s\n", output.c_str(), log.c_str());
    std::fflush(stdout);
}

EngineOutcome EngineRun::run(const std::string& log, const std::string& status,
                             const EngineHooks& hooks) {
    EngineOutcome outcome;
    // If SIGCHLD were inherited as ignored, the system would reap the child itself and waitpid
    // would fail, making a normal ending look like a lost child.
    std::signal(SIGCHLD, SIG_DFL);
    quitSent_ = false;
    cancelRequested_ = false;
    // No real percentage is expected to equal -1, so a first reading of 0 still counts as a change
    // and reaches the progress hook.
    lastPercent_ = -1;
    lastMessage_.clear();

    // The pointers refer to the strings in words_, which must not change until the child has been
    // started. Building the array before the fork also spares the child any allocation.
    std::vector<char*> argv;
    for (auto& w : words_) argv.push_back(w.data());
    argv.push_back(nullptr);
    const char* program = program_;
    // Puts out text still buffered here before the engine can write to the same output.
    std::fflush(stdout);
    std::fflush(stderr);

    pid_ = ::fork();
    if (pid_ == 0) {
        if (!log.empty()) {
            // The copies made on descriptors 1 and 2 do not inherit the close-on-exec flag, so the
            // engine keeps those while this one closes. If the log cannot be opened, the engine
            // writes to the inherited output.
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
        }
        ::execv(argv[0], argv.data());
        // Saved at once, since later calls may change errno. The child then reports with a plain
        // write and leaves by _exit, so the parent's exit handlers and stdio buffers are not run a
        // second time.
        const int e = errno;
        char line[1024];
        const int n = std::snprintf(line, sizeof line, "%s: could not start %s: %s\n", program,
                                    argv[0], std::strerror(e));
        // snprintf returns the length the full text would have had, so the write is capped at what
        // the buffer holds.
        if (n > 0) (void)!::write(2, line, std::min<std::size_t>(n, sizeof line - 1));
        ::_exit(127);
    }
    if (pid_ < 0) {
        outcome.kind = EngineOutcome::LostTrack;
        outcome.error = std::strerror(errno);
        pid_ = -1;
        return outcome;
    }

    for (;;) {
        int wstatus = 0;
        // Returns 0 while the child still runs, which lets the loop go on to status, log and
        // events instead of blocking.
        const pid_t r = ::waitpid(pid_, &wstatus, WNOHANG);
        if (r < 0) {
            outcome.kind = EngineOutcome::LostTrack;
            outcome.error = std::strerror(errno);
            break;
        }
        if (r == pid_ && WIFSIGNALED(wstatus)) {
            outcome.kind = EngineOutcome::Signaled;
            outcome.code = WTERMSIG(wstatus);
            break;
        }
        if (r == pid_ && WIFEXITED(wstatus)) {
            outcome.kind = EngineOutcome::Exited;
            outcome.code = WEXITSTATUS(wstatus);
            break;
        }
        if (!status.empty()) {
            frame::StatusReading reading;
            if (frame::readStatus(status, reading)) {
                const int percent = static_cast<int>(reading.percent);
                // The status file is read on every pass, but the hook is called only when the
                // whole percent or the message differs from the last report.
                if (percent != lastPercent_ || reading.message != lastMessage_) {
                    lastPercent_ = percent;
                    lastMessage_ = reading.message;
                    if (hooks.progress) hooks.progress(percent, reading.message);
                }
            }
        }
        if (hooks.logTick) hooks.logTick();
        // The signal goes out once per run. The child has not been reaped at this point, so pid_
        // still names it; the loop keeps polling until it ends, and an ending by SIGQUIT is later
        // read as a cancel.
        if (!quitSent_ && cancelRequested_) {
            ::kill(pid_, SIGQUIT);
            quitSent_ = true;
            if (hooks.cancelSent) hooks.cancelSent();
        }
        // Events are served on every pass, after a cancel too.
        ::usleep(500);
        if (hooks.pump) hooks.pump();
    }
    // Gives the log a last look, for lines written between the previous tick and the child's end.
    if (hooks.logTick) hooks.logTick();
    pid_ = -1;
    cancelRequested_ = false;
    words_.clear();
    // Removed so that a later run polling the same path does not pick up this run's last
    // percentage.
    if (!status.empty()) ::unlink(status.c_str());
    return outcome;
}

// Starts a program that the caller never has to wait for. The child opens a new session and forks
// again, then leaves at once, so the program is handed to the system's reaper and cannot remain as
// a zombie of this process.
bool startDetached(const std::vector<std::string>& words, const char* program) {
    if (words.empty()) return false;
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t first = ::fork();
    if (first < 0) return false;
    if (first == 0) {
        ::setsid();
        const pid_t second = ::fork();
        if (second != 0) ::_exit(second < 0 ? 1 : 0);
        ::execv(argv[0], argv.data());
        std::fprintf(stderr, "%s: could not start %s: %s\n", program, argv[0],
                     std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    // Reaps the short-lived first child; a wait interrupted by a signal is repeated.
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

std::string enginePath(const std::string& base, const char* engine) {
    return base + "/bin/x86_64/" + engine;
}

// Leaves one processor free unless the highest priority is asked for: 8 processors give 7 threads,
// or 8. A count of zero or less, such as the -1 of a failed sysconf, gives 1.
int engineThreadsFor(long processors, bool highestPriority) {
    const int all = processors > 0 ? static_cast<int>(std::min<long>(processors, INT_MAX)) : 1;
    return highestPriority ? all : std::max(all - 1, 1);
}

int engineThreads(bool highestPriority) {
    return engineThreadsFor(::sysconf(_SC_NPROCESSORS_CONF), highestPriority);
}

FrameRange localizationFrames(int tStart, int tEnd, int tIncrement, int nt, bool startAtCurrent,
                              int shownFrame) {
    FrameRange r;
    r.first = startAtCurrent ? (shownFrame >= 0 ? shownFrame : 0) : tStart;
    // An end before the start is raised to the start, and then the end is held to the last frame.
    // With 100 frames, 10 to 200 becomes first 10, last 99 and count 90; the count is never below
    // 1.
    int last = std::max(tEnd, r.first);
    if (last > nt - 1) last = nt - 1;
    r.count = std::max(last - r.first + 1, 1);
    r.increment = tIncrement;
    return r;
}

void buildLocalizationVector(EngineRun& run, const LocalizationArguments& a) {
    run.clear();
    // The engine's path must be the first word, because the run executes argv[0].
    run.add(a.engine);
    run.add(a.input);
    run.add(a.output);
    run.add("-statusFile");
    run.add(a.statusFile);
    run.add("-doGaussianMultiKernelModelFitting");
    if (a.test) run.add("-dnmf");
    run.add("-alphaLocalMax");
    run.add(format("%.4f", a.alphaLocalMax));
    for (const char* alpha : {"-alphaAmplitude", "-alphaDistance", "-alphaResidual"}) {
        run.add(alpha);
        run.add(format("%.4f", 0.05));
    }
    run.add("-psfSigma");
    run.add(format("%.4f", a.psfSigma));
    run.add("-overlapThreshold");
    run.add(format("%.4f", 0.15));
    run.add("-numericalAperture");
    run.add(format("%.5f", a.numericalAperture));
    run.add("-photonConversionFactor");
    run.add(format("%.5f", a.photonFactor));
    run.add("-X");
    // Ranges include both ends, hence the minus one: x0 10 with width 5 is written 10:14. The
    // frames follow the same rule, with the increment as a third part.
    run.add(span(a.x0, a.x0 + a.width - 1));
    run.add("-Y");
    run.add(span(a.y0, a.y0 + a.height - 1));
    run.add("-T");
    run.add(span(a.frames.first, a.frames.first + a.frames.count - 1) + ":" +
            std::to_string(a.frames.increment));
    run.add("-numThreads");
    run.add(std::to_string(a.threads));
}

void buildDriftVector(EngineRun& run, const DriftArguments& a) {
    run.clear();
    run.add(a.engine);
    run.add(a.input);
    run.add(a.output);
    run.add("-statusFile");
    run.add(a.statusFile);
    run.add(a.centerOfMass ? "-doCenterOfMassDriftCorrection" : "-doAbsoluteDriftCorrection");
    run.add("-TeskarPixelSize");
    run.add(format("%.4f", a.pixelSize));
    run.add("-TimeInterval");
    run.add(format("%.4f", a.timeInterval));
    // The drift table is asked for only when its results are to be shown.
    if (a.showResults) {
        run.add("-DriftTableFile");
        run.add(a.driftTable);
    }
}

StepEnding localizationEnding(const EngineOutcome& o, bool test) {
    StepEnding e;
    char text[256];
    switch (o.kind) {
        case EngineOutcome::LostTrack:
            e.status = "Localization calculation failed";
            e.warning = "Lost track of Localization calculation child process.\nError: " + o.error;
            return e;
        case EngineOutcome::Signaled:
            // SIGQUIT is the signal the run sends for a cancel, so it ends without a warning; any
            // other signal is a failure.
            if (o.code == SIGQUIT) {
                e.status = "Localization calculation canceled";
            } else {
                e.status = "Localization calculation failed";
                std::snprintf(text, sizeof text,
                              "Localization calculation process failed\ndue to signal %d", o.code);
                e.warning = text;
            }
            return e;
        case EngineOutcome::Exited:
            break;
    }
    if (o.code == 0) {
        e.success = true;
        e.status = "Localization calculation finished";
    } else if (o.code == 2 || o.code == 4) {
        e.status = "Localization calculation canceled";
    } else if (o.code == 11 && test) {
        // In a test run, too few events is an accepted result, so the step succeeds and its status
        // text stays as constructed.
        e.success = true;
    } else if (o.code == 11) {
        e.status = "Insufficient number of events detected";
        e.warning = "Insufficient number of events detected\nUnable to process the data set";
    } else {
        e.status = "Localization calculation failed";
        // The 127 of an engine that could not be started also arrives here as an ordinary exit
        // code.
        e.warning = std::string("Localization calculation failed.\nError is: ") +
                    frame::localizationExitText(o.code);
    }
    return e;
}

StepEnding driftEnding(const EngineOutcome& o, bool outputExists) {
    StepEnding e;
    char text[256];
    switch (o.kind) {
        case EngineOutcome::LostTrack:
            e.status = "Drift Correction failed";
            e.warning = "Lost track of Drift Correction child process.\nError: " + o.error;
            return e;
        case EngineOutcome::Signaled:
            if (o.code == SIGQUIT) {
                e.status = "Drift Correction canceled";
            } else {
                e.status = "Drift Correction failed";
                std::snprintf(text, sizeof text,
                              "Drift Correction process failed\ndue to signal %d", o.code);
                e.warning = text;
            }
            return e;
        case EngineOutcome::Exited:
            break;
    }
    if (o.code == 0) {
        // An exit code of 0 is not enough: without an output file the step counts as failed.
        if (!outputExists) {
            e.status = "Drift Correction failed";
            e.warning = "Drift Correction process failed.\nNo output file created.";
        } else {
            e.success = true;
            e.status = "Drift Correction finished";
        }
    } else if (o.code == 2) {
        e.status = "Drift Correction canceled";
    } else {
        e.status = "Drift Correction failed";
        e.warning = "Drift Correction process failed.";
    }
    return e;
}

}  // namespace loccommon
