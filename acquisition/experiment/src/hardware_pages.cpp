// The instrument-dependent parts of the Standard designer: the Plate page,
// the multiplexed channel page and its sets, the polychroic choice, the
// Steadyline toggles and the camera-shutter choices of the channel rows.

#include "experiment/hardware_pages.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <Xm/Text.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <string>
#include <vector>

#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/pctalk.h"
#include "controller_client/shutters.h"
#include "core/ccd_record.h"
#include "experiment/design_fragments.h"
#include "experiment/design_rules.h"
#include "experiment/designer_dialogs.h"
#include "experiment/experiment_dialog.h"
#include "experiment/standard_designer.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"

using namespace standard_designer;

namespace {

constexpr int kGeneral = DESIGN_GROUP_GENERAL;
constexpr int kChannels = DESIGN_GROUP_CHANNELS;

StandardDesign& design() {
    return gsStandardDesign;
}

// Holds widgets and text buffers that outlive the functions building them. The menu fields are
// given the char arrays directly, so this state has to last as long as the forms do.
struct Pages {
    // Indexed by the HardwareField value. An entry stays null until its widget is built, which may
    // not happen at all on an instrument without that hardware, so users of this array test for
    // null.
    Widget fields[int(HardwareField::kCount)] = {};
    Widget steadyline_buttons[3] = {};
    int steadyline_count = 0;
    Widget channel_tabs = nullptr;
    Widget conventional_page = nullptr;
    Widget multiplexed_page = nullptr;
    // Plate page choices (menu positions).
    char pattern_text[12] = "";
    char af_method_text[28] = "";
    char af_model_text[16] = "";
    // Polychroic choice.
    std::vector<std::string> polychroic_names;
    // Points into the strings of polychroic_names. The two vectors must be refilled together, and
    // the names must not be added to or changed while the menu uses these pointers.
    std::vector<char*> polychroic_pointers;
    char polychroic_text[21] = "";
};
Pages g_pages;

Widget keep(HardwareField field, Widget w) {
    g_pages.fields[int(field)] = w;
    return w;
}

// Adds a label cell and, when given, its tool tip. The tip goes through "%s" so that a percent
// sign in the text is shown instead of being read as a format directive.
Widget caption(const char* text, const char* tooltip = nullptr) {
    Widget w = WMAddInfoButton(text, nullptr);
    if (tooltip) WMAddToolTip("%s", tooltip);
    return w;
}

// Stores a Plate page setting, saves the user settings and marks the design
// modified.
void designer_settings_int(const char* key, int value) {
    IWSetConfigInt(key, value);
    IWSaveUserConfig();
    vSetDesignModified(1);
}
void designer_settings_bool(const char* key, int value) {
    IWSetConfigBoolean(key, value);
    IWSaveUserConfig();
    vSetDesignModified(1);
}

// Copies at most size - 1 characters and ends the text.
void copy_text(char* out, size_t size, const char* text) {
    if (size == 0) return;
    // A null text counts as length 0, and strnlen reads no further than size - 1 characters. With
    // a 12-byte buffer, "Serpentine" gives n = 10 and the closing zero goes to out[10].
    const size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) memcpy(out, text, n);
    out[n] = '\0';
}

// Accepts a null widget, because the refresh functions also run while some pages are not built yet
// or when the instrument has no use for them.
void set_sensitive(Widget w, bool on) {
    if (w) WMSetSensitiveField(w, on ? 1 : 0);
}

// ---- multiplexed sets ----

MXWSet* multiplexed_set(int index) {
    // The list is asked for again at each call, so a set index kept in the design is checked
    // against the sets configured now. A missing list or an index out of range gives null.
    MXWSet** sets = nullptr;
    int count = 0;
    vGetMultiplexedWavelengthSets(&sets, &count);
    if (!sets || index < 0 || index >= count) return nullptr;
    return sets[index];
}

int multiplexed_set_count() {
    MXWSet** sets = nullptr;
    int count = 0;
    vGetMultiplexedWavelengthSets(&sets, &count);
    return sets ? count : 0;
}

