// The run-now child and the loop that follows it.
#include "run_now.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vortasi {

namespace {

using namespace std::chrono_literals;

// The status file's first line (at most 19 characters) as a percent and its
// second (at most 99) as the message; false when it cannot be read.
bool read_status(const std::string& path, int* percent, std::string* message) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    char line[20] = "", text[100] = "";
    bool ok = std::fgets(line, sizeof line, f) != nullptr;
    // No newline within 19 characters means the rest of the line is still unread and would be
    // taken for the message. A line of 25 characters leaves 6 to skip.
    if (ok && !std::strchr(line, '\n')) {
        // Skip the rest of an over-long first line.
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    // A missing second line is no failure; the message is then empty.
    if (ok && std::fgets(text, sizeof text, f)) {
        size_t n = std::strlen(text);
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
    }
    std::fclose(f);
    // The results are set only past this point, so a failed read leaves them alone. A first line
    // of "42.7" gives 42, and one without a number gives 0.
    if (!ok) return false;
    *percent = int(std::strtod(line, nullptr));
    *message = text;
    return true;
}

// The log's text from `offset` on, which moves to its end.
std::string log_growth(const std::string& log, off_t* offset) {
    int fd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[8192];
    ssize_t n;
    // The caller keeps the offset between calls: at offset 100 in a file of 150 bytes, 50 bytes
    // are returned and the offset becomes 150.
    while ((n = pread(fd, buffer, sizeof buffer, *offset)) > 0) {
        text.append(buffer, size_t(n));
        *offset += n;
    }
    close(fd);
    return text;
}

RunEnd evaluate(int status) {
    RunEnd end;
    if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
        end.kind = end.signal == SIGQUIT ? RunEnd::kCanceled : RunEnd::kSignal;
        return end;
    }
    // A program that could not be executed arrives here as 255, the low byte of -1, and so counts
    // as kFailed.
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    end.kind = end.status == 0   ? RunEnd::kFinished
               : end.status == 2 ? RunEnd::kCanceled
                                 : RunEnd::kFailed;
    return end;
}

}  // namespace

pid_t StartRun(const std::vector<std::string>& argv, const std::string& log, bool low_priority) {
    if (argv.empty()) return -1;
    std::vector<char*> words;
    for (const std::string& w : argv) words.push_back(const_cast<char*>(w.c_str()));
    // execv needs a null pointer after the last word. The other pointers refer to the strings in
    // argv, which the child has as its own copy after the fork.
    words.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) {
        // Parent and child both set the group, so it exists whichever of them runs first.
        if (pid > 0) setpgid(pid, pid);
        return pid;
    }
    setpgid(0, 0);
    // An ignored SIGCHLD would survive execv and disturb the program's waits for children of its
    // own.
    signal(SIGCHLD, SIG_DFL);
    if (low_priority) {
        int ignored = nice(18);  // on failure the priority stays as it was
        (void)ignored;
    }
    // The copies made by dup2 do not inherit O_CLOEXEC, so only the extra descriptor closes at
    // execv. If the log cannot be opened, the program still runs with the inherited outputs.
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
    }
    execv(words[0], words.data());
    _exit(-1);
}

RunEnd FollowRun(pid_t pid, const std::string& status_file, const std::string& log,
                 const RunHooks& hooks) {
    bool cancel = false;
    int rounds = 0;
    int shown_percent = -1;
    std::string shown_message;
    bool shown = false;
    off_t log_offset = 0;
    for (;;) {
        int status = 0;
        // WNOHANG gives 0 while the child runs, its pid once it has ended, and a negative value
        // when the wait fails.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done < 0) {
            RunEnd end;
            end.kind = RunEnd::kLost;
            end.error = std::strerror(errno);
            return end;
        }
        if (done == 0 && cancel) {
            std::this_thread::sleep_for(50ms);
            // One SIGQUIT was already sent when the interrupt was seen, so the child can get eight
            // before the first SIGKILL.
            if (kill(pid, 0) == 0) kill(pid, ++rounds <= 7 ? SIGQUIT : SIGKILL);
            // Up to 0.5 s for the child to end.
            for (int i = 0; i < 50 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i)
                std::this_thread::sleep_for(10ms);
            if (done < 0) continue;
        }
        if (done == pid) {
            // One last read delivers the text written since the previous round before the result
            // is returned.
            if (hooks.log_grew) {
                std::string grown = log_growth(log, &log_offset);
                if (!grown.empty()) hooks.log_grew(grown);
            }
            return evaluate(status);
        }
        int percent = 0;
        std::string message;
        if (read_status(status_file, &percent, &message) &&
            (!shown || percent != shown_percent || message != shown_message)) {
            shown = true;
            shown_percent = percent;
            shown_message = message;
            if (hooks.progress) hooks.progress(percent, message);
        }
        // After a cancel the user is not asked again, and the log's new text waits for the child's
        // end. The cancel round above does the pausing.
        if (cancel || kill(pid, 0) != 0) continue;
        bool interrupted = hooks.interrupt && hooks.interrupt();
        if (hooks.log_grew) {
            std::string grown = log_growth(log, &log_offset);
            if (!grown.empty()) hooks.log_grew(grown);
        }
        if (interrupted) {
            kill(pid, SIGQUIT);
            cancel = true;
            if (hooks.cancel_requested) hooks.cancel_requested();
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
}

}  // namespace vortasi
