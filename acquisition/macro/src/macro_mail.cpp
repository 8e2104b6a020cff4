// The end-of-run mail notice: the text goes straight down a pipe into the
// mail program, started without a shell, so neither the recipient nor the
// text can change what runs and no file is left behind.

#include "macro/macro_mail.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "imwin/session.h"
#include "core/macro_run_state.h"

namespace {

std::string mail_override;

bool write_all(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

extern "C" {

int iRunMailProgram(const char* program, const char* recipient, const char* text) {
    if (!program || !recipient) return -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        vMacroShowWarning("Couldn't open Mail Notify File");
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        if (dup2(fds[0], STDIN_FILENO) < 0) _exit(127);
        char* const argv[] = {const_cast<char*>(program), const_cast<char*>(recipient), nullptr};
        execv(program, argv);
        _exit(127);
    }
    close(fds[0]);

    // A program that exits without reading must not kill the caller.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous);
    if (text) write_all(fds[1], text, std::strlen(text));
    close(fds[1]);
    sigaction(SIGPIPE, &previous, nullptr);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* sMacroMailProgram(void) {
    if (!mail_override.empty()) return mail_override.c_str();
    if (access("/usr/bin/mail", X_OK) == 0) return "/usr/bin/mail";
    if (access("/bin/mail", X_OK) == 0) return "/bin/mail";
    return nullptr;
}

int iSendMacroMailNotification(void) {
    const char* user = IWGetConfig("LV_MAIL_NOTIFY_USER");
    if (!user || !*user) return 0;
    const std::string recipient = user;
    const char* text = IWGetConfig("LV_MAIL_NOTIFY_TEXT");
    if (!text || !*text) return 0;
    const std::string body = text;
    const char* program = sMacroMailProgram();
    if (!program || access(program, X_OK) != 0) return 0;
    return iRunMailProgram(program, recipient.c_str(), body.c_str());
}

void vSetMacroMailProgram(const char* path) {
    mail_override = path ? path : "";
}

}  // extern "C"
