// The run side of the experiment dialog: Start Scan and Cancel, the run
// progress display, the run timer entries, the disk-space figure and the
// next image file name.

#include "experiment/run_control.h"

#include <Xm/Xm.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "controller_client/tirf.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/status_area.h"
#include "experiment/experiment_dialog.h"
#include "experiment/loc_design.h"
#include "experiment/macro_writer.h"
#include "experiment/post_processing.h"
#include "experiment/wds_upload.h"
#include "experiment_dialog_internal.hpp"
#include "focus/focus.h"
#include "formkit/formkit.h"
#include "kinetics/pk_macro.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "postprocess/decon_experiment.h"
#include "postprocess/postprocess.h"
#include "vaultex/vaultex_access.h"
#include "vaultex/vaultex_utils.h"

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

void set_time_label(int i, const char* text) {
    char* shown = run_texts().times[i];
    if (std::strcmp(shown, text) == 0) return;
    std::snprintf(shown, sizeof run_texts().times[i], "%s", text);
    experiment_dialog::set_label(widgets().time_labels[i], text);
}

void dash_time_labels(bool keep_elapsed) {
    for (int i = 0; i < 4; ++i) {
        if (keep_elapsed && i == 2) continue;
        set_time_label(i, kDashes);
    }
}

void clock_text(long when, char* text, size_t size) {
    const time_t t = static_cast<time_t>(when);
    struct tm local {};
    localtime_r(&t, &local);
    std::strftime(text, size, "%e %b %T", &local);
}

void remove_run_timer() {
    if (k3d_run_exp_timer_id) XtRemoveTimeOut(static_cast<XtIntervalId>(k3d_run_exp_timer_id));
    k3d_run_exp_timer_id = 0;
}

void run_timer_timeout(XtPointer client, XtIntervalId*) {
    k3d_run_exp_timer_id = 0;
    k3d_run_exp_timer(static_cast<RunTimerRecord*>(client));
}

// The checks of Start Scan that need the loaded macro; false after the
// message of the first that refuses.
bool upload_allows_start() {
    if (!iGetWDSUploadEnabled()) return true;
    if (iIsWDSUploadActive()) {
        WMConfirmError(
            "You must wait until the previous\ndata set is finished uploading to\nthe WDS before "
            "starting the new experiment.");
        return false;
    }
    if (VAULTEX_AccessTestLock()) {
        WMConfirmError(
            "The Database is busy. Please wait\nfor the current activity to finish\nbefore "
            "starting the new experiment.");
        return false;
    }
    VAULTEXUtilsContext* context = psGetWDSUploadContext();
    if (!context) {
        WMConfirmError(
            "Save To WDS is toggled on, but\nno information is available to\nconnect to the "
            "database. Choose\nWDS Setup to configure the upload.");
        return false;
    }
    switch (iValidateWDSUploadSettings()) {
        case 1:
            WMConfirmError(
                "To Save To WDS, you must connect to\nthe database (WDS Setup) and provide:\n    "
                "Database Host Name,\n    User, Password,\n    Project, and Dataset\nfor each "
                "file that will be uploaded.\n\nIf a Category Group is specified,\na valid "
                "Category must also be chosen.");
            return false;
        case 2:
            WMConfirmError(
                "There is a mismatch between\nthe list of images to upload to\nthe WDS and the "
                "images to be\ncreated by this experiment.\nChoose WDS Setup to configure\nthe "
                "upload settings.");
            return false;
        default:
            break;
    }
    double kilobytes = dGetMacroDiskSpaceNeeded() / 1024.0;
    if (iGetDeconDuringExperiment()) kilobytes *= 2.1;
    const double server = VAULTEXUtilsAvailableServerDiskSpaceKb(context);
    if (kilobytes > server) {
        WMConfirmError(
            "The total amount of data that the\nexperiment will generate is greater\nthan the WDS "
            "Server has available.\n\nThe experiment will generate %.3f Gigabytes.\nThe Server "
            "has only %.3f Gigabytes available.",
            kilobytes / 1048576.0, server / 1048576.0);
        return false;
    }
    return true;
}

int decon_prompt_off = 0;

