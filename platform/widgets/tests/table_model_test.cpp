/*
 * Checks the table's data model alone, with no X server. Reshaping and out-of-range access are
 * tested first, then which formats are accepted, then how listeners are told of changes. Cell text
 * depends on the value and on the last format accepted, while batches and the repaint switch
 * decide when a notice goes out.
 */
#include "ct_platform/table_model.h"

#include <gtest/gtest.h>

namespace {

TEST(TableModel, ReshapeKeepsValuesInsideAndZeroFillsNewCells) {
    table::DataModel m(2, 3);
    // Each value encodes its first place, row * 10 + column, so a moved cell can be recognised.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) m.SetValue(r, c, r * 10 + c);
    m.AddColumns(1);
    m.AddRows(1);
    EXPECT_EQ(m.Rows(), 3);
    EXPECT_EQ(m.Columns(), 4);
    EXPECT_EQ(m.Value(1, 2), 12);
    EXPECT_EQ(m.Value(1, 3), 0);
    EXPECT_EQ(m.Value(2, 0), 0);
    // Column 1 goes and 12 moves from column 2 into its place.
    m.RemoveColumns(1, 1);
    EXPECT_EQ(m.Value(1, 1), 12);
    m.RemoveRows(0, 1);
    EXPECT_EQ(m.Rows(), 2);
    EXPECT_EQ(m.Value(0, 0), 10);
    // Outside the model: clipped removals, ignored writes, zero reads.
    m.RemoveRows(1, 100);
    EXPECT_EQ(m.Rows(), 1);
    m.SetValue(5, 5, 7);
    EXPECT_EQ(m.Value(5, 5), 0);
    EXPECT_EQ(m.Text(-1, 0), "");
}

TEST(TableModel, FormatAcceptsOneFloatingConversionOnly) {
    table::DataModel m(1, 1);
    m.SetValue(0, 0, 3.14159);
    EXPECT_EQ(m.Text(0, 0), "3");
    struct Case {
        const char* format;
        bool accepted;
        const char* text;  // the cell after the call
    } cases[] = {
        {"%.4f", true, "3.1416"},       {"%.2lf", true, "3.14"},        {"%8.1e", true, " 3.1e+00"},
        {"v=%g%%", true, "v=3.14159%"}, {"%s", false, "v=3.14159%"},    {"%d", false, "v=3.14159%"},
        {"%f %f", false, "v=3.14159%"}, {"plain", false, "v=3.14159%"}, {"%n", false, "v=3.14159%"},
    };
    // The cases share one model and their order matters: a refused format leaves the last accepted
    // one in force.
    for (const Case& c : cases) {
        EXPECT_EQ(m.SetFormat(c.format), c.accepted) << c.format;
        EXPECT_EQ(m.Text(0, 0), c.text) << c.format;
    }
}

TEST(TableModel, BatchAndRepaintSwitchDeliverOneNotice) {
    table::DataModel m(3, 3);
    int notices = 0;
    int id = m.AddListener([&] { ++notices; });
    m.SetValue(0, 0, 1);
    EXPECT_EQ(notices, 1);
    m.BeginBatch();
    m.BeginBatch();
    // Nine writes two batches deep; only the outer EndBatch delivers.
    for (int i = 0; i < 9; ++i) m.SetValue(i / 3, i % 3, i);
    m.EndBatch();
    EXPECT_EQ(notices, 1);
    m.EndBatch();
    EXPECT_EQ(notices, 2);

    m.SetRepaint(false);
    m.SetFormat("%.3f");
    m.AddRows(2);
    EXPECT_EQ(notices, 2);
    m.SetRepaint(true);
    EXPECT_EQ(notices, 3);
    m.SetRepaint(true);  // nothing held back
    EXPECT_EQ(notices, 3);

    m.RemoveListener(id);
    m.SetValue(0, 0, 5);
    EXPECT_EQ(notices, 3);
    auto texts = m.Texts();
    ASSERT_EQ(texts.size(), 5u);
    // The seventh write, counted from 0, went to row 7 / 3 = 2, column 7 % 3 = 1.
    EXPECT_EQ(texts[2][1], "7.000");
    EXPECT_EQ(texts[4][2], "0.000");
}

}  // namespace
