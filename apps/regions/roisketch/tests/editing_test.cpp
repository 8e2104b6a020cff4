// The editor's gestures, edits, templates and propagation, run in a child
// that joins a launched session and binds to a live window; the steps are
// those the event handlers take once an event is read, checked on the set's
// records.

#include "monitor_session.hpp"
// After the session header: the form library pulls in Xt and Motif.
#include <X11/keysym.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "ct_test/work_dir.hpp"

#include "autopoly.hpp"
#include "ct_platform/table_widget.h"
#include "ct_test/xwd.hpp"
#include "plot/jwcplot.h"
#include "editor.hpp"
#include "polystats/polystats_window.h"
#include "form_fixture.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/window.h"
#include "regions/polygon.h"

namespace {

using monitor_test::MonitorSession;
using namespace roisketch;

constexpr int kWindow = 5, kNx = 64, kNy = 48;

std::vector<const Polygon*> polygons(int section) {
    std::vector<const Polygon*> out;
    for (const Polygon* p = ed().list.heads[section]; p; p = p->next) out.push_back(p);
    return out;
}

// The editor's steps under the set lock, as its handlers take them.
void press(float x, float y, unsigned state = 0) {
    SetLock lock;
    CHECK(bool(lock));
    press_at(x, y, float(ed().dz), state);
}
void drag(std::initializer_list<std::pair<float, float>> path, unsigned state = 0) {
    for (auto [x, y] : path) motion_at(x, y, state);
    release_at();
}
void type(unsigned long sym, unsigned state = 0) {
    SetLock lock;
    CHECK(bool(lock));
    key(sym, state);
}
void use_tool(int tool) {
    ed().tool = tool;
    select_tool(-2);
}
void clear_all() {
    SetLock lock;
    ed().current = nullptr;
    polygon_free_all(ed().list.heads, ed().list.sections);
    std::fill(ed().drawing.begin(), ed().drawing.end(), 0);
    ed().nextNumber = 1;
}
// A closed polygon drawn by clicks at zoom 1.
const Polygon* draw_clicked(std::initializer_list<std::pair<float, float>> corners) {
    use_tool(1);
    for (auto [x, y] : corners) press(x, y);
    auto first = *corners.begin();
    press(first.first + 1, first.second + 1);
    CHECK(ed().current && ed().current->closed);
    return ed().current;
}

class Editing : public MonitorSession {
  protected:
    void SetUp() override {
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(open_window(kWindow, kNx, kNy, 2, 2), nullptr);
        std::vector<uint16_t> plane(kNx * kNy, 100);
        for (int z = 0; z < 2; ++z)
            for (int w = 0; w < 2; ++w) ASSERT_TRUE(write_plane(kWindow, kNx, kNy, z, w, 0, plane));
        place(kWindow, kNx + 14, kNy + 14, 1);
        sink_ = env_.file("dialogs.txt");
    }
    std::vector<std::string> texts(const char* kind) {
        return formkit::read_dialog_texts(sink_, kind);
    }

    // Runs `body` in a child bound to the window as the editor.
    void as_editor(const std::function<void()>& body, int window = kWindow) {
        const std::string sink = sink_, display = xvfb_.display();
        ct_test::expect_child_passes([&] {
            setenv("DISPLAY", display.c_str(), 1);
            IWDetach();
            CHECK(IWAttach() == 1);
            IW_appl_display = nullptr;
            CHECK(WMInit("RoiSketch") != nullptr);
            CHECK(WMSetDialogHook(sink.c_str()) == 1);
            std::snprintf(ed().windowText, sizeof ed().windowText, "%d", window);
            bind_window();
            CHECK(ed().bound == 1);
            body();
            release_on_quit();
        });
    }

    std::string sink_;
};

TEST_F(Editing, GesturesMakeTheirShapes) {
    as_editor([] {
        Editor& e = ed();
        CHECK_EQ(e.sections, 4);
        int s = e.displayed;
        // Clicks, and one within 3 pixels of the first point, close a polygon.
        const Polygon* p = draw_clicked({{10, 10}, {30, 10}, {30, 30}, {10, 30}});
        CHECK_EQ(p->pointCount, 4);
        CHECK_EQ(p->number, 1);
        CHECK_EQ(polygons(s).size(), 1u);

        // Circles: trunc(r / 2) points, at least 10; the radius stops at the border.
        struct CircleCase {
            float to_x, radius;
            int points;
        } circles[] = {{38, 6, 10}, {62, 24, 12}};
        for (const CircleCase& c : circles) {
            clear_all();
            use_tool(5);
            press(32, 24);
            drag({{c.to_x - 1, 24}, {c.to_x, 24}});
            const Polygon* q = e.current;
            CHECK(q && q->closed && q->kind == POLYGON_CIRCLE);
            CHECK_EQ(static_cast<CircleShape*>(q->shape)->radius, c.radius);
            CHECK_EQ(q->pointCount, c.points);
        }
        // A circle released unmoved warns and goes.
        clear_all();
        press(32, 24);
        release_at();
        CHECK(polygons(s).empty());

        // Control makes a box square on its larger side.
        clear_all();
        use_tool(6);
        press(10, 10);
        drag({{20, 14}}, ControlMask);
        const Polygon* box = e.current;
        CHECK(box && box->closed && box->kind == POLYGON_BOX);
        auto* b = static_cast<BoxShape*>(box->shape);
        CHECK_EQ(b->x1, 20);
        CHECK_EQ(b->y1, 20);
        CHECK_EQ(box->pointCount, 4);

        // A press 4 pixels left of the selected box drags its left edge.
        use_tool(0);
        press(6, 15);
        drag({{4, 15}});
        CHECK_EQ(b->x0, 4);
        CHECK_EQ(box->points[0].x, 4);

        // Inserting a point into a circle makes it a free polygon.
        clear_all();
        use_tool(5);
        press(32, 24);
        drag({{42, 24}});
        Polygon* circle = e.current;
        CHECK(circle && circle->kind == POLYGON_CIRCLE);
        int n = circle->pointCount;
        use_tool(4);
        const PolygonPoint a = circle->points[0], c = circle->points[1];
        press((a.x + c.x) / 2, (a.y + c.y) / 2);
        release_at();
        CHECK_EQ(circle->kind, POLYGON_FREE);
        CHECK_EQ(circle->pointCount, n + 1);
        CHECK_EQ(e.tool, 0);

        // A move against the left edge keeps x and still moves y.
        clear_all();
        const Polygon* m = draw_clicked({{2, 10}, {20, 10}, {20, 20}, {2, 20}});
        use_tool(0);
        press(10, 15);
        drag({{5, 20}});
        CHECK_EQ(m->points[0].x, 2);
        CHECK_EQ(m->points[0].y, 15);

        // A press at x = nx is taken; beyond it is refused.
        clear_all();
        use_tool(1);
        press(float(kNx), 5);
        CHECK(e.current && e.current->pointCount == 1);
        press(float(kNx) + 1, 5);
        CHECK_EQ(e.current->pointCount, 1);
    });
    auto errors = texts("ERROR");
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Picking Outside Of Image"), errors.end());
    auto warnings = texts("WARNING");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "A circle must have a non-zero radius.\n(Click and drag cursor to define "
                        "a circle.)"),
              warnings.end());
}

