#pragma once
// A stand-in display process for one window of a test's session: a forked
// child with an X connection of its own (on the test's DISPLAY) that answers
// every display request and records it, payload words included, in a block
// of the session arena. Requests with the code given as `ignored` are
// recorded but never answered.

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "ct_test/wait.hpp"
#include "imwin/imwin.h"

namespace window_test {

struct RecordedRequest {
    int code;
    int window;
    int argument;  // short 3
    long long word0;
    long long word1;
};

class RequestRecorder {
  public:
    static constexpr int kCapacity = 256;

    explicit RequestRecorder(int window, int ignored = -1) : window_(window) {
        log_ = static_cast<Log*>(IWAlcSHM(1, sizeof(Log)));
        if (!log_) return;
        ImageWindowRecord* rec = &IW_imwin_ptr->windows[window];
        std::fflush(nullptr);
        child_ = fork();
        if (child_ == 0) _exit(serve(rec, ignored));
        rec->monitorPid = child_;
        ct_test::wait_until([this] { return log_->ready.load() != 0; });
    }
    ~RequestRecorder() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
            IW_imwin_ptr->windows[window_].monitorPid = 0;
        }
        if (log_) IWFreeSHM(log_);
    }
    RequestRecorder(const RequestRecorder&) = delete;
    RequestRecorder& operator=(const RequestRecorder&) = delete;

    // False when the child did not come up (no X server, no arena room).
    bool ready() const { return log_ && log_->ready.load() == 1; }
    pid_t pid() const { return child_; }
    int count() const { return log_ ? log_->count.load() : 0; }
    const RecordedRequest& at(int i) const { return log_->entries[i]; }
    const RecordedRequest& last() const { return log_->entries[count() - 1]; }
    std::vector<int> codes() const {
        std::vector<int> out;
        for (int i = 0; i < count(); ++i) out.push_back(at(i).code);
        return out;
    }
    void clear() { log_->count.store(0); }

  private:
    struct Log {
        std::atomic<int> ready;  // 1 serving, 2 failed
        std::atomic<int> count;
        RecordedRequest entries[kCapacity];
    };

    int serve(ImageWindowRecord* rec, int ignored) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            log_->ready.store(2);
            return 1;
        }
        Window shell =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        Atom atom = XInternAtom(display, "IW_CLIENT_MSG", False);
        XSync(display, False);
        rec->shellWindow = shell;
        log_->ready.store(1);
        char name[64];
        std::snprintf(name, sizeof name, "MON_EVENT_LONG_PAYLOAD_%d", window_);
        for (;;) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.message_type != atom) continue;
            RecordedRequest r{event.xclient.data.s[4], event.xclient.data.s[2],
                              event.xclient.data.s[3], 0, 0};
            if (auto* payload = static_cast<long long*>(IWRtNamedSHMAdd(name))) {
                r.word0 = payload[0];
                r.word1 = payload[1];
            }
            int n = log_->count.load();
            if (n < kCapacity) {
                log_->entries[n] = r;
                log_->count.store(n + 1);
            }
            if (r.code != ignored) rec->requestPending = 0;
        }
    }

    int window_;
    pid_t child_ = -1;
    Log* log_ = nullptr;
};

}  // namespace window_test
