// The run side of the experiment dialog: Start Scan and Cancel, the run
// progress display, the run timer entries, the disk-space figure and the
// next image file name.

#include "experiment/run_control.h"

#include <Xm/Xm.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "experiment/experiment_dialog.h"
#include "experiment/macro_writer.h"
#include "experiment_dialog_internal.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "macro/macro_run.h"
#include "macro/macro_run_state.h"
#include "vaultex/vaultex_access.h"

unsigned long k3d_run_exp_timer_id = 0;

namespace {

using experiment_dialog::kDashes;
using experiment_dialog::kRunGroup;
using experiment_dialog::run_texts;
using experiment_dialog::widgets;

RunTimerRecord run_timer;

void sensitive(Widget w, bool on) {
    if (w) WMSetSensitiveField(w, on ? 1 : 0);
}

void show_idle_start_tool() {
    if (widgets().tool_start)
        WMResetToolbarTool(widgets().tool_start, "expt_run_icon.xpm", "Start Scan", 1);
}

void dash_time_labels(bool keep_elapsed) {
    for (int i = 0; i < 4; ++i) {
        if (keep_elapsed && i == 2) continue;
        std::snprintf(run_texts().times[i], sizeof run_texts().times[i], "%s", kDashes);
        experiment_dialog::set_label(widgets().time_labels[i], kDashes);
    }
}

}  // namespace

