// The localization results viewer: a panel of controls that marks the
// events of a table on the image window they came from, by frame, up to
// the frame or all at once, filtered by precision and region polygons.
#pragma once

#include <X11/Intrinsic.h>

#include <functional>
#include <string>

#include "loccommon/loc_table.hpp"

struct PolygonContext;

namespace locviews {

class ResultsViewer {
  public:
    // The image stream the viewed window is attached on.
    static constexpr int kStream = 7;

    ResultsViewer() = default;
    ResultsViewer(const ResultsViewer&) = delete;
    ResultsViewer& operator=(const ResultsViewer&) = delete;
    ~ResultsViewer();

    // Reads the options (a forced style of 0 or more replaces the stored
    // one), builds the controls into the current form and returns the
    // panel's form; the window and table are attached by set() once the
    // panel's shell is realized. `onClosed` runs when the viewed window
    // closes.
    Widget build(const char* windowText, const char* table, int forcedStyle,
                 std::function<void()> onClosed);
    // Attaches the window and takes the table: 0 on success, 1 on a
    // refused input (after its error message).
    int set(const char* windowText, const char* table);
    void close();
    void draw();

    int window() const { return window_; }
    int markerId() const { return marker_; }
    int kept() const { return kept_; }
    int style() const { return style_; }
    int polygons() const { return polygonCount_; }
    double limit() const { return limit_; }
    PolygonContext* polygonContext() const { return polygons_; }
    // Moves the slider as the user does.
    void slide(int value);
    // Chooses a view style as its menu does.
    void setStyle(int style);

    // For the panel's callbacks.
    void optionsChanged();
    void tool(int which);
    void polygonsChanged(int reason);
    void displayChanged(XEvent* event);

  private:
    void release();
    void readPolygons();
    void setSliderMaximum(int maximum);

    char windowText_[257] = "";
    char table_[257] = "";
    char count_[21] = "";
    int window_ = -1;
    bool attached_ = false;
    int lastFrame_ = -1;
    std::string imageName_;
    loccommon::LocalizationEvent* events_ = nullptr;
    int eventCount_ = 0;
    double largestMean_ = 0, largestDeviation_ = 0;
    int marker_ = 0;
    PolygonContext* polygons_ = nullptr;
    int polygonCount_ = 0;
    std::function<void()> onClosed_;
    int shiftHalf_ = 1, showPoints_ = 1, style_ = 0, colour_ = 1, markerStyle_ = 0;
    int slider_ = 200;
    double limit_ = 200;
    int kept_ = 0;
    int selectTool_ = 1, rectangleTool_ = 0, polygonTool_ = 0, freehandTool_ = 0;
    Widget form_ = nullptr, styleMenu_ = nullptr, sliderWidget_ = nullptr, countField_ = nullptr;
    Widget tools_[6] = {};
    Widget options_[5] = {};
};

}  // namespace locviews
