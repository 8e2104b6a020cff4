// The FRAP window and its options dialog: start-up, the fields and their
// callbacks, and the names derived from the input.

#include <Xm/Xm.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formkit/formkit.h"
#include "frapstudio.hpp"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"

FrapEngineOptions gsFRAP_Options;

namespace frapstudio {

Window& window() {
    static Window w;
    static const bool status_line =
        (vSetStatusTextField(&w.statusField, w.status, int(sizeof w.status)), true);
    (void)status_line;
    return w;
}

namespace {

constexpr int kGroup = 1;
constexpr int kProbe = 99;

char* S(const char* s) {
    return const_cast<char*>(s);
}

FrapEngineOptions& rec() {
    return gsFRAP_Options;
}

void refresh(Widget w) {
    if (w) WMUpdateField(w);
}

void set_name(char* field, const std::string& value) {
    std::snprintf(field, kNameSize, "%s", value.c_str());
}

bool names_window(const char* name) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

std::string derived(const char* input, const char* extension) {
    char out[TALVAN_NAME_SIZE] = "";
    TalvanGenerateFileName(input, "FRAP", extension, out);
    return out;
}

std::string data_folder() {
    if (const char* v = IWGetConfig("LV_DATA"); v && *v) return v;
    if (const char* v = std::getenv("LV_DATA"); v && *v) return v;
    const char* home = std::getenv("HOME");
    return home ? home : ".";
}

void wm_close(void*) {
    vDoQuit(nullptr);
}
int quit_signal = -1;
void on_quit(int) {
    if (quit_signal >= 0) WMNoticeSignal(quit_signal);
}
void quit_proc(void*) {
    vDoQuit(nullptr);
}

void search_cb(void*, float*) {
    Window& w = window();
    if (w.searchHalfWidth < 0) w.searchHalfWidth = 0.001f;
    rec().bleachHalfWidth = w.searchHalfWidth;
    refresh(w.searchField);
}
void region_size_cb(void*, float*) {
    vNewRegionSize_cb(nullptr);
}
void sites_cb(void*) {
    if (rec().numSites < 1) {
        rec().numSites = 1;
        refresh(window().sitesField);
    }
}
void background_cb(void*, float*) {
    rec().background = window().background;
}
void bias_cb(void*, float*) {
    rec().bias = window().bias;
}
void spot_radius_cb(void*, float*) {
    Window& w = window();
    if (w.spotRadius < 0.005f) w.spotRadius = 0.005f;
    rec().beamRadiusX = rec().beamRadiusY = w.spotRadius;
}
void shape_cb(void*) {
    rec().elliptic = window().beamShape;
    vNewDataFrom_cb(nullptr);
}
void norm_cb(void*) {
    if (rec().normToMean) {
        rec().photosensor = 0;
        refresh(window().photoToggle);
    }
}
void photo_cb(void*) {
    if (rec().photosensor) {
        rec().normToMean = 0;
        refresh(window().normToggle);
    }
}
void t0_cb(void*, float*) {
    rec().t0Offset = window().t0Offset;
}
void spot_search_cb(void*, float*) {
    Window& w = window();
    if (w.spotSearch < 0.05f) {
        w.spotSearch = 0.05f;
        refresh(w.spotSearchField);
    }
    rec().spotROI = w.spotSearch;
}
void sampling_cb(void*) {
    if (rec().roiSampling < 1) {
        rec().roiSampling = 1;
        refresh(window().samplingField);
    }
}
void close_options_cb(void*) {
    if (window().optionsMenu >= 0) WMUndisplaySubMenu(window().optionsMenu);
}

void build_options() {
    Window& w = window();
    FrapEngineOptions& o = rec();
    w.optionsMenu = WMInitSubMenu("More FRAP Analysis Options...");
    WMStartForm(0, "FRAP Options");
    static int two = 2, three = 3, one = 1, eight = 8;
    WMStartTable(5, 2, 0);
    WMAddInfoButton("Normalize to Mean Intensity", nullptr);
    w.normToggle = WMAddToggleButton("", &o.normToMean, norm_cb, nullptr, 1, 0);
    WMAddInfoButton("Use Photosensor Values", nullptr);
    w.photoToggle = WMAddToggleButton("", &o.photosensor, photo_cb, nullptr, 1, 0);
    WMAddInfoButton("Time Zero Offset (secs)", nullptr);
    WMAddFloatField(&w.t0Offset, 1, 8, 12, nullptr, nullptr, &three, t0_cb, nullptr, 1, 0);
    WMAddInfoButton("Spot Search ROI (um)", nullptr);
    w.spotSearchField = WMAddFloatField(&w.spotSearch, 1, 8, 12, nullptr, nullptr, &two,
                                        spot_search_cb, nullptr, 1, 0);
    WMAddInfoButton("Spot ROI Sampling Interval (pixels)", nullptr);
    w.samplingField =
        WMAddIntField(&o.roiSampling, 1, 4, 4, &one, &eight, &one, sampling_cb, nullptr, 1, 0);
    WMEndTable();
    WMEndForm();
    WMNewRow();
    WMAddFuncButton("Close", close_options_cb, nullptr, 0, 0);
}

}  // namespace

int start(int argc, char** argv) {
    Window& w = window();
    FrapEngineOptions& o = rec();
    FRAP_iInitOptions(&o);
    if (FRAP_iParseArgs(&o, argc, argv, nullptr) < 0) return -1;
    // A bad input is reported in the window; it never ends the program.
    o.exitOnError = 0;
    auto adopt = [](char** field, char* buffer) {
        if (*field) set_name(buffer, *field);
        std::free(*field);
        *field = nullptr;
    };
    adopt(&o.input, w.input);
    adopt(&o.output, w.output);
    adopt(&o.log, w.log);
    o.input = w.input;
    o.output = w.output;
    o.log = w.log;
    w.background = float(o.background);
    w.regionSize = o.regionType == 2 ? float(100 * o.bleachThreshold) : float(o.regionFactor);
    w.searchHalfWidth = float(o.bleachHalfWidth);
    w.spotRadius = float(o.beamRadiusX);
    w.bias = float(o.bias);
    w.beamShape = o.elliptic;
    w.sessionOn = IWAttach() == 1;

    WMAdjustToFixedFont(1);
    WMSetShellResize(0);
    WMSetResourceClassName("Celestor");
    Widget form = WMInit("FRAP Data Analysis");
    if (!form) return 1;
    if (!w.sessionOn) WMPostInfo("Celestor not running. Input/Output with windows disabled.", 6);
    w.shell = form;
    while (w.shell && !XtIsShell(w.shell)) w.shell = XtParent(w.shell);
    if (w.shell) XtVaSetValues(w.shell, XmNtitle, "FRAP Data Analysis", nullptr);
    WMSetMwmCloseCb(w.shell, wm_close, nullptr);

    static char directory[kNameSize] = "", pattern[kNameSize] = "*";
    WMStartForm(0, "fileRow");
    w.gwInImage = WMAddGetFile("Input  Image", directory, pattern, kNameSize, 30, w.input,
                               vNewInImage_cb, nullptr, 1, kGroup);
    WMEndForm();
    WMNewRow();
    WMStartForm(0, "fileRow");
    w.gwOutImage = WMAddGetFile("Output Image", directory, pattern, kNameSize, 30, w.output,
                                vNewOutImage_cb, nullptr, 1, kGroup);
    WMEndForm();
    WMNewRow();
    WMStartForm(0, "fileRow");
    w.gwLogFile = WMAddGetFile("Results File", directory, pattern, kNameSize, 30, w.log,
                               vNewLogFile_cb, nullptr, 1, kGroup);
    WMEndForm();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMStartForm(0, "modelRow");
    WMAddInfoButton("Recovery Model", nullptr);
    static char* models[] = {S("None"), S("Smooth Curve"), S("2D Diffusion"),
                             S("2D Diffusion, 2 Component")};
    w.modelMenu = WMAddOptionMenu(models, 4, &o.model, vNewModel_cb, nullptr, 1, kGroup);
    WMEndForm();
    WMNewRow();
    static int one = 1, two = 2;
    WMStartTable(3, 4, 0);
    WMAddInfoButton("Recovery Data From", nullptr);
    static char* sources[] = {S("Bleach ROI"), S("Bleach Profile")};
    WMAddOptionMenu(sources, 2, &o.dataSource, vNewDataFrom_cb, nullptr, 1, kGroup);
    WMAddInfoButton(" ", nullptr);
    WMAddInfoButton(" ", nullptr);
    WMAddInfoButton("Bleach ROI Type", nullptr);
    static char* kinds[] = {S("Box"), S("Circle"), S("% Bleach")};
    w.regionMenu = WMAddOptionMenu(kinds, 3, &o.regionType, vNewRegionType_cb, nullptr, 1, kGroup);
    w.regionSizeField = WMAddFloatField(&w.regionSize, 1, 6, 10, nullptr, nullptr, &two,
                                        region_size_cb, nullptr, 1, kGroup);
    w.searchField = WMAddFloatField(&w.searchHalfWidth, 1, 6, 10, nullptr, nullptr, &two, search_cb,
                                    nullptr, 1, kGroup);
    WMAddInfoButton("Beam Profile Shape", nullptr);
    static char* shapes[] = {S("Symmetric"), S("Elliptic")};
    w.shapeMenu = WMAddOptionMenu(shapes, 2, &w.beamShape, shape_cb, nullptr, 1, kGroup);
    WMAddInfoButton(" ", nullptr);
    WMAddInfoButton(" ", nullptr);
    WMEndTable();
    WMNewRow();
    WMStartTable(2, 4, 0);
    WMAddInfoButton("Number of Bleach Sites", nullptr);
    w.sitesField =
        WMAddIntField(&o.numSites, 1, 4, 4, &one, nullptr, &one, sites_cb, nullptr, 1, kGroup);
    WMAddInfoButton("Background Intensity", nullptr);
    w.bkgField = WMAddFloatField(&w.background, 1, 8, 12, nullptr, nullptr, &one, background_cb,
                                 nullptr, 1, kGroup);
    WMAddInfoButton("Spot Radius (um @ 1/e2)", nullptr);
    WMAddFloatField(&w.spotRadius, 1, 8, 12, nullptr, nullptr, &two, spot_radius_cb, nullptr, 1,
                    kGroup);
    WMAddInfoButton("Image Bias", nullptr);
    w.biasField =
        WMAddFloatField(&w.bias, 1, 8, 12, nullptr, nullptr, &one, bias_cb, nullptr, 1, kGroup);
    WMEndTable();
    WMNewRow();
    WMStartForm(0, "sectionRow");
    WMAddInfoButton("Z Section", nullptr);
    w.zField =
        WMAddIntField(&w.zNum, 1, 4, 4, nullptr, nullptr, &one, vNewZNum_cb, nullptr, 1, kGroup);
    WMAddInfoButton("Wave Num", nullptr);
    w.waveField = WMAddIntField(&w.waveNum, 1, 4, 4, nullptr, nullptr, &one, vNewWaveNum_cb,
                                nullptr, 1, kGroup);
    WMAddInfoButton("Last T Num", nullptr);
    w.lastField = WMAddIntField(&w.lastTNum, 1, 4, 4, nullptr, nullptr, &one, vNewLastTNum_cb,
                                nullptr, 1, kGroup);
    WMEndForm();
    WMNewRow();
    w.statusField = WMAddText(w.status, 45, 0);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton(nullptr, vDoQuit, nullptr, 0, 0);
    w.doIt = WMAddFuncButton("     Do It     ", vDoIt, nullptr, 0, 0);
    WMAddFuncButton("More Options...", vMoreOptions_cb, nullptr, 0, 0);
    WMAddHelpButton("FrapStudio");
    vNewDataFrom_cb(nullptr);
    WMDisplay();
    quit_signal = WMAddSignal(quit_proc, nullptr);
    CTRunRegisterPgm("FrapStudio", w.shell, on_quit);
    build_options();
    if (w.input[0]) vNewInImage_cb(nullptr);
    return 0;
}

}  // namespace frapstudio

