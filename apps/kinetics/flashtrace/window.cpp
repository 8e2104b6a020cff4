// The Flashtrace window and its options dialog: start-up, the fields and
// their callbacks, and the names derived from the input.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "flashtrace.hpp"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/session.h"
#include "pkengine/pk_results.h"

// Holds the one option record and ties it to the form. start() fills the record from defaults, the
// saved configuration and the command line, copies some values into the window state, builds the
// rows and then loads the input. From then on the callbacks carry edits back from the window state
// to the record, converting units or limiting ranges on the way. new_input() is the common path
// for a changed input or results type: it probes the image, takes its counts and derives the
// output, log and snapshot names. Changes in the number of laser or extra sites end in
// vNewRecoveryModel_cb, which rewrites the per-site models.
PKAnalysisOptions gsPKA_Options;

namespace flashtrace {

Window& window() {
    return kinetics::tool_window<Window>();
}

namespace {

using kinetics::kGroup;
using kinetics::kProbe;
using kinetics::menu_text;
using kinetics::refresh;
using kinetics::set_name;

PKAnalysisOptions& rec() {
    return gsPKA_Options;
}

// Takes the type in the order of the results menu; 0 and any value other than 1 or 2 give "log".
// The dot is left out, so vNewLogFile_cb adds it.
const char* results_extension(int type) {
    return type == 1 ? "txt" : type == 2 ? "csv" : "log";
}

// The record's name buffers hold kNameSize characters.
void name_buffer(char** field) {
    // The old text is copied before it is freed. A null field becomes an empty string, so later
    // code can test the first character without a null check, and a longer name is cut to
    // kNameSize - 1 characters.
    char* buffer = static_cast<char*>(std::calloc(kNameSize, 1));
    if (*field) std::snprintf(buffer, kNameSize, "%s", *field);
    std::free(*field);
    *field = buffer;
}

void roi_size_cb(void*, float*) {
    vNewSiteROISize_cb(nullptr);
}
void response_cb(void*) {
    // Only the first site's kind follows the menu here. The names-only reload then leaves the
    // section, wavelength and extra-site positions as they are.
    rec().siteKind[0] = rec().SiteType;
    new_input(true);
}
void post_corr_cb(void*, float*) {
    rec().PostEventCorrFactor = window().postCorr;
}
void velmap_cb(void*) {
    Window& w = window();
    WMSetSensitiveField(w.smoothingField, rec().VelMap != 0);
    WMSetSensitiveField(w.smoothingLabel, rec().VelMap != 0);
}
void extra_cb(void*, float*) {
    vSetExtraSites_cb(nullptr);
}

void build_options() {
    Window& w = window();
    PKAnalysisOptions& o = rec();
    w.optionsMenu = WMInitSubMenu("More PK Analysis Options...");
    WMStartForm(0, "PK Analysis Options");
    WMAddBoldLabel("Extra Sites:");
    WMNewRow();
    // Static, like the limits further down, so the addresses handed to the form stay valid after
    // this function returns.
    static int three = 3;
    for (int r = 0; r < 4; ++r) {
        WMAddToggleButton("XY (um)", &w.extraOn[r], vSetExtraSites_cb, nullptr, 0, 0);
        for (int k = 0; k < 2; ++k)
            w.extraFields[r][k] = WMAddFloatField(&w.extraXY[r][k], 1, 8, 12, nullptr, nullptr,
                                                  &three, extra_cb, nullptr, 1, 0);
        WMNewRow();
    }
    WMAddSeparator();
    WMNewRow();
    static int zero = 0, one = 1, eleven = 11;
    const kinetics::OptionTargets targets{&o.NormToMean, &o.Photosensor, &o.T0_Offset, &o.SpotROI,
                                          &o.ROISampling};
    WMStartTable(9, 2, 0);
    kinetics::add_normalisation_rows(w, targets);
    WMAddInfoButton("Post-event Corr Factor (X)", nullptr);
    WMAddFloatField(&w.postCorr, 1, 8, 12, nullptr, nullptr, &three, post_corr_cb, nullptr, 1, 0);
    kinetics::add_spot_rows(w, targets);
    WMAddInfoButton("Calculate Vel. & Accel. Maps", nullptr);
    WMAddToggleButton("", &o.VelMap, velmap_cb, nullptr, 1, 0);
    w.smoothingLabel = WMAddInfoButton("Velocity Map Smoothing", nullptr);
    w.smoothingField =
        WMAddIntField(&o.VelSmoothing, 1, 4, 4, &zero, &eleven, &one, nullptr, nullptr, 1, 0);
    WMAddInfoButton("Results File Types", nullptr);
    static char* types[] = {menu_text("Log File (.log)"), menu_text("Tab Delimited (.txt)"),
                            menu_text("Comma Separated (.csv)")};
    WMAddOptionMenu(types, 3, &o.ResultType, vNewResultsType_cb, nullptr, 1, 0);
    WMEndTable();
    WMEndForm();
    WMNewRow();
    kinetics::add_close_button(w);
    WMAddHelpButton("More_Flashtrace_Analysis_Options");
    // Sets the initial sensitivity of the smoothing label and field, which must both exist by now.
    velmap_cb(nullptr);
}

void more_options_button(void*) {
    // A non-null pointer to a non-zero value asks vMoreOptions_cb to show the dialog; start()
    // passes null to build it without showing it.
    static int on = 1;
    vMoreOptions_cb(&on);
}

}  // namespace

// With names_only set, the image is still opened but only the names are derived again. Otherwise
// the counts, levels and extra-site positions are taken from the image too. An empty input or a
// failed open leaves the earlier names in place.
void new_input(bool names_only) {
    Window& w = window();
    PKAnalysisOptions& o = rec();
    vSetStatusText("Loading %s", o.Input);
    if (!o.Input || !*o.Input) return;
    // Non-zero is a failure status. Once the open succeeds, each way out has to close kProbe.
    if (int rc = IMOpen(kProbe, o.Input, "ro")) {
        WMConfirmError("Unable to open %s (status=%d)", o.Input, rc);
        return;
    }
    if (!names_only) {
        int nz = 1, nw = 1, nt = 1, np = 1, sequence = 0;
        IMRtZWTP(kProbe, &nz, &nw, &nt, &np, &sequence);
        if (np >= 2) {
            IMClose(kProbe);
            WMShowWarning("%s", "This tool is not compatible with\nimages containing panels.");
            // Emptying the field makes later calls stop at the empty-input test instead of opening
            // the rejected image again.
            o.Input[0] = 0;
            refresh(w.gwInImage);
            return;
        }
        kinetics::take_input_counts(w, nz, nw, nt);
        // The window counts from 1 and the record from 0: section 3 in the form is Z = 2.
        o.Z = w.zNum - 1;
        o.W = w.waveNum - 1;
        o.lastIndex = w.lastTNum - 1;
        kinetics::read_levels(w);
    }
    // With type 0, an input of window 1 holding cells.lv, and windows 1 and 2 open, this gives
    // output "3", log cells_PKA.log and snapshot cells_PKA.jpg.
    kinetics::derive_names(o.Input, "PKA", "PKA", results_extension(o.ResultType), o.Output, o.Log,
                           w.snapshot);
    if (!names_only) {
        float spacing[3] = {1, 1, 1};
        int nx = 1, ny = 1;
        IMRtDel(kProbe, spacing);
        IMRtXY(kProbe, &nx, &ny);
        const float width = nx * spacing[0], height = ny * spacing[1];
        // Positions outside the image move to its centre, one axis at a time; those inside are
        // kept. With 512 pixels at 0.1 spacing the width is 51.2, so an X of 0 or 60 becomes 25.6.
        for (auto& xy : w.extraXY) {
            if (xy[0] < 0.01f || xy[0] > width) xy[0] = width / 2;
            if (xy[1] < 0.01f || xy[1] > height) xy[1] = height / 2;
        }
        vSetExtraSites_cb(nullptr);
    }
    IMClose(kProbe);
    refresh(w.gwOutImage);
    refresh(w.gwLogFile);
    vSetStatusText("Loaded %s", o.Input);
}

void post_session_notice() {
    kinetics::post_session_notice();
}

// Returns 0 once the form is up, -1 when the arguments end the start, and 1 when the window can't
// be opened.
int start(int argc, char** argv) {
    Window& w = window();
    PKAnalysisOptions& o = rec();
    PK_InitOptions(&o);
    int type = 0;
    // Read before the arguments are parsed, so that the command line has the last word over the
    // saved type.
    if (IWGetConfigInt("PK_RESULTS_FILE_TYPE", &type) == 1) o.ResultType = type;
    if (PK_ParseArguments(&o, argc, argv, nullptr) < 0) return -1;
    name_buffer(&o.Input);
    name_buffer(&o.Output);
    name_buffer(&o.Log);
    w.background = float(o.Bkg);
    // Region type 2 shows the threshold fraction as a percentage: 0.5 appears as 50.
    // vNewSiteROISize_cb converts it back.
    w.siteROISize = o.siteRegion[0] == 2 ? float(100 * o.regionThreshold) : float(o.SiteROISize);
    w.searchHalfWidth = float(o.regionHalfSize);
    w.roiType = o.siteRegion[0];
    w.dataFrom = o.Type == 1 ? 1 : 0;
    w.beamShape = o.Elliptic ? 1 : 0;
    w.spotRadius = float(o.BeamRadiusX);
    w.bias = float(o.Bias);
    w.sessionOn = IWAttach() == 1;

    if (!kinetics::open_window(w, "Flashtrace Data Analysis", vDoQuit_cb)) return 1;
    kinetics::add_file_rows(w, o.Input, o.Output, o.Log, vNewInImage_cb, vNewOutImage_cb,
                            vNewLogFile_cb);
    WMStartForm(0, "responseRow");
    WMAddInfoButton("Response", nullptr);
    static char* responses[] = {menu_text("Bleach"), menu_text("Activation"),
                                menu_text("Auto Determine")};
    WMAddOptionMenu(responses, 3, &o.SiteType, response_cb, nullptr, 1, kGroup);
    WMEndForm();
    WMNewRow();
    kinetics::add_model_row(w, &w.model, vNewRecoveryModel_cb);
    static char* sources[] = {menu_text("Site ROI"), menu_text("Beam Profile")};
    static char* kinds[] = {menu_text("Box"), menu_text("Circle"), menu_text("% Change")};
    const kinetics::RegionWidgets region = kinetics::add_region_table(
        w, {sources, &o.Type, vNewDataFrom_cb, "Site ROI Type", kinds, &o.siteRegion[0],
            vNewSiteROIType_cb, &w.siteROISize, roi_size_cb, &o.regionHalfSize, &o.Elliptic});
    w.roiTypeLabel = region.typeLabel;
    w.roiTypeMenu = region.typeMenu;
    w.roiSizeField = region.sizeField;
    w.shapeLabel = region.shapeLabel;
    static int sixteen = 16;
    kinetics::add_site_table(w, "Number of Laser Sites", &o.NumSites, &sixteen, vNewNumSites_cb,
                             {&o.Bias, &o.Bkg, &o.BeamRadiusX, &o.BeamRadiusY, w.roiSizeField});
    kinetics::add_section_row(w, vNewZNum_cb, vNewWaveNum_cb, vNewLastTNum_cb);
    kinetics::add_status_and_buttons(w, false, vDoQuit_cb, vDoIt_cb, more_options_button,
                                     "FlashtraceAnalysisOptions");
    vNewDataFrom_cb(nullptr);
    vNewDataFrom_cb(nullptr);
    vNewRecoveryModel_cb(nullptr);
    // name_buffer() has made Input non-null, so its first character can be tested directly.
    if (o.Input[0]) new_input(false);
    WMDisplay();
    kinetics::register_program(w, "FlashtraceAnalysis");
    vMoreOptions_cb(nullptr);
    return 0;
}

}  // namespace flashtrace