TEST_F(Editing, FreehandLoopIsCut) {
    as_editor([] {
        Editor& e = ed();
        use_tool(2);
        press(10, 10);
        // A zigzag out, then back to pass 1 pixel from its fourth vertex.
        drag({{14, 12},
              {18, 10},
              {22, 12},
              {26, 10},
              {30, 12},
              {34, 10},
              {34, 16},
              {30, 18},
              {26, 16},
              {22, 13}});
        // The loop was cut at that vertex: four points are left of eleven.
        const Polygon* p = e.list.heads[e.displayed];
        CHECK(p != nullptr);
        CHECK(p->closed);
        CHECK_EQ(p->pointCount, 4);
    });
}

TEST_F(Editing, DeletingUndoingAndPasting) {
    as_editor([] {
        Editor& e = ed();
        int s = e.displayed;
        const Polygon* one = draw_clicked({{10, 10}, {20, 10}, {20, 20}, {10, 20}});
        const Polygon* two = draw_clicked({{30, 10}, {40, 10}, {40, 20}, {30, 20}});
        CHECK_EQ(two->number, 2);
        // Deleting the highest number lets the next polygon take it.
        type(XK_d);
        CHECK_EQ(polygons(s).size(), 1u);
        const Polygon* again = draw_clicked({{30, 30}, {40, 30}, {40, 40}, {30, 40}});
        CHECK_EQ(again->number, 2);
        // Undo after deleting the first appends it at the end.
        use_tool(0);
        press(15, 15);
        release_at();
        CHECK(e.current == one);
        type(XK_d);
        type(XK_u);
        auto list = polygons(s);
        CHECK_EQ(list.size(), 2u);
        CHECK_EQ(list[0]->number, 2);
        CHECK_EQ(list[1]->number, 1);
        // Shift+d is ignored.
        type(XK_d, ShiftMask);
        CHECK_EQ(polygons(s).size(), 2u);
        // Copy and paste in the same plane shifts by +5, -5.
        type(XK_c);
        type(XK_v);
        const Polygon* pasted = e.current;
        CHECK_EQ(polygons(s).size(), 3u);
        CHECK_EQ(pasted->points[0].x, list[1]->points[0].x + 5);
        CHECK_EQ(pasted->points[0].y, list[1]->points[0].y - 5);
        CHECK_EQ(pasted->number, 3);
        // Into the other plane it keeps x and y.
        IWAlDisSec_ZWT(1, 1, 0, 0);
        read_display();
        type(XK_v);
        CHECK(e.current && e.current->points[0].x == list[1]->points[0].x);
        CHECK_EQ(int(e.current->points[0].z), 1);
        IWAlDisSec_ZWT(1, 0, 0, 0);
        read_display();
        // Keys 1-4 pick tools 0, 1, 4, 3.
        const std::pair<unsigned long, int> keys[] = {{XK_1, 0}, {XK_2, 1}, {XK_3, 4}, {XK_4, 3}};
        for (auto [sym, tool] : keys) {
            type(sym);
            CHECK_EQ(e.tool, tool);
        }
        // Arrows move the selected polygon; wholly off the image it is deleted.
        use_tool(0);
        press(35, 35);
        release_at();
        CHECK(e.current && e.current->number == 2);
        float y0 = e.current->points[0].y;
        type(XK_Up);
        CHECK_EQ(e.current->points[0].y, y0 + 1);
        size_t before = polygons(s).size();
        for (int i = 0; i < 60 && e.current; ++i) type(XK_Right);
        CHECK(e.current == nullptr);
        CHECK_EQ(polygons(s).size(), before - 1);
        // A copy refused, and a paste with nothing copied.
        use_tool(1);
        press(50, 40);
        type(XK_c);
        polygon_free(e.copy);
        e.copy = nullptr;
        edit_menu_cb(4);
    });
    auto warnings = texts("WARNING");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "You must have a closed\n(non-Template) polygon selected..."),
              warnings.end());
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "No polygon has been copied..."),
              warnings.end());
}

TEST_F(Editing, KeysReachTheirCommands) {
    as_editor([] {
        Editor& e = ed();
        int s = e.displayed;
        draw_clicked({{10, 10}, {30, 10}, {30, 30}, {10, 30}});
        // x cuts: the polygon is copied and goes; z brings it back.
        type(XK_x);
        CHECK(polygons(s).empty());
        CHECK(e.copy != nullptr && e.copy->pointCount == 4);
        type(XK_z);
        CHECK_EQ(polygons(s).size(), 1u);
        CHECK(e.current == polygons(s)[0]);
        // Caps Lock or Alt held: the key is ignored.
        type(XK_Delete, LockMask);
        type(XK_Delete, Mod1Mask);
        CHECK_EQ(polygons(s).size(), 1u);
        // e deletes the selected point.
        use_tool(0);
        press(30, 30);
        release_at();
        CHECK_EQ(e.selectedPoint, 2);
        type(XK_e);
        CHECK_EQ(e.current->pointCount, 3);
        // f moves one vertex to the midpoint of its neighbours, s smooths on.
        const std::vector<PolygonPoint> before(e.current->points, e.current->points + 3);
        type(XK_f);
        int moved = 0;
        for (int i = 0; i < 3; ++i)
            moved += e.current->points[i].x != before[size_t(i)].x ||
                     e.current->points[i].y != before[size_t(i)].y;
        CHECK_EQ(moved, 1);
        CHECK_EQ(e.current->points[1].x, 10);
        CHECK_EQ(e.current->points[1].y, 20);
        // t applies a template only in template mode.
        type(XK_t);
        CHECK_EQ(polygons(s).size(), 1u);
        // Delete removes the selected polygon.
        type(XK_Delete);
        CHECK(polygons(s).empty());
        CHECK(e.current == nullptr);
    });
}

