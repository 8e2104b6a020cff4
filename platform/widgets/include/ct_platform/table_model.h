#pragma once
// Table data model: rows x columns of doubles shown through one number
// format. Views (the table, the 3D surface) listen for changes; changes made
// inside a batch, or while repainting is off, reach them once at the end.
// Free of X, so that writers of the displayed cells can use it anywhere.
#include <functional>
#include <string>
#include <vector>

namespace table {

class DataModel {
  public:
    using Listener = std::function<void()>;

    DataModel(int rows = 0, int columns = 0);

    int Rows() const { return rows_; }
    int Columns() const { return columns_; }
    // Rows or columns of zeros appended at the end, or removed from
    // `position` on; out-of-range requests are clipped.
    void AddRows(int count);
    void AddColumns(int count);
    void RemoveRows(int position, int count);
    void RemoveColumns(int position, int count);
    // Reshapes to rows x columns, keeping the values that stay inside.
    void Resize(int rows, int columns);

    // 0 outside the model; setting outside it does nothing.
    double Value(int row, int column) const;
    void SetValue(int row, int column, double value);

    // A printf format of one floating conversion ("%.2f", "%.0lf", "%8.3e",
    // with flags and literal text around it). False, and the format kept,
    // for anything else.
    bool SetFormat(const std::string& format);
    const std::string& Format() const { return format_; }
    // A cell as displayed ("" outside the model).
    std::string Text(int row, int column) const;
    // Every cell as displayed, row after row.
    std::vector<std::vector<std::string>> Texts() const;

    // Nested batches: listeners hear of the changes once, at the end of the
    // outermost one.
    void BeginBatch();
    void EndBatch();
    // Off holds change notices back; on delivers the held one.
    void SetRepaint(bool on);
    bool Repaint() const { return repaint_; }

    int AddListener(Listener listener);
    void RemoveListener(int id);

  private:
    void Changed();
    int rows_ = 0;
    int columns_ = 0;
    std::vector<double> cells_;
    std::string format_ = "%.0lf";
    int batch_ = 0;
    bool repaint_ = true;
    bool pending_ = false;
    int next_id_ = 1;
    std::vector<std::pair<int, Listener>> listeners_;
};

}  // namespace table
