/*
 * Holds a grid of doubles in one row-major vector, turns cells into text through a checked printf
 * format, and tells listeners about changes. The editing methods end in Changed, which either
 * calls the listeners or, while a batch is open or repainting is off, only marks a change as
 * pending. EndBatch and SetRepaint deliver that pending change as a single notification once
 * neither holds it back.
 */
#include "ct_platform/table_model.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace table {

namespace {

// One conversion of f, e, g (either case), optionally with the l length;
// "%%" is literal text.
bool one_double_conversion(const std::string& f) {
    int conversions = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        if (i + 1 < f.size() && f[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < f.size() && std::strchr("-+ #0", f[j])) ++j;
        while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) ++j;
        if (j < f.size() && f[j] == '.') {
            ++j;
            while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) ++j;
        }
        if (j < f.size() && f[j] == 'l') ++j;
        if (j >= f.size() || !std::strchr("feEgG", f[j])) return false;
        ++conversions;
        // Resumes after the conversion letter. "%.2f%%" counts one conversion and passes; "%d",
        // "%*f" and "%f %f" are refused.
        i = j;
    }
    return conversions == 1;
}

}  // namespace

DataModel::DataModel(int rows, int columns) {
    Resize(rows, columns);
}

void DataModel::Resize(int rows, int columns) {
    rows = std::max(rows, 0);
    columns = std::max(columns, 0);
    if (rows == rows_ && columns == columns_) return;
    // The index depends on the column count, so cells are copied one by one into a new zeroed
    // vector: going from 3 to 2 columns moves row 1, column 0 from index 3 to index 2.
    std::vector<double> cells(static_cast<size_t>(rows) * columns, 0.0);
    for (int r = 0; r < std::min(rows, rows_); ++r)
        for (int c = 0; c < std::min(columns, columns_); ++c)
            cells[static_cast<size_t>(r) * columns + c] =
                cells_[static_cast<size_t>(r) * columns_ + c];
    cells_.swap(cells);
    rows_ = rows;
    columns_ = columns;
    Changed();
}

void DataModel::AddRows(int count) {
    if (count > 0) Resize(rows_ + count, columns_);
}

void DataModel::AddColumns(int count) {
    if (count > 0) Resize(rows_, columns_ + count);
}

void DataModel::RemoveRows(int position, int count) {
    position = std::clamp(position, 0, rows_);
    // Clamped after position, whose value sets the limit: with 5 rows, position 3 and count 10
    // remove rows 3 and 4. A negative position becomes 0 and leaves count unreduced.
    count = std::clamp(count, 0, rows_ - position);
    if (count == 0) return;
    cells_.erase(cells_.begin() + static_cast<std::ptrdiff_t>(position) * columns_,
                 cells_.begin() + static_cast<std::ptrdiff_t>(position + count) * columns_);
    rows_ -= count;
    Changed();
}

void DataModel::RemoveColumns(int position, int count) {
    position = std::clamp(position, 0, columns_);
    count = std::clamp(count, 0, columns_ - position);
    if (count == 0) return;
    // A column's cells are spread over the rows, so the kept ones are gathered in row order
    // instead of erasing one range.
    std::vector<double> cells;
    cells.reserve(static_cast<size_t>(rows_) * (columns_ - count));
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c)
            if (c < position || c >= position + count)
                cells.push_back(cells_[static_cast<size_t>(r) * columns_ + c]);
    cells_.swap(cells);
    columns_ -= count;
    Changed();
}

double DataModel::Value(int row, int column) const {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return 0.0;
    return cells_[static_cast<size_t>(row) * columns_ + column];
}

// Notifies even when the value is unchanged, so wrap many calls in BeginBatch and EndBatch.
void DataModel::SetValue(int row, int column, double value) {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
    cells_[static_cast<size_t>(row) * columns_ + column] = value;
    Changed();
}

// Text passes exactly one double to snprintf, so a format that takes anything else is refused and
// the old one stays.
bool DataModel::SetFormat(const std::string& format) {
    if (!one_double_conversion(format)) return false;
    if (format != format_) {
        format_ = format;
        Changed();
    }
    return true;
}

std::string DataModel::Text(int row, int column) const {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return "";
    char buf[512];
    // Output longer than 511 characters is cut to fit the buffer.
    std::snprintf(buf, sizeof buf, format_.c_str(), Value(row, column));
    return buf;
}

std::vector<std::vector<std::string>> DataModel::Texts() const {
    std::vector<std::vector<std::string>> out(rows_);
    for (int r = 0; r < rows_; ++r) {
        out[r].reserve(columns_);
        for (int c = 0; c < columns_; ++c) out[r].push_back(Text(r, c));
    }
    return out;
}

void DataModel::BeginBatch() {
    ++batch_;
}

// Batches nest, and only the outermost end notifies. If repainting is still off, Changed leaves
// the change pending for SetRepaint.
void DataModel::EndBatch() {
    if (batch_ == 0) return;
    if (--batch_ == 0 && pending_) Changed();
}

void DataModel::SetRepaint(bool on) {
    repaint_ = on;
    if (on && pending_ && batch_ == 0) Changed();
}

int DataModel::AddListener(Listener listener) {
    listeners_.emplace_back(next_id_, std::move(listener));
    return next_id_++;
}

void DataModel::RemoveListener(int id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void DataModel::Changed() {
    if (batch_ > 0 || !repaint_) {
        pending_ = true;
        return;
    }
    pending_ = false;
    // Iterating over a copy lets a listener add or remove listeners during the pass; one removed
    // meanwhile is still called this time.
    auto copy = listeners_;
    for (auto& l : copy) l.second();
}

}  // namespace table
