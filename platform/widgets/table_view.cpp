/*
 * Keeps table widgets showing the contents of a DataModel. A map shared by these functions ties
 * each widget to its model, labels and listener id; model changes reach sync through
 * TableRefreshFromModel, and destroying the widget drops its entry. A model must outlive its
 * attachment, since detaching calls RemoveListener on it.
 */
#include "ct_platform/table_view.h"

#include <deque>
#include <map>

#include "ct_platform/table_widget.h"

namespace table {

namespace {

struct View {
    DataModel* model = nullptr;
    int listener = 0;
    ColumnLabel label;
    int width = 60;
    std::deque<std::string> labels;  // the column labels' storage
    std::string labels_key;          // the labels the table was given
};

std::map<Widget, View>& views() {
    static std::map<Widget, View> all;
    return all;
}

void sync(Widget table, View& v) {
    DataModel& m = *v.model;
    std::deque<std::string> labels;
    std::string key;
    for (int c = 0; c < m.Columns(); ++c) {
        labels.push_back(v.label ? v.label(c) : std::to_string(c + 1));
        // The newline marks where a label ends, so "ab", "c" and "a", "bc" give different keys.
        key += labels.back() + '\n';
    }
    TableSetRepaint(table, false);
    if (TableColumnCount(table) != m.Columns() || key != v.labels_key) {
        v.labels = std::move(labels);
        v.labels_key = key;
        std::vector<Column> columns;
        // The columns point into the strings of v.labels, which is why the view keeps them beyond
        // this call.
        for (const std::string& l : v.labels) columns.push_back({l.c_str(), v.width});
        TableSetColumns(table, columns.data(), int(columns.size()));
    }
    TableSetRowCount(table, m.Rows());
    for (int r = 0; r < m.Rows(); ++r)
        for (int c = 0; c < m.Columns(); ++c) {
            std::string text = m.Text(r, c);
            // Only cells whose text differs are written.
            if (TableCell(table, r, c) != text) TableSetCell(table, r, c, text.c_str());
        }
    TableSetRepaint(table, true);
}

void forget(Widget table, XtPointer, XtPointer) {
    auto it = views().find(table);
    if (it == views().end()) return;
    if (it->second.model) it->second.model->RemoveListener(it->second.listener);
    views().erase(it);
}

}  // namespace

void TableViewModel(Widget table, DataModel* model, ColumnLabel label, int width) {
    if (!IsTable(table)) return;
    auto it = views().find(table);
    if (it != views().end()) {
        if (it->second.model) it->second.model->RemoveListener(it->second.listener);
    } else {
        // Added only with a new entry; detaching with a null model keeps the entry, so a later
        // attach does not register the callback twice.
        XtAddCallback(table, XmNdestroyCallback, forget, nullptr);
    }
    View& v = views()[table];
    v.model = model;
    v.label = std::move(label);
    v.width = width;
    v.listener = 0;
    if (!model) return;
    v.listener = model->AddListener([table] { TableRefreshFromModel(table); });
    sync(table, v);
}

// Looks the widget up afresh, so a listener call arriving after the view was forgotten or detached
// does nothing.
void TableRefreshFromModel(Widget table) {
    auto it = views().find(table);
    if (it != views().end() && it->second.model) sync(table, it->second);
}

}  // namespace table
