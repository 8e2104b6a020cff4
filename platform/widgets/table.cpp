// The table widget: column labels over a scrolled column of rows, each row
// a form of fixed-width label cells. Each table keeps its own record, found
// by widget and dropped when the widget is destroyed.
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrollBar.h>
#include <Xm/ScrolledW.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <vector>

#include "ct_platform/table_widget.h"

namespace table {

namespace {

// Builds a table out of Motif widgets: a form of column labels above a scrolled window whose rows
// are forms holding one cell per column. The public calls look the record up by the table's outer
// form and change widgets and record together, so that the row, cell and text lists keep matching
// the screen. Texts are kept as strings beside the labels, and reading, fitting and sorting work
// from those. Selection is nothing more than painting cells with swapped colours, driven by two
// indexes that inserting, deleting and sorting rows must keep up to date. CreateTable has to run
// first; on other widgets the calls do nothing or return an empty value.
constexpr int kRowHeight = 24;

struct Row {
    Widget form = nullptr;
    std::vector<Widget> cells;  // a label, or the box put in its place
    // One string per column, kept even where a box has replaced the label.
    std::vector<std::string> texts;
    // The row's own setting, kept apart from the widget's state, which also depends on its
    // parents.
    bool sensitive = true;
};

struct Record {
    // The array is copied but the label pointers in it are not, so the caller's label strings must
    // live as long as the columns are in use.
    std::vector<Column> columns;  // widths as made
    std::vector<int> widths;      // widths now
    // Used again for each new row, so the font list must stay valid as long as rows can be added.
    XmFontList cell_font = nullptr;
    Widget rows_box = nullptr;
    Widget scroll = nullptr;  // the rows' scrolled window
    int visible_rows = 0;
    int visible_columns = 0;     // 0: every column
    Widget header = nullptr;     // the column labels' form
    std::vector<Widget> labels;  // the column labels
    std::vector<Row> rows;
    int selected = -1;         // the row shown selected, or -1
    int selected_column = -1;  // the column shown selected, or -1
    bool column_selection = false;
    // False until the first cell is painted, which is when fg and bg are read.
    bool colours_known = false;
    Pixel fg = 0, bg = 0;  // a cell's colours when not selected
};

std::map<Widget, Record>& records() {
    static std::map<Widget, Record> all;
    return all;
}

Record* find(Widget w) {
    auto it = records().find(w);
    return it == records().end() ? nullptr : &it->second;
}

// Drops just the record; Xt destroys the child widgets itself.
void forget(Widget w, XtPointer, XtPointer) {
    records().erase(w);
}

// Places cell `column` of a row form right of the previous one.
void attach_cell(Widget cell, const std::vector<Widget>& cells, size_t column, size_t count,
                 int width) {
    Arg args[8];
    Cardinal n = 0;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNbottomAttachment, XmATTACH_FORM), ++n;
    if (column == 0) {
        XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM), ++n;
    } else {
        XtSetArg(args[n], XmNleftAttachment, XmATTACH_WIDGET), ++n;
        // The previous cell must already exist and stand in `cells`, so columns have to be
        // attached from left to right.
        XtSetArg(args[n], XmNleftWidget, cells[column - 1]), ++n;
    }
    // The last cell is tied to the form's right edge and takes up any width left over.
    if (column + 1 == count) {
        XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM), ++n;
    }
    XtSetArg(args[n], XmNwidth, width), ++n;
    XtSetValues(cell, args, n);
}

Widget make_label(Record& r, Widget row_form, size_t column, const char* text) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text));
    Arg args[6];
    Cardinal n = 0;
    XtSetArg(args[n], XmNlabelString, s), ++n;
    // Keeps the cell at its column's width when the text changes; otherwise a longer text would
    // push the cells to its right out of line.
    XtSetArg(args[n], XmNrecomputeSize, False), ++n;
    XtSetArg(args[n], XmNalignment, XmALIGNMENT_BEGINNING), ++n;
    XtSetArg(args[n], XmNheight, kRowHeight), ++n;
    if (r.cell_font) XtSetArg(args[n], XmNfontList, r.cell_font), ++n;
    // The widget is named after the column's label, so resource settings can address a column's
    // cells by that name.
    Widget label = XmCreateLabel(row_form, const_cast<char*>(r.columns[column].label), args, n);
    // The label has made its own copy of the string by now.
    XmStringFree(s);
    return label;
}

