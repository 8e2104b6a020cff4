#pragma once
// Deconvolution during an experiment inside: what the tests drive and read.

#include <X11/Intrinsic.h>

#include <string>

#include "postprocess/postprocess.h"

namespace decon_jobs {

// What one part's script is made of.
struct ScriptSpec {
    std::string base;  // install base
    std::string chunk, output, otf, status, log;
    int cpus = 1;
    int nx = 0, ny = 0, nz = 0;
    int pass[5] = {0, 0, 0, 0, 0};
    double photo[5] = {-1, -1, -1, -1, -1};
    DeconTimeParams options{};
};
// The bash script of a part, every path single-quoted.
std::string part_script(const ScriptSpec& spec);
// A path as one single-quoted shell word.
std::string shell_quote(const std::string& path);

// Where status lines go (the main window's status line by default); NULL
// restores it.
void set_status_sink(void (*sink)(const char* text));
// One tick of the status watcher (the 1 s time-out of the event loop).
void watch_once();
// 1 while the worker thread runs.
int worker_alive();
// The CPU limit of the part scripts: "LV_DECON_NUM_CPUS" (processors - 1)
// until the options dialog sets it.
int cpu_limit();
void set_cpu_limit(int cpus);
// Forgets the OTF folder and the CPU limit read from the settings, so that
// the next job reads them again (tests).
void forget_settings();
// A control of the options dialog by its label ("field:" and the label for
// a number field); NULL before the dialog is built.
Widget options_control(const char* name);
Widget options_dialog();

}  // namespace decon_jobs
