#pragma once
// A table widget (CreateTable) showing a table data model: the table takes
// the model's shape and the cells' displayed texts whenever the model tells
// of a change (at the end of a batch, or when repainting is switched back
// on). Column labels come from `label`; every column is `width` pixels.
#include <X11/Intrinsic.h>

#include <functional>
#include <string>

#include "ct_platform/table_model.h"

namespace table {

using ColumnLabel = std::function<std::string(int column)>;

// NULL model: the table stops following. The model must outlive the view or
// be replaced first; destroying the table ends the view.
void TableViewModel(Widget table, DataModel* model, ColumnLabel label, int width);
// Brings the table up to date with its model now.
void TableRefreshFromModel(Widget table);

}  // namespace table
