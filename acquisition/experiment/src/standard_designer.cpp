// The Standard designer form: the top area and the tab pages Sectioning,
// Channels, Time-lapse, Points, Panels and Actions, their field callbacks,
// the form refresh and the designer's tab life cycle.

#include "experiment/standard_designer.h"

#include <Xm/Xm.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <climits>
#include <cmath>
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "camera/cell_tracking.h"
#include "controller_client/pctalk.h"
#include "controller_client/shutters.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "experiment/design_reader.h"
#include "experiment/design_rules.h"
#include "experiment/designer_dialogs.h"
#include "experiment/experiment_actions.h"
#include "experiment/experiment_dialog.h"
#include "experiment/hardware_pages.h"
#include "experiment/macro_writer.h"
#include "experiment/run_control.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "stage/stage_limits.h"
#include "stage/stage_keywords.h"
#include "toolutils/talvanutils.h"

using namespace standard_designer;

namespace {

// Builds the form once and keeps it in step with the global design record. The fields are given
// pointers into that record, so an edit lands there first and the callback then works out
// dependent values, marks the design modified, renews the size estimate or refreshes the form. The
// refresh goes the other way: it turns record values into the texts in g_form, decides which
// fields take input and redraws the groups. build_form fills the record before it makes the
// widgets, and the built flag keeps a refresh from touching widgets that do not exist yet.
constexpr int kGeneral = DESIGN_GROUP_GENERAL;
constexpr int kZ = DESIGN_GROUP_ZSECTION;
constexpr int kChannels = DESIGN_GROUP_CHANNELS;
constexpr int kTime = DESIGN_GROUP_TIMELAPSE;
constexpr int kPoints = DESIGN_GROUP_POINTS;
constexpr int kPanels = DESIGN_GROUP_PANELS;

// The order matters: sequence_picked stores the list index plus one, and the refresh shows entry 1
// for Z then Wavelength.
const char* const kSequenceNames[2] = {"Wavelength then Z", "Z then Wavelength"};
const char* const kNoEstimate = "--------";

// Widgets and texts of the form that outlive its build.
struct Form {
    // Set near the end of build_form, after the last widget. Until then vRefreshDesignerForm
    // returns at once and the size estimate leaves the widgets alone, so a call during the build
    // touches no half-made form.
    bool built = false;
    // Indexed by FormField. An entry stays null when its widget is not made, such as kLamps on a
    // system without lamps, so users of form_field must allow for null.
    Widget fields[int(FormField::kCount)] = {};
    // The first index is 0 for the interval row and 1 for the total-time row. The second runs over
    // hours, minutes, seconds and milliseconds, the order used in iInterval and iTotalTime.
    Widget time_fields[2][4] = {};
    Widget tabs = nullptr;
    Widget fast_toggle = nullptr;
    Widget lamp_toggle = nullptr;
    Widget cell_track_options = nullptr;
    Widget time_autofocus_options = nullptr;
    Widget points_autofocus_options = nullptr;
    Widget panel_autofocus_options = nullptr;
    Widget grid_label = nullptr;
    Widget panels_page = nullptr;
    Widget free_space_text = nullptr;
    // The widgets of an action row without its +/- button, in column order. action_show_row
    // switches them together, so a new column must be filed here too or it stays visible when its
    // row is hidden.
    std::vector<Widget> action_fields[DESIGN_NUM_ACTIONS];
    Widget action_buttons[DESIGN_NUM_ACTIONS] = {};
    // Room for three characters and the end mark; copy_text cuts a longer label.
    char action_labels[DESIGN_NUM_ACTIONS][4] = {};
    // This and the texts below are the storage behind text widgets and combo boxes. Code writes
    // new text here and a group update shows it, so the buffers must live as long as the form.
    char file_size[31] = "";
    char free_space[31] = "";
    // Exactly fits "Wavelength then Z": 17 characters and the end mark. A longer sequence name
    // needs a larger buffer here and larger sizes in both combo boxes.
    char sequence_text[18] = "";
    char start_text[30] = "";
    char ref_position_text[30] = "";
    char grid_text[61] = "";
    // The tab pages (NULL for one not built) and what their feature rules
    // switch.
    Widget pages[7] = {};
    std::vector<Widget> sectioning_captions;  // start position, spacing, sections, thickness
    std::vector<Widget> sequence_captions;    // both pages' scan-sequence captions
    Widget spacing_caption = nullptr, sections_caption = nullptr;
    std::vector<Widget> time_captions;   // Time-lapse, Total Time, Time Points
    std::vector<Widget> panel_captions;  // overlap, separation, start, end
    Widget visit_toggle = nullptr;
    Widget ref_position_caption = nullptr, ref_position_combo = nullptr;
    Widget time_page_toggles[3] = {};  // cell tracking, autofocus, Steadyline
};

// A single global object, so the addresses of its buffers, which the widgets were given, stay the
// same for the whole run.
Form g_form;

// The designer's tab pages, in the order they are built.
enum Tab { kSectioningTab, kChannelsTab, kTimeTab, kPointsTab, kPanelsTab, kPlateTab, kActionsTab };

// Files the widget under its field and hands it back, so that a build call can be wrapped in
// place. Later code finds the widget through form_field.
Widget keep(FormField field, Widget w) {
    g_form.fields[int(field)] = w;
    return w;
}

// Preset exposure texts.
std::vector<std::string> g_exposures;
// Points into the strings of g_exposures, for the toolkit calls that take char**. A change to
// g_exposures can move or free those texts, so reload_exposure_list rebuilds both together.
std::vector<char*> g_exposure_pointers;

StandardDesign& design() {
    return gsStandardDesign;
}

// A caption whose "%c" reads as the micro sign (ISO 8859-1 code 181).
std::string micro(const char* format) {
    // Holds 29 characters. "Optical section spacing (%cm)" comes to 28 once %c has become one
    // character; a longer caption would be cut.
    char text[30];
    snprintf(text, sizeof text, format, 181);
    return text;
}

Widget caption(const char* text, const char* tooltip = nullptr) {
    Widget w = WMAddInfoButton(text, nullptr);
    // WMAddToolTip names no widget and goes to the one added last, so it must directly follow its
    // button.
    if (tooltip) WMAddToolTip("%s", tooltip);
    return w;
}

// Fills a table cell that has no content, so that the widgets after it keep their columns.
Widget blank() {
    return WMAddInfoButton(" ", nullptr);
}

void modified(void*) {
    vSetDesignModified(1);
}

int debug_level() {
    return ccdstruct ? ccdstruct->iDebugFlag : 0;
}

int lamp_count() {
    return iGetNumLamps();
}

void copy_text(char* out, size_t size, const char* text) {
    // snprintf cuts a text that is too long and still ends it with a zero byte, which the fixed
    // buffers of the record and the form need.
    snprintf(out, size, "%s", text);
}

// ---- Z sectioning arithmetic ----

void end_offset_from_sections() {
    StandardDesign& d = design();
    // The thickness includes half a section at each end, so the scan travels one spacing less than
    // the thickness: 12.8 at a spacing of 0.2 ends at -12.6. Fewer than two sections need no
    // travel, so the count becomes 1 and the end offset 0.
    if (d.iNumSections < 2) {
        d.iNumSections = 1;
        d.fZScanEndOffset = 0;
    } else {
        d.fZScanEndOffset = -(d.fSampleThickness - d.fSectionSpacing);
    }
    d.fZScanStartOffset = 0;
}

void sections_from_thickness() {
    StandardDesign& d = design();
    // Rounds to the nearest whole section and then makes the thickness fit the count: 12.8 at a
    // spacing of 0.3 gives 42.67 + 0.5001, so 43 sections and a thickness of 12.9. The spacing
    // must not be zero.
    d.iNumSections = int(d.fSampleThickness / d.fSectionSpacing + 0.5001f);
    d.fSampleThickness = float(d.iNumSections) * d.fSectionSpacing;
    end_offset_from_sections();
}

// Shared last step of the Z callbacks. It must come after the derived values are stored, since the
// group update shows what the record holds at that moment.
void after_z_change() {
    WMUpdateGroup(kZ);
    vSetDesignModified(1);
    vUpdateDesignFileSize();
}

void spacing_changed(void*, float*) {
    StandardDesign& d = design();
    // Here the thickness stays as entered and the count is rounded down, unlike in
    // sections_from_thickness: 12.8 at 0.3 gives 42, not 43. The small addition keeps a quotient
    // that should be whole but lands just under it from losing a section.
    d.iNumSections = int(d.fSampleThickness / d.fSectionSpacing + 0.0001f);
    end_offset_from_sections();
    after_z_change();
}

void sections_changed(void*) {
    StandardDesign& d = design();
    if (d.iNumSections < 1) {
        d.iNumSections = 1;
        WMConfirmError("Number of Optical Sections must be greater than zero");
    }
    // A single section is no stack, so Z sectioning itself is switched off. Its toggle belongs to
    // the general group, hence the update of that group.
    if (d.iNumSections == 1) {
        d.iZSectioning = 0;
        d.fZScanEndOffset = 0;
        WMUpdateGroup(kGeneral);
    } else if (fabsf(d.fSectionSpacing) >= 0.0099f) {
        // With a usable spacing the count leads and the thickness follows: 50 sections at 0.2 give
        // 10.0 and an end offset of -9.8. The limit is 0.0099 and not 0.01, so that a float that
        // holds 0.01 only approximately still passes.
        d.fZScanStartOffset = 0;
        d.fSampleThickness = float(d.iNumSections) * d.fSectionSpacing;
        d.fZScanEndOffset = -(d.fSampleThickness - d.fSectionSpacing);
    } else {
        d.fSectionSpacing = 0.01f;
        WMConfirmError("Optical Section Spacing must be greater than %.3f", 0.01);
    }
    after_z_change();
    vRefreshDesignerForm();
}

void thickness_changed(void*, float*) {
    sections_from_thickness();
    after_z_change();
}

void get_sample_thickness(void*) {
    const float bottom = fGetZBottomMark(), top = fGetZTopMark();
    // A mark at or above 3.0e38, close to the largest float, counts as not set. Both marks are
    // tested before the design is touched, so a missing one leaves it as it was.
    if (bottom >= 3.0e38f) {
        WMShowWarning("There has been no valid Z Bottom defined");
        return;
    }
    if (top >= 3.0e38f) {
        WMShowWarning("There has been no valid Z Top defined");
        return;
    }
    // The thickness reaches half a section beyond each mark, so one spacing is added: marks 12.6
    // apart at a spacing of 0.2 give 12.8 and 64 sections. fabsf makes it irrelevant which mark
    // has the larger Z.
    design().fSampleThickness = fabsf(bottom - top) + design().fSectionSpacing;
    sections_from_thickness();
    after_z_change();
}

// ---- general and sectioning callbacks ----

void fast_toggled(void*) {
    StandardDesign& d = design();
    // The toggle has already changed iFastAcquisition when this runs. On a conflict, which the
    // check itself reports, the flag goes back to off before the user's configuration is written,
    // so a refused choice is not saved.
    if (iCheckFastAcquisitionConflicts()) {
        d.iFastAcquisition = 0;
        WMUpdateGroup(kGeneral);
        return;
    }
    IWSetConfigBoolean("USE_FAST_ACQUIRE", d.iFastAcquisition);
    IWSaveUserConfig();
    static int fast_warning_off = 0;
    if (d.iFastAcquisition && !d.iZXIScan && !d.iPlateScan)
        WMShowWarningNA(&fast_warning_off,
                        "Warning: In Fast Acquisition Mode, using a combination\nof very short "
                        "exposure times, large image sizes, and a \nlarge number of sections may "
                        "lead to inconsistent image\nintervals. The camera may be able to acquire "
                        "images faster\nthan the system can process them.");
    vSetDesignModified(1);
    vRefreshDesignerForm();
}

void sectioning_toggled(void*) {
    StandardDesign& d = design();
    // The flag already has its new value, so this asks only when sectioning has just been switched
    // off while a reference image is wanted. If the user declines, sectioning is switched on
    // again.
    if (!d.iZSectioning && d.iReferenceImage &&
        !WMConfirm("Are you sure you want to turn off Z sectioning\nwhen a Reference Image is "
                   "also being requested?"))
        d.iZSectioning = 1;
    vSetDesignModified(1);
    vUpdateDesignFileSize();
    vRefreshDesignerForm();
}

void sequence_picked(int index, const char*, void*) {
    // An index outside the list changes neither the record nor the saved setting.
    if (index < 0 || index > 1) return;
    design().iScanSequence = index + 1;
    IWSetConfigInt("SCAN_SEQUENCE", design().iScanSequence);
    IWSaveUserConfig();
    vSetDesignModified(1);
    vRefreshDesignerForm();
}

// What the scan start position allows; the choice stays in every case.
void check_start_position() {
    StandardDesign& d = design();
    const char* top = gcDesignZStartNames[DESIGN_Z_TOP];
    // This check runs after a change of the start position and of the reference position alike.
    // The first two cases only tell the user and return, so one call brings up at most one
    // message. The third switches autofocus off, because autofocus needs a scan of several
    // sections to start in the middle.
    if (d.iFastAcquisition && d.iZStartPosition == DESIGN_Z_TOP) {
        WMConfirmError("\"%s\" is not a valid scan start\npoint when Fast Acquisition is enabled.",
                       top);
        return;
    }
    if (d.iZXIScan && d.iZStartPosition == DESIGN_Z_TOP) {
        WMConfirmError("\"%s\" is not a valid scan start\npoint when ZXI Scan is enabled.", top);
        return;
    }
    if (d.iAutofocus && d.iZSectioning && d.iNumSections > 1 &&
        d.iZStartPosition != DESIGN_Z_MIDDLE) {
        WMConfirmError(
            "The Start Z Position in Z Sectioning\nneeds to be set to %s\nfor Autofocus to "
            "work.\nAutofocus has been disabled.",
            gcDesignZStartNames[DESIGN_Z_MIDDLE]);
        d.iAutofocus = 0;
    }
    vRefreshDesignerForm();
}

void start_position_picked(int index, const char*, void*) {
    if (index < 0 || index > 2) return;
    design().iZStartPosition = index;
    vSetDesignModified(1);
    check_start_position();
}

void ref_position_picked(int index, const char*, void*) {
    if (index < 0 || index > 2) return;
    design().iRefZPosition = index;
    vSetDesignModified(1);
    check_start_position();
}

void estimate_changed(void*) {
    vSetDesignModified(1);
    vUpdateDesignFileSize();
    vRefreshDesignerForm();
}

void refresh_conditions(void*) {
    refresh_exposure_conditions_cb(-1);
}

// ---- time-lapse, points and panels callbacks ----

void time_lapse_toggled(void*) {
    // Called for its message. The result is not used here and both toggles stay as the user set
    // them.
    iCheckFastAcquisitionConflicts();
    vSetDesignModified(1);
    vUpdateDesignFileSize();
    WMUpdateGroup(kTime);
    vRefreshDesignerForm();
}

// ---- time-lapse arithmetic ----

enum TimeField { kIntervalField = 0, kTotalField = 1, kPointsField = 2 };

double seconds_of(const int* t) {
    // Hours, minutes, seconds, milliseconds: {1, 1, 1, 500} gives 3661.5. split_seconds is the
    // reverse, so both must keep this order.
    return t[0] * 3600.0 + t[1] * 60.0 + t[2] + t[3] * 0.001;
}

void split_seconds(double seconds, int* t) {
    // Zero, negative and tiny times clear all four parts.
    if (seconds <= 0.0001) {
        t[0] = t[1] = t[2] = t[3] = 0;
        return;
    }
    // Each part is truncated; the small margin keeps binary fractions such
    // as 0.3 s from losing a millisecond.
    const double margin = 1e-7;
    // 3661.5 gives 1 hour, then 1 minute from the remaining 61.5, 1 second from 1.5 and 500
    // milliseconds from 0.5. Each step subtracts the parts found before it, so the order of the
    // four lines must stay.
    t[0] = int(seconds / 3600.0 + margin);
    t[1] = int((seconds - t[0] * 3600.0) / 60.0 + margin);
    t[2] = int(seconds - t[0] * 3600.0 - t[1] * 60.0 + margin);
    t[3] = int((seconds - t[0] * 3600.0 - t[1] * 60.0 - t[2]) * 1000.0 + 1e-4);
}

int g_subsecond_warning_off = 0;

// Keeps points = total / interval + 1 over three fields. Which value gives way depends on the
// edit: a new count changes the total, while a new interval or total changes the count. When the
// other time is still zero, it is filled in from the count instead. The field numbers come in
// through the client pointer.
void time_field_changed(void* client) {
    StandardDesign& d = design();
    const int field = int(reinterpret_cast<intptr_t>(client));
    const double interval = seconds_of(d.iInterval), total = seconds_of(d.iTotalTime);
    // Stays a double until the limit check below, since a long total over an interval of 1 ms can
    // give a count that no int holds.
    double points = d.iTimePoints;
    if (field == kPointsField) {
        // 61 points at 10 s have 60 intervals between them, so the total becomes 600 s. A single
        // point gives a total of 0.
        split_seconds(interval * (d.iTimePoints - 1), d.iTotalTime);
    } else if (field == kIntervalField) {
        if (!d.iFastAcquisition && d.iInterval[3] != 0)
            WMShowWarningNA(&g_subsecond_warning_off,
                            "You have specified a time-lapse value\nwith a precision of less than "
                            "a second\nwith Fast Acquistion disabled. The\nsystem's ability "
                            "accurately deliver this\nprecision is not guaranteed.\n\nTo maximize "
                            "timing accuracy, enabling\nFast Acquisition is recommended.");
        // Without a total the count is kept: 10 s and 61 points fill in 600 s. With one, the total
        // is kept and the count follows: 600 / 10 + 1 = 61.
        if (total < 0.0001 && d.iTimePoints > 1)
            split_seconds(interval * (d.iTimePoints - 1), d.iTotalTime);
        else if (interval > 0.0001 && total > 0.0001)
            points = floor(total / interval + 1e-9) + 1;
    } else {
        if (interval < 0.0001 && d.iTimePoints > 1) {
            const double each = total / (d.iTimePoints - 1);
            // 600 s over 61 points gives an interval of 10 s. A result of 0.1 ms or less is not
            // stored, since split_seconds would turn it into zero.
            if (each > 0.0001) split_seconds(each, d.iInterval);
        } else if (interval > 0.0001 && total > 0.0001) {
            // The 1 counts the image at time zero. The tiny margin is for quotients that should be
            // whole but come out just below, such as 0.3 / 0.1: floor would give 2 and 3 points
            // where 4 are right.
            points = floor(total / interval + 1e-9) + 1;
        }
    }
    if (points > 65535) {
        WMConfirmError(
            "The number of Time Points must be greater than zero and\nless than %d. "
            "Resetting all values.",
            65535);
        // Past the limit all three values start again as one point with no interval and no total,
        // a set that satisfies the rule between them. This must come before the conversion to int.
        points = 1;
        for (int i = 0; i < 4; i++) d.iInterval[i] = d.iTotalTime[i] = 0;
    }
    d.iTimePoints = int(points);
    iCheckFastAcquisitionConflicts();
    vUpdateDesignFileSize();
    vSetDesignModified(1);
    WMUpdateGroup(kTime);
}

void feature_toggled(void*) {
    vSetDesignModified(1);
    vRefreshDesignerForm();
}

void points_toggled(void*) {
    // Point visiting and plate scanning are not used together, so switching this on takes the
    // plate scan off. panels_changed does the same for panels.
    if (design().iPointVisiting) design().iPlateScan = 0;
    vParsePointVisitSpec(1);
    vSetDesignModified(1);
    vUpdateDesignFileSize();
    vRefreshDesignerForm();
}

void visit_list_changed(void*) {
    vParsePointVisitSpec(1);
}

void send_stage_update() {
    CCDSendCommand("UPDATESTAGEGUI", 1);
}

void panels_changed(void*) {
    if (design().iPanels) design().iPlateScan = 0;
    vSetDesignModified(1);
    vRefreshDesignerForm();
    // The grid is renewed before the estimate and the stage update, so that both start from the
    // new panel area.
    iUpdatePanelGrid();
    vUpdateDesignFileSize();
    send_stage_update();
}

void coordinates_changed(void* client, float*) {
    panels_changed(client);
}

void overlap_changed(void*) {
    // A separation is the overlap as a distance, with the sign turned: 10 pixels of 0.1 um give
    // -1.0 um. separation_changed is the reverse, so both must keep the same sign.
    design().fPanelSeparation = -(float(design().iPanelOverlap) * fGetPixelSizeUm());
    vSetDesignModified(1);
    WMUpdateGroup(kPanels);
    send_stage_update();
}

void separation_changed(void*, float*) {
    // A separation whose overlap in pixels is past an int leaves the overlap.
    const float pixel = fGetPixelSizeUm();
    // -1.0 um at 0.1 um per pixel gives 10, and a positive separation, a gap between panels, gives
    // a negative overlap. The quotient is formed in double and tested before lround, because a
    // tiny pixel size or a huge entry could give a value that does not fit.
    const double overlap = pixel > 0 ? -(double(design().fPanelSeparation) / pixel) : 0.0;
    if (pixel > 0 && std::isfinite(overlap) && std::fabs(overlap) < double(INT_MAX))
        design().iPanelOverlap = int(std::lround(overlap));
    vSetDesignModified(1);
    WMUpdateGroup(kPanels);
    send_stage_update();
}

void show_grid_toggled(void*) {
    send_stage_update();
}

// "Get Start" (client 1) and "Get End" (client 0): the current stage X, Y.
void get_xy(void* client) {
    // With the emulator no command is sent and the coordinates already in the shared record are
    // used. Otherwise the position must be fetched first, and a failed command leaves the design
    // unchanged.
    if (!iPCIsEmulator() && !CCDSendCommand("GETXYZ", 1)) return;
    if (!ccdstruct) return;
    StandardDesign& d = design();
    if (client) {
        d.fPanelStartX = ccdstruct->xcoord;
        d.fPanelStartY = ccdstruct->ycoord;
    } else {
        d.fPanelEndX = ccdstruct->xcoord;
        d.fPanelEndY = ccdstruct->ycoord;
    }
    iUpdatePanelGrid();
    vUpdateDesignFileSize();
    vSetDesignModified(1);
    send_stage_update();
}

void page_changed(int page, void*) {
    // The same page reported again sends no second stage update. The index counts pages as
    // pTabPages does, in build order, and is not a Tab number.
    if (page == design().iTabPageShown) return;
    design().iTabPageShown = page;
    send_stage_update();
}

// ---- actions ----

void action_text_changed(void*) {
    vSetDesignModified(1);
}

// Row 0 stays in view and is only greyed, which keeps a place for the first action. Later rows are
// taken out of the layout altogether.
void action_show_row(int row, int shown) {
    if (row < 0 || row >= DESIGN_NUM_ACTIONS) return;
    for (Widget w : g_form.action_fields[row]) {
        if (row == 0)
            WMSetSensitiveField(w, shown);
        else
            shown ? WMPasteWidget(w) : WMUnpasteWidget(w);
    }
}

void action_set_button(int row, const char* label, int shown, int sensitive, int) {
    // The button is null until the actions page is built, so an earlier call does nothing.
    if (row < 0 || row >= DESIGN_NUM_ACTIONS || !g_form.action_buttons[row]) return;
    Widget b = g_form.action_buttons[row];
    // A null label keeps the present text. A new one is also copied to action_labels, so that the
    // stored text and the button agree.
    if (label) {
        copy_text(g_form.action_labels[row], sizeof g_form.action_labels[row], label);
        WMChangeText(b, "%s", label);
    }
    shown ? XtManageChild(b) : XtUnmanageChild(b);
    XtSetSensitive(b, sensitive ? True : False);
}

void action_update_row(int row) {
    if (row < 0 || row >= DESIGN_NUM_ACTIONS) return;
    for (Widget w : g_form.action_fields[row]) WMUpdateField(w);
}

// Handed to the actions code through vSetActionRowView, so that it can work the rows without
// access to the form's widgets. It is a static object because its address is passed on.
const ActionRowView kActionView = {action_show_row, action_set_button, action_update_row,
                                   vRefreshDesignerForm};

// ---- building ----

void start_page(Tab tab, const char* label, const char* tooltip) {
    Widget page = WMStartTabPage(label);
    WMAddToolTipToWidget(page, "%s", tooltip);
    // The page is filed twice. pages uses the fixed Tab number, while pTabPages counts the pages
    // that were built: without the plate page, Actions is pages[6] but pTabPages[5]. One index
    // must not be used for the other.
    g_form.pages[tab] = page;
    StandardDesign& d = design();
    if (d.iNumTabPages < DESIGN_MAX_TAB_PAGES) d.pTabPages[d.iNumTabPages++] = page;
}

void build_top() {
    StandardDesign& d = design();
    // Cells are filled in the order of the calls, here three rows of three. Both branches for the
    // lamps must therefore add one widget, which is why blank() takes the place of the missing
    // toggle.
    WMStartTable(3, 3, 0);
    caption("Experiment name",
            "Name of Experiment Macro file.\nExtension .exp will be added automatically");
    keep(FormField::kExperimentName,
         WMAddCharField(d.cExperimentName, DESIGN_NAME_SIZE, 20, modified, nullptr, 0, kGeneral));
    blank();
    caption("Estimated file size",
            "Estimate of size of image file(s)\nto be created with these\nexperiment parameters.");
    keep(FormField::kFileSize, WMAddText(g_form.file_size, 22, kGeneral));
    g_form.free_space_text = WMAddText(g_form.free_space, 22, kGeneral);
    g_form.fast_toggle = keep(FormField::kFastAcquisition,
                              WMAddToggleButton("Use Fast Acquisition", &d.iFastAcquisition,
                                                fast_toggled, nullptr, 0, kGeneral));
    WMAddToolTip("Enable / Disable \"Fast\" acquisition\nmode for precise time-lapse control.");
    WMAddFuncButton("Fast Acquisition Options...", vShowFastAcquisitionOptions_cb, nullptr, 0,
                    kGeneral);
    const int lamps = lamp_count();
    if (lamps > 0)
        g_form.lamp_toggle = keep(
            FormField::kLamps,
            WMAddToggleButton(lamps == 1 ? "Lamp Off when finished" : "Lamps Off when finished",
                              &d.iLampsOff, modified, nullptr, 0, kGeneral));
    else
        blank();
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
}

void build_sectioning_page() {
    StandardDesign& d = design();
    // Static because the field receives their addresses; plain locals would be gone when this
    // function returns. The minimum keeps the spacing above zero, as the thickness is divided by
    // it.
    static float spacing_min = 0.01f, spacing_max = 10000.0f;
    static int two = 2;
    start_page(kSectioningTab, "Sectioning", "Define Sectioning along Z");
    WMStartTable(7, 2, 0);
    keep(FormField::kZSectioning, WMAddToggleButton("Z Sectioning", &d.iZSectioning,
                                                    sectioning_toggled, nullptr, 0, kGeneral));
    WMAddFuncButton("Z Scan Options...", vShowZScanOptions_cb, nullptr, 0, kZ);
    // The scan sequence appears on this page and on Channels. Both boxes share sequence_text and
    // sequence_picked, and the refresh redraws all groups, so the two show the same choice.
    g_form.sequence_captions.push_back(
        caption("Image Scan Sequence",
                "Wavelength then Z: Collect all channels before moving in Z\nZ then Wavelength: "
                "Collect Z stack before changing channels"));
    keep(FormField::kSequenceSectioning,
         WMAddComboBox(g_form.sequence_text, const_cast<char**>(kSequenceNames), 2, 18, 17, 0,
                       sequence_picked, nullptr, 0, kZ));
    g_form.sectioning_captions.push_back(
        caption("Focus point when scan starts",
                "Choose Z position where you will have\nthe focus of the microscope when\nyou "
                "start the experiment"));
    keep(FormField::kStartPosition,
         WMAddComboBox(g_form.start_text, const_cast<char**>(gcDesignZStartNames), 3, 30, 27, 0,
                       start_position_picked, nullptr, 0, kZ));
    g_form.spacing_caption = caption(micro("Optical section spacing (%cm)").c_str(),
                                     "See the Lens Information utility\nfor a recommended "
                                     "section spacing");
    g_form.sectioning_captions.push_back(g_form.spacing_caption);
    keep(FormField::kSpacing, WMAddFloatField(&d.fSectionSpacing, 1, 8, 12, &spacing_min,
                                              &spacing_max, &two, spacing_changed, nullptr, 0, kZ));
    g_form.sections_caption =
        caption("Number of optical sections",
                "This will be calculated if you provide\nthe section spacing and sample thickness");
    g_form.sectioning_captions.push_back(g_form.sections_caption);
    keep(FormField::kSections, WMAddIntField(&d.iNumSections, 1, 8, 8, nullptr, nullptr, nullptr,
                                             sections_changed, nullptr, 0, kZ));
    g_form.sectioning_captions.push_back(
        caption(micro("Sample thickness (%cm)").c_str(),
                "Thickness in microns of region to be scanned.\nNote: This value includes 1/2 "
                "section spacing on\neach end, representing the depth-of-field of the lens."));
    // A table cell takes one entry, so the thickness field and its button are put in a form that
    // fills a single cell.
    WMStartForm(0, "thickness");
    keep(FormField::kThickness, WMAddFloatField(&d.fSampleThickness, 1, 8, 12, nullptr, nullptr,
                                                &two, thickness_changed, nullptr, 0, kZ));
    WMAddFuncButton("Get thickness", get_sample_thickness, nullptr, 0, kZ);
    WMAddToolTip(
        "Get the thickness from the sample\nTop and Bottom marked in the Stage "
        "View\nof the main Scanora3D control panel");
    WMEndForm();
    blank();
    WMAddToggleButton("Enable ZXI Scan", &d.iZXIScan, estimate_changed, nullptr, 0, kZ);
    WMAddToolTip(
        "ZXI scanning collects the Z information by integrating\nalong the optical "
        "axis during a single exposure.\nIt always uses Fast Acquisition.");
    WMEndTable();
    WMEndTabPage();
}

// One channel row: button, exposure, excitation, emission, ND, emission
// shutter (two or more emission shutters), frequency.
void build_channel_row(int table, int slot) {
    // Must be a reference into the design record and not a copy: the fields below get the
    // addresses of its members and edit them in place.
    DesignChannel& c =
        table == DESIGN_REFERENCE_ROWS ? design().sRefChannel[slot] : design().sChannel[slot];
    ChannelRow& r = rows(table)[slot];
    // The same callbacks serve all the rows of both tables. This value tells them which table and
    // slot was used.
    void* client = row_client(table, slot);
    int n = 0;
    char** items = nullptr;
    // Made with the widest label, so that the column keeps its width when
    // the labels change.
    r.button = WMAddFuncButton(" - ", row_button, client, 0, kChannels);
    XtVaSetValues(r.button, XmNrecomputeSize, False, nullptr);
    // Stored but not shown yet. The button keeps its wide first label while the table is laid out,
    // and hide_later_rows puts this text on it afterwards.
    copy_text(r.label, sizeof r.label, slot == 0 ? "+" : " ");
    if (slot == 0) WMAddToolTip("Add a channel");
    items = exposure_list(&n);
    r.exposure =
        WMAddComboBox(c.cExposureText, items, n, 10, 5, 1,
                      table == DESIGN_REFERENCE_ROWS ? ref_exposure_changed : exposure_changed,
                      client, 0, kChannels);
    items = excitation_names(&n);
    r.excitation =
        WMAddComboBox(c.cExName, items, n, 9, 8, 0, excitation_picked, client, 0, kChannels);
    items = emission_names(&n);
    r.emission = WMAddComboBox(c.cEmName, items, n, 9, 8, 0, emission_picked, client, 0, kChannels);
    items = nd_names(&n);
    // The box is made as wide as the longest name plus one: with names of 3 and 5 characters it
    // gets 6.
    int widest = 0;
    for (int i = 0; i < n; i++) widest = std::max(widest, int(strlen(items[i])));
    r.nd = WMAddComboBox(c.cNdName, items, n, 9, widest + 1, 0, nd_picked, client, 0, kChannels);
    // The same test as in channel_columns. If the two differed, the rows would hold more or fewer
    // cells than the table has columns and later cells would shift.
    if (em_shutter_count() >= 2) {
        items = em_shutter_names(&n);
        r.em_shutter = WMAddComboBox(c.cEmShutterName, items, n, 10, 9, 0, em_shutter_picked,
                                     client, 0, kChannels);
    }
    r.frequency = WMAddIntField(&c.iFrequency, 1, 4, 4, nullptr, nullptr, nullptr,
                                frequency_changed, client, 0, kChannels);
}

int channel_columns() {
    // Button, exposure, excitation, emission, ND and frequency make six; the emission shutter is
    // the seventh.
    return em_shutter_count() >= 2 ? 7 : 6;
}

void hide_later_rows(int table) {
    // Runs once the table is complete. The stored labels go on the buttons first. Then the rows
    // after the first are taken out, while the first keeps its place with greyed fields, so that
    // its + button is there to add a channel.
    for (int slot = 0; slot < DESIGN_NUM_CHANNELS; slot++)
        WMChangeText(rows(table)[slot].button, "%s", rows(table)[slot].label);
    for (int slot = 1; slot < DESIGN_NUM_CHANNELS; slot++) {
        show_row_fields(table, slot, false);
        XtUnmanageChild(rows(table)[slot].button);
    }
    // The emission shutter entry can be null, as its box is made only with two or more emission
    // shutters.
    for (Widget w : {rows(table)[0].exposure, rows(table)[0].excitation, rows(table)[0].emission,
                     rows(table)[0].nd, rows(table)[0].em_shutter, rows(table)[0].frequency})
        if (w) WMSetSensitiveField(w, 0);
}

void build_channels_page() {
    StandardDesign& d = design();
    start_page(kChannelsTab, "Channels", "Define Imaging Channel parameters");
    start_channel_tabs();
    WMStartTable(1 + polychroic_rows(), 2, 0);
    g_form.sequence_captions.push_back(
        caption("Image Scan Sequence",
                "Wavelength then Z: Collect all channels before moving in Z\nZ then Wavelength: "
                "Collect Z stack before changing channels"));
    keep(FormField::kSequenceChannels,
         WMAddComboBox(g_form.sequence_text, const_cast<char**>(kSequenceNames), 2, 18, 17, 0,
                       sequence_picked, nullptr, 0, kChannels));
    build_polychroic_choice(kChannels);
    WMEndTable();
    WMNewRow();

    const int columns = channel_columns();
    WMStartScrolledWindow(450, 135);
    // One row more than there are channels, for the captions. They must follow the order in which
    // build_channel_row adds its widgets.
    WMStartTable(DESIGN_NUM_CHANNELS + 1, columns, 0);
    blank();
    caption("Exp", "Exposure time in seconds");
    caption("EX Filter", "Excitation Filter");
    caption("EM Filter", "Emission Filter");
    caption("   %T", "Neutral Density Filter\n(Percent Transmission)");
    if (columns == 7) caption("EM Shutter", "Emission Shutter");
    caption("Frequency",
            "Image this channel every \"Nth\" time point.\nNot available in Fast Acquisition "
            "mode.");
    for (int slot = 0; slot < DESIGN_NUM_CHANNELS; slot++)
        build_channel_row(DESIGN_IMAGING_ROWS, slot);
    WMEndTable();
    WMEndScrolledWindow();
    hide_later_rows(DESIGN_IMAGING_ROWS);
    WMNewRow();
    end_channel_tabs();
    WMNewRow();

    WMAddSeparator();
    WMNewRow();
    WMStartTable(1, 3, 0);
    keep(FormField::kReferenceImage,
         WMAddToggleButton("Reference Image", &d.iReferenceImage, vReferenceImageToggled_cb,
                           nullptr, 0, kChannels));
    WMAddToolTip("Create Reference Image file containing\none reference Z section per stack");
    g_form.ref_position_caption = caption(
        "Z Position", "Choose Z position where you would like\nthe reference image to be taken");
    g_form.ref_position_combo =
        keep(FormField::kRefZPosition,
             WMAddComboBox(g_form.ref_position_text, const_cast<char**>(gcDesignZStartNames), 3, 30,
                           27, 0, ref_position_picked, nullptr, 0, kChannels));
    WMEndTable();
    WMNewRow();
    WMStartScrolledWindow(450, 70);
    // No caption row here: the columns are those of the imaging table above.
    WMStartTable(DESIGN_NUM_CHANNELS, columns, 0);
    for (int slot = 0; slot < DESIGN_NUM_CHANNELS; slot++)
        build_channel_row(DESIGN_REFERENCE_ROWS, slot);
    WMEndTable();
    WMEndScrolledWindow();
    hide_later_rows(DESIGN_REFERENCE_ROWS);
    WMNewRow();

    WMAddSeparator();
    WMNewRow();
    WMAddFuncButton("Refresh exposure conditions", refresh_conditions, nullptr, 0, kChannels);
    WMAddToolTip(
        "Update exposure, EM, and ND to the most\nrecently used in the main "
        "Scanora3D\ncontrol panel.");
    WMEndTabPage();
}

void build_time_lapse_page() {
    StandardDesign& d = design();
    // time_field_changed enforces the same upper limit for counts that it works out itself, so
    // change both together.
    static int points_min = 1, points_max = 65535;
    start_page(kTimeTab, "Time-lapse", "Define imaging time series");
    keep(FormField::kTimeLapse,
         WMAddToggleButton("Time-lapse", &d.iTimeLapse, time_lapse_toggled, nullptr, 0, kGeneral));
    WMNewRow();
    WMStartTable(3, 5, 0);
    blank();
    for (const char* unit : {"Hours", "Minutes", "Seconds", "Milliseconds"}) caption(unit);
    g_form.time_captions.push_back(caption("Time-lapse", "Time to wait between imaging events"));
    // The client value is the field number itself in the form of a pointer, not an address.
    // time_field_changed casts it back to see which row was edited.
    for (int i = 0; i < 4; i++)
        g_form.time_fields[0][i] =
            WMAddIntField(&d.iInterval[i], 1, 4, 6, nullptr, nullptr, nullptr, time_field_changed,
                          reinterpret_cast<void*>(intptr_t(kIntervalField)), 0, kTime);
    g_form.time_captions.push_back(
        caption("Total Time", "Total time specified for the experiment"));
    for (int i = 0; i < 4; i++)
        g_form.time_fields[1][i] =
            WMAddIntField(&d.iTotalTime[i], 1, 4, 6, nullptr, nullptr, nullptr, time_field_changed,
                          reinterpret_cast<void*>(intptr_t(kTotalField)), 0, kTime);
    WMEndTable();
    WMNewRow();
    WMStartTable(1, 2, 0);
    g_form.time_captions.push_back(
        caption("Time Points", "Number of imaging events in the experiment"));
    keep(FormField::kTimePoints,
         WMAddIntField(&d.iTimePoints, 1, 6, 6, &points_min, &points_max, nullptr,
                       time_field_changed, reinterpret_cast<void*>(intptr_t(kPointsField)), 0,
                       kTime));
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMStartTable(2 + steadyline_rows(), 2, 0);
    g_form.time_page_toggles[0] = WMAddToggleButton("Enable Cell Tracking", &d.iCellTracking,
                                                    vCellTrackingToggled_cb, nullptr, 0, kTime);
    WMAddToolTip(
        "Use Cell Tracking to adjust the stage\nX-Y coordinates to keep a sample in "
        "view\nduring a time-lapse experiment");
    g_form.cell_track_options =
        WMAddFuncButton("Cell Tracking Options...", vShowCellTrackingOptions_cb, nullptr, 0, kTime);
    // Goes to entry 2: the array is ordered cell tracking, autofocus, Steadyline, while the page
    // shows Steadyline before autofocus.
    g_form.time_page_toggles[2] = build_steadyline_row(
        "Use Steadyline (tm) hardware to\nmaintain desired focus over time.", kTime);
    g_form.time_page_toggles[1] =
        WMAddToggleButton("Image-based Autofocus before imaging", &d.iAutofocus,
                          vAutofocusToggled_cb, nullptr, 0, kTime);
    WMAddToolTip("Perform Autofocus before each\ntime point or point visit");
    g_form.time_autofocus_options =
        WMAddFuncButton("Autofocus Options...", vShowAutofocusSettings_cb, nullptr, 0, kTime);
    WMEndTable();
    WMEndTabPage();
}

void build_points_page() {
    StandardDesign& d = design();
    start_page(kPointsTab, "Points", "Specify Points to Visit");
    WMStartTable(1, 2, 0);
    g_form.visit_toggle = WMAddToggleButton("Visit Point List", &d.iPointVisiting, points_toggled,
                                            nullptr, 0, kGeneral);
    WMAddToolTip("Enter point numbers to be visited.\nFor example: 1,2,5-8\nor \"all\"");
    keep(FormField::kVisitList, WMAddCharField(d.cVisitList, DESIGN_VISIT_LIST_SIZE, 20,
                                               visit_list_changed, nullptr, 0, kPoints));
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMStartTable(1 + steadyline_rows(), 2, 0);
    build_steadyline_row("Use Steadyline (tm) hardware to\nmaintain desired focus over time.",
                         kPoints);
    // Edits the same iAutofocus flag as the toggle on the Time-lapse page. It is in the points
    // group, so it takes input when point visiting is on, even without a time-lapse.
    WMAddToggleButton("Image-based Autofocus before imaging", &d.iAutofocus, vAutofocusToggled_cb,
                      nullptr, 0, kPoints);
    WMAddToolTip("Perform Autofocus before each\ntime point or point visit");
    g_form.points_autofocus_options =
        WMAddFuncButton("Autofocus Options...", vShowAutofocusSettings_cb, nullptr, 0, kPoints);
    WMEndTable();
    WMEndTabPage();
}

void build_panels_page() {
    StandardDesign& d = design();
    static int two = 2;
    start_page(kPanelsTab, "Panels", "Define multi-panel,\nstitchable areas to scan");
    // The page just started is the last entry. panels_tab_shown later compares the shown page with
    // it.
    g_form.panels_page = static_cast<Widget>(d.pTabPages[d.iNumTabPages - 1]);
    keep(FormField::kPanels,
         WMAddToggleButton("Collect Panels", &d.iPanels, panels_changed, nullptr, 0, kGeneral));
    WMNewRow();
    WMStartTable(1, 4, 0);
    g_form.panel_captions.push_back(
        caption("Overlap (pixels)", "Number of pixels to overlap\nadjacent collected panels"));
    keep(FormField::kOverlap, WMAddIntField(&d.iPanelOverlap, 1, 4, 6, nullptr, nullptr, nullptr,
                                            overlap_changed, nullptr, 0, kPanels));
    g_form.panel_captions.push_back(caption(micro("Separation (%cm)").c_str(),
                                            "Amount of overlap of\nadjacent collected panels"));
    keep(FormField::kSeparation, WMAddFloatField(&d.fPanelSeparation, 1, 6, 12, nullptr, nullptr,
                                                 &two, separation_changed, nullptr, 0, kPanels));
    WMEndTable();
    WMNewRow();
    WMStartTable(2, 4, 0);
    g_form.panel_captions.push_back(
        caption("Start Coordinates", "Coordinates of one corner\nof area to be covered"));
    // One entry for two numbers: the field works on two floats from fPanelStartX on, so
    // fPanelStartY must directly follow it in the record. The end coordinates below work the same
    // way.
    WMAddFloatField(&d.fPanelStartX, 2, 16, 32, nullptr, nullptr, &two, coordinates_changed,
                    nullptr, 0, kPanels);
    // get_xy tells its two buttons apart by whether this value is null; the number itself has no
    // other use.
    WMAddFuncButton("Get Start", get_xy, reinterpret_cast<void*>(1), 0, kPanels);
    WMAddToolTip("Use current stage X,Y location as Start");
    // Only a first text: the refresh replaces it by its own note when panels and point visiting
    // are both on, else by a blank.
    g_form.grid_label = caption("(Grid gets re-centered around visited points)");
    g_form.panel_captions.push_back(
        caption("End Coordinates", "Coordinates of second corner\nof area to be covered"));
    WMAddFloatField(&d.fPanelEndX, 2, 16, 32, nullptr, nullptr, &two, coordinates_changed, nullptr,
                    0, kPanels);
    WMAddFuncButton("Get End", get_xy, nullptr, 0, kPanels);
    WMAddToolTip("Use current stage X,Y location as End");
    blank();
    WMEndTable();
    WMNewRow();
    WMStartTable(1, 2, 0);
    WMAddToggleButton("Show Grid", &d.iShowGrid, show_grid_toggled, nullptr, 0, kPanels);
    WMAddToolTip("Show grid outline on the Scanora3D stage view");
    WMAddText(g_form.grid_text, 60, kPanels);
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMStartTable(1 + steadyline_rows(), 2, 0);
    build_steadyline_row("Use Steadyline (tm) hardware to\nmaintain desired focus for each panel.",
                         kPanels);
    WMAddToggleButton("Image-based Autofocus before imaging", &d.iPanelAutofocus, feature_toggled,
                      nullptr, 0, kPanels);
    WMAddToolTip("Perform Autofocus before each\npanel");
    g_form.panel_autofocus_options =
        WMAddFuncButton("Autofocus Options...", vShowAutofocusSettings_cb, nullptr, 0, kPanels);
    WMEndTable();
    WMEndTabPage();
}

void build_actions_page() {
    StandardDesign& d = design();
    start_page(kActionsTab, "Actions", "Add Actions to happen\nbefore/during/after time points");
    WMStartScrolledWindow(560, 250);
    // Six cells to a row: the button and the five widgets filed in action_fields. The ? button
    // takes the first cell of the heading row, so that the captions stand above their fields.
    WMStartTable(DESIGN_NUM_ACTIONS + 1, 6, 0);
    WMAddFuncButton("?", vActionsInfo_cb, nullptr, 0, 0);
    WMAddToolTip("Information about specifying\nTime Point and Visited Point Actions");
    caption("Time\nPoints");
    caption("Visited\nPoints");
    caption("Action");
    caption("When");
    caption("Options");
    const int kinds = iGetActionMenuCount();
    char** kind_names = const_cast<char**>(pcGetActionMenuNames());
    for (int row = 0; row < DESIGN_NUM_ACTIONS; row++) {
        ExperimentAction& a = d.sActions[row];
        void* client = reinterpret_cast<void*>(static_cast<intptr_t>(row));
        std::vector<Widget>& fields = g_form.action_fields[row];
        copy_text(g_form.action_labels[row], sizeof g_form.action_labels[row],
                  row == 0 ? "+" : " ");
        // Made with a wide label and a fixed size, as in the channel rows, and relabelled below
        // once the table is closed.
        g_form.action_buttons[row] = WMAddFuncButton(" - ", vToggleActionRow_cb, client, 0, 0);
        XtVaSetValues(g_form.action_buttons[row], XmNrecomputeSize, False, nullptr);
        WMAddToolTip("Add or Remove an Action");
        fields.push_back(WMAddCharField(a.time_condition, ACTION_CONDITION_SIZE, 6,
                                        action_text_changed, client, 0, 0));
        fields.push_back(WMAddCharField(a.point_condition, ACTION_CONDITION_SIZE, 6,
                                        action_text_changed, client, 0, 0));
        fields.push_back(WMAddOptionMenu(kind_names, kinds, &a.type_choice, vActionTypeChanged_cb,
                                         client, 0, 0));
        fields.push_back(WMAddOptionMenu(const_cast<char**>(gcActionWhenNames), 3, &a.when,
                                         vActionWhenChanged_cb, client, 0, 0));
        fields.push_back(WMAddFuncButton("  ...  ", vShowActionOptions_cb, client, 0, 0));
    }
    WMEndTable();
    WMEndScrolledWindow();
    // Row 0 keeps its + button in view so that an action can be added, with its fields greyed. The
    // other rows lose both their fields and their button.
    for (int row = 0; row < DESIGN_NUM_ACTIONS; row++) {
        WMChangeText(g_form.action_buttons[row], "%s", g_form.action_labels[row]);
        action_show_row(row, 0);
        if (row > 0) XtUnmanageChild(g_form.action_buttons[row]);
    }
    WMEndTabPage();
}

// First values of the channel slots: every imaging slot and the further
// reference slots take mode 0, reference slot 0 the first "dic" or "pol"
// excitation filter.
void first_channel_values() {
    // Stays 0 when no filter matches, and reference slot 0 then starts like the others. The
    // comparison ignores case but wants the whole name, so "DIC" matches and "dic2" does not.
    int dic = 0, n = 0;
    char** names = excitation_names(&n);
    for (int i = 0; i < n; i++)
        if (strcasecmp(names[i], "dic") == 0 || strcasecmp(names[i], "pol") == 0) {
            dic = i;
            break;
        }
    for (int slot = 0; slot < DESIGN_NUM_CHANNELS; slot++) {
        take_mode(DESIGN_IMAGING_ROWS, slot, 0);
        take_mode(DESIGN_REFERENCE_ROWS, slot, slot == 0 ? dic : 0);
    }
}

void build_form() {
    StandardDesign& d = design();
    copy_text(d.cExperimentName, sizeof d.cExperimentName, "Scanora3D");
    // Derives the offsets again from count, thickness and spacing, so that they agree with each
    // other whatever the record held before.
    end_offset_from_sections();
    vLoadDesignOptionSettings();
    vClearExperimentActions();
    first_channel_values();
    // The cell-tracking method in use, by index and name, until a design
    // names one.
    int methods = 0, current = 0;
    const char* const* method_names = nullptr;
    vGetCellTrackingMethods(&methods, &method_names, &current);
    // A method name already in the record is kept. The index is tested against the list before it
    // is used, since there may be no list or no method in use.
    if (!d.cCellTrackMethodName[0] && method_names && current >= 0 && current < methods &&
        method_names[current]) {
        d.iCellTrackMethod = current;
        copy_text(d.cCellTrackMethodName, sizeof d.cCellTrackMethodName, method_names[current]);
    }
    copy_text(g_form.file_size, sizeof g_form.file_size, kNoEstimate);
    copy_text(g_form.free_space, sizeof g_form.free_space, kNoEstimate);
    vSetActionRowView(&kActionView);
    // start_page appends at this count, so it must be reset before the first page is started.
    d.iNumTabPages = 0;
    d.iTabPageShown = 0;

    build_top();
    // The calls below set the order of the tabs, which follows the Tab enum. When the stage cannot
    // hold a plate that page is left out and its entry in pages stays null, which label_tab allows
    // for.
    g_form.tabs = keep(FormField::kTabs, WMAddTabManager(0, page_changed, nullptr));
    build_sectioning_page();
    build_channels_page();
    build_time_lapse_page();
    build_points_page();
    build_panels_page();
    if (iStageCanHoldPlate()) {
        start_page(kPlateTab, "Plate", "Configure scanning of\nMicrotiter Plate wells");
        build_plate_page();
        WMEndTabPage();
    }
    build_actions_page();
    WMEndTabManager();
    // Must come after the last page: the refresh uses many widgets, such as the channel row
    // buttons, without testing them for null.
    g_form.built = true;

    // The two arrays run side by side, each handler serving the name at its own position, and both
    // end with a null entry. They are static because their addresses go to the registration.
    static const char* const names[] = {"^UPDATEEXPDESIGNFSIZE", nullptr};
    static const KeywordHandler handlers[] = {[](void*) { vUpdateDesignFileSize(); }, nullptr};
    K3DRegisterKeywords(ccdstruct, names, handlers);
}

void set_sensitive(Widget w, bool on) {
    // A null widget is skipped, so callers need not know which optional widgets were made.
    if (w) WMSetSensitiveField(w, on ? 1 : 0);
}

// The estimate's texts: red when the files do not fit, else black (the red
// allocated once).
void set_text_colour(Widget w, bool red) {
    if (!w) return;
    static Pixel red_pixel = 0;
    static bool allocated = false;
    if (red && !allocated) {
        XColor colour, exact;
        Colormap map = DefaultColormapOfScreen(XtScreen(w));
        // If red cannot be had, the text keeps its present colour. allocated stays false, so the
        // next call for red tries again.
        if (!XAllocNamedColor(XtDisplay(w), map, "red", &colour, &exact)) return;
        red_pixel = colour.pixel;
        allocated = true;
    }
    XtVaSetValues(w, XmNforeground, red ? red_pixel : BlackPixelOfScreen(XtScreen(w)), nullptr);
}

// A ZXI scan gives the exposure to the whole Z scan: a short exposure over
// a thick sample may not finish it (said at most every 2 seconds).
void warn_zxi_exposure() {
    static int warning_off = 0;
    static time_t last = 0;
    const StandardDesign& d = design();
    if (!d.iZXIScan || d.fSampleThickness <= 5.0f) return;
    // With no enabled channel this stays at FLT_MAX and the test below ends the function without a
    // warning. With exposures of 0.1 and 0.8 it becomes 0.1, so a thickness of 12.8 leads to the
    // warning; from 0.5 on there is none.
    float shortest = FLT_MAX;
    for (const DesignChannel& c : d.sChannel)
        if (c.iEnabled) shortest = std::min(shortest, c.fExposure);
    if (shortest >= 0.5f) return;
    const time_t now = time(nullptr);
    if (now - last < 2) return;
    last = now;
    WMShowWarningNA(&warning_off,
                    "When ZXI scanning is enabled, the exposure time specifies\nthe time "
                    "allocated for the entire Z scan. The combination\nof a short exposure "
                    "(%.6f secs) and a long Z scan (%.1f um)\ncan result in an incomplete Z "
                    "scan.\n",
                    double(shortest), double(d.fSampleThickness));
}

// The tab fonts of the settings "CT_TAB_NORMAL_FONT" and "CT_TAB_BOLD_FONT"
// (NULL when a font cannot be loaded: the tab keeps its own).
XmFontList tab_font(bool bold) {
    static bool loaded = false;
    static XmFontList fonts[2] = {nullptr, nullptr};
    // The fonts need the display of topshell, so loading waits until that exists. loaded is set
    // before the attempt: a font that fails is not tried again and its entry stays null.
    if (!loaded && topshell) {
        loaded = true;
        const struct {
            const char* key;
            const char* fallback;
        } names[2] = {
            {"CT_TAB_NORMAL_FONT", "-adobe-helvetica-medium-r-normal-*-14-*-*-*-p-*-iso8859-1"},
            {"CT_TAB_BOLD_FONT", "-adobe-helvetica-bold-r-normal-*-14-*-*-*-p-*-iso8859-1"}};
        for (int i = 0; i < 2; i++) {
            // An empty setting counts as none and takes the fallback font.
            const char* setting = IWGetConfig(names[i].key);
            const char* name = setting && *setting ? setting : names[i].fallback;
            XmFontListEntry entry =
                XmFontListEntryLoad(XtDisplay(topshell), const_cast<char*>(name), XmFONT_IS_FONT,
                                    const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
            if (entry) {
                fonts[i] = XmFontListAppendEntry(nullptr, entry);
                // The font list holds its own copy of the entry, so this one must be freed here.
                XmFontListEntryFree(&entry);
            }
        }
    }
    return fonts[bold ? 1 : 0];
}

// A tab whose feature is on reads "<label> * " in bold, else "<label>".
void label_tab(Widget page, const char* label, bool on) {
    if (!page) return;
    const std::string text = on ? std::string(label) + " * " : std::string(label);
    WMChangeTabText(page, text.c_str(), tab_font(on));
}

void label_tabs() {
    const StandardDesign& d = design();
    bool channels = d.iReferenceImage || d.iMultiplexed;
    for (const DesignChannel& c : d.sChannel) channels = channels || c.iEnabled;
    bool actions = false;
    for (const ExperimentAction& a : d.sActions) actions = actions || a.active;
    label_tab(g_form.pages[kSectioningTab], "Sectioning", d.iZSectioning);
    label_tab(g_form.pages[kChannelsTab], "Channels", channels);
    label_tab(g_form.pages[kTimeTab], "Time-lapse", d.iTimeLapse);
    label_tab(g_form.pages[kPointsTab], "Points", d.iPointVisiting);
    label_tab(g_form.pages[kPanelsTab], "Panels", d.iPanels);
    label_tab(g_form.pages[kPlateTab], "Plate", d.iPlateScan);
    label_tab(g_form.pages[kActionsTab], "Actions", actions);
    // The channel pages' own tabs (multiplexed sets only) carry their star
    // without the trailing blank.
    bool imaging = false;
    for (const DesignChannel& c : d.sChannel) imaging = imaging || c.iEnabled;
    if (Widget page = channel_tab_page(false))
        WMChangeTabText(page, imaging ? "Conventional *" : "Conventional", tab_font(imaging));
    // Conventional channels come first: while an imaging slot is enabled, the Multiplexed tab gets
    // no star even if iMultiplexed is set.
    const bool multiplexed = d.iMultiplexed && !imaging;
    if (Widget page = channel_tab_page(true))
        WMChangeTabText(page, multiplexed ? "Multiplexed *" : "Multiplexed", tab_font(multiplexed));
}

void set_group(int group, bool on) {
    if (on)
        WMEnableGroup(group);
    else
        WMDisableGroup(group);
}

// Which fields take input: each page's group follows its feature, ZXI
// fixes the Z sampling, plate scanning excludes the features it replaces.
void apply_feature_sensitivity() {
    const StandardDesign& d = design();
    // ZXI counts only while sectioning is on, so a ZXI flag left over from before does not lock
    // any fields.
    const bool z = d.iZSectioning != 0, zxi = z && d.iZXIScan, plate = d.iPlateScan != 0;
    // Whole groups are switched before single widgets here. Enabling a group would otherwise turn
    // on fields that a narrower rule keeps off, such as spacing and section count during a ZXI
    // scan.
    set_group(kZ, z);
    for (Widget w : g_form.sectioning_captions) set_sensitive(w, z);
    for (Widget w : g_form.sequence_captions) set_sensitive(w, z);
    // This box is in the channels group, which is not switched here, so it needs its own call to
    // follow Z sectioning.
    set_sensitive(form_field(FormField::kSequenceChannels), z);
    // A ZXI scan works with fast acquisition in any case, so the choice is taken away there, and
    // for a plate scan as well.
    set_sensitive(g_form.fast_toggle, !zxi && !plate);
    if (zxi)
        for (Widget w : {form_field(FormField::kSections), form_field(FormField::kSpacing),
                         g_form.sections_caption, g_form.spacing_caption})
            set_sensitive(w, false);
    set_sensitive(form_field(FormField::kReferenceImage), !plate);
    set_sensitive(g_form.ref_position_caption, d.iReferenceImage);
    set_sensitive(g_form.ref_position_combo, d.iReferenceImage);
    set_sensitive(form_field(FormField::kPanels), !plate);
    set_sensitive(g_form.visit_toggle, !plate);
    // The actions table as a whole: its rows keep their own sensitivity.
    if (g_form.action_buttons[0]) XtSetSensitive(XtParent(g_form.action_buttons[0]), !plate);

    set_group(kTime, d.iTimeLapse != 0);
    for (Widget w : g_form.time_captions) set_sensitive(w, d.iTimeLapse);
    // These toggles are in the time group and must be set after it, because a plate scan greys
    // them even while the time-lapse is on.
    for (Widget w : g_form.time_page_toggles) set_sensitive(w, d.iTimeLapse && !plate);
    set_group(kPoints, d.iPointVisiting != 0);
    set_group(kPanels, d.iPanels != 0);
    for (Widget w : g_form.panel_captions) set_sensitive(w, d.iPanels);
}

}  // namespace

// ---- exposure list ----

namespace standard_designer {

void reload_exposure_list() {
    static const char* const defaults[] = {
        "0.0050", "0.0100", "0.0150", "0.0250", "0.0500", "0.0800", "0.1000", "0.1500", "0.2000",
        "0.2500", "0.3000", "0.4000", "0.5000", "0.6000", "0.8000", "1.0000", "2.0000"};
    g_exposures.clear();
    const char* setting = IWGetConfig("K3D_EXPOSURE_LIST");
    // The setting is a list with commas: "0.1, 0.5" gives "0.1" and "0.5", with blanks before an
    // item removed. Reading ends after 50 items. The items stay texts and are not tested for being
    // numbers.
    if (setting && *setting) {
        std::string rest = setting;
        size_t start = 0;
        while (start <= rest.size() && g_exposures.size() < 50) {
            size_t comma = rest.find(',', start);
            std::string item =
                rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            item.erase(0, item.find_first_not_of(" \t"));
            g_exposures.push_back(item);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else {
        g_exposures.assign(std::begin(defaults), std::end(defaults));
    }
    // The pointers are taken only when the list is complete. While strings are still being added
    // the vector may move them, and pointers to short texts, stored inside the string objects,
    // would go stale.
    g_exposure_pointers.clear();
    for (std::string& e : g_exposures) g_exposure_pointers.push_back(e.data());
}

char** exposure_list(int* count) {
    // Loads the list on first use. The returned pointers hold only until the next
    // reload_exposure_list, after which combo boxes must be given the list again.
    if (g_exposures.empty()) reload_exposure_list();
    *count = int(g_exposure_pointers.size());
    return g_exposure_pointers.data();
}

}  // namespace standard_designer

extern "C" {

void vCreateStandardDesignerTab(Widget) {
    StandardDesign& d = design();
    // The widgets are made on the first call only. Later calls skip this and bring the existing
    // form up to date.
    if (!g_form.built) build_form();
    for (DesignChannel& c : d.sChannel) {
        c.iExposureEdited = 0;
        memset(c.iExShutterChanged, 0, sizeof c.iExShutterChanged);
        memset(c.iEmShutterChanged, 0, sizeof c.iEmShutterChanged);
    }
    // The setting may differ from the time of the build, so it is read again. The reload discards
    // the old texts, and therefore all exposure boxes of both tables get the new list right after
    // it.
    reload_exposure_list();
    int n = 0;
    char** items = exposure_list(&n);
    for (int table : {DESIGN_IMAGING_ROWS, DESIGN_REFERENCE_ROWS})
        for (int slot = 0; slot < DESIGN_NUM_CHANNELS; slot++) {
            DesignChannel& c =
                table == DESIGN_REFERENCE_ROWS ? d.sRefChannel[slot] : d.sChannel[slot];
            if (Widget w = rows(table)[slot].exposure)
                WMResetComboBox(w, items, n, c.cExposureText, 10);
        }
    d.iGridRows = 1;
    d.iGridCols = 1;
    vRefreshDesignerForm();
    WMUpdateGroup(DESIGN_GROUPS_ALL);
    // The modified mark is cleared below, so the refresh does not set it.
    refresh_conditions(-1, false);
    vSetDesignModified(0);
    // Leads to vUpdateDesignFileSize through the keyword that build_form registered.
    CCDSendCommand("UPDATEEXPDESIGNFSIZE", 1);
}

}  // extern "C"

Widget standard_designer::form_field(FormField field) {
    return g_form.fields[int(field)];
}

Widget standard_designer::time_field(int total, int unit) {
    // A nonzero total picks the total-time row, zero the interval row. unit runs from 0 for hours
    // to 3 for milliseconds, and another value gives null.
    return unit >= 0 && unit < 4 ? g_form.time_fields[total ? 1 : 0][unit] : nullptr;
}

void standard_designer::reset_action_rows() {
    for (int row = 0; row < DESIGN_NUM_ACTIONS; row++) {
        // Returns the rows to the state that build_actions_page leaves: only row 0 has a button,
        // labelled +, and its fields are greyed.
        action_set_button(row, row == 0 ? "+" : " ", row == 0, 1, 0);
        action_show_row(row, 0);
    }
}

bool standard_designer::panels_tab_shown() {
    const StandardDesign& d = design();
    // Compares widgets and not page numbers, since a page's place in pTabPages depends on which
    // pages were built. The index is tested against the count before the array is read.
    return g_form.built && g_form.panels_page && d.iTabPageShown >= 0 &&
           d.iTabPageShown < d.iNumTabPages && d.pTabPages[d.iTabPageShown] == g_form.panels_page;
}

Widget standard_designer::action_button(int row) {
    return row >= 0 && row < DESIGN_NUM_ACTIONS ? g_form.action_buttons[row] : nullptr;
}

extern "C" {

int iStandardDesignerBuilt(void) {
    return g_form.built ? 1 : 0;
}

int iStandardDesignerTabShown(int shown) {
    if (shown) {
        if (debug_level()) printf("Conventional Designer Tab is now showing\n");
        const char* path = cGetStandardDesignPath();
        // The designer's macro file becomes the current one only while no macro is running, so
        // that a run keeps its own file. If the names are equal there is nothing to change and no
        // command is sent.
        if (path && *path && !iGetMacroRunning() && ccdstruct &&
            strcmp(ccdstruct->gcDefaultMacroFile, path) != 0) {
            copy_text(ccdstruct->gcDefaultMacroFile, sizeof ccdstruct->gcDefaultMacroFile, path);
            vSetExperimentType(kExperimentStandard);
            CCDSendCommand("UPDATEMAC", 1);
        }
        return 1;
    }
    if (debug_level()) printf("Conventional Designer Tab is now hidden\n");
    if (!iIsDesignModified()) return 1;
    // The answers are numbered from 1 in the order of the buttons. Yes writes the macro, and No
    // drops the edits by resetting the designer. Any other result returns 0, so the caller can
    // tell that the question was left open.
    switch (WMQuestion("Do you want to save your\nexperiment design changes?", "Yes", "No")) {
        case 1:
            iWriteExperimentMacro(1);
            return 1;
        case 2:
            vResetStandardDesigner();
            return 1;
        default:
            return 0;
    }
}

void vResetStandardDesigner(void) {
    // The record is reset before the file is read, so that an edit does not survive in a field
    // which the file leaves out. Without a file name the reset values stand.
    vResetStandardDesign();
    if (ccdstruct && ccdstruct->gcDefaultMacroFile[0])
        iReadExperimentMacro(ccdstruct->gcDefaultMacroFile);
    vRefreshDesignerForm();
    // Comes last, so that a mark set by the reading or the refresh is cleared too.
    vSetDesignModified(0);
}

void vRefreshDesignerForm(void) {
    if (!g_form.built) return;
    StandardDesign& d = design();
    // The texts from here to the grid size only go into the buffers of g_form. The group update at
    // the end of this function brings them to the screen, so it has to stay last.
    copy_text(g_form.sequence_text, sizeof g_form.sequence_text,
              kSequenceNames[d.iScanSequence == DESIGN_SEQ_Z_THEN_WAVELENGTH ? 1 : 0]);
    // A position outside 0 to 2 is shown as entry 0 but stays unchanged in the record. Without the
    // test the name table would be read past its ends.
    const int start = d.iZStartPosition >= 0 && d.iZStartPosition <= 2 ? d.iZStartPosition : 0;
    copy_text(g_form.start_text, sizeof g_form.start_text, gcDesignZStartNames[start]);
    const int ref = d.iRefZPosition >= 0 && d.iRefZPosition <= 2 ? d.iRefZPosition : 0;
    copy_text(g_form.ref_position_text, sizeof g_form.ref_position_text, gcDesignZStartNames[ref]);
    snprintf(g_form.grid_text, sizeof g_form.grid_text, "(Rows: %d, Columns: %d)", d.iGridRows,
             d.iGridCols);
    WMChangeText(g_form.grid_label, "%s",
                 d.iPanels && d.iPointVisiting ? "(Grid will be re-centered around points)" : " ");

    // Channel rows: only the last enabled row of a table can be removed.
    for (int table : {DESIGN_IMAGING_ROWS, DESIGN_REFERENCE_ROWS}) {
        const DesignChannel* slots = table == DESIGN_REFERENCE_ROWS ? d.sRefChannel : d.sChannel;
        // With slots 0, 1 and 2 enabled, last is 2 and the buttons of 0 and 1 are greyed, so rows
        // are removed from the end and leave no gap. With no slot enabled it stays -1 and the loop
        // over earlier rows does nothing.
        int last = -1;
        for (int slot = 0; slot < DESIGN_NUM_CHANNELS; slot++) {
            apply_row_sensitivity(table, slot);
            if (slots[slot].iEnabled) last = slot;
        }
        for (int slot = 0; slot < last; slot++)
            if (slots[slot].iEnabled) XtSetSensitive(rows(table)[slot].button, False);
        // Without a reference image all the reference buttons are off. This follows the row rules
        // above so that it overrides them.
        if (table == DESIGN_REFERENCE_ROWS && !d.iReferenceImage)
            for (int slot = 0; slot < DESIGN_NUM_CHANNELS; slot++)
                XtSetSensitive(rows(table)[slot].button, False);
    }

    // Panels win over cell tracking. Clearing the flag also keeps the message from coming back, as
    // the next refresh finds no conflict.
    if (d.iPanels && d.iCellTracking) {
        WMConfirmError(
            "Cell Tracking cannot be performed when collecting panels.\nCell Tracking has been "
            "disabled.");
        d.iCellTracking = 0;
    }
    warn_zxi_exposure();
    // A running experiment keeps the whole design insensitive.
    if (!iIsDesignSideLocked()) apply_feature_sensitivity();
    const bool plate = d.iPlateScan != 0;
    // These buttons depend on two or three settings at once. They are set after the groups, since
    // enabling a group would switch them on even with their own feature off.
    set_sensitive(g_form.cell_track_options, d.iTimeLapse && d.iCellTracking);
    set_sensitive(g_form.time_autofocus_options, d.iTimeLapse && d.iAutofocus && !plate);
    set_sensitive(g_form.points_autofocus_options, d.iPointVisiting && d.iAutofocus && !plate);
    set_sensitive(g_form.panel_autofocus_options, d.iPanels && d.iPanelAutofocus && !plate);
    vRefreshZScanOptions();
    refresh_hardware_pages();
    label_tabs();
    WMUpdateGroup(DESIGN_GROUPS_ALL);
}

void vUpdateDesignFileSize(void) {
    StandardDesign& d = design();
    // The visit list is parsed before the estimate, so that the estimate works with the present
    // points.
    if (d.iPointVisiting || d.iPlateScan) vParsePointVisitSpec(0);
    int files = 1;
    // Without the shared record the image size counts as 0 by 0.
    const double size = dEstimateDesignFileSize(&d, ccdstruct ? ccdstruct->nx : 0,
                                                ccdstruct ? ccdstruct->ny : 0, &files);
    vFormatDesignFileSize(size, files, g_form.file_size, sizeof g_form.file_size);
    // The data folder is verified, and the user told about it, when the
    // program starts; until it is set the free space stays unknown.
    float available = 0, used = 0;
    const char* setting = IWGetConfig(TalvanDataFolderKey());
    const char* folder = setting && *setting ? cGetValidDataDirectory() : nullptr;
    // Stays false if there is no setting, no usable folder or no answer about the disk. The
    // free-space text then keeps its last content and the texts are not red, as there is nothing
    // to compare with.
    const bool known = folder && *folder && IWAvailDiskSpace(folder, &available, &used);
    if (known) vFormatFreeSpace(available, g_form.free_space, sizeof g_form.free_space);
    // The texts are worked out even when the form does not exist, since cGetDesignFileSizeText and
    // cGetDesignFreeSpaceText hand them out. Only the widgets need a form.
    if (g_form.built) {
        // The two numbers are compared directly, so both must be in the same unit.
        const bool short_of_space = known && size > available;
        set_text_colour(form_field(FormField::kFileSize), short_of_space);
        set_text_colour(g_form.free_space_text, short_of_space);
    }
    vShowDiskSpaceRequired(float(size));
    if (g_form.built) WMUpdateGroup(kGeneral);
}

const char* cGetDesignFileSizeText(void) {
    // Points to the buffer itself, which the next estimate overwrites; a caller that needs the
    // text for longer must copy it.
    return g_form.file_size;
}
const char* cGetDesignFreeSpaceText(void) {
    return g_form.free_space;
}

int iCheckFastAcquisitionConflicts(void) {
    const StandardDesign& d = design();
    // A conflict needs both features on. The function reports it and returns 1 but does not change
    // the record itself; fast_toggled, for example, uses the result to switch the toggle back.
    if (!d.iFastAcquisition || !d.iTimeLapse) return 0;
    int result = 0;
    if (!d.iPointVisiting && !d.iAlwaysConventionalTLapse) {
        const double total = d.iTotalTime[0] * 3600.0 + d.iTotalTime[1] * 60.0 + d.iTotalTime[2] +
                             d.iTotalTime[3] * 0.001;
        // 60 s over 21 points gives 3 s a point, which is under the limit of 5. A single point has
        // no interval: HUGE_VAL keeps it above the limit and avoids a division by zero.
        const double per_point = d.iTimePoints > 1 ? total / (d.iTimePoints - 1) : HUGE_VAL;
        // Only the first feature in this order is named. With autofocus and cell tracking both on,
        // the message speaks of autofocus, and cell tracking comes up at a later check once
        // autofocus is off.
        const char* feature = d.iAutofocus      ? "Autofocus"
                              : d.iCellTracking ? "Cell Tracking"
                              : d.iSteadyline   ? "Steadyline"
                                                : nullptr;
        if (per_point < 5.0 && feature) {
            WMConfirmError(
                "%s cannot be used with Fast\nAcquisition Time-lapse < %.1f "
                "seconds.\n\nDisable Fast Acquisition or choose:\n\n   \"Use "
                "Conventional Time-lapse\"\n\nin Fast Acquisition Options.\n\n(Fast "
                "Acquisition imaging is optimized for speed\nand consistency and "
                "therefore cannot be interrupted\nto perform %s.)",
                feature, 5.0, feature);
            result = 1;
        } else if (per_point < 5.0 && d.iReferenceImage) {
            WMConfirmError(
                "Reference Images cannot be used with Fast\nAcquisition Time-lapse < "
                "%.1f seconds.\n\nDisable Fast Acquisition or choose:\n\n   \"Use "
                "Conventional Time-lapse\"\n\nin Fast Acquisition Options.\n\n(Fast "
                "Acquisition imaging is optimized for speed\nand consistency and "
                "therefore cannot be interrupted\nto acquire Reference Images.)",
                5.0);
            result = 1;
        }
        if (result && (!d.iFastAcquisition || !d.iTimeLapse)) return 1;
    }
    // Applies to point visiting as well, unlike the time limit above, and can bring a second
    // message after the first. A frequency of 1 images every time point and is no conflict; the
    // first enabled channel above that ends the search.
    if (!d.iAlwaysConventionalTLapse)
        for (const DesignChannel& c : d.sChannel)
            if (c.iEnabled && c.iFrequency > 1) {
                WMConfirmError(
                    "Channel time point frequency control\nis not compatible with "
                    "Fast Acquisition.\n\nEither set each channel's Frequency to "
                    "1\nor disable Fast Acquisition.");
                return 1;
            }
    return result;
}

}  // extern "C"