using frapstudio::rec;
using frapstudio::refresh;
using frapstudio::window;

void vNewInImage_cb(void*) {
    frapstudio::Window& w = window();
    FrapEngineOptions& o = rec();
    if (!w.input[0]) return;
    if (int rc = IMOpen(frapstudio::kProbe, w.input, "ro")) {
        WMConfirmError("Unable to open %s (status=%d)", w.input, rc);
        return;
    }
    int nz = 1, nw = 1, nt = 1;
    IMRtZWT2(frapstudio::kProbe, &nz, &nw, &nt);
    w.zNum = nz / 2 + 1;
    o.Z = w.zNum - 1;
    if (w.waveNum > nw) w.waveNum = 1;
    o.W = w.waveNum - 1;
    w.lastTNum = nt;
    o.lastIndex = nt - 1;
    double value = 0;
    if (IMRtExHdrValueZWT(frapstudio::kProbe, 0, 0, 0, 14, &value) == 0) {
        w.bias = value < 1e-11 ? 50.0f : float(value);
        o.bias = w.bias;
    }
    if (IMRtExHdrValueZWT(frapstudio::kProbe, 0, 0, 0, 15, &value) == 0) {
        w.background = value < 1e-11 ? 0.0f : float(value);
        o.background = w.background;
    }
    if (frapstudio::names_window(w.input) || IMRtWID(frapstudio::kProbe) > 0) {
        int free_window = 1;
        while (free_window < 19 && IWIsWinExist(free_window) == 1) ++free_window;
        frapstudio::set_name(w.output, std::to_string(free_window));
        char file[frapstudio::kNameSize] = "";
        if (IWRtFilename(frapstudio::kProbe, 0, file) == 1 && file[0]) {
            file[frapstudio::kNameSize - 1] = 0;
            frapstudio::set_name(w.log, frapstudio::derived(file, "log"));
            frapstudio::set_name(w.jpeg, frapstudio::derived(file, "jpg"));
        } else {
            const std::string folder = frapstudio::data_folder();
            frapstudio::set_name(w.log, folder + "/frap.log");
            frapstudio::set_name(w.jpeg, folder + "/frap.jpg");
        }
    } else {
        frapstudio::set_name(w.output, frapstudio::derived(w.input, "lv"));
        frapstudio::set_name(w.log, frapstudio::derived(w.input, "log"));
        frapstudio::set_name(w.jpeg, frapstudio::derived(w.input, "jpg"));
    }
    IMClose(frapstudio::kProbe);
    WMUpdateGroup(frapstudio::kGroup);
}

