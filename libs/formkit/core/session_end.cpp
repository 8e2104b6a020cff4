// A program that runs in a session without being in its program registry
// (which the session's stop asks to quit) ends when the session ends,
// whatever window or dialog it shows.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/state.hpp"
#include "runutils/ct_run_utils.h"
#include "tbkshmem/login_name.hpp"

namespace formkit {
namespace {

// How often the session is looked at, in milliseconds.
constexpr unsigned long kWatchInterval = 1000;

bool started = false;
bool watching = false;
dev_t session_device = 0;
ino_t session_inode = 0;

// The session arena's id file: it exists exactly while the user's session
// runs, and a new session makes a new one.
bool session_file(struct stat* st) {
    const std::string path = "/tmp/" + tbk::login_name("USER") + ".tbk_shmid";
    return stat(path.c_str(), st) == 0;
}

bool asked = false;

// Ends the program as the session's stop would: through its own quit
// handling when it has one (which may finish its work from the event loop;
// it has until the next look), else, or when that did not end it, with
// status 0.
void end_with_session() {
    struct sigaction quit;
    const bool handled = sigaction(SIGQUIT, nullptr, &quit) == 0 &&
                         ((quit.sa_flags & SA_SIGINFO) ||
                          (quit.sa_handler != SIG_DFL && quit.sa_handler != SIG_IGN));
    if (!handled || asked) std::exit(0);
    asked = true;
    raise(SIGQUIT);
}

void look(XtPointer, XtIntervalId*) {
    // A program that has registered meanwhile is the registry's to stop.
    if (CTRunIsRegistered()) {
        watching = false;
        return;
    }
    struct stat st;
    if (asked || !session_file(&st) || st.st_dev != session_device || st.st_ino != session_inode)
        end_with_session();
    XtAppAddTimeOut(state().app, kWatchInterval, look, nullptr);
}

}  // namespace

void watch_session_end() {
    if (started) return;
    started = true;
    struct stat st;
    if (!state().app || CTRunIsRegistered() || !session_file(&st)) return;
    session_device = st.st_dev;
    session_inode = st.st_ino;
    watching = true;
    XtAppAddTimeOut(state().app, kWatchInterval, look, nullptr);
}

}  // namespace formkit

void WMFollowSessionForTests(void) {
    using namespace formkit;
    if (!started) return;
    struct stat st;
    if (!session_file(&st)) return;
    asked = false;
    session_device = st.st_dev;
    session_inode = st.st_ino;
    if (!watching && state().app && !CTRunIsRegistered()) {
        watching = true;
        XtAppAddTimeOut(state().app, kWatchInterval, look, nullptr);
    }
}
