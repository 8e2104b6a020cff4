#pragma once
// The table's file writers: SYLK and delimited text of a grid of cell texts
// (rows of columns), and the grid of a table widget.
#include <X11/Intrinsic.h>

#include <cstdio>
#include <string>
#include <vector>

namespace table {

using Cells = std::vector<std::vector<std::string>>;

// SYLK: one C record per non-empty cell, numbers as numbers, texts quoted
// with ";" doubled. False when a write fails.
bool WriteSylk(std::FILE* file, const Cells& cells);
// One line per row, cells joined by `separator`; a separator inside a cell
// is written as "\<separator>", a line break as "\n". False when a write
// fails.
bool WriteDelimited(std::FILE* file, const Cells& cells, char separator);
// Writes the cells to `path` as SYLK or comma-delimited text through a
// temporary beside it, renamed over it when complete (mode 0666 less the
// umask); false, and no file made, when any step fails.
bool WriteFile(const std::string& path, const Cells& cells, bool sylk);
// Every cell of a table made by CreateTable (empty for anything else).
Cells TableCells(Widget table, int columns);

}  // namespace table
