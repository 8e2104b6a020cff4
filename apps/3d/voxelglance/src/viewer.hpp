#pragma once
// VoxelGlance's process-wide viewer state and the steps of a run that do
// not need X: the command line, opening and loading the input, rendering
// one projection and writing the projection series. The render state the
// shared volume renderers read is volspinner's Settings; the fields below
// are what the viewer keeps beside it.
#include <string>
#include <vector>

#include "volspinner.hpp"

namespace voxelglance {

using volspinner::kSlots;
using volspinner::kUnset;

constexpr int kInput = 1;
constexpr int kOutput = 2;
constexpr int kInteractive = 3;
constexpr int kMaxSections = 2048;

// What the program's windows do for a run; the batch defaults print
// messages on standard output and never interrupt.
struct Ui {
    virtual ~Ui() = default;
    // A warning or error for the user.
    virtual void message(const std::string& text);
    virtual void status(const std::string& text) { (void)text; }
    virtual void progress(int percent) { (void)percent; }
    // Lets pending events run; true when the user asked to interrupt (the
    // request is then cleared).
    virtual bool interrupted() { return false; }
    // Lets pending events run.
    virtual void processEvents() {}
    // Ends the program (the batch run simply exits).
    virtual void quit();
};

struct Viewer {
    bool no_menu = false;
    bool wave_specs = false;
    bool input_open = false;
    bool need_reload = true;
    bool busy = false;
    int method_menu = 1;
    int lens = 0;
    // Per slot: the sections loaded from the file (0-based, inclusive);
    // the others are zeros.
    int zsub_start[kSlots] = {0, 0, 0, 0, 0};
    int zsub_end[kSlots] = {0, 0, 0, 0, 0};
    float zero_flag[kSlots] = {kUnset, kUnset, kUnset, kUnset, kUnset};
    // Header record of the last open: nx, ny, header nz, Z count, waves, times.
    int header[6] = {};
    bool window_input = false;
    int input_window = 0;
    int reduction_during_move = 1;
    // Image sequence of the last series written, and how many projections
    // of each time point it kept (for callers and tests).
    int written_projections = 0;
    int written_times = 0;
    // The last failed load ended by the user's interrupt.
    bool load_interrupted = false;
};

Viewer& viewer();
volspinner::Settings& render();

// Clears the state to its start-up defaults.
void resetState();

// Parses the command line into the state; `out` and `err` get the usage
// and messages. 0 to go on, -1 to exit with 0 (help), else the exit status.
int parseCommandLine(int argc, char** argv, std::string& out, std::string& err);
std::string usageText(const char* program);
// Sets the rotation step from the rotation kind and the frames.
void assignRotation();

// Opens the input named in the render state. Returns false after its
// message (the input is then closed).
bool openInput(Ui& ui);
void closeInput();
// Loads the selected slots of time point t into byte volumes; false on a
// failure (its message shown) or an interrupt.
bool loadVolume(Ui& ui, int t);
// Checks the slot-0 method against the input; false after the message.
bool checkMethod(Ui& ui);

// Renders the current matrix for the rendered slots, one frame each.
// `xy_step` and `fast` are the interactive window's reduced sampling;
// VolPack views take `volpack_angles`, else the angles of the matrix.
bool renderProjection(std::vector<volspinner::Frame>& frames, int xy_step = 1, bool fast = false,
                      const float* volpack_angles = nullptr);
// The VolPack contexts of the rendered slots, built where missing.
void buildVolPackContexts(Ui& ui);
// After an options change: 1 drops every context (classified again before
// the next render), 0 re-applies the shading options.
void volpackPropertiesChanged(int flag);

// The projection series into the output named in the render state; 0 when
// done or interrupted, -1 after a failure (its message shown).
int runSeries(Ui& ui);

// The axis (1 X, 2 Y, 3 Z) and step of the data fields of a series.
void rotationField(int& axis, float& step);

}  // namespace voxelglance