void vNewOutImage_cb(void*) {
    frapstudio::Window& w = window();
    std::string name = w.output;
    if (name.size() > 1 && name.find(".lv") == std::string::npos &&
        !frapstudio::names_window(w.output))
        frapstudio::set_name(w.output, name + ".lv");
    if (std::strcmp(w.output, w.input) == 0) {
        w.output[0] = 0;
        refresh(w.gwOutImage);
        WMShowWarning("%s", "You can't use the same file/window name\nfor Output as Input");
        return;
    }
    refresh(w.gwOutImage);
}

void vNewLogFile_cb(void*) {
    frapstudio::Window& w = window();
    const std::string name = w.log;
    if (!name.empty() && name.find(".log") == std::string::npos)
        frapstudio::set_name(w.log, name + ".log");
    refresh(w.gwLogFile);
}

void vNewModel_cb(void*) {
    rec().components = rec().model == 3 ? 2 : 1;
}

void vNewDataFrom_cb(void*) {
    frapstudio::Window& w = window();
    FrapEngineOptions& o = rec();
    const bool profile = o.dataSource == 1;
    WMSetSensitiveField(w.shapeMenu, profile);
    if (w.spotSearchField) WMSetSensitiveField(w.spotSearchField, profile);
    if (w.samplingField) WMSetSensitiveField(w.samplingField, profile);
    WMSetSensitiveField(w.regionMenu, !profile);
    WMSetSensitiveField(w.regionSizeField, !profile);
    WMSetSensitiveField(w.searchField, !profile);
    WMSetSensitiveField(w.sitesField, !profile);
    if (profile) o.numSites = 1;
    refresh(w.sitesField);
    vNewRegionType_cb(nullptr);
}

