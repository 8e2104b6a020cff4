// The table widget: column labels over a scrolled column of rows, each row
// a form of fixed-width label cells. Each table keeps its own record, found
// by widget and dropped when the widget is destroyed.
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <Xm/Xm.h>

#include <map>
#include <vector>

#include "ct_platform/table_widget.h"

namespace table {

namespace {

constexpr int kRowHeight = 24;

struct Row {
    Widget form = nullptr;
    std::vector<Widget> cells;  // a label, or the box put in its place
    std::vector<std::string> texts;
    bool sensitive = true;
};

struct Record {
    std::vector<Column> columns;
    XmFontList cell_font = nullptr;
    Widget rows_box = nullptr;
    std::vector<Row> rows;
    int selected = -1;  // the row shown selected, or -1
};

std::map<Widget, Record>& records() {
    static std::map<Widget, Record> all;
    return all;
}

Record* find(Widget w) {
    auto it = records().find(w);
    return it == records().end() ? nullptr : &it->second;
}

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
        XtSetArg(args[n], XmNleftWidget, cells[column - 1]), ++n;
    }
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
    XtSetArg(args[n], XmNrecomputeSize, False), ++n;
    XtSetArg(args[n], XmNalignment, XmALIGNMENT_BEGINNING), ++n;
    XtSetArg(args[n], XmNheight, kRowHeight), ++n;
    if (r.cell_font) XtSetArg(args[n], XmNfontList, r.cell_font), ++n;
    Widget label = XmCreateLabel(row_form, const_cast<char*>(r.columns[column].label), args, n);
    XmStringFree(s);
    return label;
}

// Shows a row selected or not by swapping its cells' colours.
void swap_colours(Row& rw) {
    for (Widget cell : rw.cells) {
        Pixel fg = 0, bg = 0;
        XtVaGetValues(cell, XmNforeground, &fg, XmNbackground, &bg, nullptr);
        XtVaSetValues(cell, XmNforeground, bg, XmNbackground, fg, nullptr);
    }
}

Row* row_of(Widget table, int row) {
    Record* r = find(table);
    if (!r || row < 0 || row >= int(r->rows.size())) return nullptr;
    return &r->rows[size_t(row)];
}

}  // namespace

Widget CreateTable(Widget parent, const char* name, const Column* columns, int count,
                   int visible_rows, XmFontList cell_font, XmFontList label_font) {
    Widget form = XmCreateForm(parent, const_cast<char*>(name), nullptr, 0);
    Record& r = records()[form];
    r.columns.assign(columns, columns + count);
    r.cell_font = cell_font;
    XtAddCallback(form, XmNdestroyCallback, forget, nullptr);

    Widget header = XtVaCreateManagedWidget(
        "header", xmFormWidgetClass, form, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment,
        XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNshadowThickness, 1, nullptr);
    std::vector<Widget> labels;
    for (int c = 0; c < count; ++c) {
        XmString s = XmStringCreateLocalized(const_cast<char*>(columns[c].label));
        Widget l = XtVaCreateWidget("columnLabel", xmLabelWidgetClass, header, XmNlabelString, s,
                                    XmNrecomputeSize, False, XmNborderWidth, 1, XmNalignment,
                                    XmALIGNMENT_BEGINNING, nullptr);
        if (label_font) XtVaSetValues(l, XmNfontList, label_font, nullptr);
        XmStringFree(s);
        labels.push_back(l);
        attach_cell(l, labels, size_t(c), size_t(count), columns[c].width);
        XtManageChild(l);
    }

    int width = 0;
    for (int c = 0; c < count; ++c) width += columns[c].width;
    Widget scroll = XtVaCreateManagedWidget(
        "rowsWindow", xmScrolledWindowWidgetClass, form, XmNscrollingPolicy, XmAUTOMATIC,
        XmNscrollBarDisplayPolicy, XmAS_NEEDED, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
        header, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
        XmNbottomAttachment, XmATTACH_FORM, XmNheight, visible_rows * (kRowHeight + 2) + 8,
        XmNwidth, width + 24, nullptr);
    r.rows_box = XtVaCreateManagedWidget("rows", xmRowColumnWidgetClass, scroll, XmNorientation,
                                         XmVERTICAL, XmNpacking, XmPACK_TIGHT, XmNspacing, 0,
                                         XmNmarginHeight, 0, XmNmarginWidth, 0, nullptr);
    return form;
}