// The number and its text must change together: the combo box is bound to the text, while the
// number is what a bad entry is restored from. For example, 0.05 seconds is shown as "0.0500".
void set_exposure(DesignMultiplexRow& row, float seconds) {
    row.fExposure = seconds;
    snprintf(row.cExposureText, sizeof row.cExposureText, "%6.4f", double(seconds));
}

// The pair's exposures from the modes of the excitation filters named `ex1`
// and `ex2`, and channel 1's ND filter (shared by both) from its mode.
void exposures_from_modes(const char* ex1, const char* ex2) {
    DesignMultiplexRow* rows = design().sMultiplex;
    const int filters = ccdstruct ? ccdstruct->nexfilter : 0;
    char** names = ccdstruct ? ccdstruct->exfiltername : nullptr;
    int nd_count = 0;
    char** nd = nd_names(&nd_count);
    // The index i is used both as a position in the filter names and as a mode number, so the two
    // lists have to run in the same order. The loop goes on to the end, so with duplicate names
    // the last usable mode decides. A filter that matches neither name changes nothing.
    for (int i = 0; names && i < filters; i++) {
        if (!names[i]) continue;
        ModeInfo mode;
        if (!get_mode(i, &mode)) continue;
        if (ex1 && strcmp(names[i], ex1) == 0) {
            set_exposure(rows[0], mode.exposure);
            // A mode whose ND position lies outside the current list leaves both the position and
            // the name in row 0 alone, so that the two keep describing the same filter.
            if (nd && mode.nd >= 0 && mode.nd < nd_count) {
                rows[0].iNdFilter = mode.nd;
                copy_text(rows[0].cNdName, sizeof rows[0].cNdName, nd[mode.nd]);
            }
        }
        if (ex2 && strcmp(names[i], ex2) == 0) set_exposure(rows[1], mode.exposure);
    }
}

// Steps 2 and 3 of applying a set: names, instructions, exposures.
void apply_set(int index) {
    // An unknown index returns before anything is touched, so the earlier set stays in the design.
    // Otherwise the rows, the hint and the exposures are replaced, but nothing is redrawn here;
    // both callers follow up with redraw_multiplexed.
    const MXWSet* set = multiplexed_set(index);
    if (!set) return;
    StandardDesign& d = design();
    d.iMultiplexSet = index;
    DesignMultiplexRow* rows = d.sMultiplex;
    copy_text(rows[0].cExName, sizeof rows[0].cExName, set->ex1);
    copy_text(rows[1].cExName, sizeof rows[1].cExName, set->ex2);
    copy_text(rows[0].cEmName, sizeof rows[0].cEmName, set->em1);
    copy_text(rows[1].cEmName, sizeof rows[1].cEmName, set->em2);
    copy_text(rows[0].cSource, sizeof rows[0].cSource, set->ex1Shutter);
    copy_text(rows[1].cSource, sizeof rows[1].cSource, set->ex2Shutter);
    snprintf(d.cMultiplexHint, sizeof d.cMultiplexHint,
             "* Place %s filter in the secondary Filter Slot\n* Be sure that Beam Combiner is at "
             "position %d (%s)\n* Be sure that the Polychroic is at position %d (%s)",
             set->ex2 ? set->ex2 : "", set->beamCombinerPosition,
             set->beamCombiner ? set->beamCombiner : "", set->polychroicPosition,
             set->polychroicName ? set->polychroicName : "");
    vSetDesignModified(1);
    exposures_from_modes(set->ex1, set->ex2);
}

