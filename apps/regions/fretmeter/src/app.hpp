#pragma once
// FretMeter's program state and the routines its pages share.

#include <X11/Intrinsic.h>

#include <string>

#include "regions/polygon.h"

namespace fretmeter {

// Image streams of the program.
enum Stream {
    kInput = 1,
    kResult = 2,
    kDonorControl = 4,
    kAcceptorControl = 5,
    kResults = 6,
    kProbe = 8
};

constexpr int kNameLength = 256;
constexpr const char* kToolName = "FRET Calculator";

// One channel row of the "Calculate FRET" page.
struct ChannelRow {
    int channel = -1;
    char label[64] = "---/---";
    Widget combo = nullptr;
    float background = 0;
    int get = 0;
    Widget getToggle = nullptr;
    int box = 9;
    float crosstalk = 0;
};

// One side of the "Calculate Crosstalk" page.
struct ControlSide {
    bool donor = true;
    int stream = kDonorControl;
    char window[8] = "";
    int probe = -1, fret = -1;
    char probeLabel[64] = "---/---", fretLabel[64] = "---/---";
    Widget probeCombo = nullptr, fretCombo = nullptr;
    int probeBg = 0, fretBg = 0;
    int getProbe = 0, getFret = 0;
    Widget probeToggle = nullptr, fretToggle = nullptr;
    int probeBox = 9, fretBox = 9;
    int regions = 0;
    char regionsText[8] = "0";
    char result[16] = "";
    bool open = false;
    int lock = 0;
    bool warned = false;
    PolygonContext* context = nullptr;
    int group = 2;
    int zeroWarn[2] = {0, 0};  // don't-show-again flags of its two warnings
};

struct App {
    char input[kNameLength] = "";
    char result[kNameLength] = "";
    bool inputOpen = false;
    int inputLock = 0;
    bool warned = false;
    int page = 0;
    int selectMode = 1, createMode = 0, freehandMode = 0;
    Widget selectToggle = nullptr, createToggle = nullptr, freehandToggle = nullptr;
    Widget mainShell = nullptr, tabs = nullptr, generate = nullptr;
    Widget message = nullptr;
    char messageText[52] = " ";
    ChannelRow rows[3];  // donor, acceptor, FRET
    int bgZeroWarn = 0;
    ControlSide sides[2];
    PolygonContext* current = nullptr;  // the crosstalk page's current context
    bool writing = false;
    int (*viewerWait)(const char* name) = nullptr;
};

App& app();

void set_message(const char* text);
void window_name_of(int stream, char* out);
// The lock request of a tool; warns once per refusal run.
bool request_lock(int window, int& slot, bool& warned);
bool is_window_name(const char* name);
void channel_labels(int stream, char labels[][64], int count);

// The region toolbar on the current page.
PolygonContext* toolbar_context();
void set_select_mode();
void toolbar_enable(bool on);

// Crosstalk page.
void build_crosstalk_page();
void crosstalk_stop_picking();
void crosstalk_enter_page();
void crosstalk_close_all();
void crosstalk_store(bool donor, float factor);

// FRET page.
void build_fret_page();
void input_check(void* = nullptr);
void fret_stop_picking();
void generate(void* = nullptr);
void close_input();

// Results page.
void build_results_page();
PolygonContext* results_context();
void results_open_window(int window);
void results_close();
void results_activate();
void export_results(bool sylk);

}  // namespace fretmeter