using flashtrace::rec;
using flashtrace::window;
using kinetics::refresh;

void vNewInImage_cb(void*) {
    flashtrace::new_input(false);
}

void vNewOutImage_cb(void*) {
    kinetics::check_output_name(rec().Output, rec().Input, window().gwOutImage);
}

void vNewLogFile_cb(void*) {
    PKAnalysisOptions& o = rec();
    const std::string extension = std::string(".") + flashtrace::results_extension(o.ResultType);
    kinetics::check_results_name(o.Log, extension.c_str(), window().gwLogFile);
}

// Laser sites come first in the per-site arrays and take the window's model; extra sites follow
// with model 7, or 0 when the model is 0. With two laser sites, one extra site and model 3,
// siteModel becomes 3, 3, 7 and both laser sites get 2 components.
void vNewRecoveryModel_cb(void*) {
    PKAnalysisOptions& o = rec();
    const int model = window().model;
    o.totalSites = std::min(o.NumSites + o.NumExtraSites, PK_MAX_SITES);
    for (int s = 0; s < o.totalSites; ++s) {
        if (s < o.NumSites) {
            o.siteModel[s] = model;
            o.siteComponents[s] = model == 3 ? 2 : 1;
        } else {
            o.siteModel[s] = model != 0 ? 7 : 0;
        }
    }
}

