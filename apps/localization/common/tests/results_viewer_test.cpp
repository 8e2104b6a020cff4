// The results viewer in a launched session: a child joins it as the viewing
// program, attaches an image window and marks a table's events on it; the
// marker object is read back from the window's graphics in the arena.

#include "monitor_session.hpp"
// After the session header: the form library pulls in Xt and Motif.
#include "form_fixture.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/window.h"
#include "imwin/window_graphics.h"
#include "movie.hpp"
#include "regions/polygon.h"
#include "views/results_viewer.hpp"

namespace {

using locviews::ResultsViewer;
using monitor_test::MonitorSession;

constexpr int kWindow = 5, kSingle = 6, kNx = 64, kNy = 48;

// Frame f holds f + 1 events at x = 10 + f, y = 10 + k pixels of 100 nm;
// the second event of frame 2 has a deviation of 50 nm, all others 5.
std::string writeTable(const std::string& path) {
    std::string t =
        "#IMAGE /data/cells.lv\n#UNITS nm\n#PIXEL_SIZE_X 0.1\n#PIXEL_SIZE_Y 0.1\n"
        "#START_FRAME\tTIME_STAMP\tY_COORD\tY_LOCALIZATION_PRECISION\tX_COORD\t"
        "X_LOCALIZATION_PRECISION\tPHOTONS\tBGPHOTONS\tTRACK\tPSFWIDTH\n##\n";
    char row[160];
    for (int f = 0; f < 4; ++f)
        for (int k = 0; k <= f; ++k) {
            const double dev = f == 2 && k == 1 ? 50 : 5;
            std::snprintf(row, sizeof row, "%d %.2f %.1f %.1f %.1f %.1f 900 10 0 1.2\n", f, f * 0.1,
                          (10 + k) * 100.0, dev, (10 + f) * 100.0, dev);
            t += row;
        }
    ct_test::write_file(path, t);
    return path;
}

// The window's graphics object with this id.
const GraphicsObject* findObject(int stream, int id) {
    for (auto* o = static_cast<const GraphicsObject*>(IWRtGraphicsListPtr(stream)); o;
         o = o->nextObject)
        if (o->id == id) return o;
    return nullptr;
}

// A closed triangle polygon in list 0 of the context.
void addTriangle(PolygonContext* c, float x0, float y0, float size) {
    Polygon* p = polygon_alloc();
    CHECK(p != nullptr);
    const float xs[] = {x0, x0 + size, x0}, ys[] = {y0, y0, y0 + size};
    for (int i = 0; i < 3; ++i) p->points[i] = {xs[i], ys[i], 0};
    p->pointCount = 3;
    p->closed = 1;
    polygon_bounding_box(p);
    Polygon** heads = nullptr;
    polygon_context_lists(c, &heads, nullptr);
    CHECK(polygon_append_copy(heads, p, 0) == 1);
    polygon_free(p);
}

class ResultsViewerSession : public MonitorSession {
  protected:
    void SetUp() override {
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(open_window(kWindow, kNx, kNy, 1, 1, 4), nullptr);
        ASSERT_NE(open_window(kSingle, kNx, kNy), nullptr);
        const float spacing[3] = {0.1f, 0.1f, 0.1f};
        for (int w : {kWindow, kSingle}) ASSERT_EQ(IMAlDel(w, spacing), 0);
        for (int t = 0; t < 4; ++t)
            ASSERT_TRUE(
                write_plane(kWindow, kNx, kNy, 0, 0, t, std::vector<uint16_t>(kNx * kNy, 100 * t)));
        ASSERT_TRUE(write_plane(kSingle, kNx, kNy, 0, 0, 0, std::vector<uint16_t>(kNx * kNy, 300)));
        sink_ = env_.file("dialogs.txt");
        table_ = writeTable(env_.file("cells_LOC.txt"));
    }

    // Runs `body` as the viewing program: a child joining the session with
    // its dialogs written to the sink.
    void as_viewer(const std::function<void()>& body) {
        const std::string sink = sink_;
        ct_test::expect_child_passes([&] {
            IWDetach();
            CHECK(IWAttach() == 1);
            IW_appl_display = nullptr;
            CHECK(WMInit("viewer") != nullptr);
            CHECK(WMSetDialogHook(sink.c_str()) == 1);
            body();
        });
    }