bool deconvolution_allows_start() {
    if (iGetDeconDuringExperiment()) {
        char** names = nullptr;
        const int n = K3DMacroGenerateFileList(experiment_dialog::image_file_buffer(), &names);
        const char* folder = cGetValidDataDirectory();
        bool busy = false;
        for (int i = 0; i < n && !busy; ++i) {
            char path[2 * FILE_NAME_SIZE];
            std::snprintf(path, sizeof path, "%s/%s", folder ? folder : "", names[i]);
            busy = iIsDeconJobFile(path) != 0;
        }
        if (names) {
            for (int i = 0; i <= n; ++i) std::free(names[i]);
            std::free(names);
        }
        if (busy) {
            WMConfirmError(
                "An image file with this name is currently\nbeing deconvolved in the background. "
                "Replacing\nthe file during processing may corrupt the image file.");
            return false;
        }
        if (iMacroHasPanels()) {
            WMConfirmError("A panel collection experiment can not\nbe deconvolved automatically.");
            return false;
        }
    }
    vCheckDeconDuringFastTimeLapse();
    if (iGetDeconDuringExperiment() && iPostProcessingEnabled() &&
        WMConfirmNA(&decon_prompt_off,
                    "Both \"Deconvolve during experiment\" and \n\"Post-Acquisition "
                    "Processing\" are selected.\n\nThe processing chain will begin with the "
                    "deconvolved\nfile and processing will start after the final time point\nhas "
                    "finished and the file has been reassembled.\n\nDo you want to continue?") != 1)
        return false;
    return true;
}

bool hardware_allows_start() {
    if (iMacroHasMatrixScan() && iGetMacroNumPoints() < 1) {
        WMConfirmError(
            "You must generate a Plate Point List to scan a Plate.\n\n(Choose the Microtiter Plate "
            "Viewer, select \n wells, and choose \"Generate Plate Point List\")");
        return false;
    }
    if (iMacroUsesLaser()) {
        if (!iPKControlIsModuleOn()) {
            WMConfirmError("This experiment uses the Laser\nModule, but it appears to be Off.");
            return false;
        }
        if (iPKControlIsLocked()) {
            WMConfirmError("This experiment uses the Laser\nModule, but it appears to be Locked.");
            return false;
        }
        if (iMacroLaserEventListMissing()) {
            WMConfirmError(
                "A laser event list has been requested\nbut no events are currently defined. "
                "Please\nrevise the experiment.");
            return false;
        }
    }
    if (iMacroUsesSLIOLUT() && iSLIOFindLUT() != 1) {
        WMConfirmError(
            "Steadyline calibration information (LUT) for\nthe current Lens/Polychroic/Plate "
            "combination not found.\n\nChoose \"Calibrate Steadyline for plate scanning\"\nin "
            "the Scanora3D Settings Autofocus tab.");
        return false;
    }
    if (iMacroHasDorvinScan() && iHaveLBC()) {
        const bool wanted = iUseBeamConcentrator() != 0;
        const bool present = iGetLBCPosition() != 0;
        if (wanted != present) {
            WMConfirmError(
                "The Localization experiment is requesting\nthat the Laser Beam Concentrator is "
                "%s,\nbut it is currently %s. Please use the\nTIRF settings tool to set the state "
                "of the\nhardware properly or change the experiment design.",
                wanted ? "In" : "Out", present ? "In" : "Out");
            return false;
        }
    }
    if (iMacroHasScanPK() && iHaveLBC() && iGetLBCPosition() != 0) {
        iSetLBCPosition(0);
        vSetMainStatusf("Turned Beam Concentrator Off");
        vRefreshTIRFSettings();
    }
    return true;
}

