// Small system queries: an installed package's version through rpm, whether
// a path is local, and root validation through the desktop's su front end.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "runutils/ct_run_utils.h"

namespace {

// Runs argv (path lookup when `search`), its standard output into `output`
// when given; the wait status, or -1 when it could not be started.
int run(const std::vector<std::string>& args, bool search, std::string* output) {
    int pipe_fds[2] = {-1, -1};
    // Both ends are close-on-exec, so the program started below inherits no stray pipe descriptor.
    if (output && pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Buffered output goes out before the child can write, which keeps the two in order.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        if (output) {
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        return -1;
    }
    if (child == 0) {
        // dup2 clears close-on-exec on descriptor 1, so standard output stays open across the
        // exec.
        if (output) dup2(pipe_fds[1], 1);
        if (search)
            execvp(argv[0], argv.data());
        else
            execv(argv[0], argv.data());
        // Reached only when exec fails. The caller then gets an ordinary wait status with exit
        // code 127, not -1.
        _exit(127);
    }
    if (output) {
        // The parent's own write end must go first, or read would never report end of file.
        close(pipe_fds[1]);
        char buffer[512];
        for (;;) {
            ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            output->append(buffer, size_t(n));
        }
        close(pipe_fds[0]);
    }
    // The output is drained before this wait, so a child that fills the pipe cannot block for
    // good.
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// The text in single quotes for a shell command line.
std::string shell_quote(const std::string& text) {
    // A quote inside the text closes the string, adds an escaped quote and reopens it: it's
    // becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// A null out skips the field; otherwise it must hold 200 bytes, and longer values are cut to 199
// characters.
void copy_field(char* out, const std::string& value) {
    if (out) std::snprintf(out, 200, "%s", value.c_str());
}

}  // namespace

extern "C" {

int CTRpmShowInstalledVersion(const char* package, char* version, char* release, char* date) {
    if (!package) return 0;
    std::string output;
    // The date comes last because it may contain blanks itself.
    int status = run(
        {"/bin/rpm", "-q", "--queryformat", "%{VERSION} %{RELEASE} %{INSTALLTIME:date}", package},
        false, &output);
    if (status < 0) {
        WMShowWarning("Couldn't open RPM Query results file");
        return 0;
    }
    // A failing rpm, as for a package that is not installed, gives 0 without a warning.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    if (output.empty()) {
        WMShowWarning("Couldn't read RPM Query results file");
        return 0;
    }
    std::string line = output.substr(0, std::min(output.find('\n'), size_t(199)));
    size_t blank = line.find(' ');
    if (blank == std::string::npos) {
        WMShowWarning("Couldn't parse RPM Release");
        return 0;
    }
    size_t second = line.find(' ', blank + 1);
    if (second == std::string::npos) {
        WMShowWarning("Couldn't parse RPM Install Date");
        return 0;
    }
    // For "1.2 3 Mon 5" the blanks are at 3 and 5, giving "1.2", "3" and "Mon 5". Copying last
    // leaves the caller's buffers untouched on failure.
    copy_field(version, line.substr(0, blank));
    copy_field(release, line.substr(blank + 1, second - blank - 1));
    copy_field(date, line.substr(second + 1));
    return 1;
}

int CTIsFilesystemLocal(const char*) {
    return 1;
}

int CTCanValidateRoot(void) {
    char base[256];
    IWRetBaseDirectory(base);
    std::string probe = std::string(base) + "/bin/x86_64/suprobe";
    int status = run({"kdesu", "-d", "-t", "-c", shell_quote(probe)}, true, nullptr);
    // Only exit code 1 counts as yes; 0, a signal or 127 for a missing kdesu gives 0.
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1 ? 1 : 0;
}

}  // extern "C"
