// What region sets put in the window's graphics list, the window's notices,
// and the editing operations whose result depends on the set's place in the
// image (pastes across Z, copies through time, undo of a moved polygon).

#include "regions_fixture.hpp"
// clang-format off
#include <X11/Xlib.h>
// clang-format on

#include <string>
#include <vector>

#include "imwin/window_graphics.h"
#include "regions_internal.hpp"

namespace {

using namespace regions_test;

struct Object {
    int kind, colour, wave, time;
    std::vector<float> xy;  // first point, or the text position
    std::string text;
};

// The window's graphics objects, oldest first.
std::vector<Object> objects() {
    std::vector<Object> out;
    for (auto* o = static_cast<GraphicsObject*>(IKRtGraphicsListPtr(kWindow)); o;
         o = o->nextObject) {
        Object v{o->kind, o->color, o->wave, o->time, {}, {}};
        char* part = reinterpret_cast<char*>(o) + 48;
        if (o->kind == IW_GR_STRING) {
            auto* s = reinterpret_cast<GraphicsStringPart*>(part);
            v.xy = {s->x, s->y, s->z};
            v.text = s->text;
        } else if (o->kind == IW_GR_POLYGON) {
            auto* path = reinterpret_cast<GraphicsPathPart*>(part);
            v.xy = {path->points[0], path->points[1], path->points[2]};
        }
        out.insert(out.begin(), v);
    }
    return out;
}

XEvent notice(int code) {
    XEvent e{};
    e.type = ClientMessage;
    e.xclient.format = 16;
    e.xclient.data.s[0] = 4;
    e.xclient.data.s[2] = kWindow;
    e.xclient.data.s[5] = short(code);
    return e;
}

void* stream1() {
    return reinterpret_cast<void*>(intptr_t(1));
}

class RegionDisplay : public Regions {
  protected:
    void SetUp() override {
        Regions::SetUp();
        if (HasFatalFailure()) return;
        image(64, 48, 3, 2, 2);
        ASSERT_NO_FATAL_FAILURE(open());
        const int colours[5] = {4, 5, 8, 9, 10};
        IKAlGrColors(kWindow, colours);
        IW_imwin_ptr->windows[kWindow].colorMode = 0;
    }
    int section(int z, int w, int t) {
        int s = -1;
        IMRtSecNum(1, z, w, t, &s);
        return s;
    }
};

TEST_F(RegionDisplay, ANumberedPolygonIsOnePolygonAndItsLabelAtItsSection) {
    int list = section(1, 1, 1);
    Polygon* p = add(list, {{10, 10}, {21, 10}, {21, 17}, {10, 17}}, 1);
    p->number = 4;
    Polygon* all = add(section(2, 0, 0), {{30, 30}, {40, 30}, {35, 40}}, 2);
    all->allWavelengths = 1;
    polygon_display_changed(1);  // every list drawn again
    std::vector<Object> shown = objects();
    ASSERT_EQ(shown.size(), 3u);
    int cx = 0, cy = 0;
    polygon_centroid(p, &cx, &cy);
    EXPECT_EQ(cx, 15);
    EXPECT_EQ(cy, 13);
    // Section 2 comes first: unnumbered, on every wavelength, colour 7, no label.
    EXPECT_EQ((std::vector<int>{shown[0].kind, shown[0].colour, shown[0].wave, shown[0].time}),
              (std::vector<int>{IW_GR_POLYGON, 7, -1, 0}));
    EXPECT_EQ(shown[1].kind, IW_GR_POLYGON);
    EXPECT_EQ((std::vector<int>{shown[1].colour, shown[1].wave, shown[1].time}),
              (std::vector<int>{5, 1, 1}));
    EXPECT_EQ(shown[1].xy, (std::vector<float>{10, 10, 1}));
    EXPECT_EQ(shown[2].kind, IW_GR_STRING);
    EXPECT_EQ(shown[2].text, "4");
    EXPECT_EQ((std::vector<int>{shown[2].colour, shown[2].wave, shown[2].time}),
              (std::vector<int>{5, 1, 1}));
    EXPECT_EQ(shown[2].xy, (std::vector<float>{15, 13, 1}));
    EXPECT_EQ(p->graphicCount, 1);
    EXPECT_GT(p->labelId, 0);

    // In pseudo-colour mode the set is drawn again in colour 1 and the pseudo colour.
    IW_imwin_ptr->windows[kWindow].colorMode = 1;
    IW_imwin_ptr->windows[kWindow].pseudoGraphicsColor = 11;
    XEvent e = notice(3);
    polygon_window_notice(stream1(), &e);
    shown = objects();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].colour, 1);
    EXPECT_EQ(shown[1].colour, 11);
}