void vNewDataFrom_cb(void*) {
    flashtrace::Window& w = window();
    PKAnalysisOptions& o = rec();
    const bool profile = o.Type == 1;
    WMSetSensitiveField(w.shapeLabel, profile);
    WMSetSensitiveField(w.roiTypeLabel, !profile);
    kinetics::set_data_source(w, profile, w.roiTypeMenu, w.roiSizeField);
    if (profile) o.NumSites = 1;
    refresh(w.sitesField);
    // The search field's sensitivity depends on the data source as well as the region type, so it
    // is worked out again here.
    vNewSiteROIType_cb(nullptr);
    WMUpdateGroup(kinetics::kGroup);
}

// The size field serves two record values, the threshold for type 2 and SiteROISize otherwise.
// Reloading it from the matching one keeps the other value when the type is switched.
void vNewSiteROIType_cb(void*) {
    flashtrace::Window& w = window();
    PKAnalysisOptions& o = rec();
    if (o.siteRegion[0] == 2) {
        w.siteROISize = float(100 * o.regionThreshold);
        WMSetSensitiveField(w.searchField, o.Type != 1);
        // At least the first entry is checked, even while totalSites is still 0.
        for (int s = 0; s < std::max(o.totalSites, 1); ++s) {
            // Models 2 and 6 are not kept with region type 2: both the site and the window's menu
            // go back to 0.
            if (o.siteModel[s] == 2 || o.siteModel[s] == 6) {
                o.siteModel[s] = 0;
                w.model = 0;
                refresh(w.modelMenu);
                WMShowWarning("%s", "Recovery model set to \"None\".");
            }
        }
    } else {
        w.siteROISize = float(o.SiteROISize);
        WMSetSensitiveField(w.searchField, 0);
    }
    refresh(w.roiSizeField);
}