// A selected cell (its row or its column selected) shows the normal
// colours swapped.
void paint_cell(Record& r, size_t row, size_t column) {
    Widget cell = r.rows[row].cells[column];
    // The normal colours are taken from the first cell ever painted, for the whole table. This
    // works because that cell has not been swapped yet; giving a cell other colours before then
    // would make those the normal ones.
    if (!r.colours_known) {
        XtVaGetValues(cell, XmNforeground, &r.fg, XmNbackground, &r.bg, nullptr);
        r.colours_known = true;
    }
    // A cell in both the selected row and the selected column is swapped once, not back again.
    // Callers update the indexes before painting, as the colours follow from them alone.
    bool on = int(row) == r.selected || int(column) == r.selected_column;
    XtVaSetValues(cell, XmNforeground, on ? r.bg : r.fg, XmNbackground, on ? r.fg : r.bg, nullptr);
}

void paint_row(Record& r, int row) {
    // The range check lets callers pass -1 or an old index without testing it first.
    if (row < 0 || row >= int(r.rows.size())) return;
    for (size_t c = 0; c < r.rows[size_t(row)].cells.size(); ++c) paint_cell(r, size_t(row), c);
}

void paint_column(Record& r, int column) {
    if (column < 0 || column >= int(r.columns.size())) return;
    for (size_t row = 0; row < r.rows.size(); ++row) paint_cell(r, row, size_t(column));
}