// Redraws the Multiplexed page: the table's sensitivity, texts and hint.
void redraw_multiplexed() {
    const StandardDesign& d = design();
    set_sensitive(g_pages.fields[int(HardwareField::kMultiplexedTable)], d.iMultiplexed != 0);
    if (Widget hint = g_pages.fields[int(HardwareField::kMultiplexedHint)])
        XmTextSetString(hint, const_cast<char*>(d.cMultiplexHint));
    // The toggle has to be told to read iMultiplexed again, since vMultiplexedToggled_cb may have
    // just cleared the flag that the user's click had set.
    if (Widget toggle = g_pages.fields[int(HardwareField::kMultiplexedToggle)])
        WMUpdateField(toggle);
    // build_multiplexed_page also calls this function, possibly before the designer is complete,
    // so the update of the whole channel group waits until it is built.
    if (iStandardDesignerBuilt()) WMUpdateGroup(kChannels);
}

// The client pointer is no address but the row number, 0 or 1, given when the combo box was made.
// Typing "0.25" stores 0.25 and rewrites the text as "0.2500". Text that does not begin with a
// positive number, such as "abc" or "-1", is replaced by the last accepted exposure, and the
// design is not marked modified.
void multiplex_exposure_changed(int, const char* text, void* client) {
    DesignMultiplexRow& row = design().sMultiplex[reinterpret_cast<intptr_t>(client) ? 1 : 0];
    char* end = nullptr;
    const float value = text ? strtof(text, &end) : 0.0f;
    if (text && end != text && value > 0.0f) {
        set_exposure(row, value);
        vSetDesignModified(1);
    } else {
        set_exposure(row, row.fExposure);
    }
}

void multiplex_nd_picked(int index, const char*, void*) {
    design().sMultiplex[0].iNdFilter = index;
    vSetDesignModified(1);
}

void build_multiplexed_page() {
    StandardDesign& d = design();
    g_pages.multiplexed_page = WMStartTabPage("Multiplexed");
    WMStartTable(1, 2, 0);
    keep(HardwareField::kMultiplexedToggle,
         WMAddToggleButton("Do Multiplexed Channel Imaging", &d.iMultiplexed,
                           vMultiplexedToggled_cb, nullptr, 0, kChannels));
    WMAddFuncButton("Settings...", vShowMiscSettings_cb, nullptr, 0, kChannels);
    WMAddToolTip("Use this button to select Multiplex Sets in the Misc Settings Dialog.");
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    // The rows sit in a form of their own so that one sensitivity call can grey them all, while
    // the toggle above stays usable for switching multiplexing on.
    keep(HardwareField::kMultiplexedTable, WMStartForm(0, "multiplexed channels"));
    // Cells are filled in reading order: one heading row and two channel rows of six cells each.
    // Adding a cell to one row means adding it to the others and to the column count, or the later
    // cells move out of their columns.
    WMStartTable(3, 6, 0);
    caption(" ");
    for (const char* heading : {"Exp", "EX Filter", "EM Filter", "   %T", "EX Source"})
        caption(heading);
    int n = 0;
    char** exposures = exposure_list(&n);
    int nd_count = 0;
    char** nd = nd_names(&nd_count);
    DesignMultiplexRow* rows = d.sMultiplex;
    caption("1");
    WMAddComboBox(rows[0].cExposureText, exposures, n, 10, 5, 1, multiplex_exposure_changed,
                  reinterpret_cast<void*>(0), 0, kChannels);
    WMAddText(rows[0].cExName, 11, kChannels);
    WMAddText(rows[0].cEmName, 11, kChannels);
    WMAddComboBox(rows[0].cNdName, nd, nd_count, 9, 8, 0, multiplex_nd_picked, nullptr, 0,
                  kChannels);
    WMAddText(rows[0].cSource, 12, kChannels);
    caption("2");
    WMAddComboBox(rows[1].cExposureText, exposures, n, 10, 5, 1, multiplex_exposure_changed,
                  reinterpret_cast<void*>(1), 0, kChannels);
    WMAddText(rows[1].cExName, 11, kChannels);
    WMAddText(rows[1].cEmName, 11, kChannels);
    WMAddText(rows[1].cNdName, 11, kChannels);
    WMAddText(rows[1].cSource, 10, kChannels);
    WMEndTable();
    WMEndForm();
    WMNewRow();
    Arg args[6];
    int a = 0;
    XtSetArg(args[a], XmNeditMode, XmMULTI_LINE_EDIT), a++;
    XtSetArg(args[a], XmNeditable, False), a++;
    XtSetArg(args[a], XmNcursorPositionVisible, False), a++;
    XtSetArg(args[a], XmNrows, 3), a++;
    XtSetArg(args[a], XmNcolumns, 55), a++;
    keep(HardwareField::kMultiplexedHint,
         WMAddCustom("hint_field", xmTextWidgetClass, args, Cardinal(a)));
    WMEndTabPage();
    // Comes last because it fills the hint and sets the table's sensitivity through the widgets
    // kept above.
    redraw_multiplexed();
}