// Entering the window asks for its input lock again when the editor has
// none: refused, it warns once; once the holder is gone, silently granted.
TEST_F(Editing, EnteringTheWindowTakesTheInputLock) {
    as_editor([] {
        Editor& e = ed();
        CHECK(e.lockSlot > 0);
        WMReleaseMonitorLock(e.lockSlot);
        e.lockSlot = 0;
        int held[2], go[2];
        CHECK(pipe(held) == 0 && pipe(go) == 0);
        pid_t tool = fork();
        CHECK(tool >= 0);
        if (tool == 0) {
            char holder[64] = "";
            int slot = WMRequestMonitorLock("Line Profile", kWindow, 12, holder);
            char c = 0;
            if (write(held[1], &slot, sizeof slot) != sizeof slot || read(go[0], &c, 1) != 1)
                _exit(2);
            WMReleaseMonitorLock(slot);
            _exit(0);
        }
        int slot = 0;
        CHECK(read(held[0], &slot, sizeof slot) == sizeof slot);
        CHECK(slot > 0);
        enter_window(nullptr, nullptr);
        enter_window(nullptr, nullptr);
        CHECK_EQ(e.lockSlot, 0);
        CHECK(write(go[1], "x", 1) == 1);
        int status = ct_test::wait_child(tool, std::chrono::seconds(10));
        CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        enter_window(nullptr, nullptr);
        CHECK(e.lockSlot > 0);
        CHECK_EQ(e.warned, 0);
    });
    EXPECT_EQ(texts("WARNING"),
              std::vector<std::string>{
                  "Warning from the \"Edit Polygon\" tool:\n\nThe \"Line Profile\" tool has "
                  "control of input from this window.\nTo define polygons in this window, you "
                  "will need to close\nthe \"Line Profile\" tool."});
}

// Switching template mode on ends the shape being drawn: closed when it
// can be, else deleted.
TEST_F(Editing, TemplateModeEndsTheShapeInProgress) {
    as_editor([] {
        Editor& e = ed();
        int s = e.displayed;
        struct Case {
            std::vector<std::pair<float, float>> clicks;
            size_t kept;
        } cases[] = {{{{10, 10}, {20, 10}}, 0}, {{{10, 10}, {20, 10}, {20, 20}}, 1}};
        for (const Case& c : cases) {
            clear_all();
            use_tool(1);
            for (auto [x, y] : c.clicks) press(x, y);
            CHECK(e.current && !e.current->closed);
            e.templ = 1;
            toggle_template_mode();
            auto list = polygons(s);
            CHECK_EQ(list.size(), c.kept);
            if (c.kept) CHECK(list[0]->closed && list[0]->pointCount == 3);
            CHECK_EQ(e.drawing[size_t(s)], 0);
            e.templ = 0;
            toggle_template_mode();
        }
    });
}

// A template outline takes points past the fifty its record starts with;
// twice the same spot gives two points there.
TEST_F(Editing, TemplateOutlinesGrow) {
    as_editor([] {
        Editor& e = ed();
        e.templ = 1;
        toggle_template_mode();
        use_tool(1);
        // A grid 4 pixels apart: no click comes back near an earlier point.
        for (int i = 0; i < 60; ++i) press(float(4 + 4 * (i % 12)), float(4 + 4 * (i / 12)));
        press(20, 30);
        press(20, 30);
        Polygon* p = e.templHead;
        CHECK(p != nullptr && !p->closed);
        CHECK_EQ(p->pointCount, 62);
        CHECK(p->capacity >= p->pointCount);
        CHECK(p->graphicCount <= 2 * p->capacity);
        CHECK_EQ(p->points[61].x, p->points[60].x);
        CHECK_EQ(p->points[61].z, -1);
    });
}

TEST_F(Editing, TemplatesAndPropagation) {
    as_editor([] {
        Editor& e = ed();
        e.templ = 1;
        toggle_template_mode();
        use_tool(1);
        for (auto [x, y] : {std::pair{10.f, 10.f}, {20, 10}, {20, 20}, {10, 20}}) press(x, y);
        type(XK_space);
        CHECK(e.templHead && e.templHead->closed && e.templHead->pointCount == 4);
        // Applying twice adds once.
        int s00 = section_of(0, 0, 0);
        {
            SetLock lock;
            apply_template(s00, true);
            apply_template(s00, true);
        }
        CHECK_EQ(polygons(s00).size(), 1u);
        // Control does not square a template box.
        use_tool(6);
        press(40, 10);
        drag({{50, 14}}, ControlMask);
        const Polygon* rect = e.current;
        CHECK(rect && rect->kind == POLYGON_BOX && rect->closed);
        CHECK_EQ(static_cast<BoxShape*>(rect->shape)->x1, 50);
        CHECK_EQ(static_cast<BoxShape*>(rect->shape)->y1, 14);
        clear_template();
        e.templ = 0;
        toggle_template_mode();

        // A square in plane 1, then a circle in (0, 0, 0); both go to
        // wavelength 1 with the Z toggle off.
        IWAlDisSec_ZWT(1, 1, 0, 0);
        read_display();
        draw_clicked({{30, 30}, {40, 30}, {40, 40}, {30, 40}});
        IWAlDisSec_ZWT(1, 0, 0, 0);
        read_display();
        use_tool(5);
        press(40, 24);
        drag({{46, 24}});
        Range& r = range();
        r = Range{};
        r.z = 1;  // whatever the Z field shows
        r.wOn = 1;
        r.waves[1] = 1;
        {
            SetLock lock;
            propagate(1);
        }
        for (int z = 0; z < 2; ++z) {
            auto copies = polygons(section_of(z, 1, 0));
            CHECK_EQ(copies.size(), z == 0 ? 2u : 1u);
            CHECK_EQ(copies.back()->kind, POLYGON_FREE);
        }
        const Polygon* circle_copy = polygons(section_of(0, 1, 0)).back();
        CHECK_EQ(circle_copy->pointCount, 10);
        // A Z range reaching past the image (left from a larger one) names
        // no further section: from plane 1 over planes 1-5 nothing is copied.
        r = Range{};
        r.z = 1;
        r.zOn = 1;
        r.zRange[0] = 1;
        r.zRange[1] = 5;
        size_t first = polygons(s00).size();
        {
            SetLock lock;
            propagate(1);
        }
        CHECK_EQ(polygons(s00).size(), first);
        // Onto itself nothing is added.
        r = Range{};
        size_t own = polygons(s00).size();
        {
            SetLock lock;
            propagate(1);
        }
        CHECK_EQ(polygons(s00).size(), own);
        // Delete Range by wavelength with none selected deletes nothing.
        r = Range{};
        r.wOn = 1;
        {
            SetLock lock;
            delete_range();
        }
        CHECK_EQ(polygons(s00).size(), own);
        // A wavelength toggle beyond the image's is cleared with an error.
        e.waveToggles[3] = 1;
        active_wave_cb(3);
        CHECK_EQ(e.waveToggles[3], 0);
    });
    auto errors = texts("ERROR");
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Wave 4 doesn't exist"), errors.end());
}

