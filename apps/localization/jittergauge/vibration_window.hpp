// The "System Vibration Quantification" window: the X and Y movement
// graphs of the kept tracks with their bands, the input field, the status
// line and the buttons.
#pragma once

#include <X11/Intrinsic.h>

#include <functional>
#include <string>
#include <vector>

#include "vibration.hpp"

namespace jitter {

// The colours of the first ten kept tracks.
extern const char* const kTrackColours[10];
// The graphs' sets: ten tracks, then the upper and the lower band.
constexpr int kGraphSets = 12;

// "<input up to its last '.'>_VQ.jpg", or "VibrationGraph.jpg" without an
// input.
std::string proposedJpegName(const std::string& input);

// Runs argv without a shell, its output to /dev/null, and waits while
// `pump` serves events; the exit status, or -1.
int runWaiting(const std::vector<std::string>& argv, const std::function<void()>& pump);

class VibrationWindow {
  public:
    // Builds and shows the window; `run` is the "Run the Calculation" action.
    void build(std::function<void()> run, std::function<void()> quit);

    void status(const std::string& text);
    // Empties both graphs and their headers.
    void clear();
    // Draws the kept tracks and the bands of a calculation.
    void update(const VibrationSummary& summary, const std::vector<VibrationTrack>& kept);
    // "Save as JPEG...": dumps the window into `dir` and converts it into
    // the chosen file.
    void saveJpeg(const std::string& dir);

    // The chooser (WMGetFile by default): 1 with the chosen name in `out`.
    std::function<int(char* out)> chooseFile;

    char* input() { return input_; }
    Widget shell() const { return shell_; }
    Widget xGraph() const { return xGraph_; }
    Widget yGraph() const { return yGraph_; }
    Widget statusLabel() const { return statusLabel_; }
    Widget inputField() const { return inputField_; }
    Widget runButton() const { return runButton_; }

  private:
    Widget makeGraph(Widget form, const char* title, int topPosition, int bottomPosition);

    Widget shell_ = nullptr, inputField_ = nullptr, xGraph_ = nullptr, yGraph_ = nullptr,
           statusLabel_ = nullptr, runButton_ = nullptr;
    bool xData_ = false, yData_ = false;
    char input_[257] = "";
    char directory_[257] = "", pattern_[257] = "*", filter_[257] = "*";
    bool firstSave_ = true;
    std::function<void()> run_, quit_;
};

}  // namespace jitter