TEST_F(RegionDisplay, NoticesRedrawOnlyWhenTheColourModeChanges) {
    add(0, {{1, 1}, {9, 1}, {9, 9}});
    polygon_display_changed(1);
    std::vector<Object> before = objects();
    ASSERT_EQ(before.size(), 1u);
    XEvent e = notice(7);
    polygon_window_notice(stream1(), &e);
    // Nothing drawn again: the same object, no other.
    auto* newest = static_cast<GraphicsObject*>(IKRtGraphicsListPtr(kWindow));
    EXPECT_EQ(newest->id, ctx_->heads[0]->graphicIds[0]);
    EXPECT_EQ(objects().size(), 1u);
    EXPECT_TRUE(rec_.reasons.empty());

    // The window goes: the client is told to close.
    e = notice(681);
    polygon_window_notice(stream1(), &e);
    EXPECT_EQ(rec_.reasons, std::vector<int>{1});
    EXPECT_EQ(polygon_count_all(ctx_), 1);
}

TEST_F(RegionDisplay, AContextWithoutCallbackClosesItselfWhenTheWindowGoes) {
    polygon_context_close(ctx_);
    ctx_ = nullptr;
    PolygonContext* c = nullptr;
    ASSERT_EQ(polygon_context_open(1, 0, 1, 0, nullptr, nullptr, nullptr, nullptr, &c), 1);
    Polygon* p = polygon_alloc();
    c->heads[2] = p;
    char name[64];
    std::snprintf(name, sizeof name, "2D_POLYGON_LIST_%d", kWindow);
    ASSERT_NE(IWRtNamedSHMAdd(name), nullptr);
    XEvent e = notice(681);
    polygon_window_notice(stream1(), &e);
    EXPECT_EQ(IWRtNamedSHMAdd(name), nullptr);
    EXPECT_EQ(polygon_context_current(nullptr), nullptr);
    EXPECT_EQ(polygon_count_all(nullptr), 0);  // no context current: nothing, 0
}

TEST_F(RegionDisplay, PastesAcrossZAndCopiesThroughTimeAndZ) {
    int here = section(0, 0, 0);
    Polygon* a = add(here, {{10, 10}, {20, 10}, {20, 20}}, 0);
    a->number = 1;
    ctx_->nextNumber = 2;
    ctx_->current = a;
    ctx_->currentList = here;
    ASSERT_EQ(polygon_copy_selected(ctx_), 1);
    // Shown at Z 2: the paste goes to that section's list with the same x, y.
    IWAlDisSec_ZWT(1, 2, 0, 0);
    polygon_display_changed(0);
    ASSERT_EQ(polygon_paste(ctx_), 1);
    int there = section(2, 0, 0);
    ASSERT_EQ(polygon_count_section(ctx_, there), 1);
    Polygon* pasted = ctx_->heads[there];
    EXPECT_FLOAT_EQ(pasted->points[0].x, 10);
    EXPECT_FLOAT_EQ(pasted->points[0].y, 10);
    EXPECT_FLOAT_EQ(pasted->points[2].z, 2);
    EXPECT_EQ(pasted->number, 2);
    EXPECT_EQ(rec_.selected, std::vector<Polygon*>{pasted});

    // Through time: one copy at the other time point, same Z and wavelength.
    rec_.reasons.clear();
    ctx_->current = a;
    ctx_->currentList = here;
    ASSERT_EQ(polygon_copy_to_all_times(ctx_), 1);
    EXPECT_EQ(polygon_count_section(ctx_, section(0, 0, 1)), 1);
    EXPECT_EQ(rec_.reasons, std::vector<int>{0});
    // Through Z: the two other sections, with z set.
    ASSERT_EQ(polygon_copy_to_all_z(ctx_), 1);
    EXPECT_EQ(polygon_count_section(ctx_, section(1, 0, 0)), 1);
    EXPECT_EQ(polygon_count_section(ctx_, there), 2);
    EXPECT_FLOAT_EQ(ctx_->heads[section(1, 0, 0)]->points[1].z, 1);
    EXPECT_EQ(polygon_count_all(ctx_), 5);
    for (int i = 0; i < ctx_->listCount; ++i)
        for (Polygon* p = ctx_->heads[i]; p; p = p->next) EXPECT_NE(p->next, a);
}