TEST_F(Editing, RangeDialogsRunTheirWork) {
    as_editor([] {
        Editor& e = ed();
        const Polygon* p = draw_clicked({{10, 10}, {20, 10}, {20, 20}, {10, 20}});
        CHECK(p != nullptr);
        // Each choice of "Range..." builds a new dialog on the one range state.
        edit_menu_cb(8);
        edit_menu_cb(8);
        Range& r = range();
        CHECK_EQ(r.zOn, 1);
        CHECK_EQ(r.tOn + r.wOn, 0);
        CHECK_EQ(r.zRange[1], 1);
        // The propagation dialog starts from the displayed section with the
        // Z range on; "Do It" copies to the other plane.
        edit_menu_cb(12);
        CHECK_EQ(r.source, 0);
        CHECK_EQ(r.zOn, 1);
        CHECK_EQ(r.zRange[0], 0);
        CHECK_EQ(r.zRange[1], 1);
        propagate_do_it_cb(nullptr);
        CHECK_EQ(polygons(section_of(1, 0, 0)).size(), 1u);
        CHECK_EQ(polygons(section_of(1, 0, 0))[0]->points[0].z, 1.f);
        CHECK_EQ(polygons(e.displayed).size(), 1u);
        options_menu_cb(3);
    });
}

TEST_F(Editing, PolygonsShowInTheirColours) {
    int red[12], green[12], blue[12];
    ASSERT_EQ(IWRtGrLut(red, green, blue), 1);
    // Both wavelengths mapped and overlaid: each polygon shows its own colour
    // (showing one wavelength alone draws everything in the pseudo-colour
    // graphics colour).
    ASSERT_EQ(IKAlColorMode(kWindow, 0), 1);
    const int mapped[5] = {1, 2, 0, 0, 0};
    ASSERT_EQ(IKAlImgColor(kWindow, mapped), 1);
    as_editor([&] {
        Editor& e = ed();
        IWAlDisSec_ZWT(1, 0, 1, 0);
        read_display();
        draw_clicked({{30, 26}, {50, 26}, {50, 44}, {30, 44}});  // wavelength 1: colour 4
        IWAlDisSec_ZWT(1, 0, 0, 0);
        read_display();
        draw_clicked({{4, 4}, {24, 4}, {24, 20}, {4, 20}});  // then unselected: colour 1
        e.allMode = 1;
        active_wave_cb(5);
        draw_clicked({{30, 4}, {50, 4}, {50, 20}, {30, 20}});  // all wavelengths: colour 7
        e.allMode = 0;
        active_wave_cb(5);
        draw_clicked({{4, 26}, {24, 26}, {24, 44}, {4, 44}});  // selected: colour 6
        redisplay();
        // Midpoints of the top edges, away from markers and labels.
        const std::pair<std::pair<int, int>, int> expected[] = {
            {{14, 4}, 1}, {{40, 4}, 7}, {{14, 26}, 6}, {{40, 26}, 4}};
        bool seen = ct_test::wait_until([&] {
            monitor_test::Rgb shot = screenshot(scb_->windows[kWindow].imageWindow);
            for (auto [at, colour] : expected) {
                int data[2] = {at.first, at.second}, win[2] = {0, 0};
                if (IKDataToWin(kWindow, 0, win, data, 1) != 1) return false;
                int column = win[0], row = scb_->windows[kWindow].areaHeight - 1 - win[1];
                if (column < 0 || row < 0 || column >= shot.width || row >= shot.height ||
                    !shot.is(column, row, red[colour], green[colour], blue[colour]))
                    return false;
            }
            return true;
        });
        CHECK(seen);
    });
}

// A point of the current polygon is dragged only while the polygon belongs
// to the wave mode in use: one drawn for one wavelength keeps its points in
// "All" mode.
TEST_F(Editing, PointDragsKeepToTheWaveMode) {
    as_editor([] {
        Editor& e = ed();
        const Polygon* p = draw_clicked({{10, 10}, {30, 10}, {30, 30}, {10, 30}});
        use_tool(0);
        press(30, 10);
        drag({{33, 12}, {34, 12}});
        const float moved = p->points[1].x;
        CHECK(moved != 30.0f);
        CHECK(e.current == p);
        e.allMode = 1;
        active_wave_cb(5);
        CHECK(e.current == p && working_section() == e.currentSection);
        press(moved, 12);
        drag({{40, 14}});
        CHECK_EQ(p->points[1].x, moved);
    });
}

// Three planes, two wavelengths and two time points in each section order:
// the list of an all-wavelength polygon is the section of (z, 0, t), and
// the set's own numbering gives back that z and t.
TEST_F(Editing, AllWavelengthListsFollowTheSectionOrder) {
    for (int order : {0, 1, 2}) {
        const int window = 6 + order;
        int number = window;
        auto* info = static_cast<ImageWindowInfo*>(isimopen_(&number, "new"));
        ASSERT_NE(info, nullptr);
        info->header.nx = info->header.ny = 32;
        info->header.sectionCount = 12;
        info->header.waveCount = 2;
        info->header.timeCount16 = 2;
        info->header.imageSequence = int16_t(order);
        info->header.pixelMode = 6;
        ASSERT_EQ(iscrial_(&number), 1);
        as_editor(
            [order] {
                Editor& e = ed();
                CHECK_EQ(e.order, order);
                IWAlDisSec_ZWT(1, 2, 1, 1);
                e.allMode = 1;
                active_wave_cb(5);
                read_display();
                const Polygon* p = draw_clicked({{4, 4}, {20, 4}, {20, 20}, {4, 20}});
                CHECK(p->allWavelengths);
                CHECK_EQ(e.currentSection, section_of(2, 0, 1));
                int z = -1, w = -1, t = -1;
                polygon_section_zwt(e.currentSection, &z, &w, &t);
                CHECK_EQ(z, 2);
                CHECK_EQ(t, 1);
            },
            window);
        IKDeleteWin(window, 1);
    }
}

// A bright square on a slightly uneven background at the right of plane
// (0, 0, 0); the left part stays flat.
float square_pixel(int x, int y) {
    if (x < 36) return 100;
    bool inside = x >= 40 && x < 56 && y >= 8 && y < 24;
    return float((inside ? 900 : 100) + (x * 7 + y * 13) % 5);
}

