// The FRAP window and its options dialog: start-up, the fields and their
// callbacks, and the names derived from the input.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "formkit/formkit.h"
#include "frapstudio.hpp"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/session.h"

// Couples one options record, shared by the whole program, to the fields of the FRAP window.
// start() fills the record from the arguments, moves its names into the window's buffers and
// builds the form on the addresses of both, so edits land directly in them. The callbacks then
// keep the two in step where they hold a value differently, such as percent against fraction or
// numbers from 1 against indexes from 0. Changing the data source also re-runs the region type
// logic, which may reset the model.
FrapEngineOptions gsFRAP_Options;

namespace frapstudio {

Window& window() {
    return kinetics::tool_window<Window>();
}

namespace {

using kinetics::kGroup;
using kinetics::menu_text;
using kinetics::refresh;
using kinetics::set_name;

FrapEngineOptions& rec() {
    return gsFRAP_Options;
}

// Only adapts the signature: the value argument is ignored because vNewRegionSize_cb reads the
// window's regionSize, the field this widget is built on.
void region_size_cb(void*, float*) {
    vNewRegionSize_cb(nullptr);
}
// Raises an entry such as 0 or -3 to 1 and redraws only then; no upper limit is applied here.
void sites_cb(void*) {
    if (rec().numSites < 1) {
        rec().numSites = 1;
        refresh(window().sitesField);
    }
}

void build_options() {
    Window& w = window();
    FrapEngineOptions& o = rec();
    w.optionsMenu = WMInitSubMenu("More FRAP Analysis Options...");
    WMStartForm(0, "FRAP Options");
    const kinetics::OptionTargets targets{&o.normToMean, &o.photosensor, &o.t0Offset, &o.spotROI,
                                          &o.roiSampling};
    WMStartTable(5, 2, 0);
    kinetics::add_normalisation_rows(w, targets);
    kinetics::add_spot_rows(w, targets);
    WMEndTable();
    WMEndForm();
    WMNewRow();
    kinetics::add_close_button(w);
}

}  // namespace

// Returns -1 when the arguments do not parse, 1 when the window cannot be opened, and 0 once the
// form is up.
int start(int argc, char** argv) {
    Window& w = window();
    FrapEngineOptions& o = rec();
    FRAP_iInitOptions(&o);
    if (FRAP_iParseArgs(&o, argc, argv, nullptr) < 0) return -1;
    // A bad input is reported in the window; it never ends the program.
    o.exitOnError = 0;
    // Copies a parsed name into its window buffer, then frees the heap string. The record is
    // pointed at the buffers below, so its names must not be freed from then on.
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
    // Type 2 shows a threshold in percent (0.3 appears as 30); the other types show the region
    // factor.
    w.regionSize = o.regionType == 2 ? float(100 * o.bleachThreshold) : float(o.regionFactor);
    w.searchHalfWidth = float(o.bleachHalfWidth);
    w.spotRadius = float(o.beamRadiusX);
    w.bias = float(o.bias);
    w.beamShape = o.elliptic;
    w.sessionOn = IWAttach() == 1;

    if (!kinetics::open_window(w, "FRAP Data Analysis", vDoQuit)) return 1;
    kinetics::add_file_rows(w, w.input, w.output, w.log, vNewInImage_cb, vNewOutImage_cb,
                            vNewLogFile_cb);
    WMAddSeparator();
    WMNewRow();
    kinetics::add_model_row(w, &o.model, vNewModel_cb);
    static char* sources[] = {menu_text("Bleach ROI"), menu_text("Bleach Profile")};
    static char* kinds[] = {menu_text("Box"), menu_text("Circle"), menu_text("% Bleach")};
    const kinetics::RegionWidgets region = kinetics::add_region_table(
        w, {sources, &o.dataSource, vNewDataFrom_cb, "Bleach ROI Type", kinds, &o.regionType,
            vNewRegionType_cb, &w.regionSize, region_size_cb, &o.bleachHalfWidth, &o.elliptic});
    w.regionMenu = region.typeMenu;
    w.regionSizeField = region.sizeField;
    kinetics::add_site_table(w, "Number of Bleach Sites", &o.numSites, nullptr, sites_cb,
                             {&o.bias, &o.background, &o.beamRadiusX, &o.beamRadiusY});
    kinetics::add_section_row(w, vNewZNum_cb, vNewWaveNum_cb, vNewLastTNum_cb);
    kinetics::add_status_and_buttons(w, true, vDoQuit, vDoIt, vMoreOptions_cb, "FrapStudio");
    // Run by hand so that the widgets match the parsed options; through vNewRegionType_cb it can
    // already reset a model given as an argument.
    vNewDataFrom_cb(nullptr);
    WMDisplay();
    kinetics::register_program(w, "FrapStudio");
    build_options();
    // Treats a name from the arguments as if it had been typed, which needs the fields built
    // above.
    if (w.input[0]) vNewInImage_cb(nullptr);
    return 0;
}

}  // namespace frapstudio

