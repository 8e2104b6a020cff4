/*
 * Prepares for each test a window, a semaphore for its graphics and a file that collects dialog
 * texts. Tests then call image(), which opens stream 1 and lays out the sections, and open(),
 * which makes the context on that stream; add() appends polygons to its lists without any pointer
 * gesture. Both callbacks write into the one record rec_, and refusals are read back from the
 * dialog file. TearDown closes the context before the stream and the window's buffers.
 */
#pragma once
// A window of a private session without a display program, stream 1 on it,
// a dialog sink and a region-set context whose callbacks are recorded.

#include <gtest/gtest.h>
#include <sys/sem.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "formkit/dialog_hook.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "regions/polygon.h"
#include "session/tests/session_fixture.hpp"

namespace regions_test {

inline constexpr int kWindow = 7;

struct Recorded {
    std::vector<int> reasons;
    std::vector<Polygon*> selected;
};
inline void on_change(int reason, void* arg) {
    static_cast<Recorded*>(arg)->reasons.push_back(reason);
}
inline void on_select(Polygon* p, void* arg) {
    static_cast<Recorded*>(arg)->selected.push_back(p);
}

class Regions : public session_test::Session {
  protected:
    void SetUp() override {
        Session::SetUp();
        if (HasFatalFailure()) return;
        IW_imwin_ptr->workingUnitBytes = 1u << 20;
        IW_imwin_ptr->workingSetBytes = 8u << 20;
        IKInitImgMem();
        ASSERT_EQ(imwin::make_window_blocks(kWindow), 1);
        ImageWindowRecord& rec = IW_imwin_ptr->windows[kWindow];
        rec.monitorReady = 1;
        sem_ = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
        // The count starts at 1, so the first taker gets in without waiting.
        semctl(sem_, 0, SETVAL, 1);
        rec.graphicsSemId = sem_;
        sink_ = env_.file("dialogs.txt");
        WMSetDialogHook(sink_.c_str());
    }
    void TearDown() override {
        WMSetDialogHook(nullptr);
        if (ctx_) polygon_context_close(ctx_);
        IMClose(1);
        FreeBufImg(kWindow);
        // A System V semaphore outlives the process, so it has to be removed explicitly.
        semctl(sem_, 0, IPC_RMID);
        Session::TearDown();
    }
    // Stream 1 on the window with an image of these sizes (sequence 0: order
    // Z, T, W; 1 W, Z, T; 2 Z, W, T).
    void image(int nx, int ny, int nz, int nw, int nt, int sequence = 0) {
        // The name is kWindow as text; the two must change together.
        ASSERT_EQ(IMOpen(1, "7", "old"), 0);
        ASSERT_EQ(IMCrHdr3(1, nx, ny, nz, nw, nt, 1, sequence, 2), 0);
        ASSERT_EQ(imwin::layout_window_sections(kWindow), 1);
    }
    // The parameters come in the opposite order to those of polygon_context_open.
    void open(int perSection = 1, int waveIndependent = 0) {
        ASSERT_EQ(polygon_context_open(1, waveIndependent, perSection, 0, on_change, &rec_,
                                       on_select, &rec_, &ctx_),
                  1);
    }
    // A closed free polygon appended to a list.
    Polygon* add(int list, std::vector<std::pair<float, float>> pts, float z = 0) {
        Polygon* p = polygon_alloc();
        EXPECT_NE(p, nullptr);
        for (auto [x, y] : pts) {
            if (p->pointCount == p->capacity) {
                PolygonPoint* q = static_cast<PolygonPoint*>(
                    IWRealcSHM(p->points, sizeof(PolygonPoint) * (p->capacity + 3)));
                p->points = q;
                p->capacity += 3;
                // The capacity is already raised here. Going from 3 to 6 points gives 4 * 2 * 6 +
                // 72 = 120 bytes, two ids for each point and a fixed extra.
                p->graphicIds = static_cast<int32_t*>(
                    IWRealcSHM(p->graphicIds, sizeof(int32_t) * 2 * p->capacity + 72));
            }
            p->points[p->pointCount++] = {x, y, z};
        }
        Polygon** link = &ctx_->heads[list];
        while (*link) link = &(*link)->next;
        *link = p;
        return p;
    }
    std::vector<std::string> warnings() { return formkit::read_dialog_texts(sink_, "WARNING"); }
    std::vector<std::string> errors() { return formkit::read_dialog_texts(sink_, "ERROR"); }

    int sem_ = -1;
    std::string sink_;
    PolygonContext* ctx_ = nullptr;
    Recorded rec_;
};

}  // namespace regions_test