void set_label_text(Widget label, const std::string& text) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text.c_str()));
    XtVaSetValues(label, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

void select_column_of(Widget w, XtPointer client, XEvent* event, Boolean*);

// The column of a cell or column label of table `table`, or -1.
int column_of(Record& r, Widget w) {
    // Searches by widget, so clicks still give the right column after rows have been inserted or
    // deleted.
    for (size_t c = 0; c < r.labels.size(); ++c)
        if (r.labels[c] == w) return int(c);
    for (Row& rw : r.rows)
        for (size_t c = 0; c < rw.cells.size(); ++c)
            if (rw.cells[c] == w) return int(c);
    return -1;
}

void select_column_of(Widget w, XtPointer client, XEvent* event, Boolean*) {
    // The client data is the table widget and not its record, so the record is looked up afresh
    // for each click.
    Widget table = Widget(client);
    Record* r = find(table);
    if (!r || !r->column_selection || event->type != ButtonPress || event->xbutton.button != 1)
        return;
    int column = column_of(*r, w);
    if (column >= 0) TableSelectColumn(table, column);
}

// Makes the cells of a new row and attaches them at the current widths.
Row make_row(Widget table, Record& r, int position) {
    Row row;
    Arg a[1];
    Cardinal n = 0;
    // A position of -1 leaves the index out, and the row goes to the end.
    if (position >= 0) XtSetArg(a[n], XmNpositionIndex, position), ++n;
    row.form = XmCreateForm(r.rows_box, const_cast<char*>("row"), a, n);
    for (size_t c = 0; c < r.columns.size(); ++c) {
        Widget cell = make_label(r, row.form, c, "");
        row.cells.push_back(cell);
        // Uses the widths as they are now, so rows added after a fit line up with the older ones.
        attach_cell(cell, row.cells, c, r.columns.size(), r.widths[c]);
        XtAddEventHandler(cell, ButtonPressMask, False, select_column_of, table);
        XtManageChild(cell);
    }
    // Keeps texts as long as cells, which the sort and the width fit take for granted.
    row.texts.assign(r.columns.size(), "");
    // The form is managed after its cells, so it is laid out once with all of them in place.
    XtManageChild(row.form);
    return row;
}

void set_width(Widget w, int width) {
    XtVaSetValues(w, XmNwidth, width, nullptr);
}

void apply_widths(Record& r) {
    for (size_t c = 0; c < r.columns.size(); ++c) {
        if (c < r.labels.size()) set_width(r.labels[c], r.widths[c]);
        // Rows are indexed without a check because each row was made with one cell per column.
        for (Row& rw : r.rows) set_width(rw.cells[c], r.widths[c]);
    }
}

XmFontList font_of(Widget w) {
    XmFontList f = nullptr;
    XtVaGetValues(w, XmNfontList, &f, nullptr);
    return f;
}

// Pixels a label needs around its text: margins, shadow and highlight.
int label_padding(Widget w) {
    Dimension mw = 0, ml = 0, mr = 0, sh = 0, hl = 0;
    XtVaGetValues(w, XmNmarginWidth, &mw, XmNmarginLeft, &ml, XmNmarginRight, &mr,
                  XmNshadowThickness, &sh, XmNhighlightThickness, &hl, nullptr);
    // Margin width, shadow and highlight occur on both sides and count twice; the left and right
    // margins count once each.
    return 2 * (mw + sh + hl) + ml + mr;
}

int text_width(XmFontList font, const std::string& text) {
    // Without a font or a text there is nothing to measure, so the column falls back on its other
    // cells or the minimum.
    if (!font || text.empty()) return 0;
    XmString s = XmStringCreateLocalized(const_cast<char*>(text.c_str()));
    int w = XmStringWidth(font, s);
    XmStringFree(s);
    return w;
}

// The pointer leads into the rows vector, so it must not be kept across a call that adds or
// deletes rows.
Row* row_of(Widget table, int row) {
    Record* r = find(table);
    if (!r || row < 0 || row >= int(r->rows.size())) return nullptr;
    return &r->rows[size_t(row)];
}

// The labels follow the rows' horizontal scrolling.
void follow_scrolling(Widget, XtPointer client, XtPointer call) {
    // Moving the first label is enough, because each of the others is attached to the one before
    // it. A bar value of 50 gives an offset of -50.
    Record* r = find(Widget(client));
    auto* cb = static_cast<XmScrollBarCallbackStruct*>(call);
    if (r && cb && !r->labels.empty())
        XtVaSetValues(r->labels[0], XmNleftOffset, -cb->value, nullptr);
}

// Does the same from the bar's present value, for moves made by the program and for new layouts.
// When no column limit is set the offset goes back to 0.
void header_to_scrolling(Record& r) {
    Widget bar = nullptr;
    XtVaGetValues(r.scroll, XmNhorizontalScrollBar, &bar, nullptr);
    int value = 0;
    if (bar && r.visible_columns > 0) XtVaGetValues(bar, XmNvalue, &value, nullptr);
    if (!r.labels.empty()) XtVaSetValues(r.labels[0], XmNleftOffset, -value, nullptr);
}

int rows_height(int visible_rows) {
    // 10 rows take 10 * 26 + 8 = 268 pixels.
    return visible_rows * (kRowHeight + 2) + 8;
}

// Every column shown, or only the first `visible_columns` (at their made
// widths) with the rest reached by scrolling: the label row then keeps the
// rows' width and clips its labels, which move with the rows.
void lay_out_columns(Record& r) {
    const int count = int(r.columns.size());
    // A limit of 0, or one not below the number of columns, means no limit.
    const bool all = r.visible_columns <= 0 || r.visible_columns >= count;
    int width = 0;
    // Made widths are used here, not fitted ones: with columns of 80, 60 and 100 and a limit of 2,
    // the sum is 140.
    for (int c = 0; c < (all ? count : r.visible_columns); ++c) width += r.columns[size_t(c)].width;
    // The label row at its natural size first, for its height.
    XtVaSetValues(r.header, XmNresizePolicy, XmRESIZE_ANY, nullptr);
    // An earlier call may have cut the last label loose from the right edge, so it is tied back
    // before the height is asked for.
    if (!r.labels.empty())
        XtVaSetValues(r.labels.back(), XmNrightAttachment, XmATTACH_FORM, nullptr);
    Widget bar = nullptr;
    XtVaGetValues(r.scroll, XmNhorizontalScrollBar, &bar, nullptr);
    Dimension bar_height = 0;
    if (bar) XtVaGetValues(bar, XmNheight, &bar_height, nullptr);
    if (all) {
        XtVaSetValues(r.scroll, XmNwidth, width + 24, XmNheight, rows_height(r.visible_rows),
                      nullptr);
    } else {
        XtWidgetGeometry natural{};
        XtQueryGeometry(r.header, nullptr, &natural);
        // The reply has a height only if this bit is set; otherwise the current height is used.
        if (!(natural.request_mode & CWHeight))
            XtVaGetValues(r.header, XmNheight, &natural.height, nullptr);
        // Tied to the edge, the last label would hold the labels within the header's width. Loose,
        // they can run past it and be clipped.
        if (!r.labels.empty())
            XtVaSetValues(r.labels.back(), XmNrightAttachment, XmATTACH_NONE, nullptr);
        // Without a fixed size the form would grow to fit its labels and no longer match the rows'
        // width.
        XtVaSetValues(r.header, XmNresizePolicy, XmRESIZE_NONE, XmNwidth, width + 24, XmNheight,
                      natural.height, nullptr);
        // Room for the horizontal scroll bar below the rows.
        XtVaSetValues(r.scroll, XmNwidth, width + 24, XmNheight,
                      rows_height(r.visible_rows) + std::max<int>(bar_height, 16) + 4, nullptr);
    }
    header_to_scrolling(r);
}

}  // namespace