void vNewRegionType_cb(void*) {
    frapstudio::Window& w = window();
    FrapEngineOptions& o = rec();
    if (o.regionType == 2) {
        w.regionSize = float(100 * o.bleachThreshold);
        if (o.model == 2 || o.model == 6) {
            o.model = 0;
            o.components = 1;
            refresh(w.modelMenu);
            WMShowWarning("%s", "Recovery model set to \"None\".");
        }
        WMSetSensitiveField(w.searchField, o.dataSource != 1);
    } else {
        w.regionSize = float(o.regionFactor);
        WMSetSensitiveField(w.searchField, 0);
    }
    refresh(w.regionSizeField);
}

void vNewRegionSize_cb(void*) {
    frapstudio::Window& w = window();
    FrapEngineOptions& o = rec();
    if (o.regionType == 2) {
        w.regionSize = std::clamp(w.regionSize, 0.1f, 100.0f);
        o.bleachThreshold = w.regionSize / 100.0;
    } else {
        if (w.regionSize < 0.01f) w.regionSize = 0.01f;
        o.regionFactor = w.regionSize;
    }
    refresh(w.regionSizeField);
}

void vNewZNum_cb(void*) {
    frapstudio::Window& w = window();
    if (w.input[0] && IMOpen(frapstudio::kProbe, w.input, "ro") == 0) {
        int nz = 1, nw = 1, nt = 1;
        IMRtZWT2(frapstudio::kProbe, &nz, &nw, &nt);
        IMClose(frapstudio::kProbe);
        if (w.zNum > nz) w.zNum = nz / 2 + 1;
    }
    if (w.zNum < 1) {
        w.zNum = 1;
        WMConfirmError("%s", "Z numbers are between 1 and NZ");
    }
    refresh(w.zField);
    rec().Z = w.zNum - 1;
}

