// The table widget on a private Xvfb: rows inserted and deleted around a
// selection, the program's sort, fonts, fitted widths and column selection
// by a real button press.
#include <gtest/gtest.h>

#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/extensions/XTest.h>
#include <Xm/ScrollBar.h>
#include <Xm/Xm.h>

#include <memory>
#include <string>
#include <vector>

#include "ct_platform/table_model.h"
#include "ct_platform/table_view.h"
#include "ct_platform/table_widget.h"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"

namespace {

// One X server and one application shell for the whole process.
struct Screen {
    ct_test::Xvfb xvfb;
    XtAppContext app = nullptr;
    // Unlike a test's table, this is not destroyed between tests.
    Widget shell = nullptr;
};

// The first call starts the server and makes the shell. The shell stays null if the server is not
// running, so SetUp asserts both before creating a table.
Screen& screen() {
    static std::unique_ptr<Screen> s;
    if (!s) {
        s = std::make_unique<Screen>();
        if (s->xvfb.running()) {
            int argc = 1;
            char name[] = "table_tests";
            char* argv[] = {name, nullptr};
            s->shell = XtAppInitialize(&s->app, "TableTests", nullptr, 0, &argc, argv, nullptr,
                                       nullptr, 0);
        }
    }
    return *s;
}

// XSync waits until the server has handled the requests sent so far, so that their events are
// queued before the loop dispatches them.
void drain() {
    Screen& s = screen();
    XSync(XtDisplay(s.shell), False);
    while (XtAppPending(s.app)) XtAppProcessEvent(s.app, XtIMAll);
}

// The X font of a font list's first entry.
Font font_id(XmFontList list) {
    XmFontContext context;
    // Returns 0, which is no font in X, for a null list or one that cannot be walked.
    if (!list || !XmFontListInitFontContext(&context, list)) return 0;
    XmStringCharSet charset = nullptr;
    XFontStruct* fs = nullptr;
    // The character set comes back as storage of the caller's, hence the XtFree; the font
    // structure still belongs to the list and is not freed. Tests compare the font's id because a
    // widget may hold its own copy of a list, at another address.
    Font id = XmFontListGetNextFont(context, &charset, &fs) && fs ? fs->fid : 0;
    XtFree(charset);
    XmFontListFreeFontContext(context);
    return id;
}

// Each test gets a fresh table of three columns in the shared shell. Cells are written with fill()
// and read back with column(), which goes through the table's own interface, while tops() asks the
// row widgets where they really are.
class TableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Screen& s = screen();
        ASSERT_TRUE(s.xvfb.running()) << s.xvfb.error();
        ASSERT_NE(s.shell, nullptr);
        table_ = table::CreateTable(s.shell, "poly_stats_table", columns_, 3, 6, nullptr, nullptr);
        XtManageChild(table_);
        // True for the first test only. Later the shell is realized already, and managing the
        // table gives it its windows.
        if (!XtIsRealized(s.shell)) XtRealizeWidget(s.shell);
        drain();
    }
    void TearDown() override {
        if (table_) XtDestroyWidget(table_);
        drain();
    }

    // Sets the row count to exactly the rows given. A row may list fewer cells than there are
    // columns; the rest are not written.
    void fill(const std::vector<std::vector<std::string>>& rows) {
        table::TableSetRowCount(table_, int(rows.size()));
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                table::TableSetCell(table_, int(r), int(c), rows[r][c].c_str());
    }
    std::vector<std::string> column(int c) {
        std::vector<std::string> out;
        for (int r = 0; r < table::TableRowCount(table_); ++r)
            out.push_back(table::TableCell(table_, r, c));
        return out;
    }
    // The row widgets' top edges, which must follow the rows' order.
    std::vector<Position> tops() {
        // Layout still pending is carried out first, so the positions read are the final ones.
        drain();
        std::vector<Position> out;
        for (int r = 0; r < table::TableRowCount(table_); ++r) {
            Position y = 0;
            XtVaGetValues(table::TableRowWidget(table_, r), XmNy, &y, nullptr);
            out.push_back(y);
        }
        return out;
    }

    // The widths 40 and 60 are also what the fitting test expects back once fitted widths are
    // released.
    table::Column columns_[3] = {{"Id", 40}, {"Name", 60}, {"Value", 60}};
    Widget table_ = nullptr;
};