// Returns the outer form unmanaged, so the caller has to manage it. The header is made before the
// scrolled window, which is attached below it.
Widget CreateTable(Widget parent, const char* name, const Column* columns, int count,
                   int visible_rows, XmFontList cell_font, XmFontList label_font) {
    Widget form = XmCreateForm(parent, const_cast<char*>(name), nullptr, 0);
    Record& r = records()[form];
    r.columns.assign(columns, columns + count);
    for (int c = 0; c < count; ++c) r.widths.push_back(columns[c].width);
    r.cell_font = cell_font;
    XtAddCallback(form, XmNdestroyCallback, forget, nullptr);

    Widget header = XtVaCreateManagedWidget(
        "header", xmFormWidgetClass, form, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment,
        XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNshadowThickness, 1, nullptr);
    r.header = header;
    std::vector<Widget> labels;
    for (int c = 0; c < count; ++c) {
        // The string is freed again below, after the label has taken its copy.
        XmString s = XmStringCreateLocalized(const_cast<char*>(columns[c].label));
        Widget l = XtVaCreateWidget("columnLabel", xmLabelWidgetClass, header, XmNlabelString, s,
                                    XmNrecomputeSize, False, XmNborderWidth, 1, XmNalignment,
                                    XmALIGNMENT_BEGINNING, nullptr);
        if (label_font) XtVaSetValues(l, XmNfontList, label_font, nullptr);
        XmStringFree(s);
        labels.push_back(l);
        // The label is already in the list here; attach_cell reads only the entry before it.
        attach_cell(l, labels, size_t(c), size_t(count), columns[c].width);
        XtAddEventHandler(l, ButtonPressMask, False, select_column_of, form);
        XtManageChild(l);
    }
    r.labels = labels;

    int width = 0;
    for (int c = 0; c < count; ++c) width += columns[c].width;
    Widget scroll = XtVaCreateManagedWidget(
        "rowsWindow", xmScrolledWindowWidgetClass, form, XmNscrollingPolicy, XmAUTOMATIC,
        XmNscrollBarDisplayPolicy, XmAS_NEEDED, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
        header, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
        XmNbottomAttachment, XmATTACH_FORM, XmNheight, rows_height(visible_rows), XmNwidth,
        width + 24, nullptr);
    r.scroll = scroll;
    r.visible_rows = visible_rows;
    Widget bar = nullptr;
    // With the automatic policy Motif makes the scroll bars itself, so the bar can be asked for as
    // soon as the window exists.
    XtVaGetValues(scroll, XmNhorizontalScrollBar, &bar, nullptr);
    // Hooks each way of moving the bar, dragging included, so the labels move along during a drag
    // and not just at its end.
    if (bar)
        for (const char* cb : {XmNvalueChangedCallback, XmNdragCallback, XmNincrementCallback,
                               XmNdecrementCallback, XmNpageIncrementCallback,
                               XmNpageDecrementCallback, XmNtoTopCallback, XmNtoBottomCallback})
            XtAddCallback(bar, cb, follow_scrolling, form);
    // No spacing and no margins, so that the rows' cells stay in line with the column labels.
    r.rows_box = XtVaCreateManagedWidget("rows", xmRowColumnWidgetClass, scroll, XmNorientation,
                                         XmVERTICAL, XmNpacking, XmPACK_TIGHT, XmNspacing, 0,
                                         XmNmarginHeight, 0, XmNmarginWidth, 0, nullptr);
    return form;
}

