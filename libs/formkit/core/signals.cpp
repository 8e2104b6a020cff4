// Signal work run from the event loop through a pipe the loop watches: a
// signal that arrives just before the loop blocks wakes it at once, which
// XtNoticeSignal does not do.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "core/state.hpp"

namespace formkit {
namespace {

constexpr int kSlots = 16;

struct Slot {
    WMSignalProc proc = nullptr;
    void* client = nullptr;
};

Slot slots[kSlots];
volatile sig_atomic_t pending[kSlots];
int used = 0;
int signal_pipe[2] = {-1, -1};

void on_pipe(XtPointer, int*, XtInputId*) {
    char bytes[64];
    while (read(signal_pipe[0], bytes, sizeof bytes) > 0) {
    }
    for (int id = 0; id < used; ++id)
        if (pending[id]) {
            pending[id] = 0;
            slots[id].proc(slots[id].client);
        }
}

}  // namespace
}  // namespace formkit

using namespace formkit;

extern "C" {

int WMAddSignal(WMSignalProc proc, void* client) {
    XtAppContext app = WMRetAppContext();
    if (!proc || !app || used == kSlots) return -1;
    if (signal_pipe[0] < 0) {
        if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        XtAppAddInput(app, signal_pipe[0], reinterpret_cast<XtPointer>(XtInputReadMask), on_pipe,
                      nullptr);
    }
    slots[used] = {proc, client};
    pending[used] = 0;
    return used++;
}

void WMNoticeSignal(int id) {
    if (id < 0 || id >= used || signal_pipe[1] < 0) return;
    const int saved = errno;
    pending[id] = 1;
    // A full pipe already holds a byte that wakes the loop.
    if (write(signal_pipe[1], "s", 1) < 0) {
    }
    errno = saved;
}

}  // extern "C"
