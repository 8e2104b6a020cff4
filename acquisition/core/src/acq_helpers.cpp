// Shared acquisition helpers: the first open image file, the run data
// folder flag and the throttled warning.

#include "core/acq_helpers.h"

#include <ctime>

#include "core/image_files.h"
#include "formkit/formkit.h"

namespace {

// Finds the first open entry of the image file table, keeps a flag as 0 or 1, and passes a warning
// on at most once in three seconds; two hooks can replace the clock and the display of that
// warning.
int run_data_dir_flag = 0;
long last_warning = 0;
bool warned_once = false;
void (*show_hook)(const char*) = nullptr;
long (*clock_hook)(void) = nullptr;

long now_seconds() {
    return clock_hook ? clock_hook() : static_cast<long>(time(nullptr));
}

}  // namespace

extern "C" {

FileInfo* psFindFirstOpenFileInfo(void) {
    for (int i = 0; i < FILE_TABLE_SIZE; ++i)
        if (gsFileInfo[i] && gsFileInfo[i]->isOpen) return gsFileInfo[i];
    return nullptr;
}

int iGetRunDataDirFlag(void) {
    return run_data_dir_flag;
}

void vSetRunDataDirFlag(int flag) {
    run_data_dir_flag = flag ? 1 : 0;
}

void vShowWarningThrottled(const char* message) {
    const long now = now_seconds();
    // A dropped warning leaves last_warning alone, so the three seconds run from the last one
    // shown: shown at 10, dropped at 12, shown again at 13.
    if (warned_once && now - last_warning < 3) return;
    warned_once = true;
    last_warning = now;
    if (show_hook)
        show_hook(message ? message : "");
    else
        WMShowWarning("%s", message ? message : "");
}

void vSetThrottledWarningHooksForTests(void (*show)(const char* text), long (*now)(void)) {
    show_hook = show;
    clock_hook = now;
    warned_once = false;
    last_warning = 0;
}

}  // extern "C"
