#pragma once
// State of the framework kept outside the application record, and the
// helpers its three parts share.

#include <signal.h>

#include <string>

#include "procdlg/procdlg.h"

namespace procdlg {

// Field groups of the dialog.
constexpr int kGroupRegion = 1;
constexpr int kGroupSlots = 2;
constexpr int kGroupProgress = 4;

struct State {
    // Configuration (start values as the programs expect them).
    int mustMatchZ = 1;
    int headerLabelsAllowed = 1;
    int dataTypeEnabled = 1;
    int defaultOutput = 1;
    int statusBar = 1;
    int rgb = 1;
    int scratchSize = 20;
    int dataTypeChoice = 4;
    int overwriteCheck = -1;
    int resizable = 0;
    int useScratchInput = 0;
    int panelFiles = 0;
    int outputCount = 0;
    int quitCancel = 0;
    float firstMin = 0, firstMax = 0, firstMean = 0;
    int running = 0;
    int interrupt = 0;
    char program[256] = "";

    // Dialog.
    char doItLabel[16] = "  Do It  ";
    int applyTo = 0;
    int displayInColor = 0;
    char headerLabel[81] = "";
    int selectionStream = 0;  // stream of the active region selection, 0 none
    int watchActive = 0;
    int labelsStream = 0;
    int scratchOutput = 0;  // output stream left open on a current-section window
    int firstOutWave = 0;
    int progress = 0;
    char progressText[51] = "";
    int dialogMapped = 0;  // the main window was mapped (never in a batch run)
    int toggleSensitive[IP_MAX_WAVES] = {};
    Widget shell = nullptr;
    Widget doneButton = nullptr, resetButton = nullptr, viewLabelsButton = nullptr;
    Widget dataTypeCaption = nullptr, dataTypeMenu = nullptr, progressLabel = nullptr;
    int detailsMenu = -1, labelsMenu = -1, optionsMenu = -1;
    char labelLines[10][81] = {};
    char labelLine[81] = "";
    int labelLineLimit = 10;
    Widget labelsList = nullptr;

    // What this run made, so that a failed run can take it back.
    std::string createdFile;  // a file this run created (removed on failure)
    int appendedWindow = 0;   // stream of a window this run appended to
    int appendOldCounts[4] = {};
    int appendOldWaveCount = 0;
    float appendOldWaves[IP_MAX_WAVES] = {};

    // Quit requests from SIGQUIT, handled by the event loop.
    volatile sig_atomic_t quitSignal = 0;
};

extern State g;

// The record's callback of a code, or null.
inline IPFunction callback(int code) {
    return code >= 0 && code < IP_CALLBACKS ? region->callbacks[code] : nullptr;
}
// Calls a code whose routine takes only its int argument.
void call_plain(int code);
// The first input slot (kind 0 or 2), or -1.
int first_input_slot();
// The first output slot of the output list, or -1.
int first_output_slot();
// Whether CT_APPLICATION names the scanner product.
bool scanner_product();

// An error (modal dialog) or warning; in batch mode the line
// "<program>: <batch_text>\n" goes to standard error and the program ends
// with `status` (after removing what the run created).
void report_error(const char* dialog_text, const char* batch_text, int status = 1);
void report_warning(const char* dialog_text, const char* batch_text, int status = 1);
// Ends a batch run with the status after taking back what the run made.
[[noreturn]] void batch_exit(int status);
// Forgets what the run made (it is complete).
void keep_run_output();
// Removes a file this run created and restores a window it appended to.
void discard_run_output(int out);

// Dialog helpers (dialog.cpp).
void build_dialog();
void reset_do_it_label();
void cancel_selection();
// Runs a pending quit (SIGQUIT) now.
void handle_quit_request();
// Shows the progress percentage and text (group 4). Until the main window
// is mapped they are only kept: a batch run never maps it, and the per
// section X traffic would cost it a tenth of its time.
void refresh_progress();

}  // namespace procdlg
