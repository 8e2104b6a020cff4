// The point-visit specification checked against the marked points while the
// experiment dialog is shown, the notices' once-a-second limit on a clock of
// the test's own, and the design's answer to point list changes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/acq_helpers.h"
#include "experiment/design_reader.h"
#include "experiment_dialog_internal.hpp"
#include "writer_fixture.hpp"

namespace {

using namespace writer_test;

// Checks vParsePointVisitSpec and vPointListChanged through the shared gsStandardDesign. A test
// sets the marked points, puts a specification into the design, makes the call, then reads the
// stored count, the modified flag or the notices. Notices arrive by two routes: dialog texts in
// the rig's sink, and throttled texts collected in g_throttled. Both time limits read g_now, so a
// test passes time by adding to it and never sleeps.
long g_now = 1000;
std::vector<std::string> g_throttled;

class PointVisits : public ::testing::Test {
  protected:
    void SetUp() override {
        rig_.set_up(rig_.dir.path());
        vResetExperimentDialogForTests();
        // The shown state has to be set after the reset; with the dialog hidden, a point list
        // change leaves the design unmarked.
        vSetExperimentDialogShownForTests(1);
        fresh_design(gsStandardDesign, "visits");
        g_now = 1000;
        g_throttled.clear();
        vSetPointVisitClockForTests([] { return g_now; });
        vSetThrottledWarningHooksForTests([](const char* text) { g_throttled.emplace_back(text); },
                                          [] { return g_now; });
    }
    void TearDown() override {
        // The hooks are taken out again so that a later test does not run on this clock or add to
        // this list.
        vSetPointVisitClockForTests(nullptr);
        vSetThrottledWarningHooksForTests(nullptr, nullptr);
        vResetExperimentDialogForTests();
        rig_.tear_down();
    }
    std::vector<std::string> warnings() const {
        return formkit::read_dialog_texts(rig_.sink, "WARNING");
    }
    // Writes the specification straight into the design, cut to the field's size, and switches
    // point visiting on. The modified flag is cleared last, so a flag found set afterwards comes
    // from the call under test.
    void visit(const std::string& spec) {
        StandardDesign& d = gsStandardDesign;
        d.iPointVisiting = 1;
        snprintf(d.cVisitList, sizeof d.cVisitList, "%s", spec.c_str());
        vSetDesignModified(0);
    }

    WriterRig rig_{"visits"};
};

TEST_F(PointVisits, TooFewMarkedPointsWarnAtMostOncePerSecond) {
    set_points(4);
    visit("1-5");
    vParsePointVisitSpec(1);
    const std::string shortage =
        "There is an open experiment requesting Point Visiting.\n\n5 points are being "
        "requested, but only\n4 points are in the Marked Point list";
    ASSERT_EQ(warnings(), std::vector<std::string>{shortage});
    // The count follows the specification, not the marked points: "1-5" gives 5 although only four
    // are marked.
    EXPECT_EQ(gsStandardDesign.iNumVisitPoints, 5);
    EXPECT_EQ(iIsDesignModified(), 1);

    // Within the second: neither a notice nor a mark.
    vSetDesignModified(0);
    // At 1001, one tick after the notice at 1000, the call stays silent; at 1002 the next notice
    // and mark come through.
    g_now += 1;
    vParsePointVisitSpec(1);
    EXPECT_EQ(warnings().size(), 1u);
    EXPECT_EQ(iIsDesignModified(), 0);
    g_now += 1;
    vParsePointVisitSpec(1);
    EXPECT_EQ(warnings().size(), 2u);
    EXPECT_EQ(iIsDesignModified(), 1);
}

TEST_F(PointVisits, SingularFormsAndAnEmptyList) {
    set_points(1);
    // A repeated number counts each time, so "1,1" requests two points against the one marked.
    visit("1,1");
    vParsePointVisitSpec(0);
    set_points(0);
    g_now += 2;
    vParsePointVisitSpec(0);
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "There is an open experiment requesting Point Visiting.\n\n2 "
                              "points are being requested, but only\n1 point is in the Marked "
                              "Point list",
                              "There is an open experiment requesting Point\nVisiting, but the "
                              "Marked Point list is empty."}));
}