TEST_F(Editing, GuidedPointsMoveOnTheImage) {
    std::vector<uint16_t> plane(kNx * kNy);
    for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x) plane[size_t(y * kNx + x)] = uint16_t(square_pixel(x, y));
    ASSERT_TRUE(write_plane(kWindow, kNx, kNy, 0, 0, 0, plane));
    as_editor([] {
        Editor& e = ed();
        e.guided = 1;
        e.guide.weight = 0;
        // On a flat area every gradient is 0: the first interior pixel wins.
        use_tool(1);
        press(30.5f, 30);
        CHECK(e.current != nullptr);
        CHECK_EQ(e.current->points[0].x, 27.5f);
        CHECK_EQ(e.current->points[0].y, 27);
        // Near the border the point stays in the image.
        press(1, 1);
        CHECK_EQ(e.current->points[1].x, 0);
        CHECK_EQ(e.current->points[1].y, 0);
        // Two pixels off each edge of the square the point goes where the
        // guide choice (checked against its reference) puts it on the
        // window's own pixels.
        e.thresholds[0] = 500;
        const std::pair<int, int> near_edges[] = {{38, 16}, {57, 16}, {48, 6}, {48, 25}};
        for (auto [x, y] : near_edges)
            for (int method : {0, 1})
                for (int weight : {0, 1}) {
                    clear_all();
                    e.guide.method = method;
                    e.guide.weight = weight;
                    GuideSettings s = e.guide;
                    s.threshold = e.thresholds[0];
                    const int m = guide_box(s.box) + 2, h = guide_half(s.box);
                    std::vector<float> patch(size_t(m * m));
                    for (int r = 0; r < m; ++r)
                        for (int c = 0; c < m; ++c)
                            patch[size_t(r * m + c)] = square_pixel(x - h + c, y - h + r);
                    int dx = 0, dy = 0;
                    CHECK(guide_offset(patch, s, &dx, &dy));
                    CHECK(dx != 0 || dy != 0);
                    press(float(x), float(y));
                    CHECK(e.current != nullptr);
                    CHECK_EQ(e.current->points[0].x, float(x + dx));
                    CHECK_EQ(e.current->points[0].y, float(y + dy));
                }
        clear_all();
        use_tool(5);
        press(32, 24);
        drag({{40, 24}});
        type(XK_b);
    });
    auto warnings = texts("WARNING");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Snap Selected not available for\ncircles and rectangles"),
              warnings.end());
}

TEST_F(Editing, RecordsAPeerFreedAreNotTouched) {
    as_editor([] {
        Editor& e = ed();
        int s = e.displayed;
        draw_clicked({{10, 10}, {20, 10}, {20, 20}, {10, 20}});
        CHECK(e.current != nullptr);
        // A peer frees the set's polygons under the lock and adds one of its
        // own, which may take the freed record's place.
        CHECK_EQ(polygon_lock_acquire(kWindow), 1);
        polygon_free_all(e.list.heads, e.list.sections);
        Polygon* theirs = polygon_alloc();
        CHECK(theirs != nullptr);
        theirs->pointCount = 1;
        theirs->points[0] = {5, 5, 0};
        e.list.heads[s] = theirs;
        polygon_lock_release(kWindow);
        type(XK_Right);
        type(XK_d);
        type(XK_s);
        CHECK(e.current == nullptr);
        CHECK_EQ(theirs->points[0].x, 5);
        CHECK(e.list.heads[s] == theirs);
        // A shape being drawn that a peer frees ends there: the next click
        // starts a new polygon rather than extending the peer's.
        use_tool(1);
        press(30, 30);
        press(40, 30);
        CHECK(e.current && !e.current->closed);
        CHECK_EQ(polygon_lock_acquire(kWindow), 1);
        polygon_free_all(e.list.heads, e.list.sections);
        theirs = polygon_alloc();
        CHECK(theirs != nullptr);
        theirs->pointCount = 3;
        theirs->points[0] = {5, 5, 0};
        theirs->points[1] = {9, 5, 0};
        theirs->points[2] = {9, 9, 0};
        e.list.heads[s] = theirs;
        polygon_lock_release(kWindow);
        press(40, 40);
        CHECK_EQ(theirs->pointCount, 3);
        CHECK_EQ(polygons(s).size(), 2u);
        CHECK(e.current && e.current != theirs && e.current->pointCount == 1);
        // The peer then removes the whole set: the editor keeps off it.
        CHECK_EQ(polygon_lock_acquire(kWindow), 1);
        polygon_free_all(e.list.heads, e.list.sections);
        IWFreeNamedSHM(e.list.heads);
        IWFreeNamedSHM(e.list.users);
        polygon_lock_release(kWindow);
        type(XK_d);
        CHECK(e.list.heads == nullptr);
    });
}

// A polygon file as its own reader sees it: per region, the section words,
// the kind and the points.
struct FileRegion {
    int z, w, t, kind;
    std::vector<std::pair<int, int>> points;
};
std::vector<FileRegion> parse_polygon_file(const std::string& path) {
    std::vector<FileRegion> out;
    std::ifstream in(path);
    std::string word;
    CHECK(in >> word && word == "#POLYGON_FILE");
    int z = 0, w = 0, t = 0;
    while (in >> word && word != "end") {
        if (word == "section") {
            in >> z >> w >> t;
        } else if (word == "polygon") {
            int all, closed, n;
            in >> all >> closed >> n;
            out.push_back({z, w, t, POLYGON_FREE, {}});
        } else if (word == "circle" || word == "box") {
            out.back().kind = word == "circle" ? POLYGON_CIRCLE : POLYGON_BOX;
            float v;
            for (int i = 0; i < (word == "circle" ? 4 : 6); ++i) in >> v;
        } else if (word == "point") {
            int x, y;
            in >> x >> y;
            out.back().points.emplace_back(x, y);
        }
    }
    return out;
}

// The set's regions in the file's order (wavelength, time point, Z).
std::vector<FileRegion> set_regions(std::vector<int>* numbers = nullptr) {
    Editor& e = ed();
    std::vector<FileRegion> out;
    for (int w = 0; w < e.nw; ++w)
        for (int t = 0; t < e.nt; ++t)
            for (int z = 0; z < e.nz; ++z)
                for (const Polygon* p : polygons(section_of(z, w, t))) {
                    FileRegion r{z, w, t, p->kind, {}};
                    for (int i = 0; i < p->pointCount; ++i)
                        r.points.emplace_back(int(p->points[i].x), int(p->points[i].y));
                    out.push_back(r);
                    if (numbers) numbers->push_back(p->number);
                }
    return out;
}

bool same_regions(const std::vector<FileRegion>& a, const std::vector<FileRegion>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].z != b[i].z || a[i].w != b[i].w || a[i].t != b[i].t || a[i].kind != b[i].kind ||
            a[i].points != b[i].points)
            return false;
    return true;
}

