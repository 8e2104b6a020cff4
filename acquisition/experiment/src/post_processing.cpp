// Post-acquisition processing: the switch, its options dialog with the task
// builder panel, and the submission of each closed file.

#include "experiment/post_processing.h"

#include <X11/Intrinsic.h>

#include <cstring>
#include <string>

#include "core/keywords.h"
#include "core/status_area.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "postprocess/decon_experiment.h"
#include "postprocess/queue_client.h"
#include "postprocess/task_builder.h"

namespace {

int enabled = 0;
int process_ref_images = 0;
int delaying = 0;
Widget dialog = nullptr;
Widget panel = nullptr;
Widget ref_toggle = nullptr;

int (*count_jobs)(void) = iGetNumDeconJobs;
int (*submit)(int, char**, int) = iSubmitTaskChain;

void set_controls_sensitive(int on) {
    if (panel) XtSetSensitive(panel, on ? True : False);
    if (ref_toggle) XtSetSensitive(ref_toggle, on ? True : False);
}

void ref_images_cb(void*) {
    vProcessRefImagesChanged_cb();
}
void done_cb(void*) {
    vPostProcessingOptionsDone_cb();
}

void build_dialog() {
    int stored = 0;
    process_ref_images = IWGetConfigBoolean("K3D_PROCESS_REF_IMAGES", &stored) && stored ? 1 : 0;
    dialog = WMInitDialogBox("Post Processing Options", 0);
    ref_toggle = WMAddToggleButton("Apply Processing Tasks to Reference Images",
                                   &process_ref_images, ref_images_cb, nullptr, 0, 0);
    WMNewRow();
    panel = vBuildTaskBuilderPanel();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton(nullptr, done_cb, nullptr, 0, 0);
}

// The scheduled submission of one path; re-armed while jobs run.
void check_and_submit(XtPointer client, XtIntervalId*);

void arm(char* path, unsigned long ms) {
    XtAppContext app = WMRetAppContext();
    if (!app) {  // no event loop: submit now
        check_and_submit(path, nullptr);
        return;
    }
    XtAppAddTimeOut(app, ms, check_and_submit, path);
}

void check_and_submit(XtPointer client, XtIntervalId*) {
    char* path = static_cast<char*>(client);
    if (count_jobs() > 0) {
        delaying = 1;
        vSetMainStatusf("Delaying Processing...Deconvolving");
        if (WMRetAppContext()) {
            XtAppAddTimeOut(WMRetAppContext(), 1000, check_and_submit, path);
            return;
        }
    }
    delaying = 0;
    const int ask = !(iMacroHasMatrixScan() || iGetMacroNumPoints() > 2);
    iSubmitPostProcessing(path, ask);
    delete[] path;
}

}  // namespace

extern "C" {

int iPostProcessingEnabled(void) {
    return enabled;
}

int iProcessRefImages(void) {
    return process_ref_images;
}

void vSetPostProcessingSensitive(int on) {
    enabled = on ? 1 : 0;
    if (dialog) set_controls_sensitive(enabled);
}

int iShowPostProcessingOptions(void) {
    if (count_jobs() > 0) {
        WMShowWarning(
            "Changes can not be made to Post Processing options\nuntil the Deconvolve jobs have "
            "finished. Watch the\nStatus area at the bottom of the main Scanora3D window\nfor a "
            "message indicating that the deconvolution has finished.");
        return -1;
    }
    if (!dialog) build_dialog();
    WMDisplayDialogBox(dialog, 0);
    set_controls_sensitive(enabled);
    return 0;
}

void vProcessRefImagesChanged_cb(void) {
    IWSetConfigBoolean("K3D_PROCESS_REF_IMAGES", process_ref_images);
    IWSaveUserConfig();
}

void vPostProcessingOptionsDone_cb(void) {
    char message[512] = "";
    if (enabled && !iValidateTaskChain(message, 500)) {
        WMShowWarning("%s", message);
        enabled = 0;
        set_controls_sensitive(0);
        CCDSendCommand("UPDATERUNMACROGUI", 1);
    }
    if (dialog) WMUndisplayDialogBox(dialog);
}

void vSchedulePostProcessing(const char* path) {
    if (!path) return;
    char* copy = new char[std::strlen(path) + 1];
    std::strcpy(copy, path);
    arm(copy, 100);
}

int iSubmitPostProcessing(const char* path, int ask_overwrite) {
    char* paths[1] = {const_cast<char*>(path)};
    return submit(1, paths, ask_overwrite);
}

int iPostProcessingDelaying(void) {
    return delaying;
}

void vSetPostProcessingJobCounter(int (*count)(void)) {
    count_jobs = count ? count : iGetNumDeconJobs;
}

void vSetPostProcessingSubmitter(int (*fn)(int, char**, int)) {
    submit = fn ? fn : iSubmitTaskChain;
}

}  // extern "C"
