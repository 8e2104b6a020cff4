// The "Deconvolution Options" dialog of deconvolution during an experiment:
// method, cycles, the CPU limit on multi-processor machines and the
// correction switches. Non-modal, built once; the CPU limit, the camera
// offset and the photosensor switch are stored in the user settings.

#include <unistd.h>

#include <map>
#include <string>

#include "decon_jobs.hpp"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"
#include "postprocess/decon_experiment.h"
#include "postprocess/postprocess.h"

void vDeconMethod_cb(DeconTimeParams* params) {
    if (!params) return;
    static const int32_t kMethods[] = {DECON_RATIO, DECON_ENHANCED_RATIO, DECON_ADDITIVE,
                                       DECON_ENHANCED_ADDITIVE};
    if (params->menu_position >= 0 && params->menu_position < 4)
        params->method = kMethods[params->menu_position];
}

namespace {

Widget g_dialog = nullptr;
std::map<std::string, Widget> g_controls;
int g_cycle_min = 1, g_cycle_max = 50;
int g_cpu_min = 1, g_cpu_max = 1;
int g_offset_min = 0, g_offset_max = 32767;
int g_cpus = 1;

char* g_methods[] = {const_cast<char*>("Ratio (conservative)"),
                     const_cast<char*>("Enhanced Ratio (aggressive)"),
                     const_cast<char*>("Additive"), const_cast<char*>("Enhanced Additive")};

Widget keep(const char* name, Widget w) {
    g_controls[name] = w;
    return w;
}

void sensitivity() {
    const DeconTimeParams* p = psGetTimeDeconParams();
    WMSetSensitiveField(g_controls["Normalize Intensity"], p->apply_correction ? 1 : 0);
    WMSetSensitiveField(g_controls["Use Photosensor"],
                        p->apply_correction && p->normalize_intensity ? 1 : 0);
}

void save() {
    IWSaveUserConfig();
}

void method_cb(void*) {
    vDeconMethod_cb(psGetTimeDeconParams());
}

void cpus_cb(void*) {
    decon_jobs::set_cpu_limit(g_cpus);
    IWSetConfigInt("LV_DECON_NUM_CPUS", g_cpus);
    save();
}

void offset_cb(void*) {
    IWSetConfigInt("CAMERA_INTENSITY_OFFSET", psGetTimeDeconParams()->camera_offset);
    save();
}

void photosensor_cb(void*) {
    IWSetConfigBoolean("CORRECT_USE_PHOTOSENSOR", psGetTimeDeconParams()->use_photosensor);
    save();
}

void build() {
    DeconTimeParams* p = psGetTimeDeconParams();
    g_dialog = WMInitDialogBox("Deconvolution Options", 0);
    WMAddBoldLabel("Deconvolution Method");
    keep("Deconvolution Method",
         WMAddOptionMenu(g_methods, 4, &p->menu_position, method_cb, nullptr, 0, 0));
    WMNewRow();
    WMAddBoldLabel("Number of Cycles");
    keep("field:Number of Cycles", WMAddIntField(&p->cycles, 1, 4, 4, &g_cycle_min, &g_cycle_max,
                                                 nullptr, nullptr, nullptr, 0, 0));
    WMNewRow();
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    if (processors > 1) {
        g_cpu_max = int(processors);
        g_cpus = decon_jobs::cpu_limit();
        WMAddBoldLabel("Maximum Number of CPUs to use");
        WMAddToolTip(
            "This is a multi-processor machine.\nYou may want to limit CPU usage if\nto "
            "deconvolve during acquisition");
        keep("field:Maximum Number of CPUs to use",
             WMAddIntField(&g_cpus, 1, 4, 4, &g_cpu_min, &g_cpu_max, nullptr, cpus_cb, nullptr, 0,
                           0));
        WMNewRow();
    }
    keep("Apply Correction", WMAddToggleButton(
                                 "Apply Correction", &p->apply_correction,
                                 [](void*) { sensitivity(); }, nullptr, 0, 0));
    WMNewRow();
    keep("Normalize Intensity", WMAddToggleButton(
                                    "Normalize Intensity", &p->normalize_intensity,
                                    [](void*) { sensitivity(); }, nullptr, 0, 0));
    WMNewRow();
    keep("Use Photosensor",
         WMAddToggleButton("Use Photosensor", &p->use_photosensor, photosensor_cb, nullptr, 0, 0));
    WMAddToolTip("Use Photosensor data when\ndoing Correction");
    WMNewRow();
    p->camera_offset = 50;
    IWGetConfigInt2("CAMERA_INTENSITY_OFFSET", &p->camera_offset, 50);
    WMAddBoldLabel("Camera Intensity Offset");
    WMAddToolTip(
        "Camera Intensity bias (dark current) value.\nTypically around 50 for conventional "
        "cameras;\n800 or more for EMCCD cameras.\nUsed for Image Correction.");
    keep("field:Camera Intensity Offset",
         WMAddIntField(&p->camera_offset, 1, 6, 6, &g_offset_min, &g_offset_max, nullptr, offset_cb,
                       nullptr, 0, 0));
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    keep("Done", WMAddDoneButton(
                     nullptr, [](void*) { WMUndisplayDialogBox(g_dialog); }, nullptr, 0, 0));
    sensitivity();
}

}  // namespace

namespace decon_jobs {

Widget options_control(const char* name) {
    auto it = g_controls.find(name);
    return it == g_controls.end() ? nullptr : it->second;
}

Widget options_dialog() {
    return g_dialog;
}

}  // namespace decon_jobs

extern "C" void vShowDeconOptionsDialog(void) {
    if (!g_dialog) build();
    if (g_dialog) WMDisplayDialogBox(g_dialog, 0);
}
