// A polygon file from outside, read into the per-section lists of a window
// (40 x 30, 3 Z x 2 W x 2 T, origin shifted) in a private session. Every
// region read must hold no more points than its block, fill only pixels of
// the section and write out again; the set is emptied after each input.

#include <sys/sem.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ct_test/arena_env.hpp"
#include "formkit/dialog_hook.h"
#include "fuzz_input_file.hpp"
#include "imwin/image_memory.h"
#include "imwin/imwin.h"
#include "imwin/session_core.h"
#include "imwin/window.h"
#include "regions/polygon.h"

namespace {

// Each input goes to a file that is parsed into the list heads of one polygon context; every
// polygon read is then checked, filled and hit-tested, and the whole set is written to /dev/null.
// The window, semaphore, image stream and context are built on the first call and shared by later
// inputs, so emptying the lists at the end of a run keeps one input's polygons out of the next. A
// broken rule aborts.
constexpr int kWindow = 7, kNx = 40, kNy = 30;

struct Session {
    ct_test::ArenaEnv env{"fzpol"};
    int sem = -1;
    PolygonContext* context = nullptr;

    Session() {
        if (imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280,
                                       1024) != 1)
            std::abort();
        IW_imwin_ptr->workingUnitBytes = 1u << 20;
        IW_imwin_ptr->workingSetBytes = 8u << 20;
        IKInitImgMem();
        if (imwin::make_window_blocks(kWindow) != 1) std::abort();
        ImageWindowRecord& rec = IW_imwin_ptr->windows[kWindow];
        rec.monitorReady = 1;
        // IPC_PRIVATE makes a new set on each call, and the value 1 leaves it free for its first
        // taker. The kernel keeps such a set after the process ends, so the destructor has to
        // remove it.
        sem = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
        semctl(sem, 0, SETVAL, 1);
        rec.graphicsSemId = sem;
        if (IMOpen(1, "7", "old") != 0 || IMCrHdr3(1, kNx, kNy, 3, 2, 2, 1, 0, 2) != 0 ||
            imwin::layout_window_sections(kWindow) != 1)
            std::abort();
        IMAlDel2(1, 0.5f, 0.5f, 1.0f);
        IMAlOrig(1, 2.0f, 1.0f, 1.0f);
        WMSetDialogHook("/dev/null");
        if (polygon_context_open(1, 0, 1, 0, nullptr, nullptr, nullptr, nullptr, &context) != 1)
            std::abort();
    }
    // Runs at process exit, since the session is a function static. The context is closed before
    // the stream and window it was opened on, and env is destroyed only after this body.
    ~Session() {
        polygon_context_close(context);
        WMSetDialogHook(nullptr);
        IMClose(1);
        FreeBufImg(kWindow);
        semctl(sem, 0, IPC_RMID);
        IWConfigRemoveSemaphore();
        SMExit(&IW_arena_ptr, 1);
        IWDetach();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Session session;
    static ct_fuzz::InputFile input("polygon_file");
    if (!input.write(data, size)) return 0;
    PolygonContext* c = session.context;
    polygon_read_file(c->heads, input.path().c_str(), c->listCount);
    for (int list = 0; list < c->listCount; ++list)
        for (Polygon* p = c->heads[list]; p; p = p->next) {
            // Tested before the fill and centroid calls, so that they do not start from a count
            // larger than the block.
            if (p->pointCount < 0 || p->pointCount > p->capacity) std::abort();
            if (polygon_compute_fill(c, p) != 1) std::abort();
            // Offsets index one 40 x 30 section, so 0 to 1199 pass and 1200 aborts.
            for (int i = 0; i < p->fillCount; ++i)
                if (p->fillPixels[i] < 0 || p->fillPixels[i] >= kNx * kNy) std::abort();
            float centre[2] = {0, 0};
            // A polygon without points has no centroid; it is still hit-tested, at (0, 0).
            if (p->pointCount > 0) {
                int x = 0, y = 0;
                polygon_centroid(p, &x, &y);
                centre[0] = float(x);
                centre[1] = float(y);
            }
            polygon_contains_point(centre, p);
        }
    polygon_write_file(std::fopen("/dev/null", "w"), c->heads);
    polygon_delete_all(c);
    return 0;
}