TEST_F(PointVisits, NumbersNoMarkedPointCarriesAreListed) {
    set_points(10);
    visit("1,2,99");
    vParsePointVisitSpec(1);
    ASSERT_EQ(g_throttled.size(), 1u);
    EXPECT_EQ(g_throttled[0],
              "The following points are not in the\nactive Marked Point list:\n99 ");

    // Point 9 is among the ten marked. The clock moves past the limit first, so an unchanged count
    // of notices means nothing was missing, not that a notice was held back.
    visit("1,2,9");
    g_now += 2;
    vParsePointVisitSpec(1);
    EXPECT_EQ(g_throttled.size(), 1u);
    EXPECT_EQ(gsStandardDesign.iNumVisitPoints, 3);
    EXPECT_EQ(iIsDesignModified(), 1);
}

TEST_F(PointVisits, LongSpecificationIsCutBeforeExpansion) {
    set_points(10);
    std::string spec;
    while (spec.size() < 200) spec += "1,";
    visit(spec);
    // The field holds 127 characters; a longer text from elsewhere is cut too.
    EXPECT_EQ(strlen(gsStandardDesign.cVisitList), 127u);
    vParsePointVisitSpec(1);
    EXPECT_EQ(strlen(gsStandardDesign.cVisitList), 127u);
    // The 127 characters kept are 63 pairs of "1," (126 characters) and a last "1", which makes 64
    // entries.
    EXPECT_EQ(gsStandardDesign.iNumVisitPoints, 64);
}

TEST_F(PointVisits, MalformedSpecificationIsRefused) {
    set_points(10);
    visit("1,every x");
    // A count the text could not give, to show that a refused specification leaves the stored one
    // alone.
    gsStandardDesign.iNumVisitPoints = 7;
    vParsePointVisitSpec(1);
    const auto errors = formkit::read_dialog_texts(rig_.sink, "ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Point Visit specification string \"1,every x\"\nis malformed.");
    EXPECT_EQ(gsStandardDesign.iNumVisitPoints, 7);
}

TEST_F(PointVisits, PlateScanningMarksModifiedWithoutANotice) {
    set_points(0);
    StandardDesign& d = gsStandardDesign;
    d.iPlateScan = 1;
    // The list is written directly because visit() would also switch point visiting on.
    snprintf(d.cVisitList, sizeof d.cVisitList, "%s", "1-4");
    vParsePointVisitSpec(0);
    EXPECT_TRUE(warnings().empty());
    EXPECT_EQ(iIsDesignModified(), 1);
    vSetDesignModified(0);
    vParsePointVisitSpec(0);
    EXPECT_EQ(iIsDesignModified(), 0);
}

TEST_F(PointVisits, PointListChangesMarkTheDesignUnlessItVisitsAll) {
    set_points(3);
    struct Case {
        const char* spec;
        int visiting;
        int modified;
    } cases[] = {{"ALL", 1, 0}, {"all", 1, 0}, {"1-3", 1, 1}, {"1-3", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        visit(c.spec);
        // This must follow visit(), which sets the switch to 1; the last case needs it at 0.
        gsStandardDesign.iPointVisiting = c.visiting;
        vSetDesignModified(0);
        vPointListChanged();
        EXPECT_EQ(iIsDesignModified(), c.modified);
    }
    // An emptied list always changes the design.
    visit("all");
    set_points(0);
    vPointListChanged();
    EXPECT_EQ(iIsDesignModified(), 1);
    // Nothing while the dialog is hidden.
    vSetExperimentDialogShownForTests(0);
    // visit() also clears the mark left by the emptied list, so the 0 below belongs to the hidden
    // dialog.
    visit("1-3");
    vPointListChanged();
    EXPECT_EQ(iIsDesignModified(), 0);
}

}  // namespace