    std::string sink_, table_;
};

TEST_F(ResultsViewerSession, MarksEventsByStyleLimitAndPolygons) {
    // A copy of the image under another name with its origin at (1.0, 0.5) um.
    ASSERT_EQ(IMAlOrig(kWindow, 1.0f, 0.5f, 0), 0);
    const std::string table = table_;
    as_viewer([&] {
        IWSetConfigInt("DORVIN_RESULTS_MARKER_COLOR", 3);
        IWSetConfigInt("DORVIN_RESULTS_MARKER_STYLE", 4);
        ResultsViewer v;
        bool closed = false;
        v.build("5", table.c_str(), -1, [&] { closed = true; });
        WMDisplay();
        CHECK_EQ(v.set("5", table.c_str()), 0);
        CHECK_EQ(v.window(), kWindow);
        IWAlDisSec_ZWT(ResultsViewer::kStream, 0, 0, 2);
        struct Case {
            int style, kept;
        } const cases[] = {{0, 3}, {1, 6}, {2, 10}};
        for (const Case& c : cases) {
            v.setStyle(c.style);
            CHECK_EQ(v.kept(), c.kept);
        }
        // The slider's top is the largest mean precision: every event.
        CHECK_EQ(v.limit(), 50.0);
        v.slide(10);
        CHECK_EQ(v.kept(), 9);
        v.slide(50);
        CHECK_EQ(v.kept(), 10);

        // The marker object: all frames, the chosen style and colour, and the
        // points shifted by half a sample and by the copy's origin.
        const GraphicsObject* o = findObject(ResultsViewer::kStream, v.markerId());
        CHECK(o != nullptr);
        CHECK_EQ(o->kind, IW_GR_POINT_SET);
        CHECK_EQ(o->color, 3);
        CHECK_EQ(o->time, -1);
        const auto* part = imwin::graphics_part<GraphicsPointSetPart>(o);
        CHECK_EQ(part->pointCount, 10);
        CHECK_EQ(part->marker, 4);
        CHECK(std::fabs(part->points[0] - (10 + 0.5f - 10)) < 1e-4);
        CHECK(std::fabs(part->points[1] - (10 + 0.5f - 5)) < 1e-4);
        CHECK_EQ(part->points[2], 0.0f);

        // By frame: only the shown frame's object.
        v.setStyle(0);
        o = findObject(ResultsViewer::kStream, v.markerId());
        CHECK(o != nullptr && o->time == 2);

        // Two overlapping polygons over frame 3's events (x 3.5 after the
        // offset, y 5.5 to 8.5): an event inside both counts twice.
        v.setStyle(2);
        PolygonContext* c = v.polygonContext();
        CHECK(c != nullptr);
        addTriangle(c, 2, 4, 8);
        addTriangle(c, 3, 5, 3);
        v.polygonsChanged(0);
        CHECK_EQ(v.polygons(), 2);
        int inBoth = 0, inFirst = 0;
        for (int k = 0; k <= 3; ++k) {
            const float point[2] = {3.5f, 5.5f + k};
            Polygon** heads = nullptr;
            polygon_context_lists(c, &heads, nullptr);
            const int n = polygon_contains_point(point, heads[0]) +
                          polygon_contains_point(point, heads[0]->next);
            inBoth += n == 2;
            inFirst += n >= 1;
        }
        CHECK(inBoth >= 1);
        int expected = 0;
        for (int f = 0; f < 4; ++f)
            for (int k = 0; k <= f; ++k) {
                const float point[2] = {10 + f + 0.5f - 10, 10 + k + 0.5f - 5};
                Polygon** heads = nullptr;
                polygon_context_lists(c, &heads, nullptr);
                expected += polygon_contains_point(point, heads[0]) +
                            polygon_contains_point(point, heads[0]->next);
            }
        CHECK_EQ(v.kept(), expected);
        CHECK(expected > inFirst);

        // Closing the viewer removes the object from the window.
        const int id = v.markerId();
        CHECK(findObject(ResultsViewer::kStream, id) != nullptr);
        v.close();
        IMOpen(ResultsViewer::kStream, "5", "ro");
        CHECK(findObject(ResultsViewer::kStream, id) == nullptr);
        CHECK(!closed);
    });
}

TEST_F(ResultsViewerSession, RefusalsAndOneFrameImage) {
    const std::string image = env_.file("image.lv");
    {
        movie::Spec spec;
        std::mt19937_64 rng(1);
        std::vector<std::vector<float>> frames{movie::renderFrame(spec, {}, rng)};
        ASSERT_TRUE(movie::write(image, spec, frames));
    }
    const std::string table = table_, sink = sink_;
    as_viewer([&] {
        ResultsViewer v;
        v.build("6", table.c_str(), -1, nullptr);
        WMDisplay();
        CHECK_EQ(v.set("6", table.c_str()), 0);
        // One time point: all points, whatever was stored.
        CHECK_EQ(v.style(), 2);
        CHECK_EQ(v.kept(), 10);
        CHECK_EQ(v.set("cells", nullptr), 1);
        CHECK_EQ(v.set("9", nullptr), 1);
        CHECK_EQ(v.window(), kSingle);
        CHECK_EQ(v.set(nullptr, image.c_str()), 1);
        const auto errors = formkit::read_dialog_texts(sink, "ERROR");
        CHECK(errors.size() == 3u);
        CHECK(errors[0] == "Localization Results Viewer requires a Window as input");
        CHECK(errors[1] == "Window 9 doesn't exist.");
        CHECK(errors[2] == "Input file must be a Localization\ntable file, not an image");
        v.close();
    });
}

}  // namespace
