#pragma once
// The SI reconstruction dialog program's shared state: the options, the run
// options, the configured channels, the input's mode and the widgets the
// callbacks change.

#include <sys/types.h>

#include <string>
#include <vector>

#include <X11/Intrinsic.h>

#include "si_job.hpp"
#include "si_mode.hpp"

namespace vortasi_app {

constexpr int kIn = 1, kOut = 2;
constexpr int kMaxChannels = 30;
// Ranges of the option fields, also applied to the stored values.
constexpr float kK0Limit = 3.1415927f, kWienerMin = 0.001f, kWienerMax = 1.0f, kBiasLimit = 32767;
constexpr int kDriftChannelMax = 5;

// Field groups refreshed together.
enum Group {
    kMainGroup = 1 << 20,
    kMoreGroup = 1 << 21,
    kRunGroup = 1 << 22,
    kNo2D3Group = 1 << 23
};

struct ConfiguredChannel {
    std::string name;
    std::string wavelength;  // decimal text
    int value = 0;
};

enum RunMethod { kRunNow = 0, kRunLater = 1, kAddToQueue = 2 };

struct State {
    vortasi::Options options;
    char log[256] = "";
    char base_otf[256] = "";
    char command[256] = "";
    char input[256] = "";  // the input path, or a never-saved window's number
    bool never_saved_window = false;
    int input_window = 0;  // the input's window number, 0 for a file
    int channel_otf = 1, channel_k0 = 1, channel_wiener = 0, channel_bias = 0;
    int use_default_k0 = 1, discard_negative = 1, shift_negative = 0, drift_fix = 1, skip_k0 = 0,
        refine_k0 = 0, force_mod_amp = 0;
    int run_method = kRunNow, low_priority = 1, show_log = 1, verbose = 0, max_cpus = 1;
    int processors = 1;
    int show_image = 1;
    int menu = 1;
    char otf_group[20] = "";
    vortasi::ModeState mode;
    std::vector<ConfiguredChannel> channels;
    pid_t running = 0;  // the Run Now child, 0 when none

    char mode_label[64] = "----------------------------------------";
    char status_label[128] = "";
    Widget mode_widget = nullptr, status_widget = nullptr, otf_button = nullptr,
           k0_button = nullptr, wiener_button = nullptr, bias_button = nullptr, k0_label = nullptr,
           k0_field = nullptr, mod_amp_field = nullptr, refine_toggle = nullptr,
           discard_toggle = nullptr, shift_toggle = nullptr, drift_field = nullptr;
    int more_menu = -1, run_menu = -1;
};

State& state();

// Reads the configured channels and the stored options. False (after the
// message) when there are more channels than the dialog can show.
bool LoadSettings();
// Saves the settings file after a change.
void SaveSettings();

// The dialog's options area and its windows.
void SetMenu();
void RefreshGroups();
void UpdateSensitivity();
void SetStatusLabel(const std::string& text);
void ShowOtfGroups(void*);
void ShowChannelBias(void*);
void ShowChannelWiener(void*);
void ShowChannelK0(void*);
void ShowRunOptions(void*);
void ShowMoreOptions(void*);
void UpdateOtfButton();

// "Do It".
void ProcData(int);

}  // namespace vortasi_app
