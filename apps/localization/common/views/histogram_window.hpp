// The precision and persistence histogram windows: a graph of a table's
// precisions or track lengths with the reconstruction bounds as labels,
// moved by dragging on the graph, and saved as a JPEG file.
#pragma once

#include <X11/Intrinsic.h>

#include <functional>
#include <string>
#include <vector>

#include "loccommon/histograms.hpp"

namespace locviews {

class HistogramWindow {
  public:
    enum Kind { Precision, Persistence };
    explicit HistogramWindow(Kind kind) : kind_(kind) {}
    HistogramWindow(const HistogramWindow&) = delete;
    HistogramWindow& operator=(const HistogramWindow&) = delete;

    // Creates the window on first use, shows and draws it.
    void open(const std::string& table, float min, float max);
    // Draws again only when the window exists.
    void redraw(const std::string& table, float min, float max);
    // Forgets the cached events and values and the table name.
    void discard();

    // Called after a drag with the new bounds, the minimum first.
    std::function<void(float)> onMinimum, onMaximum;

    // Maps a button-1 press (0), motion (1) or release (2) at data value x.
    void pointer(int phase, double x);
    // Writes the JPEG beside the table; its name, or "" after a warning.
    std::string saveJpeg();

    Widget shell() const { return shell_; }
    Widget graph() const { return graph_; }
    const loccommon::HistogramBins& bins() const { return bins_; }
    const std::vector<float>& values() const { return values_; }
    float minimum() const { return min_; }
    float maximum() const { return max_; }
    const std::string& table() const { return table_; }

  private:
    void create();
    bool load();
    bool draw();
    void label(int& id, const char* text, int index);

    Kind kind_;
    Widget shell_ = nullptr, graph_ = nullptr;
    std::string table_;
    bool loaded_ = false;
    std::vector<float> values_;
    loccommon::HistogramStatistics stats_;
    loccommon::HistogramBins bins_;
    float min_ = 0, max_ = 0;
    int longest_ = 0;
    bool movingMinimum_ = false;
    int minLabel_ = -1, maxLabel_ = -1;
};

}  // namespace locviews