// Replaces the columns and keeps the number of rows, but the rows are made anew and come back
// empty, sensitive and unselected.
void TableSetColumns(Widget table, const Column* columns, int count) {
    Record* r = find(table);
    if (!r || count < 0) return;
    const int rows = int(r->rows.size());
    // The old rows have to go before the columns change, as their cells were made for the old
    // number of columns.
    TableDeleteRows(table, 0, rows);
    // The labels' font outlives the labels as a copy.
    XmFontList label_font = r->labels.empty() ? nullptr : XmFontListCopy(font_of(r->labels[0]));
    for (Widget l : r->labels) XtDestroyWidget(l);
    r->labels.clear();
    r->columns.assign(columns, columns + count);
    r->widths.clear();
    for (int c = 0; c < count; ++c) r->widths.push_back(columns[c].width);
    // The old index may not exist among the new columns. The selected row was already cleared when
    // the rows were deleted.
    r->selected_column = -1;
    for (int c = 0; c < count; ++c) {
        XmString s = XmStringCreateLocalized(const_cast<char*>(columns[c].label));
        Widget l = XtVaCreateWidget("columnLabel", xmLabelWidgetClass, r->header, XmNlabelString, s,
                                    XmNrecomputeSize, False, XmNborderWidth, 1, XmNalignment,
                                    XmALIGNMENT_BEGINNING, nullptr);
        if (label_font) XtVaSetValues(l, XmNfontList, label_font, nullptr);
        XmStringFree(s);
        r->labels.push_back(l);
        attach_cell(l, r->labels, size_t(c), size_t(count), columns[c].width);
        XtAddEventHandler(l, ButtonPressMask, False, select_column_of, table);
        XtManageChild(l);
    }
    if (label_font) XmFontListFree(label_font);
    // Must follow the new columns and widths, which the new rows are built from.
    TableSetRowCount(table, rows);
    lay_out_columns(*r);
}

void TableSetVisibleColumns(Widget table, int columns) {
    Record* r = find(table);
    if (!r) return;
    r->visible_columns = std::max(columns, 0);
    lay_out_columns(*r);
}

bool IsTable(Widget w) {
    return w && find(w);
}

// With the rows' container unmanaged, many changes can be made without a new layout on screen for
// each; managing it again lays the rows out once. The record is kept up to date either way.
void TableSetRepaint(Widget table, bool on) {
    Record* r = find(table);
    if (!r) return;
    if (on) {
        XtManageChild(r->rows_box);
    } else {
        XtUnmanageChild(r->rows_box);
    }
}

int TableAddRow(Widget table) {
    Record* r = find(table);
    if (!r) return -1;
    r->rows.push_back(make_row(table, *r, -1));
    int row = int(r->rows.size()) - 1;
    // A new row cannot be the selected one, but it does cross the selected column.
    if (r->selected_column >= 0) paint_row(*r, row);
    return row;
}

void TableSetRowCount(Widget table, int rows) {
    Record* r = find(table);
    if (!r || rows < 0) return;
    // Rows are taken off or added at the end, so the ones that stay keep their texts.
    if (int(r->rows.size()) > rows) TableDeleteRows(table, rows, int(r->rows.size()) - rows);
    while (int(r->rows.size()) < rows) TableAddRow(table);
}