// ---- polychroic ----

bool polychroic_offered() {
    // With a single beamsplitter there is nothing to choose, so the menu needs at least two, and a
    // known position.
    return iMTPositionKnown() && iGetNumMTFilters() > 1;
}

void polychroic_picked(int index, const char*, void*) {
    StandardDesign& d = design();
    // The position is checked against the names collected when the menu was built. An invalid one
    // leaves the design unmodified.
    if (index < 0 || index >= int(g_pages.polychroic_names.size())) return;
    d.iPolychroic = index;
    copy_text(d.cPolychroicName, sizeof d.cPolychroicName,
              g_pages.polychroic_names[size_t(index)].c_str());
    vSetDesignModified(1);
}

// ---- Steadyline ----

// The fast time-lapse check may refuse the switch; the rule marks the
// design modified only when it is kept.
void steadyline_toggled(void*) {
    vSteadylineToggled_cb(nullptr);
    refresh_hardware_pages();
}

// ---- plate ----

const char* const kPatternNames[] = {"Raster", "Serpentine"};
const char* const kPlateAFMethodNames[] = {"Steadyline (Hardware)", "Image Contrast (Software)",
                                           "Both"};
const char* const kPlateAFModelNames[] = {"Once Per Well", "Each Panel"};

// The design rule runs first, so that the sensitivities, the file size and the form are worked out
// from the state it leaves behind.
void plate_toggled(void*) {
    vPlateScanToggled_cb(nullptr);
    refresh_hardware_pages();
    vUpdateDesignFileSize();
    vRefreshDesignerForm();
    vSetDesignModified(1);
}

// Shared by the panel rows, columns and separation, since each of them can push the panels over
// the edge of the well. Unmanaging the label only hides it; the widget stays alive and can be
// shown again.
void plate_value_changed(void*) {
    if (Widget overscan = g_pages.fields[int(HardwareField::kOverscanLabel)]) {
        if (iPlateScanFitsWell(&design()))
            XtUnmanageChild(overscan);
        else
            XtManageChild(overscan);
    }
    vUpdateDesignFileSize();
    vSetDesignModified(1);
}

// Adapts the float field's callback, which has an extra argument, to the handler that the spin
// boxes use.
void plate_float_changed(void*, float*) {
    plate_value_changed(nullptr);
}

// The scan pattern is stored as the menu position itself, 0 or 1, unlike the two autofocus choices
// below, which are stored one higher.
void plate_pattern_picked(int index, const char*, void*) {
    design().iPlatePattern = std::clamp(index, 0, 1);
    designer_settings_int("K3D_PLATE_INTRAWELL_SCAN_PATTERN", design().iPlatePattern);
}

void plate_af_toggled(void*) {
    designer_settings_bool("EXP_DESIGN_DO_PLATE_SCAN_AF", design().iPlateDoAutofocus);
    refresh_hardware_pages();
}

// Menu positions 0 to 2 are stored as 1 to 3, so picking "Both" at position 2 saves 3.
// set_plate_texts takes the 1 off again, so both places must change together.
void plate_af_method_picked(int index, const char*, void*) {
    design().iPlateAFMethod = std::clamp(index, 0, 2) + 1;
    designer_settings_int("K3D_PLATE_AUTOFOCUS_METHOD", design().iPlateAFMethod);
}

