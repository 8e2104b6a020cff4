// lvqd: the user's processing-queue daemon. Keeps the job queue fed by
// LVQman over the daemon queue, runs the jobs one at a time once started and
// reports their state and status file in list files.

#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/msg.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "daemon.hpp"
#include "imwin/session.h"
#include "postprocess/queue_protocol.h"

namespace {

// Startup checks the arguments, the account, the private directory and the queue in turn, and a
// failure in any of them ends the program with a nonzero status before a request is read. The main
// loop then passes waiting messages through parse_request to handle, gives tick one turn and
// sleeps briefly. Signals only set a flag that the loop polls, so jobs are ended in normal code,
// outside the handler.
volatile sig_atomic_t g_quit = 0;

void on_quit(int) {
    g_quit = 1;
}

std::string name_of(uid_t uid) {
    struct passwd entry, *found = nullptr;
    char scratch[4096];
    // A uid without an entry returns 0 but leaves `found` null, so both are tested; uid 1234 then
    // reads "uid 1234".
    if (getpwuid_r(uid, &entry, scratch, sizeof scratch, &found) == 0 && found)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace

int main(int argc, char** argv) {
    lvqd::Daemon d;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-v" || arg == "-verbose")
            d.verbose = true;
        else {
            std::fprintf(stderr, "Usage: lvqd [-v]\n");
            return 2;
        }
    }
    // Uid 99 is refused, 100 is accepted.
    if (getuid() <= 99) {
        lvqd::log_line("runs as the user whose jobs it keeps; refused for uid %d.",
                       static_cast<int>(getuid()));
        return 1;
    }
    d.user = name_of(getuid());
    char directory[4096];
    if (!IWGetPrivateDirectory(directory, sizeof directory)) {
        lvqd::log_line("no private directory for the job logs; not started.");
        return 1;
    }
    d.private_dir = directory;

    struct sigaction quit = {};
    quit.sa_handler = on_quit;
    sigemptyset(&quit.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &quit, nullptr);
    signal(SIGPIPE, SIG_IGN);

    key_t key = iLVQDaemonQueueKey();
    uid_t owner = 0;
    int queue = iLVQCreateOwnQueue(key, &owner);
    if (queue < 0) {
        if (errno == EPERM)
            lvqd::log_line("the queue with key %d belongs to %s; not started.",
                           static_cast<int>(key), name_of(owner).c_str());
        else
            lvqd::log_line("cannot create the queue with key %d: %s", static_cast<int>(key),
                           std::strerror(errno));
        return 1;
    }
    lvqd::log_line("queue %d (key %d) of %s ready.", queue, static_cast<int>(key), d.user.c_str());

    while (!g_quit) {
        // Checked every turn. This exit leaves the queue alone, as it is no longer this daemon's
        // to remove.
        if (!iLVQQueueIsOwn(queue, &owner)) {
            lvqd::log_line("the queue has gone or changed hands; ending.");
            lvqd::end_running_job(d);
            return 1;
        }
        QueueDaemonRequest request;
        ssize_t n;
        // Type 0 takes the oldest message of any kind. MSG_NOERROR cuts an overlong text; without
        // it the message would stay queued and block those behind it.
        while (!g_quit && (n = msgrcv(queue, &request, sizeof request.mtext, 0,
                                      IPC_NOWAIT | MSG_NOERROR)) >= 0)
            lvqd::handle(d,
                         lvqd::parse_request(request.mtype, request.mtext, static_cast<size_t>(n)));
        lvqd::tick(d);
        // 10 ms, cut short by a signal.
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    lvqd::log_line("signal received; ending.");
    lvqd::end_running_job(d);
    msgctl(queue, IPC_RMID, nullptr);
    return 0;
}