int TableRowCount(Widget table) {
    Record* r = find(table);
    return r ? int(r->rows.size()) : 0;
}

void TableSetCell(Widget table, int row, int column, const char* text) {
    Row* rw = row_of(table, row);
    if (!rw || column < 0 || column >= int(rw->cells.size())) return;
    rw->texts[size_t(column)] = text ? text : "";
    Widget cell = rw->cells[size_t(column)];
    // A box has no text to show, but the string is stored all the same and TableCell returns it.
    if (XmIsLabel(cell)) set_label_text(cell, rw->texts[size_t(column)]);
}

std::string TableCell(Widget table, int row, int column) {
    Row* rw = row_of(table, row);
    if (!rw || column < 0 || column >= int(rw->texts.size())) return "";
    return rw->texts[size_t(column)];
}

// Gives the caller a container for its own widgets in place of a cell's label. The first call
// swaps the label for the box; later calls return the same box. A table holding a box can no
// longer be sorted.
Widget TableCellBox(Widget table, int row, int column) {
    Record* r = find(table);
    Row* rw = row_of(table, row);
    if (!rw || column < 0 || column >= int(rw->cells.size())) return nullptr;
    // A reference, so that the assignment below also updates the row's list.
    Widget& cell = rw->cells[size_t(column)];
    if (!XmIsLabel(cell)) return cell;
    XtDestroyWidget(cell);
    cell =
        XtVaCreateWidget("cellBox", xmRowColumnWidgetClass, rw->form, XmNorientation, XmHORIZONTAL,
                         XmNmarginHeight, 0, XmNmarginWidth, 0, XmNheight, kRowHeight, nullptr);
    attach_cell(cell, rw->cells, size_t(column), r->columns.size(), r->widths[size_t(column)]);
    // The right neighbour was attached to the destroyed label and has to be pointed at the box, or
    // it would lose its place.
    if (size_t(column) + 1 < rw->cells.size())
        XtVaSetValues(rw->cells[size_t(column) + 1], XmNleftWidget, cell, nullptr);
    XtManageChild(cell);
    return cell;
}

void TableSetRowSensitive(Widget table, int row, bool sensitive) {
    Row* rw = row_of(table, row);
    if (!rw) return;
    rw->sensitive = sensitive;
    // Xt passes insensitivity down to the children, so the form is enough to disable the whole
    // row.
    XtSetSensitive(rw->form, sensitive);
}

bool TableRowSensitive(Widget table, int row) {
    Row* rw = row_of(table, row);
    return rw && rw->sensitive;
}

Widget TableRowWidget(Widget table, int row) {
    Row* rw = row_of(table, row);
    return rw ? rw->form : nullptr;
}

// Returns the cell as it is, label or box; unlike TableCellBox it changes nothing.
Widget TableCellWidget(Widget table, int row, int column) {
    Row* rw = row_of(table, row);
    if (!rw || column < 0 || column >= int(rw->cells.size())) return nullptr;
    return rw->cells[size_t(column)];
}

// An index outside the rows clears the selection.
void TableSelectRow(Widget table, int row) {
    Record* r = find(table);
    if (!r) return;
    int old = r->selected;
    // Cleared before painting, so the old row gets its normal colours back, except for its cell in
    // a selected column.
    r->selected = -1;
    paint_row(*r, old);
    if (row < 0 || row >= int(r->rows.size())) return;
    r->selected = row;
    paint_row(*r, row);
    // The rows' container sits in a clip window inside the scrolled window, so the search climbs
    // the parents and does not expect the first one to match.
    for (Widget w = XtParent(r->rows_box); w && w != table; w = XtParent(w))
        if (XmIsScrolledWindow(w)) {
            XmScrollVisible(w, r->rows[size_t(row)].form, 0, 0);
            // Bringing the row into view may also have scrolled sideways, so the labels are lined
            // up again.
            header_to_scrolling(*r);
            break;
        }
}

int TableSelectedRow(Widget table) {
    Record* r = find(table);
    return r && r->selected < int(r->rows.size()) ? r->selected : -1;
}