TEST_F(Editing, PolygonFilesSaveAndOpen) {
    const std::string dir = env_.dir().path(), path = dir + "/set.POL";
    as_editor([&] {
        Editor& e = ed();
        draw_clicked({{10, 10}, {30, 10}, {30, 30}, {10, 30}});
        use_tool(6);
        press(40, 5);
        drag({{50, 15}});
        // A triangle on the second wavelength of plane 1.
        e.dz = 1;
        e.dw = 1;
        e.displayed = section_of(1, 1, 0);
        draw_clicked({{5, 40}, {20, 40}, {12, 30}});
        std::vector<FileRegion> before = set_regions();
        CHECK_EQ(before.size(), 3u);

        e.saved = 0;
        CHECK(save_polygons_to(path.c_str()));
        CHECK_EQ(e.saved, 1);
        CHECK(same_regions(parse_polygon_file(path), before));

        // Onto the existing file: "No" leaves file and flag alone.
        std::string saved_text = ct_test::read_file(path);
        {
            SetLock lock;
            delete_all();
        }
        e.saved = 0;
        WMPushDialogAnswer(0);
        CHECK(!save_polygons_to(path.c_str()));
        CHECK_EQ(e.saved, 0);
        CHECK(ct_test::read_file(path) == saved_text);

        // Open into the empty set gives the same regions back, numbered in
        // file order, and the next number above the file's largest.
        CHECK(set_regions().empty());
        e.nextNumber = 1;
        open_polygons_from(path.c_str());
        std::vector<int> numbers;
        CHECK(same_regions(set_regions(&numbers), before));
        CHECK(numbers == (std::vector<int>{1, 2, 3}));
        CHECK_EQ(e.nextNumber, 4);
        CHECK(e.current == nullptr);
        // The "Polygon Data" field's file, read over a loaded set: "Replace".
        std::snprintf(e.dataText, sizeof e.dataText, "%s", path.c_str());
        WMPushDialogAnswer(1);
        load_named_polygons();
        CHECK(same_regions(set_regions(), before));
        CHECK_EQ(e.nextNumber, 4);

        // A folder, and a path that cannot be written.
        WMPushDialogAnswer(1);
        CHECK(!save_polygons_to(dir.c_str()));
        CHECK(!save_polygons_to("/nonexistent-folder/set.POL"));
        CHECK_EQ(e.saved, 0);

        // The name Save proposes: the image's with ".POL", in the data folder
        // when the image's name is relative.
        IWAlFilename(1, 0, (dir + "/cells.lv").c_str());
        CHECK_EQ(proposed_polygon_file_name(), dir + "/cells.POL");
        IWSetConfig("LV_DATA", dir.c_str());
        IWAlFilename(1, 0, "cells.lv");
        CHECK_EQ(proposed_polygon_file_name(), dir + "/cells.POL");
    });
    EXPECT_EQ(texts("CONFIRM"),
              (std::vector<std::string>{"Are you sure you want to remove all polygons?",
                                        "File " + path + " Exists.\nDo you want to overwrite it?",
                                        "File " + dir + " Exists.\nDo you want to overwrite it?"}));
    EXPECT_EQ(texts("ERROR"),
              (std::vector<std::string>{"Incomplete Filename",
                                        "Unable To Save File /nonexistent-folder/set.POL"}));
    EXPECT_EQ(texts("POSTINFO"), (std::vector<std::string>{"Saved To File " + path}));
    // Nothing left behind by the refused saves.
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-folder"));
    int others = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().find(".tmp") != std::string::npos) ++others;
    EXPECT_EQ(others, 0);
}

// Quitting asks only after a press in the window since the last save.
TEST_F(Editing, QuitAsksAboutUnsavedChanges) {
    const std::string path = env_.file("q.POL");
    as_editor([&] {
        press(20, 20);
        WMPushDialogAnswer(0);
        quit_with_check();  // refused: still running
        CHECK(ed().bound == 1);
        CHECK(save_polygons_to(path.c_str()));
        quit_with_check();  // ends the child with 0 and no question
        CHECK(false);
    });
    EXPECT_EQ(texts("CONFIRM"),
              (std::vector<std::string>{"There are unsaved changes.\nDo you still want to Quit?"}));
}

// Clicks of the automated tool on a live window: a disc outlined into the
// displayed section, a flat section refused, the parameter files kept per
// method in the user's settings folder.
TEST_F(Editing, AutomatedToolOutlinesAtTheClick) {
    constexpr int kDisc = 6, n = 128;
    ASSERT_NE(open_window(kDisc, n, n, 2, 1), nullptr);
    std::mt19937 rng(21);
    std::vector<uint16_t> disc(n * n), flat(n * n, 40);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            std::poisson_distribution<int> level(std::hypot(x - 64, y - 64) <= 20 ? 110 : 10);
            disc[size_t(y * n + x)] = uint16_t(level(rng));
        }
    ASSERT_TRUE(write_plane(kDisc, n, n, 0, 0, 0, disc));
    ASSERT_TRUE(write_plane(kDisc, n, n, 1, 0, 0, flat));
    place(kDisc, n + 14, n + 14, 1);
    as_editor(
        [] {
            Editor& e = ed();
            const std::string folder = IWGetUserConfigDirectory();
            auto_params_start();
            use_tool(3);
            AutoPolyParams& p = auto_params();
            p.sense = 1;
            p.method = 1;  // percent change: stops at the edge
            press(64, 64);
            std::vector<const Polygon*> made = polygons(e.displayed);
            CHECK_EQ(made.size(), 1u);
            const Polygon* poly = made[0];
            CHECK(poly->closed == 1 && poly->number == 1 && e.current == poly);
            CHECK(poly->pointCount >= 10);
            double area = 0;
            for (int i = 0; i < poly->pointCount; ++i) {
                const PolygonPoint &a = poly->points[i],
                                   &b = poly->points[(i + 1) % poly->pointCount];
                area += double(a.x) * b.y - double(b.x) * a.y;
                CHECK(std::fabs(std::hypot(a.x - 64, a.y - 64) - 20.5) <= 2);
            }
            CHECK(std::fabs(std::fabs(area) / 2 - 3.14159265 * 400) < 0.05 * 3.14159265 * 400);

            // No points: methods 0-2 drop the polygon without a word.
            p.points = 0;
            press(64, 64);
            CHECK_EQ(polygons(e.displayed).size(), 1u);
            CHECK_EQ(e.nextNumber, 2);
            p.points = 20;
            p.method = 0;

            // Changing the method keeps each method's values in its file.
            auto_method_changed(1);
            std::ifstream saved(folder + "/auto_poly_0_params.txt");
            std::string text((std::istreambuf_iterator<char>(saved)),
                             std::istreambuf_iterator<char>());
            CHECK_EQ(text, std::string("1\n20\n20\n3\n1\n40\n50\n0\n1\n"));
            CHECK_EQ(p.method, 1);
            p.percent = 35;
            auto_method_changed(0);  // method 1 saved, method 0 read back
            CHECK_EQ(p.percent, 20);
            CHECK_EQ(p.sense, 1);
            auto_method_changed(1);
            CHECK_EQ(p.percent, 35);
            // Leaving the automated tool saves the active method.
            p.percent = 44;
            use_tool(0);
            std::ifstream one(folder + "/auto_poly_1_params.txt");
            std::string line;
            for (int i = 0; i < 3 && std::getline(one, line); ++i) {
            }
            CHECK_EQ(line, std::string("44"));

            // A flat section: no start azimuth for the percent methods.
            use_tool(3);
            IWAlDisSec_ZWT(1, 1, 0, 0);
            read_display();
            CHECK_EQ(e.dz, 1);
            press(64, 64);
            CHECK(polygons(e.displayed).empty());
            // The tracer says so on standard output only.
            p.method = 4;
            press(64, 64);
            CHECK(polygons(e.displayed).empty());
            // On the disc it makes one closed polygon of at least N points.
            IWAlDisSec_ZWT(1, 0, 0, 0);
            read_display();
            int before = int(polygons(e.displayed).size());
            press(64, 64);
            CHECK_EQ(int(polygons(e.displayed).size()), before + 1);
            CHECK(e.current && e.current->closed == 1);
            // Asking for more points than the walk makes drops it with a notice.
            p.points = 200;
            press(64, 64);
            CHECK_EQ(int(polygons(e.displayed).size()), before + 1);
        },
        kDisc);
    EXPECT_EQ(texts("ERROR"),
              (std::vector<std::string>{"Unable To Find Object With Current Parameters"}));
    EXPECT_EQ(texts("POSTINFO"),
              (std::vector<std::string>{"Didn't find a polygon\nusing the current parameters"}));
}