void vNewWaveNum_cb(void*) {
    frapstudio::Window& w = window();
    if (w.input[0] && IMOpen(frapstudio::kProbe, w.input, "ro") == 0) {
        int nz = 1, nw = 1, nt = 1;
        IMRtZWT2(frapstudio::kProbe, &nz, &nw, &nt);
        IMClose(frapstudio::kProbe);
        if (w.waveNum > nw) w.waveNum = 1;
    }
    if (w.waveNum < 1 || w.waveNum > 5) {
        w.waveNum = w.waveNum < 1 ? 1 : 5;
        WMConfirmError("Wavelength numbers are between 1 and %d", 5);
    }
    refresh(w.waveField);
    rec().W = w.waveNum - 1;
}

void vNewLastTNum_cb(void*) {
    frapstudio::Window& w = window();
    if (w.lastTNum < 1) {
        w.lastTNum = 1;
        refresh(w.lastField);
    }
    rec().lastIndex = w.lastTNum - 1;
}

void vMoreOptions_cb(void*) {
    if (window().optionsMenu >= 0) WMDisplaySubMenu(window().optionsMenu);
}

void vDoQuit(void*) {
    FrapEngineOptions& o = rec();
    FRAP_iReleaseRun(&o);
    // The name buffers are the window's.
    o.input = o.output = o.log = nullptr;
    FRAP_iFreeOptions(&o);
    std::exit(0);
}