void plate_af_model_picked(int index, const char*, void*) {
    design().iPlateAFModel = std::clamp(index, 0, 1) + 1;
    designer_settings_int("K3D_PLATE_AUTOFOCUS_MODEL", design().iPlateAFModel);
}

// Turns the stored numbers back into menu texts. The clamping keeps the table lookups in range
// without altering the design: an iPlateAFMethod of 0 is treated as 1 and shows the first name.
void set_plate_texts() {
    const StandardDesign& d = design();
    copy_text(g_pages.pattern_text, sizeof g_pages.pattern_text,
              kPatternNames[std::clamp(d.iPlatePattern, 0, 1)]);
    copy_text(g_pages.af_method_text, sizeof g_pages.af_method_text,
              kPlateAFMethodNames[std::clamp(d.iPlateAFMethod, 1, 3) - 1]);
    copy_text(g_pages.af_model_text, sizeof g_pages.af_model_text,
              kPlateAFModelNames[std::clamp(d.iPlateAFModel, 1, 2) - 1]);
}

}  // namespace

namespace standard_designer {

Widget hardware_field(HardwareField field) {
    return g_pages.fields[int(field)];
}

// Lets a caller reserve table space before the menu exists. It asks the same question as
// build_polychroic_choice, so a count of 0 goes with no cells being added.
int polychroic_rows() {
    return polychroic_offered() ? 1 : 0;
}

void build_polychroic_choice(int mask) {
    if (!polychroic_offered()) return;
    StandardDesign& d = design();
    g_pages.polychroic_names.clear();
    g_pages.polychroic_pointers.clear();
    for (int i = 0; i < iGetNumMTFilters(); i++) {
        const char* name = nullptr;
        iGetMTFilterInfo(i, &name, nullptr, nullptr, nullptr);
        // Names are cut to 20 characters so that they fit, with the closing zero, in the 21 bytes
        // of polychroic_text.
        g_pages.polychroic_names.emplace_back(std::string(name ? name : "").substr(0, 20));
    }
    // The pointers are taken in a second pass, once the vector has stopped growing. Growth can
    // move the strings, and a short string keeps its characters inside itself, so pointers taken
    // earlier could be left dangling.
    for (std::string& name : g_pages.polychroic_names)
        g_pages.polychroic_pointers.push_back(name.data());
    // The filter now in the light path is adopted only when the design's own index is not a valid
    // choice. If the current position is out of range too, the design is left as it is.
    if (d.iPolychroic < 0 || d.iPolychroic >= int(g_pages.polychroic_names.size())) {
        const int current = iGetCurrentMTFilter();
        if (current >= 0 && current < int(g_pages.polychroic_names.size())) {
            d.iPolychroic = current;
            copy_text(d.cPolychroicName, sizeof d.cPolychroicName,
                      g_pages.polychroic_names[size_t(current)].c_str());
        }
    }
    // The menu works on a copy of the design's name; polychroic_picked carries a new choice over
    // to the design.
    copy_text(g_pages.polychroic_text, sizeof g_pages.polychroic_text, d.cPolychroicName);
    caption("Polychroic", "Choose Beamsplitter to move in to place");
    keep(HardwareField::kPolychroic,
         WMAddComboBox(g_pages.polychroic_text, g_pages.polychroic_pointers.data(),
                       int(g_pages.polychroic_pointers.size()), 21, 20, 0, polychroic_picked,
                       nullptr, 0, mask));
}

// Opens the Conventional page, into which the caller then puts the ordinary channel rows before
// calling end_channel_tabs. Without configured multiplex sets no tabs are made, and those rows
// land directly on the surrounding form.
void start_channel_tabs() {
    if (!iMultiplexSetsConfigured()) return;
    g_pages.channel_tabs = WMAddTabManager(0, nullptr, nullptr);
    g_pages.conventional_page = WMStartTabPage("Conventional");
}

Widget channel_tab_page(bool multiplexed) {
    return multiplexed ? g_pages.multiplexed_page : g_pages.conventional_page;
}

void end_channel_tabs() {
    // A null tab manager means that start_channel_tabs opened nothing, so there is nothing to
    // close. Otherwise the Conventional page must be ended before the Multiplexed page is started
    // in the same manager.
    if (!g_pages.channel_tabs) return;
    WMEndTabPage();
    build_multiplexed_page();
    WMEndTabManager();
}

int steadyline_rows() {
    return psGetDesignSystem()->steadyline_present() ? 1 : 0;
}

// May be called for more than one page. The toggles share iSteadyline, and the options buttons are
// collected so that refresh_hardware_pages can switch them together. Without Steadyline no cells
// are added and the result is null, in step with steadyline_rows.
Widget build_steadyline_row(const char* tooltip, int mask) {
    if (!steadyline_rows()) return nullptr;
    Widget toggle = WMAddToggleButton("Maintain Focus with Steadyline", &design().iSteadyline,
                                      steadyline_toggled, nullptr, 0, mask);
    WMAddToolTip("%s", tooltip);
    Widget button =
        WMAddFuncButton("Steadyline Options...", vShowSteadylineOptions_cb, nullptr, 0, mask);
    if (g_pages.steadyline_count < 3)
        g_pages.steadyline_buttons[g_pages.steadyline_count++] = button;
    // This field stands for the first options button, however many rows are built.
    keep(HardwareField::kSteadylineOptions, g_pages.steadyline_buttons[0]);
    set_sensitive(button, design().iSteadyline != 0);
    return toggle;
}

void build_plate_page() {
    StandardDesign& d = design();
    // The spin boxes and the float field are given the addresses of these limits, so they are
    // static and stay valid after the function returns.
    static int rows_min = 1, rows_max = 999, two = 2;
    set_plate_texts();
    WMStartTable(1, 2, 0);
    keep(HardwareField::kPlateToggle,
         WMAddToggleButton("Do Microtiter Plate Scanning", &d.iPlateScan, plate_toggled, nullptr, 0,
                           kGeneral));
    keep(HardwareField::kPlateViewerButton,
         WMAddFuncButton("Microtiter Plate Viewer", vShowPlateViewer_cb, nullptr, 0, kGeneral));
    WMAddToolTip("Use the Microtiter Plate Viewer\nto select wells to scan.");
    WMEndTable();
    WMNewRow();
    keep(HardwareField::kPlateForm, WMStartForm(0, "plate scan"));
    const bool steadyline = steadyline_rows() != 0;
    // The autofocus method takes one row of three cells and exists only with Steadyline, which
    // makes 21 cells instead of 18. The blank captions fill unused cells to keep the columns
    // aligned.
    WMStartTable(steadyline ? 7 : 6, 3, 0);
    caption("Rows of panels per well", "Specify the number of rows\nof a sample matrix of panels");
    keep(HardwareField::kPlateRows, WMAddSpinBox(&d.iPlateRows, &rows_min, &rows_max, 0,
                                                 plate_value_changed, nullptr, 0, kGeneral));
    Widget overscan = keep(HardwareField::kOverscanLabel, WMAddBoldLabel(" * Overscan * "));
    WMSetColor(overscan, "yellow");
    WMAddToolTip(
        "Considering the current Plate Overlay and\nthe current image size/binning "
        "settings,\nthe selected Rows, Columns, and Panel Separation\nwill result in scanning "
        "out of the well's boundaries.");
    caption("Columns of panels per well",
            "Specify the number of columns\nof a sample matrix of panels");
    WMAddSpinBox(&d.iPlateCols, &rows_min, &rows_max, 0, plate_value_changed, nullptr, 0, kGeneral);
    caption(" ");
    char separation[30];
    snprintf(separation, sizeof separation, "Panel separation (%cm)", 181);
    caption(separation, "X and Y separation between samples");
    WMAddFloatField(&d.fPlateSeparation, 1, 8, 12, nullptr, nullptr, &two, plate_float_changed,
                    nullptr, 0, kGeneral);
    caption(" ");
    caption("Panel Scan Pattern", "Pattern of stage movement\nwhen collecting panels");
    WMAddComboBox(g_pages.pattern_text, const_cast<char**>(kPatternNames), 2, 12, 11, 0,
                  plate_pattern_picked, nullptr, 0, kGeneral);
    caption(" ");
    WMAddToggleButton("Do Autofocus", &d.iPlateDoAutofocus, plate_af_toggled, nullptr, 0, kGeneral);
    WMAddToolTip("Automatically adjust focus when scanning wells");
    caption(" ");
    caption(" ");
    if (steadyline) {
        caption("Autofocus Method", "Choose a scheme for maintaining focus");
        keep(HardwareField::kPlateAFMethod,
             WMAddComboBox(g_pages.af_method_text, const_cast<char**>(kPlateAFMethodNames), 3, 28,
                           25, 0, plate_af_method_picked, nullptr, 0, kGeneral));
        caption(" ");
    }
    caption("Autofocus Frequency", "Specify how often to do Autofocus");
    WMAddComboBox(g_pages.af_model_text, const_cast<char**>(kPlateAFModelNames), 2, 16, 14, 0,
                  plate_af_model_picked, nullptr, 0, kGeneral);
    WMAddFuncButton("More Settings...", vShowPlateAutofocusSettings_cb, nullptr, 0, kGeneral);
    WMAddToolTip("Set Autofocus parameters");
    WMEndTable();
    WMEndForm();
    // The label is built in its table cell and hidden afterwards. plate_value_changed shows it
    // when the panels no longer fit the well.
    XtUnmanageChild(overscan);
    // Has to follow the creation of the form and the viewer button, whose sensitivity it sets from
    // iPlateScan.
    refresh_hardware_pages();
}

void refresh_multiplexed_exposures() {
    if (!g_pages.fields[int(HardwareField::kMultiplexedTable)]) return;
    const DesignMultiplexRow* rows = design().sMultiplex;
    // Uses the filter names held in the design's rows rather than those of the configured set, so
    // only exposures and the ND filter can change here.
    exposures_from_modes(rows[0].cExName, rows[1].cExName);
}

// Brings the widgets in line with the design after a toggle or a newly read design. It may run
// before all pages exist, as it does at the end of build_plate_page, so each part copes with
// missing widgets.
void refresh_hardware_pages() {
    const StandardDesign& d = design();
    const bool plate = d.iPlateScan != 0;
    set_sensitive(g_pages.fields[int(HardwareField::kPlateForm)], plate);
    set_sensitive(g_pages.fields[int(HardwareField::kPlateViewerButton)], plate);
    for (int i = 0; i < g_pages.steadyline_count; i++)
        set_sensitive(g_pages.steadyline_buttons[i], d.iSteadyline != 0);
    if (g_pages.fields[int(HardwareField::kPlateForm)]) set_plate_texts();
    set_sensitive(g_pages.fields[int(HardwareField::kMultiplexedTable)], d.iMultiplexed != 0);
    if (g_pages.channel_tabs) {
        // Multiplexed imaging replaces the imaging rows (a design read back
        // may hold both) and shows its own page.
        if (d.iMultiplexed) {
            // Rows that are already off are skipped, so repeated refreshes do not redraw them.
            // Each row is switched off in the design before vShowChannelRow is called for it.
            for (int slot = DESIGN_NUM_CHANNELS - 1; slot >= 0; slot--) {
                if (!d.sChannel[slot].iEnabled) continue;
                design().sChannel[slot].iEnabled = 0;
                vShowChannelRow(slot);
            }
        } else if (Widget hint = g_pages.fields[int(HardwareField::kMultiplexedHint)]) {
            XmTextSetString(hint, const_cast<char*>(""));
        }
        // Page numbers follow the order of building: 0 is Conventional and 1 is Multiplexed.
        WMTabManagerSetPage(g_pages.channel_tabs, d.iMultiplexed ? 1 : 0);
    }
    // The choice shows the design's polychroic (a design read back has its own).
    if (g_pages.fields[int(HardwareField::kPolychroic)])
        copy_text(g_pages.polychroic_text, sizeof g_pages.polychroic_text, d.cPolychroicName);
}

}  // namespace standard_designer

