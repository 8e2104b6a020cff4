#pragma once
// Table widget on Motif 2.3: a row of column labels over a scrolled area of
// rows of read-only text cells. A cell may instead hold a small row-column
// for a button of the caller's. The helpers accept only tables made here
// (anything else does nothing and reports empty values).
#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <string>

namespace table {

struct Column {
    const char* label;
    int width;  // pixels; the last column stretches to at least this width
};

// An unmanaged table named `name` with `columns` columns and room for
// `visible_rows` rows before it scrolls. Fonts may be NULL (the default).
Widget CreateTable(Widget parent, const char* name, const Column* columns, int count,
                   int visible_rows, XmFontList cell_font, XmFontList label_font);
bool IsTable(Widget w);

// Repainting off hides the rows while they change; on shows them again.
void TableSetRepaint(Widget table, bool on);
// Grows or shrinks the table to `rows` rows (new rows are empty).
void TableSetRowCount(Widget table, int rows);
int TableRowCount(Widget table);
// Appends one row and returns its index (-1 for no table).
int TableAddRow(Widget table);
void TableSetCell(Widget table, int row, int column, const char* text);
// The cell's text; "" outside the table.
std::string TableCell(Widget table, int row, int column);
// The row-column that takes the cell's place, made on first call; NULL
// outside the table.
Widget TableCellBox(Widget table, int row, int column);
// Rows of others are shown insensitive.
void TableSetRowSensitive(Widget table, int row, bool sensitive);
bool TableRowSensitive(Widget table, int row);
// The widget of a row (for screen positions); NULL outside the table.
Widget TableRowWidget(Widget table, int row);
Widget TableCellWidget(Widget table, int row, int column);
// Shows one whole row selected (-1: none) and scrolls it into view.
void TableSelectRow(Widget table, int row);
int TableSelectedRow(Widget table);

}  // namespace table