// Asks `question`; false when the user cancels or Yes fails to save.
bool saved_or_declined(const char* question, int (*save)()) {
    switch (WMQuestion(question, "Yes", "No")) {
        case 1:
            return save() == 1;
        case 2:
            return true;
        default:
            return false;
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
    } else if (iPKControlHasLasers() == 1 && iPKDesignChanged()) {
        if (!saved_or_declined("Do you want to save your\nPK experiment design changes?",
                               [] { return iPKSaveExperimentMacro(1); }))
            return 0;
    } else if (iHaveTIRF() == 1 && iIsLocDesignModified()) {
        if (!saved_or_declined("Do you want to save your\nLocalization experiment design changes?",
                               [] { return iSaveLocDesignMacro(1); }))
            return 0;
    }
    if (!gcDefaultMacroFile || !*gcDefaultMacroFile) {
        WMConfirmError("You Must Open Or Design\nAn Experiment Macro");
        return 0;
    }
    if (!upload_allows_start() || !deconvolution_allows_start() || !hardware_allows_start())
        return 0;
    vAutoSelectKohlerCritical();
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
        if (run_timer.start) vUpdateRunTimes(&run_timer);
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
    remove_run_timer();
    const long now = static_cast<long>(std::time(nullptr));
    run_timer.start = now;
    run_timer.end = expected_seconds < 6 ? 0 : now + expected_seconds;
    run_timer.now = 0;
    if (XtAppContext app = WMRetAppContext())
        k3d_run_exp_timer_id = XtAppAddTimeOut(app, 0, run_timer_timeout, &run_timer);
}

void k3d_run_exp_timer(RunTimerRecord* record) {
    vUpdateRunTimes(record);
    if (XtAppContext app = WMRetAppContext())
        k3d_run_exp_timer_id = XtAppAddTimeOut(app, 1000, run_timer_timeout, record);
}

void vUpdateRunTimes(RunTimerRecord* record) {
    record->now = static_cast<long>(std::time(nullptr));
    char text[31];
    clock_text(record->start, text, sizeof text);
    set_time_label(0, text);
    clock_text(record->now, text, sizeof text);
    set_time_label(1, text);
    const long elapsed = record->now - record->start;
    std::snprintf(text, sizeof text, "%ld:%.2ld:%.2ld", elapsed / 3600, elapsed / 60 % 60,
                  elapsed % 60);
    set_time_label(2, text);
    const float fraction = run_texts().fraction;
    if (record->end < 1) {
        if (fraction > 0.001f)
            clock_text(record->start + static_cast<long>(elapsed / fraction), text, sizeof text);
        else
            std::snprintf(text, sizeof text, "%s", kDashes);
    } else {
        clock_text(record->end, text, sizeof text);
    }
    set_time_label(3, text);
}

RunTimerRecord* psGetRunTimerRecord(void) {
    return &run_timer;
}

const char* cGetRunTimeText(int index) {
    return index >= 0 && index < 4 ? run_texts().times[index] : "";
}

void vStopRunTimer(void) {
    remove_run_timer();
    dash_time_labels(true);
    if (!experiment_dialog::built()) return;
    sensitive(widgets().tool_cancel, false);
    show_idle_start_tool();
    sensitive(widgets().tool_start, true);
    WMUpdateGroup(kRunGroup);
}

void vExtendExperimentEndTime(long seconds) {
    // Without a fixed end the finish is estimated from progress; moving it
    // would make it a time just after the epoch.
    if (run_timer.end >= 1) run_timer.end += seconds;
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

void vDeconDuringExperimentChanged_cb(void) {
    static int upload_warning_off = 0;
    VAULTEXUtilsContext* context = psGetWDSUploadContext();
    if (iGetWDSUploadEnabled() && context && !iWDSEntriesShareDestination(context, nullptr))
        WMShowWarningNA(&upload_warning_off,
                        "Changing the Deconvolve choice will\nchange the list of files to be "
                        "uploaded\nand therefore invalidate the current WDS settings.\n\nYou "
                        "will need to choose WDS Setup\nagain to make the appropriate changes.");
    if (!iGetDeconDuringExperiment()) return;
    if (iMacroHasPanels()) {
        WMShowWarning("A panel collection experiment can\nnot be deconvolved automatically.");
        vSetDeconDuringExperiment(0);
        return;
    }
    const int limit = iGetMaxDeconPoints();
    if (iGetMacroNumPoints() > limit) {
        WMShowWarning(
            "Due to system limitations on the number\nof simultaneously opened files, automatic\n"
            "Deconvolution of time-lapse experiments with\ngreater than %d visited points is "
            "not supported.",
            limit);
        vSetDeconDuringExperiment(0);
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