TEST_F(Editing, WholeVolumeSearchFollowsTheSphereThroughZ) {
    // A window of nz planes of 100 x 100 in section order `order` whose first
    // wavelength holds a sphere: discs of radius 1.5 sqrt(15^2 - (z - 20)^2)
    // (110 over 10). Other wavelengths are flat.
    auto sphere_window = [this](int window, int order, int nz, int nw) {
        constexpr int n = 100;
        int number = window;
        auto* info = static_cast<ImageWindowInfo*>(isimopen_(&number, "new"));
        ASSERT_NE(info, nullptr);
        info->header.nx = info->header.ny = n;
        info->header.sectionCount = nz * nw;
        info->header.waveCount = int16_t(nw);
        info->header.timeCount16 = 1;
        info->header.imageSequence = int16_t(order);
        info->header.pixelMode = 6;
        ASSERT_EQ(iscrial_(&number), 1);
        for (int z = 0; z < nz; ++z)
            for (int w = 0; w < nw; ++w) {
                double dz = z - 20, r = dz * dz < 225 ? 1.5 * std::sqrt(225 - dz * dz) : 0;
                std::vector<uint16_t> plane(n * n, 10);
                for (int y = 0; y < n && w == 0; ++y)
                    for (int x = 0; x < n; ++x)
                        if (std::hypot(x - 50, y - 50) < r) plane[size_t(y * n + x)] = 110;
                ASSERT_TRUE(write_plane(window, n, n, z, w, 0, plane));
            }
    };
    struct Case {
        int window, order, nz, nw;
    } cases[] = {{6, 0, 40, 1}, {7, 1, 40, 2}};  // "ZTWP", and "WZTP" with two wavelengths
    for (const Case& c : cases) {
        sphere_window(c.window, c.order, c.nz, c.nw);
        if (HasFatalFailure()) return;
        place(c.window, 114, 114, 1);
        as_editor(
            [c] {
                Editor& e = ed();
                auto_params_start();
                AutoPolyParams& p = auto_params();
                p.method = 1;
                p.sense = 1;
                use_tool(3);
                IWAlDisSec_ZWT(1, 20, 0, 0);
                read_display();
                set_auto_source_section(e.displayed);
                press(50, 50);
                CHECK_EQ(polygons(e.displayed).size(), 1u);
                // The displayed section is the source: nothing to do.
                auto_search_section();
                CHECK_EQ(polygons(e.displayed).size(), 1u);

                auto_search_volume();
                for (int z = 0; z < c.nz; ++z) {
                    size_t expected = std::abs(z - 20) < 15 ? 1 : 0;
                    CHECK_EQ(polygons(section_of(z, 0, 0)).size(), expected);
                    for (int w = 1; w < c.nw; ++w) CHECK(polygons(section_of(z, w, 0)).empty());
                }
                for (const Polygon* q : polygons(section_of(30, 0, 0))) {
                    CHECK_EQ(int(q->points[0].z), 30);
                    CHECK(q->closed == 1);
                }

                // From the top plane only the downward pass can run; from a
                // section without polygons nothing but the notice.
                set_auto_source_section(section_of(c.nz - 1, 0, 0));
                auto_search_volume();
                // Into the displayed section from another one.
                set_auto_source_section(section_of(21, 0, 0));
                {
                    SetLock lock;
                    delete_all();
                }
                CHECK(polygons(e.displayed).empty());
                IWAlDisSec_ZWT(1, 21, 0, 0);
                read_display();
                press(50, 50);
                IWAlDisSec_ZWT(1, 22, 0, 0);
                read_display();
                auto_search_section();
                CHECK_EQ(polygons(section_of(22, 0, 0)).size(), 1u);
            },
            c.window);
        std::vector<std::string> notes = texts("POSTINFO");
        ASSERT_GE(notes.size(), 2u);
        EXPECT_EQ(notes[notes.size() - 1], "Completed 3D Auto Search");
        EXPECT_EQ(notes[notes.size() - 2], "Completed 3D Auto Search");
        IKDeleteWin(c.window, 1);
    }
}