TEST_F(TableTest, InsertedAndDeletedRowsKeepOrderAndSelection) {
    fill({{"1", "a"}, {"2", "b"}, {"3", "c"}});
    table::TableSelectRow(table_, 1);

    // Two rows ahead of the selected one move it from 1 to 3: the selection stays with the row,
    // not with the number.
    table::TableInsertRows(table_, 0, 2);
    EXPECT_EQ(column(0), (std::vector<std::string>{"", "", "1", "2", "3"}));
    EXPECT_EQ(table::TableSelectedRow(table_), 3);
    // There are five rows, so the new one lands at index 5, where the next line writes.
    table::TableInsertRows(table_, 99, 1);  // clipped to the end
    table::TableSetCell(table_, 5, 0, "end");
    // Pushes "2", the selected row, from 3 to 4.
    table::TableInsertRows(table_, 3, 1);
    table::TableSetCell(table_, 3, 0, "mid");
    EXPECT_EQ(column(0), (std::vector<std::string>{"", "", "1", "mid", "2", "3", "end"}));
    EXPECT_EQ(table::TableSelectedRow(table_), 4);
    std::vector<Position> y = tops();
    // Strictly growing tops show that the widgets were rearranged too, and not just the stored
    // cells.
    for (size_t i = 1; i < y.size(); ++i) EXPECT_GT(y[i], y[i - 1]) << "row " << i;

    // The selected row was at 4 and loses two rows above it: 4 - 2 = 2.
    table::TableDeleteRows(table_, 0, 2);
    EXPECT_EQ(column(0), (std::vector<std::string>{"1", "mid", "2", "3", "end"}));
    EXPECT_EQ(table::TableSelectedRow(table_), 2);
    // Only rows 3 and 4 exist from there on, so two go instead of ten.
    table::TableDeleteRows(table_, 3, 10);  // clipped
    EXPECT_EQ(column(0), (std::vector<std::string>{"1", "mid", "2"}));
    table::TableDeleteRows(table_, 2, 1);  // the selected row goes
    EXPECT_EQ(table::TableSelectedRow(table_), -1);
    // Rows 0 and 1 are left. A start below zero and a start just past the end both change nothing.
    table::TableDeleteRows(table_, -1, 1);
    table::TableDeleteRows(table_, 2, 1);
    EXPECT_EQ(column(0), (std::vector<std::string>{"1", "mid"}));
    y = tops();
    EXPECT_GT(y[1], y[0]);
}

TEST_F(TableTest, SortUsesTheProgramsComparisonAndIsStable) {
    fill({{"3", "x"}, {"", "e1"}, {"1", "y"}, {"3", "z"}, {"", "e2"}, {"2", "w"}});
    // The row holding "1". Its insensitive state must travel with it to row 0.
    table::TableSetRowSensitive(table_, 2, false);
    // The second "3", marked "z". As "x" has the same key, only a stable sort keeps the two apart
    // in a known order.
    table::TableSelectRow(table_, 3);
    // Empty cells last, numbers ascending.
    auto ascending = [](const std::string& a, const std::string& b) {
        // Gives 1 when only a is empty, -1 when only b is, and 0 when both are, so empty cells
        // sort last and tie with each other. It also keeps std::stoi from an empty string, on
        // which it throws.
        if (a.empty() || b.empty()) return int(a.empty()) - int(b.empty());
        return std::stoi(a) - std::stoi(b);
    };
    table::TableSortRows(table_, 0, ascending);
    EXPECT_EQ(column(0), (std::vector<std::string>{"1", "2", "3", "3", "", ""}));
    EXPECT_EQ(column(1), (std::vector<std::string>{"y", "w", "x", "z", "e1", "e2"}));
    EXPECT_FALSE(table::TableRowSensitive(table_, 0));
    EXPECT_TRUE(table::TableRowSensitive(table_, 2));
    // The row "z" ends at index 3 again, behind "1", "2" and the other "3".
    EXPECT_EQ(table::TableSelectedRow(table_), 3);

    // Negating turns the order round but leaves ties at 0, so "e1" still precedes "e2" and "x"
    // precedes "z", which reversing the sorted rows would not give.
    table::TableSortRows(
        table_, 0, [&](const std::string& a, const std::string& b) { return -ascending(a, b); });
    EXPECT_EQ(column(1), (std::vector<std::string>{"e1", "e2", "x", "z", "w", "y"}));

    table::TableSortRows(table_, 7, ascending);  // no such column: unchanged
    EXPECT_EQ(column(1), (std::vector<std::string>{"e1", "e2", "x", "z", "w", "y"}));
}