extern "C" {

// Both a setup path and at least one set are required. This answer decides whether the channel
// page gets tabs at all.
int iMultiplexSetsConfigured(void) {
    return cGetMXWSetupPath() && multiplexed_set_count() > 0 ? 1 : 0;
}

// A negative or unknown set number switches multiplexing off. A valid one replaces the set's names
// and exposures but does not switch multiplexing on by itself.
void vMultiplexedSetChanged(int set) {
    if (set < 0 || !multiplexed_set(set)) {
        design().iMultiplexed = 0;
    } else {
        apply_set(set);
    }
    redraw_multiplexed();
    vRefreshDesignerForm();
}

void vMultiplexedToggled_cb(void*) {
    StandardDesign& d = design();
    if (!iPCIsEmulator()) {
        const char* active = nullptr;
        if (ccdstruct && ccdstruct->gcExFilterWheelSetNames &&
            ccdstruct->giActiveExFilterWheelSet >= 0 &&
            ccdstruct->giActiveExFilterWheelSet < ccdstruct->giNumExFilterWheelSets)
            active = ccdstruct->gcExFilterWheelSetNames[ccdstruct->giActiveExFilterWheelSet];
        // On a real instrument the set is found by comparing its name with that of the active
        // excitation filter wheel set, and the first match wins. The emulator skips this and keeps
        // the set index already in the design.
        int match = -1;
        for (int i = 0; active && i < multiplexed_set_count(); i++) {
            const MXWSet* set = multiplexed_set(i);
            if (set && set->setName && strcmp(set->setName, active) == 0) {
                match = i;
                break;
            }
        }
        // Clearing the flag before the message makes the steps below treat multiplexing as off: no
        // channel rows are cleared, no set is applied, and the redraw resets the toggle.
        if (match < 0) {
            d.iMultiplexed = 0;
            WMConfirmError("The currently selected filter set is not Multiplex capable.");
        } else {
            d.iMultiplexSet = match;
        }
    }
    if (d.iMultiplexed) {
        // Multiplexed and ordinary channels exclude each other, so all ordinary rows are switched
        // off. The design is changed even before the form is built; only the redrawing waits for
        // it.
        for (int slot = DESIGN_NUM_CHANNELS - 1; slot >= 0; slot--) {
            d.sChannel[slot].iEnabled = 0;
            if (iStandardDesignerBuilt()) vShowChannelRow(slot);
        }
        apply_set(d.iMultiplexSet);
    }
    vSetDesignModified(1);
    redraw_multiplexed();
    vRefreshDesignerForm();
}

// Makes the camera shutters of a row behave as a single choice. Position 2 sets flag 2 and clears
// the rest, and a position outside the shutter range clears them all.
void vChannelCameraShutterChanged_cb(int position, int row) {
    if (row < 0 || row >= DESIGN_NUM_CHANNELS) return;
    DesignChannel& c = design().sChannel[row];
    for (int i = 0; i < DESIGN_MAX_SHUTTERS; i++) c.iEmShutter[i] = i == position ? 1 : 0;
    vSetDesignModified(1);
    vRefreshDesignerForm();
}

// Applies the same single choice to the reference channels, which have their own array in the
// design.
void vRefChannelCameraShutterChanged_cb(int position, int row) {
    if (row < 0 || row >= DESIGN_NUM_CHANNELS) return;
    DesignChannel& c = design().sRefChannel[row];
    for (int i = 0; i < DESIGN_MAX_SHUTTERS; i++) c.iEmShutter[i] = i == position ? 1 : 0;
    vSetDesignModified(1);
    vRefreshDesignerForm();
}

}  // extern "C"