TEST_F(RegionDisplay, CopyThroughTimeOfASingleTimePointAddsNothingYetCallsBack) {
    polygon_context_close(ctx_);
    ctx_ = nullptr;
    IMClose(1);
    image(32, 32, 2, 1, 1);
    open();
    Polygon* a = add(0, {{1, 1}, {9, 1}, {9, 9}});
    ctx_->current = a;
    ctx_->currentList = 0;
    ASSERT_EQ(polygon_copy_to_all_times(ctx_), 1);
    EXPECT_EQ(polygon_count_all(ctx_), 1);
    EXPECT_EQ(rec_.reasons, std::vector<int>{0});
    a->closed = 0;  // an open polygon is not copied
    EXPECT_EQ(polygon_copy_to_all_times(ctx_), 0);
    EXPECT_EQ(polygon_copy_to_all_z(ctx_), 0);
}

TEST_F(RegionDisplay, UndoOfAMovedMiddlePolygonPutsTheCopyInItsPlace) {
    Polygon* first = add(0, {{1, 1}, {9, 1}, {9, 9}});
    Polygon* middle = add(0, {{20, 20}, {30, 20}, {30, 30}});
    Polygon* last = add(0, {{40, 1}, {50, 1}, {50, 9}});
    ctx_->current = middle;
    ctx_->currentList = 0;
    // Moved one pixel left by the arrow key's steps: undo copy, then the move.
    regions::save_undo(ctx_);
    for (int i = 0; i < middle->pointCount; ++i) middle->points[i].x -= 1;
    ASSERT_EQ(polygon_undo(ctx_), 1);
    ASSERT_EQ(first->next, ctx_->current);
    EXPECT_NE(ctx_->current, middle);
    EXPECT_EQ(ctx_->current->next, last);
    EXPECT_FLOAT_EQ(ctx_->current->points[0].x, 20);
    EXPECT_EQ(polygon_count_section(ctx_, 0), 3);
    EXPECT_EQ(rec_.reasons, std::vector<int>{0});
}

TEST_F(RegionDisplay, ShowingARegionsSectionDisplaysItsZAndTime) {
    int list = section(2, 1, 1);
    Polygon* p = add(list, {{1, 1}, {9, 1}, {9, 9}}, 2);
    Polygon stranger{};
    EXPECT_EQ(polygon_show_section(ctx_, &stranger), 0);
    ASSERT_EQ(polygon_show_section(ctx_, p), 1);
    EXPECT_EQ(ctx_->current, p);
    EXPECT_EQ(ctx_->currentList, list);
    EXPECT_EQ(ctx_->currentPoint, -1);
    for (int w = 0; w < 2; ++w) {
        const WaveDisplayState* shown = IW_imwin_ptr->windows[kWindow].waveState[w];
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ((std::vector<int>{shown->shownZ, shown->shownT}), (std::vector<int>{2, 1})) << w;
    }
}

}  // namespace