// Returns null if the font cannot be loaded. The caller owns the list and frees it with
// XmFontListFree.
XmFontList TableFontList(Widget table, const char* font_name) {
    if (!table || !font_name) return nullptr;
    Display* d = XtDisplay(table);
    XFontStruct* fs = XLoadQueryFont(d, font_name);
    if (!fs) {
        std::fprintf(stderr, "Conversion of %s to XmFontList failed!\n", font_name);
        return nullptr;
    }
    XmFontListEntry entry =
        XmFontListEntryCreate(const_cast<char*>(XmFONTLIST_DEFAULT_TAG), XmFONT_IS_FONT, fs);
    XmFontList list = XmFontListAppendEntry(nullptr, entry);
    // The list holds its own copy of the entry.
    XmFontListEntryFree(&entry);
    return list;
}

// A null font leaves that part of the table unchanged.
void TableSetFonts(Widget table, XmFontList cell_font, XmFontList label_font) {
    Record* r = find(table);
    if (!r) return;
    if (label_font) {
        for (Widget l : r->labels) XtVaSetValues(l, XmNfontList, label_font, nullptr);
        // With a column limit the header's height is fixed, so a new font needs a new layout.
        if (r->visible_columns > 0) lay_out_columns(*r);
    }
    if (cell_font) {
        // Remembered for rows added later; boxes are skipped below, since they have no text of
        // their own.
        r->cell_font = cell_font;
        for (Row& rw : r->rows)
            for (Widget cell : rw.cells)
                if (XmIsLabel(cell)) XtVaSetValues(cell, XmNfontList, cell_font, nullptr);
    }
}

void TableInsertRows(Widget table, int position, int count) {
    Record* r = find(table);
    if (!r || count <= 0) return;
    // A position past the end appends, and a negative one inserts at the top.
    position = std::clamp(position, 0, int(r->rows.size()));
    for (int i = 0; i < count; ++i)
        r->rows.insert(r->rows.begin() + position + i, make_row(table, *r, position + i));
    // The selection stays with its row: with row 3 selected, inserting 2 rows at 1 makes it row 5.
    // The widget keeps its colours, so it needs no painting.
    if (r->selected >= position) r->selected += count;
    if (r->selected_column >= 0)
        for (int i = 0; i < count; ++i) paint_row(*r, position + i);
}

void TableDeleteRows(Widget table, int position, int count) {
    Record* r = find(table);
    if (!r || position < 0 || position >= int(r->rows.size()) || count <= 0) return;
    count = std::min(count, int(r->rows.size()) - position);
    // Destroying the form takes its cells along, and it must happen before the erase drops the
    // only pointers to them.
    for (int i = position; i < position + count; ++i) XtDestroyWidget(r->rows[size_t(i)].form);
    r->rows.erase(r->rows.begin() + position, r->rows.begin() + position + count);
    // With row 5 selected, deleting 2 rows at 1 makes it row 3. If the selected row is among the
    // deleted ones, nothing is selected afterwards.
    if (r->selected >= position + count)
        r->selected -= count;
    else if (r->selected >= position)
        r->selected = -1;
}

std::string TableColumnLabel(Widget table, int column) {
    Record* r = find(table);
    if (!r || column < 0 || column >= int(r->columns.size())) return "";
    return r->columns[size_t(column)].label ? r->columns[size_t(column)].label : "";
}

int TableColumnCount(Widget table) {
    Record* r = find(table);
    return r ? int(r->columns.size()) : 0;
}

int TableColumnWidth(Widget table, int column) {
    Record* r = find(table);
    if (!r || column < 0 || column >= int(r->widths.size())) return 0;
    return r->widths[size_t(column)];
}