using frapstudio::rec;
using frapstudio::window;
using kinetics::refresh;

void vNewInImage_cb(void*) {
    frapstudio::Window& w = window();
    FrapEngineOptions& o = rec();
    if (!w.input[0]) return;
    // On failure the counts and names of the previous input stay as they were.
    if (int rc = IMOpen(kinetics::kProbe, w.input, "ro")) {
        WMConfirmError("Unable to open %s (status=%d)", w.input, rc);
        return;
    }
    int nz = 1, nw = 1, nt = 1;
    IMRtZWT2(kinetics::kProbe, &nz, &nw, &nt);
    kinetics::take_input_counts(w, nz, nw, nt);
    // The window numbers from 1 and the record from 0, so a last time point of 21 gives lastIndex
    // 20.
    o.Z = w.zNum - 1;
    o.W = w.waveNum - 1;
    o.lastIndex = w.lastTNum - 1;
    kinetics::read_levels(w);
    kinetics::derive_names(w.input, "FRAP", "frap", "log", w.output, w.log, w.jpeg);
    IMClose(kinetics::kProbe);
    WMUpdateGroup(kinetics::kGroup);
}

void vNewOutImage_cb(void*) {
    frapstudio::Window& w = window();
    kinetics::check_output_name(w.output, w.input, w.gwOutImage);
}

void vNewLogFile_cb(void*) {
    frapstudio::Window& w = window();
    kinetics::check_results_name(w.log, ".log", w.gwLogFile);
}

void vNewModel_cb(void*) {
    rec().components = rec().model == 3 ? 2 : 1;
}

void vNewDataFrom_cb(void*) {
    frapstudio::Window& w = window();
    FrapEngineOptions& o = rec();
    const bool profile = o.dataSource == 1;
    kinetics::set_data_source(w, profile, w.regionMenu, w.regionSizeField);
    // The profile source takes one site; switching back to the region source does not restore the
    // earlier count.
    if (profile) o.numSites = 1;
    refresh(w.sitesField);
    vNewRegionType_cb(nullptr);
}

void vNewRegionType_cb(void*) {
    frapstudio::Window& w = window();
    FrapEngineOptions& o = rec();
    if (o.regionType == 2) {
        w.regionSize = float(100 * o.bleachThreshold);
        // Models 2 and 6 are not kept with a threshold region. components is set here too, since
        // assigning the model does not run vNewModel_cb.
        if (o.model == 2 || o.model == 6) {
            o.model = 0;
            o.components = 1;
            refresh(w.modelMenu);
            WMShowWarning("%s", "Recovery model set to \"None\".");
        }
        // The search field is usable only for a threshold region with the region source, hence the
        // call from vNewDataFrom_cb.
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
        // An entry of 150 becomes 100 and is stored as threshold 1.0; 0 becomes 0.1, stored as
        // 0.001.
        w.regionSize = std::clamp(w.regionSize, 0.1f, 100.0f);
        o.bleachThreshold = w.regionSize / 100.0;
    } else {
        if (w.regionSize < 0.01f) w.regionSize = 0.01f;
        o.regionFactor = w.regionSize;
    }
    refresh(w.regionSizeField);
}

void vNewZNum_cb(void*) {
    rec().Z = kinetics::check_z(window(), window().input);
}

void vNewWaveNum_cb(void*) {
    rec().W = kinetics::check_wave(window(), window().input);
}

void vNewLastTNum_cb(void*) {
    rec().lastIndex = kinetics::check_last(window());
}

void vMoreOptions_cb(void*) {
    if (window().optionsMenu >= 0) WMDisplaySubMenu(window().optionsMenu);
}

void vDoQuit(void*) {
    FrapEngineOptions& o = rec();
    // The run is released while the names are still set; they are detached before the options are
    // freed, because they point into the window's buffers and not the heap.
    FRAP_iReleaseRun(&o);
    // The name buffers are the window's.
    o.input = o.output = o.log = nullptr;
    FRAP_iFreeOptions(&o);
    std::exit(0);
}
