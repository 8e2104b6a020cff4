// The finder's thresholds, threshold view and perimeter texts, and sections
// traced into a window's shared set under its polygon lock.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "finder.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/imwin.h"
#include "regions/polygon.h"
#include "session/tests/session_fixture.hpp"

namespace {

TEST(FinderThreshold, StartsAFifthUpTheRange) {
    struct Case {
        float min, max, value;
        int percent;
    };
    // The start value is min + (max - min) / 5: for 10 to 20 that is 12, and for -100 to 100 it is
    // -60. An empty range such as 5 to 5 gives its single value and 0 percent.
    for (Case c : {Case{0, 1000, 200, 20}, Case{10, 20, 12, 20}, Case{-100, 100, -60, 20},
                   Case{5, 5, 5, 0}, Case{0, 4095, 819, 20}}) {
        SCOPED_TRACE(testing::Message() << c.min << " " << c.max);
        contourseek::Threshold t = contourseek::initial_threshold(c.min, c.max);
        EXPECT_FLOAT_EQ(t.value, c.value);
        EXPECT_EQ(t.percent, c.percent);
    }
    EXPECT_FLOAT_EQ(contourseek::slider_threshold(0, 1000, 35), 350);
    EXPECT_FLOAT_EQ(contourseek::slider_threshold(-100, 100, 100), 100);
    EXPECT_FLOAT_EQ(contourseek::slider_threshold(-100, 100, 0), -100);
}

TEST(FinderThreshold, ViewTableIsDarkCyanThenAGreyRamp) {
    // Size 2 is the smallest table with both parts: entry 0 is cyan and entry 1 is already 255. At
    // 4096 neighbours repeat, as 16 * 255 / 4095 rounds down to 0 and 17 gives 1.
    for (int n : {2, 256, 4096}) {
        SCOPED_TRACE(n);
        contourseek::Lut lut = contourseek::threshold_lut(n);
        ASSERT_EQ(lut.red.size(), size_t(n));
        EXPECT_EQ(lut.red[0], 0);
        EXPECT_EQ(lut.green[0], 77);
        EXPECT_EQ(lut.blue[0], 77);
        EXPECT_EQ(lut.red[n - 1], 255);
        for (int k = 1; k < n; ++k) {
            ASSERT_EQ(lut.red[k], int(int64_t(k) * 255 / (n - 1)));
            ASSERT_EQ(lut.green[k], lut.red[k]);
            ASSERT_EQ(lut.blue[k], lut.red[k]);
            ASSERT_GE(lut.red[k], lut.red[k - 1]);
        }
    }
}

TEST(FinderPerimeter, TextsInMicrometres) {
    EXPECT_EQ(contourseek::perimeter_text(false, 3, 0.1f, 0.1f), "---");
    // The length is points times pixel size times about 1.207: 3 * 0.1 * 1.207 = 0.36. The micro
    // sign is the single Latin-1 byte B5, not UTF-8.
    EXPECT_EQ(contourseek::perimeter_text(true, 3, 0.1f, 0.1f), "~0.36 \xB5m");
    EXPECT_EQ(contourseek::perimeter_text(true, 16383, 0.065f, 0.065f), "~1285.43 \xB5m");
    EXPECT_EQ(contourseek::perimeter_text(true, 0, 0.1f, 0.1f), "~0.00 \xB5m");
}

constexpr int kWindow = 11;

class FinderSet : public session_test::Session {
  protected:
    void SetUp() override {
        Session::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked before the session is used.
        if (HasFatalFailure()) return;
        sink_ = env_.file("dialogs.txt");
        WMSetDialogHook(sink_.c_str());
        // Asks for four lists, 0 to 3, and insists on a newly created set, so no polygons are left
        // over from elsewhere.
        ASSERT_EQ(point_list_attach(kWindow, 4, &set_), POINT_LIST_CREATED);
        image_.assign(size_t(12) * 10, 0.0f);
        for (int y = 2; y < 5; ++y)
            for (int x = 2; x < 6; ++x) image_[size_t(y) * 12 + x] = 100.0f;
    }
    void TearDown() override {
        // heads is still null if SetUp stopped early. The detach has to come before the session
        // that holds the set is torn down.
        if (set_.heads) point_list_detach(&set_);
        WMSetDialogHook(nullptr);
        Session::TearDown();
    }
    // The name contains the window number as text, so it must change together with kWindow.
    uint8_t* lock_byte() { return static_cast<uint8_t*>(IWRtNamedSHMAdd("POLYGON_LOCK_11")); }
    // Threshold 50 lies between the field (0) and the block (100), so a section yields one
    // polygon. The result is the list's polygon count, or -1 when the lock was refused.
    int trace(int list) {
        return contourseek::trace_section_locked(tracer_, set_, image_.data(), 12, 10, 50.0f, {},
                                                 {0, list, 0, 0});
    }
    std::string sink_;
    PolygonPointList set_{};
    contourseek::Tracer tracer_;
    std::vector<float> image_;
};

TEST_F(FinderSet, SectionsGoIntoTheSharedListsAndTheLockIsReleased) {
    EXPECT_EQ(trace(1), 1);
    EXPECT_EQ(trace(3), 1);
    EXPECT_EQ(polygon_list_length(set_.heads, 1), 1);
    EXPECT_EQ(polygon_list_length(set_.heads, 3), 1);
    EXPECT_EQ(set_.heads[0], nullptr);
    ASSERT_NE(lock_byte(), nullptr);
    EXPECT_EQ(*lock_byte(), 0);
    EXPECT_EQ(trace(4), 0);  // past the image's sections: nothing
    EXPECT_TRUE(formkit::read_dialog_texts(sink_, "ERROR").empty());
}

TEST_F(FinderSet, SectionIsSkippedWhileAPeerHoldsTheLock) {
    EXPECT_EQ(trace(0), 1);
    Polygon* kept = set_.heads[0];
    ASSERT_EQ(polygon_lock_acquire(kWindow), 1);  // the peer
    // -1 keeps a refused section apart from one without polygons, which returns 0.
    EXPECT_EQ(trace(2), -1);
    EXPECT_EQ(set_.heads[2], nullptr);
    EXPECT_EQ(set_.heads[0], kept);
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "ERROR"),
              std::vector<std::string>{"Could not get a lock on the polygon set"});
    polygon_lock_release(kWindow);
}

}  // namespace