void vNewSiteROISize_cb(void*) {
    flashtrace::Window& w = window();
    PKAnalysisOptions& o = rec();
    if (o.siteRegion[0] == 2) {
        // The percentage is limited before it is stored as a fraction: 250 becomes 100 and is
        // stored as 1.0. The refresh at the end shows the limited value.
        w.siteROISize = std::clamp(w.siteROISize, 0.1f, 100.0f);
        o.regionThreshold = w.siteROISize * 0.01;
    } else {
        if (w.siteROISize < 0.01f) w.siteROISize = 0.01f;
        o.SiteROISize = w.siteROISize;
    }
    refresh(w.roiSizeField);
}

void vNewNumSites_cb(void*) {
    PKAnalysisOptions& o = rec();
    if (o.NumSites < 1) {
        o.NumSites = 1;
        refresh(window().sitesField);
    }
    if (o.NumSites > 100) o.NumSites = 100;
    o.totalSites = o.NumSites + o.NumExtraSites;
    if (o.totalSites > 110) {
        o.totalSites = 110;
        o.NumSites = 110 - o.NumExtraSites;
    }
    // A new count moves the border between laser and extra entries. Going from one to two laser
    // sites, entry 1 may change from an extra site's model to the window's.
    vNewRecoveryModel_cb(nullptr);
}

void vNewZNum_cb(void*) {
    rec().Z = kinetics::check_z(window(), rec().Input);
}

void vNewWaveNum_cb(void*) {
    rec().W = kinetics::check_wave(window(), rec().Input);
}

void vNewLastTNum_cb(void*) {
    rec().lastIndex = kinetics::check_last(window());
}

// The first call builds the dialog but doesn't show it, because optionsBuilt is set only at the
// end; a later call with a non-zero value shows it.
void vMoreOptions_cb(void* show) {
    flashtrace::Window& w = window();
    if (w.optionsMenu < 0) flashtrace::build_options();
    vSetExtraSites_cb(nullptr);
    if (show && *static_cast<int*>(show) && w.optionsBuilt && w.optionsMenu >= 0)
        WMDisplaySubMenu(w.optionsMenu);
    w.optionsBuilt = true;
}

// Packs the switched-on rows without gaps: with rows 0 and 2 on, they fill entries 0 and 1 and
// NumExtraSites is 2. Entries past that count keep old values, so readers must go by the count.
void vSetExtraSites_cb(void*) {
    flashtrace::Window& w = window();
    PKAnalysisOptions& o = rec();
    int k = 0;
    for (int r = 0; r < 4; ++r) {
        const bool on = w.extraOn[r] != 0;
        if (on) {
            o.extraX[k] = w.extraXY[r][0];
            o.extraY[k] = w.extraXY[r][1];
            ++k;
        }
        // start() can load an input before the options dialog is built, when these widgets are
        // still null.
        for (Widget f : w.extraFields[r])
            if (f) WMSetSensitiveField(f, on);
    }
    o.NumExtraSites = k;
    for (auto& row : w.extraFields)
        for (Widget f : row) refresh(f);
    o.totalSites = o.NumSites + o.NumExtraSites;
    vNewRecoveryModel_cb(nullptr);
}

void vNewResultsType_cb(void*) {
    // Saved at once, so that the next start() begins with this type. The names are then derived
    // again to carry the new extension.
    IWSetConfigInt("PK_RESULTS_FILE_TYPE", rec().ResultType);
    IWSaveUserConfig();
    flashtrace::new_input(true);
}

void vDoQuit_cb(void*) {
    PK_CloseAnalysis(&rec());
    std::exit(0);
}