// The Statistics menu on a gradient x + 3y: the selected polygon's dialog,
// the table of the whole set with its sort, plot and export.
TEST_F(Editing, StatisticsOfTheSelectedPolygonAndTheSet) {
    std::vector<uint16_t> plane(kNx * kNy);
    for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x) plane[size_t(y * kNx + x)] = uint16_t(x + 3 * y);
    ASSERT_TRUE(write_plane(kWindow, kNx, kNy, 0, 0, 0, plane));
    scb_->windows[kWindow].info->header.wavelength[0] = -82;  // the "%E" channel
    scb_->windows[kWindow].info->header.wavelength[1] = 617;
    const std::string csv = env_.file("stats.csv");
    as_editor([csv] {
        Editor& e = ed();
        selected_polygon_statistics();  // nothing selected
        // A rectangle 10..20 x 10..16, edges included: 77 pixels of x + 3y.
        draw_clicked({{10, 10}, {20, 10}, {20, 16}, {10, 16}});
        selected_polygon_statistics();
        const auto& rows = last_stats_rows();
        CHECK_EQ(rows.size(), 5u);
        CHECK_EQ(rows[0].first, std::string("Section, Wave, Time"));
        CHECK_EQ(rows[0].second, std::string("1, %E, 1"));
        CHECK_EQ(rows[1].second, std::string("77.000000"));
        CHECK_EQ(rows[2].second, std::string("4158.00"));
        CHECK_EQ(rows[3].second, std::string("40.00, 68.00, 54.00"));
        // Sample deviation: sqrt((7 * 110 + 11 * 9 * 28) / 76).
        CHECK(std::fabs(std::atof(rows[4].second.c_str()) - std::sqrt(3542.0 / 76)) < 1e-4);
        // A closed triangle is measured; an open ten-point line is refused.
        draw_clicked({{30, 5}, {40, 5}, {35, 12}});
        selected_polygon_statistics();
        CHECK_EQ(last_stats_rows()[1].first, std::string("Polygon Area"));
        use_tool(1);
        for (int i = 0; i < 10; ++i) press(5 + 4 * float(i), 40 - float(i % 2) * 3);
        selected_polygon_statistics();
        {
            SetLock lock;
            delete_current();
        }
        use_tool(0);

        // The table: three polygons on two sections, ten rows, seven empty.
        IWAlDisSec_ZWT(1, 0, 1, 0);
        read_display();
        draw_clicked({{12, 12}, {22, 12}, {22, 22}, {12, 22}});
        statistics_menu(1);
        Widget table = PolyStatsTable();
        CHECK(table != nullptr);
        CHECK_EQ(table::TableRowCount(table), 10);
        int filled = 0;
        for (int r = 0; r < 10; ++r) filled += !table::TableCell(table, r, 0).empty();
        CHECK_EQ(filled, 3);
        CHECK_EQ(table::TableCell(table, 0, 7), std::string("54.00"));
        CHECK_EQ(table::TableCell(table, 0, 2), std::string("%E"));
        CHECK_EQ(table::TableCell(table, 2, 2), std::string("617"));
        CHECK_EQ(table::TableCell(table, 0, 10), std::string("77.00"));

        PolyStatsSort(1);  // no column selected: a warning, no change
        CHECK_EQ(table::TableCell(table, 0, 7), std::string("54.00"));
        table::TableSelectColumn(table, 7);
        PolyStatsSort(1);
        for (int r = 0; r < 7; ++r) CHECK(table::TableCell(table, r, 0).empty());
        CHECK(std::atof(table::TableCell(table, 7, 7).c_str()) >=
              std::atof(table::TableCell(table, 8, 7).c_str()));
        table::TableSelectColumn(table, 0);
        PolyStatsSort(0);
        CHECK_EQ(table::TableCell(table, 0, 0), std::string("1"));
        CHECK(table::TableCell(table, 9, 0).empty());

        PolyStatsGraph()->xColumn = 0;
        PolyStatsGraph()->yColumn = 7;
        PolyStatsPlot();
        CHECK(PolyStatsPlotHandle() >= 0);
        PolyStatsExportTo(csv.c_str(), 0);
        CHECK_EQ(table::TableRowCount(table), 10);  // the label row is gone again
        CHECK_EQ(e.bound, 1);
    });
    EXPECT_EQ(texts("WARNING"),
              (std::vector<std::string>{"You must select a polygon",
                                        "Selected polygon must be complete and closed",
                                        "A column must be selected to sort table"}));
    std::ifstream in(csv);
    std::string labels, first;
    std::getline(in, labels);
    std::getline(in, first);
    EXPECT_EQ(labels,
              "Id,Z,Wavelength,Time Pt,Time,Min,Max,Mean,SD,Total,Area,Centroid X,Centroid Y,"
              "Center Of Mass X,Center Of Mass Y");
    EXPECT_EQ(first.substr(0, 9), "1,1,%E,1,");
}

// The parameter panel shows with the automated tool, stays for the select
// tool and goes with a drawing tool, saving the parameters each time the
// automated tool is left.
TEST_F(Editing, ParameterPanelFollowsTheTool) {
    as_editor([] {
        const std::string file =
            std::string(IWGetUserConfigDirectory()) + "/auto_poly_0_params.txt";
        auto_params_start();
        CHECK(build_auto_panel() != nullptr);
        WMDisplay();
        show_auto_panel(false);
        CHECK(!auto_panel_shown());
        use_tool(3);
        CHECK(auto_panel_shown());
        auto_params().points = 33;
        use_tool(0);
        CHECK(auto_panel_shown());
        CHECK(std::filesystem::exists(file));
        std::ifstream first(file);
        std::string sense, points;
        std::getline(first, sense);
        std::getline(first, points);
        CHECK_EQ(points, std::string("33"));
        auto_params().points = 34;
        use_tool(1);
        CHECK(!auto_panel_shown());
        std::ifstream second(file);
        std::getline(second, sense);
        std::getline(second, points);
        CHECK_EQ(points, std::string("34"));
    });
}

// The graph of a 528 / 617 nm image: one data set per wavelength, in the
// colours of their wavelengths, on screen.
TEST_F(Editing, StatisticsGraphColoursItsWavelengths) {
    scb_->windows[kWindow].info->header.wavelength[0] = 528;
    scb_->windows[kWindow].info->header.wavelength[1] = 617;
    const std::string display = xvfb_.display(), dump = env_.file("graph.xwd"),
                      log = env_.file("xwd.log");
    as_editor([&] {
        draw_clicked({{10, 10}, {20, 10}, {20, 16}, {10, 16}});
        IWAlDisSec_ZWT(1, 0, 1, 0);
        read_display();
        draw_clicked({{30, 20}, {40, 20}, {40, 30}, {30, 30}});
        statistics_menu(1);
        PolyStatsGraph()->xColumn = 0;  // Id
        PolyStatsGraph()->yColumn = 7;  // Mean
        PolyStatsPlot();
        Widget graph = JWCGetGraphWidget(PolyStatsPlotHandle());
        CHECK(graph != nullptr);
        bool seen = ct_test::wait_until([&] {
            while (WMProcEvent(0) > 0) {
            }
            XWindowAttributes at{};
            if (!XtWindow(graph) || !XGetWindowAttributes(XtDisplay(graph), XtWindow(graph), &at) ||
                at.map_state != IsViewable)
                return false;
            ct_test::XwdImage image;
            std::string error;
            if (!ct_test::grab_window(display, XtWindow(graph), dump, log, &image, &error))
                return false;
            int green = 0, orange = 0;
            for (uint32_t px : image.rgb) {
                green += px == 0x41ff00;
                orange += px == 0xff6d00;
            }
            return green > 4 && orange > 4;
        });
        CHECK(seen);
    });
}

}  // namespace