extern "C" {

int iStartScan_cb(void* tool) {
    if (iGetMacroRunning()) {
        vStartPauseContinueExperiment(tool);
        return 1;
    }
    if (iGetExperimentMainPage() != 1) vShowRunPage();
    if (iIsDesignModified()) {
        switch (WMQuestion("Do you want to save your\nexperiment design changes?", "Yes", "No")) {
            case 1: {
                const int ask =
                    experiment_dialog::current_macro_base_name() == "Scanora3D.exp" ? 0 : 1;
                if (iWriteExperimentMacro(ask) != 1) return 0;
                break;
            }
            case 2:
                break;
            default:
                return 0;
        }
    }
    if (!gcDefaultMacroFile || !*gcDefaultMacroFile) {
        WMConfirmError("You Must Open Or Design\nAn Experiment Macro");
        return 0;
    }
    vStartPauseContinueExperiment(tool);
    return 1;
}

void vCancelExperiment_cb(void) {
    std::snprintf(run_texts().command, sizeof run_texts().command, "Canceling...");
    if (widgets().command_text) WMUpdateField(widgets().command_text);
    vCancelExperiment();
}

void vUpdateRunProgress(int running, const char* command, int acquired, int requested) {
    if (!experiment_dialog::built()) return;
    experiment_dialog::RunTexts& r = run_texts();
    experiment_dialog::Widgets& w = widgets();
    if (command && *command)
        std::snprintf(r.command, sizeof r.command, "%.25s", command);
    else
        std::snprintf(r.command, sizeof r.command, "%s", kDashes);
    std::snprintf(r.images, sizeof r.images, "%d / %d", acquired, requested);
    r.fraction = running && requested > 0 ? static_cast<float>(acquired) / requested : 0.0f;
    r.percent = static_cast<int>(r.fraction * 100.0f);
    if (r.percent > 100) r.percent = 100;
    if (r.percent < 0) r.percent = 0;

    if (running) {
        // The timer's times join with the run timer; the labels keep dashes.
        for (Widget field : {w.image_file_label, w.image_file_field, w.title_label, w.title_field,
                             w.tool_open, w.tool_open_last, w.tool_save, w.wds_button})
            sensitive(field, false);
        sensitive(w.note_field, true);
        sensitive(w.note_do_it, true);
        const bool lapse = giNumTimes && *giNumTimes >= 2;
        sensitive(w.tlapse_field, lapse);
        sensitive(w.tlapse_do_it, lapse);
        sensitive(w.tool_cancel, true);
    } else {
        for (Widget field :
             {w.image_file_label, w.image_file_field, w.title_label, w.title_field, w.note_field,
              w.note_do_it, w.tlapse_field, w.tool_open, w.tool_open_last, w.tool_save})
            sensitive(field, true);
        sensitive(w.tlapse_do_it, false);
        sensitive(w.tool_cancel, false);
        show_idle_start_tool();
        sensitive(w.wds_button, VAULTEX_AccessEnabled() && !iMacroHasMatrixScan());
    }
    WMUpdateGroup(kRunGroup);
    WMSync();
}

void vStartRunTimer(long expected_seconds) {
    const long now = static_cast<long>(std::time(nullptr));
    run_timer.start = now;
    run_timer.end = expected_seconds < 6 ? 0 : now + expected_seconds;
    run_timer.now = 0;
    dash_time_labels(false);
}

void vStopRunTimer(void) {
    k3d_run_exp_timer_id = 0;
    dash_time_labels(true);
    if (!experiment_dialog::built()) return;
    sensitive(widgets().tool_cancel, false);
    show_idle_start_tool();
    sensitive(widgets().tool_start, true);
    WMUpdateGroup(kRunGroup);
}

void vExtendExperimentEndTime(long seconds) {
    run_timer.end += seconds;
}

void vShowDiskSpaceRequired(float megabytes) {
    if (!experiment_dialog::built()) return;
    experiment_dialog::RunTexts& r = run_texts();
    if (megabytes > 1000.0f)
        std::snprintf(r.disk, sizeof r.disk, "%.2f Gb", megabytes / 1024.0f);
    else
        std::snprintf(r.disk, sizeof r.disk, "%.2f Mb", megabytes);
    Widget text = widgets().disk_text;
    if (text) {
        WMUpdateField(text);
        float available = 0.0f, used = 0.0f;
        const char* folder = cGetValidDataDirectory();
        if (folder && *folder && IWAvailDiskSpace(folder, &available, &used) == 1) {
            static Pixel red = 0;
            static bool have_red = false;
            Display* display = XtDisplay(text);
            Colormap map = DefaultColormap(display, DefaultScreen(display));
            if (!have_red) {
                XColor colour, exact;
                if (XAllocNamedColor(display, map, "red", &colour, &exact)) red = colour.pixel;
                have_red = true;
            }
            const Pixel black = BlackPixel(display, DefaultScreen(display));
            XtVaSetValues(text, XmNforeground, megabytes > available ? red : black, nullptr);
        }
    }
}

void vApplyNextImageFileName(void) {
    Widget field = widgets().image_file_field;
    char* buffer = experiment_dialog::image_file_buffer();
    const int check = iCheckFileNameChars(buffer);
    if (check == 1 || check == 2) {
        WMConfirmError("File Name cannot contain spaces or strange characters");
    } else {
        std::snprintf(cNextImageFileName, FILE_NAME_SIZE, "%s", buffer);
        const size_t n = std::strlen(cNextImageFileName);
        if (giAutoVersionNames && n > 0) {
            if (n == 1) std::strncat(cNextImageFileName, "_", FILE_NAME_SIZE - n - 1);
            const size_t m = std::strlen(cNextImageFileName);
            if (!std::isdigit(static_cast<unsigned char>(cNextImageFileName[m - 1])))
                std::strncat(cNextImageFileName, "01", FILE_NAME_SIZE - m - 1);
        }
    }
    std::snprintf(buffer, FILE_NAME_SIZE, "%s", cNextImageFileName);
    if (field) WMUpdateField(field);
    WMUpdateGroup(kRunGroup);
    CCDSendCommand("UPDATESETTINGSGUI", 1);
}

const char* cGetRunCurrentCommand(void) {
    return run_texts().command;
}
const char* cGetRunImagesText(void) {
    return run_texts().images;
}
const char* cGetRunDiskSpaceText(void) {
    return run_texts().disk;
}
float fGetRunFractionDone(void) {
    return run_texts().fraction;
}

}  // extern "C"
