// The session-wide lock, the feature switch, log-in and log-out and the
// connected state of the session.

#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "imwin/session.h"
#include "internal.hpp"

namespace vaultex {
namespace {

int g_enabled = -1;

// This process's hold of the session-wide lock: the thread that took it and
// how many times it has taken it without releasing. Another thread of the
// process waits like any other process; the holding thread nests.
struct Hold {
    std::mutex mutex;
    std::thread::id thread;
    int depth = 0;
};
Hold g_hold;

// The credential of this process's log-in; it never leaves the process
// (the session key of the credential stays empty).
struct Login {
    std::string host, user, credential;
    bool held = false;
    pid_t owner = 0;  // a forked copy of this record is not a log-in
    void forget() {
        if (!credential.empty()) explicit_bzero(credential.data(), credential.size());
        credential.clear();
        held = false;
    }
};
Login g_login;

void sleep_ms(long ms) {
    struct timespec ts {
        ms / 1000, (ms % 1000) * 1000000L
    };
    nanosleep(&ts, nullptr);
}

char* copy_of(const char* text) {
    return text ? strdup(text) : nullptr;
}

}  // namespace

void forget_login() {
    g_login.forget();
}

}  // namespace vaultex

using namespace vaultex;

extern "C" {

int VAULTEX_AccessTestLock(void) {
    long holder = read_long_key("^VAULTEX_LOCK_IN_USE", 0);
    if (holder <= 0) return 0;
    if (!process_alive(pid_t(holder))) return 0;
    return int(holder);
}

int VAULTEX_AccessWaitForLock(int seconds) {
    int holder = VAULTEX_AccessTestLock();
    if (holder == 0) return 1;
    if (holder == getpid()) return 0;
    for (long i = 0; i < long(seconds) * 1000; ++i) {
        sleep_ms(1);
        holder = VAULTEX_AccessTestLock();
        if (holder == 0) return 1;
        if (holder == getpid()) return 0;
    }
    return 0;
}

// The lock is free when no holder is recorded or the holder has ended.
static int lock_is_free(const char* current) {
    long holder = current ? std::strtol(current, nullptr, 10) : 0;
    return holder <= 0 || !process_alive(pid_t(holder));
}

int VAULTEX_AccessAcquireLock(void) {
    const pid_t self = getpid();
    {
        std::lock_guard<std::mutex> lock(g_hold.mutex);
        if (g_hold.depth > 0 && g_hold.thread == std::this_thread::get_id()) {
            if (read_long_key("^VAULTEX_LOCK_IN_USE", 0) == long(self)) {
                ++g_hold.depth;
                return 1;
            }
            g_hold.depth = 0;  // the session no longer records this hold
        }
    }
    // Test and write are one step under the settings guard, so two
    // processes never both take the lock.
    std::string me = std::to_string(self);
    int rc;
    while ((rc = IWConfigTestAndSet("^VAULTEX_LOCK_IN_USE", lock_is_free, me.c_str())) == 0)
        sleep_ms(5);
    if (rc < 0) {
        set_error(
            "VAULTEX_AccessAcquireLock: the session's settings could not be reached to take "
            "the data-management lock.");
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_hold.mutex);
    g_hold.thread = std::this_thread::get_id();
    g_hold.depth = 1;
    return 1;
}

void VAULTEX_AccessReleaseLock(void) {
    {
        std::lock_guard<std::mutex> lock(g_hold.mutex);
        if (g_hold.depth > 1 && g_hold.thread == std::this_thread::get_id()) {
            --g_hold.depth;
            return;
        }
        g_hold.depth = 0;
    }
    if (read_long_key("^VAULTEX_LOCK_IN_USE", 0) == long(getpid()))
        IWSetConfigInt("^VAULTEX_LOCK_IN_USE", 0);
}

int VAULTEX_AccessEnabled(void) {
    if (g_enabled < 0) {
        int flag = 0;
        g_enabled = IWGetConfigBoolean("LV_ENABLE_VAULTEX", &flag) == 1 && flag ? 1 : 0;
    }
    return g_enabled;
}

int VAULTEX_AccessConnect(VAULTEX_AccessContext*, const char* host, const char* user,
                          const char* credential) {
    try {
        banner_in("VAULTEX_AccessConnect");
        std::string h = host ? host : "", u = user ? user : "", c = credential ? credential : "";
        std::string text = u + ":" + c + "@" + h;
        int rc = transact(DB_CONNECT, text.c_str(), RESPONSE_OK,
                          "Connection with the database failed.\nMake sure the Host, User Name, "
                          "and Password are correct.",
                          "VAULTEX_AccessConnect");
        explicit_bzero(text.data(), text.size());
        if (rc == 0) {
            IWSetConfig("^VAULTEX_Connected", "True");
            IWSetConfig("^VAULTEX_ConnectedHost", h.c_str());
            IWSetConfig("^VAULTEX_ConnectedUser", u.c_str());
            IWSetConfig("^VAULTEX_ConnectedPassword", "");
            g_login.forget();
            g_login.host = h;
            g_login.user = u;
            g_login.credential = c;
            g_login.held = true;
            g_login.owner = getpid();
        }
        if (!c.empty()) explicit_bzero(c.data(), c.size());
        banner_out("VAULTEX_AccessConnect");
        return rc;
    } catch (...) {
        return -1;
    }
}

int VAULTEX_AccessDisconnect(VAULTEX_AccessContext*) {
    banner_in("VAULTEX_AccessDisconnect");
    int rc =
        transact(DB_DISCONNECT, "", RESPONSE_OK,
                 "Failed when trying to disconnect from the database.", "VAULTEX_AccessDisconnect");
    IWSetConfig("^VAULTEX_Connected", "False");
    IWSetConfig("^VAULTEX_ConnectedPassword", "");
    g_login.forget();
    banner_out("VAULTEX_AccessDisconnect");
    return rc;
}

int VAULTEX_AccessConnected(char** host, char** user, char** credential) {
    int flag = 0;
    if (IWGetConfigBoolean("^VAULTEX_Connected", &flag) != 1 || !flag) return 0;
    const char* h = IWGetConfig("^VAULTEX_ConnectedHost");
    const char* u = IWGetConfig("^VAULTEX_ConnectedUser");
    if (host) *host = copy_of(h);
    if (user) *user = copy_of(u);
    if (credential) {
        // Only the process that logged in knows the credential, and only
        // while the session's log-in is still its own.
        bool own = g_login.held && g_login.owner == getpid() && g_login.host == (h ? h : "") &&
                   g_login.user == (u ? u : "");
        *credential = own ? copy_of(g_login.credential.c_str()) : nullptr;
    }
    return 1;
}

}  // extern "C"