// Makes each column as wide as its widest text, label included. A header of 40 pixels and a widest
// cell of 60, with 4 of padding each, give 64.
void TableFitColumnWidths(Widget table) {
    Record* r = find(table);
    if (!r) return;
    constexpr int kMinimum = 8;
    for (size_t c = 0; c < r->columns.size(); ++c) {
        int need = kMinimum;
        if (c < r->labels.size()) {
            Widget l = r->labels[c];
            need = std::max(
                need, text_width(font_of(l), TableColumnLabel(table, int(c))) + label_padding(l));
        }
        // Font and padding are read once per column, from its first label cell, and used for the
        // rest. Boxes are not measured, so a column of boxes alone gets its header's width.
        XmFontList cell_font = nullptr;
        int padding = 0;
        for (Row& rw : r->rows) {
            Widget cell = rw.cells[c];
            if (!XmIsLabel(cell)) continue;
            if (!cell_font) {
                cell_font = font_of(cell);
                padding = label_padding(cell);
            }
            need = std::max(need, text_width(cell_font, rw.texts[c]) + padding);
        }
        r->widths[c] = need;
    }
    apply_widths(*r);
}

// Goes back from fitted widths to the ones the columns were made with.
void TableReleaseColumnWidths(Widget table) {
    Record* r = find(table);
    if (!r) return;
    for (size_t c = 0; c < r->columns.size(); ++c) r->widths[c] = r->columns[c].width;
    apply_widths(*r);
}

// This governs mouse clicks; TableSelectColumn called from the program works either way.
void TableSetColumnSelection(Widget table, bool on) {
    Record* r = find(table);
    if (!r) return;
    r->column_selection = on;
    if (!on) TableSelectColumn(table, -1);
}

void TableSelectColumn(Widget table, int column) {
    Record* r = find(table);
    if (!r) return;
    int old = r->selected_column;
    // Stored before painting, so the old column is painted normal and the new one swapped. An
    // index outside the columns becomes -1, which paint_column ignores.
    r->selected_column = column >= 0 && column < int(r->columns.size()) ? column : -1;
    if (old == r->selected_column) return;
    paint_column(*r, old);
    paint_column(*r, r->selected_column);
}

int TableSelectedColumn(Widget table) {
    Record* r = find(table);
    return r ? r->selected_column : -1;
}

// Sorts by moving texts, sensitivity and selection between rows while the widgets stay where they
// are. A caller holding a row's widget will therefore find another row's contents in it
// afterwards.
void TableSortRows(Widget table, int column, const CellCompare& compare) {
    Record* r = find(table);
    if (!r || !compare || column < 0 || column >= int(r->columns.size())) return;
    // A box holds widgets that cannot be moved by copying text, so a single one leaves the whole
    // table unsorted.
    for (Row& rw : r->rows)
        for (Widget cell : rw.cells)
            if (!XmIsLabel(cell)) return;
    std::vector<size_t> order(r->rows.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // order[i] is the old index of the row that ends up at i: texts "c", "a", "b" give 1, 2, 0.
    // The sort is stable, so rows that compare equal keep their order, and sorting by one column
    // after another works.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return compare(r->rows[a].texts[size_t(column)], r->rows[b].texts[size_t(column)]) < 0;
    });
    // All contents are copied out before anything is written back, because the rows overwrite each
    // other.
    std::vector<std::vector<std::string>> texts;
    std::vector<bool> sensitive;
    int selected = -1;
    for (size_t i = 0; i < order.size(); ++i) {
        texts.push_back(r->rows[order[i]].texts);
        sensitive.push_back(r->rows[order[i]].sensitive);
        // The selection follows its row: in the example, selected row 0 becomes row 2.
        if (int(order[i]) == r->selected) selected = int(i);
    }
    for (size_t i = 0; i < order.size(); ++i) {
        Row& rw = r->rows[i];
        for (size_t c = 0; c < rw.cells.size(); ++c) {
            // Labels whose text does not change are left alone, which saves redrawing them.
            if (rw.texts[c] != texts[i][c]) set_label_text(rw.cells[c], texts[i][c]);
            rw.texts[c] = texts[i][c];
        }
        if (rw.sensitive != sensitive[i]) XtSetSensitive(rw.form, sensitive[i]);
        rw.sensitive = sensitive[i];
    }
    if (selected != r->selected) {
        int old = r->selected;
        // The index changes first, as painting takes its colours from it.
        r->selected = selected;
        paint_row(*r, old);
        paint_row(*r, selected);
    }
}

}  // namespace table