TEST_F(TableTest, FontsByNameAndTheirConversionFailure) {
    table::TableAddRow(table_);
    XmFontList before = nullptr;
    XtVaGetValues(table::TableCellWidget(table_, 0, 1), XmNfontList, &before, nullptr);
    XmFontList cells = table::TableFontList(
        table_, "-schumacher-clean-medium-r-normal-*-*-140-*-*-c-*-iso646.1991-irv");
    XmFontList labels = table::TableFontList(
        table_, "-schumacher-clean-bold-r-normal-*-*-140-*-*-c-*-iso646.1991-irv");
    ASSERT_NE(cells, nullptr);
    ASSERT_NE(labels, nullptr);
    // If the table began with this very font, the checks further down would pass without
    // TableSetFonts doing anything.
    ASSERT_NE(font_id(before), font_id(cells));
    // Sets the count back to one row, so the row added later is row 1 in the loop.
    fill({{"1", "abc"}});
    table::TableSetFonts(table_, cells, labels);
    table::TableAddRow(table_);  // later rows take the cell font too
    for (int r = 0; r < 2; ++r) {
        XmFontList f = nullptr;
        XtVaGetValues(table::TableCellWidget(table_, r, 1), XmNfontList, &f, nullptr);
        EXPECT_EQ(font_id(f), font_id(cells)) << "row " << r;
    }

    // The failure is reported on stderr as well as by the null result, and the exact wording is
    // part of the check.
    testing::internal::CaptureStderr();
    EXPECT_EQ(table::TableFontList(table_, "-nobody-nofont-*"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Conversion of -nobody-nofont-* to XmFontList failed!\n");
}

TEST_F(TableTest, FittedWidthsFollowTheLongestTextAndRelease) {
    fill({{"1", "a"}, {"22", "a rather long cell text here"}});
    table::TableFitColumnWidths(table_);
    XmFontList font = nullptr;
    // Measures with the font the cell really uses, as the width in pixels depends on it.
    XtVaGetValues(table::TableCellWidget(table_, 1, 1), XmNfontList, &font, nullptr);
    XmString s = XmStringCreateLocalized(const_cast<char*>("a rather long cell text here"));
    int need = XmStringWidth(font, s);
    XmStringFree(s);
    // The column must hold the whole text, with less than 30 pixels added around it.
    EXPECT_GE(table::TableColumnWidth(table_, 1), need);
    EXPECT_LT(table::TableColumnWidth(table_, 1), need + 30);
    EXPECT_LT(table::TableColumnWidth(table_, 0), 40);  // "Id" and "22" need less than made
    drain();
    // Cells line up under their labels.
    for (int c = 0; c < 3; ++c) {
        Dimension w = 0;
        XtVaGetValues(table::TableCellWidget(table_, 0, c), XmNwidth, &w, nullptr);
        if (c < 2) {
            EXPECT_EQ(int(w), table::TableColumnWidth(table_, c)) << "column " << c;
        }
    }
    // Goes back to the widths the table was created with, not to those last fitted.
    table::TableReleaseColumnWidths(table_);
    EXPECT_EQ(table::TableColumnWidth(table_, 0), 40);
    EXPECT_EQ(table::TableColumnWidth(table_, 1), 60);
}

// A table showing 3 of its 8 columns is that narrow; scrolling sideways
// moves the column labels with the rows.
TEST_F(TableTest, VisibleColumnsScrollWithTheirLabels) {
    // A shell of its own, so the shared one keeps its size. XmNallowShellResize lets it take the
    // width the table asks for.
    Widget shell = XtVaCreatePopupShell("wide", topLevelShellWidgetClass, screen().shell,
                                        XmNallowShellResize, True, nullptr);
    static const char* names[8] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    table::Column columns[8];
    for (int c = 0; c < 8; ++c) columns[c] = {names[c], 60};
    Widget wide = table::CreateTable(shell, "wide_table", columns, 8, 4, nullptr, nullptr);
    table::TableSetRowCount(wide, 6);
    table::TableSetVisibleColumns(wide, 3);
    XtManageChild(wide);
    XtPopup(shell, XtGrabNone);
    drain();
    Dimension width = 0;
    XtVaGetValues(shell, XmNwidth, &width, nullptr);
    // Three columns of 60 need 180 pixels, and a fourth would need 240.
    EXPECT_GE(int(width), 3 * 60);
    EXPECT_LT(int(width), 4 * 60);

    Widget rows = XtNameToWidget(wide, "rowsWindow");
    ASSERT_NE(rows, nullptr);
    Widget bar = nullptr;
    XtVaGetValues(rows, XmNhorizontalScrollBar, &bar, nullptr);
    ASSERT_NE(bar, nullptr);
    // Eight columns do not fit into the width of three, so the bar must be on show.
    ASSERT_TRUE(XtIsManaged(bar));
    std::vector<Widget> labels;
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(XtNameToWidget(wide, "header"), XmNchildren, &children, XmNnumChildren, &count,
                  nullptr);
    // Copied, because the array returned for XmNchildren is the header's own. Label c is taken to
    // stand over column c.
    labels.assign(children, children + count);
    ASSERT_EQ(labels.size(), 8u);
    // Adds up the positions of the widget and its ancestors, so a move of any window around it
    // counts as well.
    auto root_x = [](Widget w) {
        Position x = 0, y = 0;
        XtTranslateCoords(w, 0, 0, &x, &y);
        return int(x);
    };
    // Each label moves as far as the cells below it.
    std::vector<int> label_at, cell_at;
    // Positions before any scrolling, from which all later moves are measured.
    for (int c = 0; c < 8; ++c) {
        label_at.push_back(root_x(labels[size_t(c)]));
        cell_at.push_back(root_x(table::TableCellWidget(wide, 0, c)));
    }
    // 150 is two and a half columns, so a column is cut in the middle; 0 must bring everything
    // back, and 300 is five full columns.
    for (int value : {150, 0, 300}) {
        int size = 0;
        XtVaGetValues(bar, XmNsliderSize, &size, nullptr);
        // Sets all four values at once, so the slider size is read and passed back unchanged. The
        // final True calls the bar's callbacks, as a user's drag would; without it the table would
        // not learn of the move.
        XmScrollBarSetValues(bar, value, size, 10, size, True);
        drain();
        EXPECT_EQ(root_x(table::TableCellWidget(wide, 0, 0)), cell_at[0] - value);
        // Compares the distances moved, so a label and its cells need not share the same left
        // edge.
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(root_x(labels[size_t(c)]) - label_at[size_t(c)],
                      root_x(table::TableCellWidget(wide, 0, c)) - cell_at[size_t(c)])
                << "column " << c << " at " << value;
    }
    XtDestroyWidget(shell);
    drain();
}

TEST_F(TableTest, PressingACellSelectsItsWholeColumn) {
    fill({{"1", "a", "x"}, {"2", "b", "y"}});
    Display* d = XtDisplay(table_);
    auto press = [&](Widget w) {
        Window child;
        int rx = 0, ry = 0;
        // XTest places the pointer in root coordinates, so a point 4 pixels inside the cell is
        // translated first.
        XTranslateCoordinates(d, XtWindow(w), DefaultRootWindow(d), 4, 4, &rx, &ry, &child);
        // The events pass through the server, so the cell receives them just as it would from a
        // real mouse; -1 means the screen the pointer is on.
        XTestFakeMotionEvent(d, -1, rx, ry, 0);
        XTestFakeButtonEvent(d, 1, True, 0);
        XTestFakeButtonEvent(d, 1, False, 0);
        drain();
    };
    // The windows must be in place before their root positions are asked for.
    drain();
    press(table::TableCellWidget(table_, 1, 2));
    EXPECT_EQ(table::TableSelectedColumn(table_), -1);  // off until asked for

    table::TableSetColumnSelection(table_, true);
    press(table::TableCellWidget(table_, 1, 2));
    // Polled, as the press may arrive after a single drain has found the queue empty.
    EXPECT_TRUE(ct_test::wait_until([&] {
        drain();
        return table::TableSelectedColumn(table_) == 2;
    }));
    Pixel fg0 = 0, bg0 = 0, bg2 = 0;
    XtVaGetValues(table::TableCellWidget(table_, 0, 0), XmNforeground, &fg0, XmNbackground, &bg0,
                  nullptr);
    // Read from row 0 although row 1 was pressed, to show that the whole column changes.
    XtVaGetValues(table::TableCellWidget(table_, 0, 2), XmNbackground, &bg2, nullptr);
    // Selection shows as swapped colours: the background takes the foreground of an unselected
    // cell.
    EXPECT_EQ(bg2, fg0);  // every row of the column shows selected
    EXPECT_NE(bg2, bg0);

    // Only one column is selected at a time, so choosing column 0 returns column 2 to its plain
    // colours.
    table::TableSelectColumn(table_, 0);
    XtVaGetValues(table::TableCellWidget(table_, 0, 2), XmNbackground, &bg2, nullptr);
    EXPECT_EQ(bg2, bg0);
    // Switching the feature off also drops the current selection.
    table::TableSetColumnSelection(table_, false);
    EXPECT_EQ(table::TableSelectedColumn(table_), -1);
}

// The text a cell's label shows on screen.
std::string shown(Widget cell) {
    XmString s = nullptr;
    // Getting a label string hands out a copy, which is freed below together with the text taken
    // from it.
    XtVaGetValues(cell, XmNlabelString, &s, nullptr);
    char* text = nullptr;
    std::string out;
    // If there is no text under the default tag, the result stays empty.
    if (s && XmStringGetLtoR(s, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text) && text)
        out = text;
    XtFree(text);
    XmStringFree(s);
    return out;
}

TEST_F(TableTest, ViewFollowsTheModelsShapeAndFormat) {
    // Local to the test, so it is gone before TearDown destroys the table. The view is therefore
    // stopped at the end of the body.
    table::DataModel model(2, 2);
    model.SetValue(1, 1, 2.5);
    table::TableViewModel(
        table_, &model, [](int c) { return "x" + std::to_string(c + 10); }, 50);
    drain();
    // The table was made with three columns and takes over the model's two.
    EXPECT_EQ(table::TableColumnCount(table_), 2);
    EXPECT_EQ(table::TableRowCount(table_), 2);
    EXPECT_EQ(table::TableColumnLabel(table_, 1), "x11");
    // 2.5 lies exactly halfway, and printf rounds it to the even neighbour, 2 and not 3.
    EXPECT_EQ(shown(table::TableCellWidget(table_, 1, 1)), "2");  // "%.0lf"

    // One batch: reshape, new values and a new format reach the table once.
    model.BeginBatch();
    model.Resize(3, 4);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) model.SetValue(r, c, r + c / 10.0);
    model.SetFormat("%.4f");
    // Still the old shape: inside a batch the table hears of nothing.
    EXPECT_EQ(table::TableColumnCount(table_), 2);
    model.EndBatch();
    drain();
    EXPECT_EQ(table::TableColumnCount(table_), 4);
    EXPECT_EQ(table::TableRowCount(table_), 3);
    EXPECT_EQ(table::TableColumnLabel(table_, 3), "x13");
    EXPECT_EQ(table::TableColumnWidth(table_, 3), 50);
    EXPECT_EQ(table::TableCell(table_, 2, 3), "2.3000");
    // The stored text and the label on screen are checked separately, as one could change without
    // the other.
    EXPECT_EQ(shown(table::TableCellWidget(table_, 2, 3)), "2.3000");

    // Repainting off holds the change back.
    model.SetRepaint(false);
    model.SetValue(0, 0, 7);
    EXPECT_EQ(table::TableCell(table_, 0, 0), "0.0000");
    model.SetRepaint(true);
    // There is no drain in between: the table has caught up by the time SetRepaint returns.
    EXPECT_EQ(table::TableCell(table_, 0, 0), "7.0000");

    // A stopped view no longer follows.
    table::TableViewModel(table_, nullptr, nullptr, 50);
    model.SetValue(0, 0, 8);
    EXPECT_EQ(table::TableCell(table_, 0, 0), "7.0000");
}

}  // namespace