bool IsTable(Widget w) {
    return w && find(w);
}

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
    Row row;
    row.form = XtVaCreateWidget("row", xmFormWidgetClass, r->rows_box, nullptr);
    for (size_t c = 0; c < r->columns.size(); ++c) {
        Widget cell = make_label(*r, row.form, c, "");
        row.cells.push_back(cell);
        attach_cell(cell, row.cells, c, r->columns.size(), r->columns[c].width);
        XtManageChild(cell);
    }
    row.texts.assign(r->columns.size(), "");
    XtManageChild(row.form);
    r->rows.push_back(std::move(row));
    return int(r->rows.size()) - 1;
}

void TableSetRowCount(Widget table, int rows) {
    Record* r = find(table);
    if (!r || rows < 0) return;
    while (int(r->rows.size()) > rows) {
        XtDestroyWidget(r->rows.back().form);
        r->rows.pop_back();
    }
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
    if (!XmIsLabel(cell)) return;
    XmString s = XmStringCreateLocalized(const_cast<char*>(rw->texts[size_t(column)].c_str()));
    XtVaSetValues(cell, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

std::string TableCell(Widget table, int row, int column) {
    Row* rw = row_of(table, row);
    if (!rw || column < 0 || column >= int(rw->texts.size())) return "";
    return rw->texts[size_t(column)];
}

Widget TableCellBox(Widget table, int row, int column) {
    Record* r = find(table);
    Row* rw = row_of(table, row);
    if (!rw || column < 0 || column >= int(rw->cells.size())) return nullptr;
    Widget& cell = rw->cells[size_t(column)];
    if (!XmIsLabel(cell)) return cell;
    XtDestroyWidget(cell);
    cell =
        XtVaCreateWidget("cellBox", xmRowColumnWidgetClass, rw->form, XmNorientation, XmHORIZONTAL,
                         XmNmarginHeight, 0, XmNmarginWidth, 0, XmNheight, kRowHeight, nullptr);
    attach_cell(cell, rw->cells, size_t(column), r->columns.size(),
                r->columns[size_t(column)].width);
    if (size_t(column) + 1 < rw->cells.size())
        XtVaSetValues(rw->cells[size_t(column) + 1], XmNleftWidget, cell, nullptr);
    XtManageChild(cell);
    return cell;
}

void TableSetRowSensitive(Widget table, int row, bool sensitive) {
    Row* rw = row_of(table, row);
    if (!rw) return;
    rw->sensitive = sensitive;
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

Widget TableCellWidget(Widget table, int row, int column) {
    Row* rw = row_of(table, row);
    if (!rw || column < 0 || column >= int(rw->cells.size())) return nullptr;
    return rw->cells[size_t(column)];
}

void TableSelectRow(Widget table, int row) {
    Record* r = find(table);
    if (!r) return;
    if (r->selected >= 0 && r->selected < int(r->rows.size()))
        swap_colours(r->rows[size_t(r->selected)]);
    r->selected = -1;
    if (row < 0 || row >= int(r->rows.size())) return;
    swap_colours(r->rows[size_t(row)]);
    r->selected = row;
    for (Widget w = XtParent(r->rows_box); w && w != table; w = XtParent(w))
        if (XmIsScrolledWindow(w)) {
            XmScrollVisible(w, r->rows[size_t(row)].form, 0, 0);
            break;
        }
}

int TableSelectedRow(Widget table) {
    Record* r = find(table);
    return r && r->selected < int(r->rows.size()) ? r->selected : -1;
}

}  // namespace table
