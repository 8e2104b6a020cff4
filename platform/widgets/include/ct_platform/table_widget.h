#pragma once
// Table widget on Motif 2.3: a row of column labels over a scrolled area of
// rows of read-only text cells. A cell may instead hold a small row-column
// for a button of the caller's. The helpers accept only tables made here
// (anything else does nothing and reports empty values).
#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <functional>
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
// Makes the table as wide as its first `columns` columns (at their made
// widths); the others are reached by scrolling sideways, the column labels
// moving with the rows. 0 shows every column.
void TableSetVisibleColumns(Widget table, int columns);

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

// The font list of an X font name for a table's cells or labels. A name
// that cannot be converted prints "Conversion of <name> to XmFontList
// failed!" on standard error and gives NULL (the default font stays).
XmFontList TableFontList(Widget table, const char* font_name);
// Sets the cells' font (existing and later rows) or the column labels' font;
// NULL keeps the current one.
void TableSetFonts(Widget table, XmFontList cell_font, XmFontList label_font);

// Inserts `count` empty rows before row `position` (0 .. row count) and
// deletes `count` rows from `position` on; out-of-range requests are
// clipped. The row selection follows its row (a deleted one is dropped).
void TableInsertRows(Widget table, int position, int count);
void TableDeleteRows(Widget table, int position, int count);

// Replaces the columns; the rows keep their number and become empty.
void TableSetColumns(Widget table, const Column* columns, int count);

std::string TableColumnLabel(Widget table, int column);
int TableColumnCount(Widget table);
// The current pixel width of a column (0 outside the table).
int TableColumnWidth(Widget table, int column);
// Sets every column to the width its label and cell texts need in their
// fonts (at least a few pixels), labels and cells alike.
void TableFitColumnWidths(Widget table);
// Puts every column back to the width it was made with.
void TableReleaseColumnWidths(Widget table);

// Whole-column selection: with it on, pressing any cell or label of a column
// selects that column (pressing it again keeps it). -1: none.
void TableSetColumnSelection(Widget table, bool on);
void TableSelectColumn(Widget table, int column);
int TableSelectedColumn(Widget table);

// Negative, zero or positive as a goes before, with or after b.
using CellCompare = std::function<int(const std::string& a, const std::string& b)>;
// Reorders the rows (every column's texts and their sensitivity) so that
// column `column` is in the order of `compare`; equal cells keep their
// order. A table with a cell box (TableCellBox) is not sorted.
void TableSortRows(Widget table, int column, const CellCompare& compare);

}  // namespace table
