// The microtiter plate viewer: drawing, well selection, point generation
// in serpentine order, well visits with optional focus hold, and undo.

#include "stage/plate_viewer.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/focus_hooks.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "stage/scan_overlays.h"
#include "stage/stage_keywords.h"
#include "stage/stage_limits.h"
#include "stage/stage_points.h"
#include "stage_internal.hpp"

namespace {

constexpr float kWidth = PLATE_FOOTPRINT_WIDTH;
constexpr float kHeight = PLATE_FOOTPRINT_HEIGHT;
// Marks that no drag is under way. Mouse positions are clamped to the plate before they are
// stored, so a real drag cannot start at this value and an exact comparison is enough.
constexpr float kNoDrag = -999999.0f;
constexpr const char* kNoLut =
    "Steadyline calibration information (LUT) for\nthe current Lens/Polychroic/Plate combination "
    "not found.\n\nChoose \"Calibrate Steadyline for plate scanning\"\nin the Scanora3D Settings "
    "Autofocus tab.";
constexpr const char* kCantSteadyline =
    "You can't change Steadyline Settings\nwhile an experiment is running.";

// State of the single viewer window. The widget pointers may be null when the window is not built
// or a tool is not offered, so they are tested before use. enabled and z_set remember how far the
// focus hold has been set up, apart from the toggle that asks for it.
struct Viewer {
    int id = -1;
    Widget shell = nullptr;
    Widget area = nullptr;
    Widget undo = nullptr;
    Widget visit_tool = nullptr, select_tool = nullptr;
    Widget set_z = nullptr;
    Widget steadyline_toggle = nullptr;
    GLXContext context = nullptr;
    int width = 702, height = 470;
    bool exposed = false;
    GLuint font_base = 0;
    bool font_tried = false;
    GLuint plate_list = 0;
    bool plate_built = false;
    int mode = PLATE_VIEWER_VISIT;
    float start_x = kNoDrag, start_y = kNoDrag, end_x = 0, end_y = 0;
    int steadyline = 0;  // the toggle
    int enabled = 0;     // the look-up table was switched on
    int z_set = 0;
    bool registered = false;
    char combo_text[80] = "";
    std::vector<char*> names;
};

Viewer g;
// Copy of the well table taken before the last selection. There is one level of undo, and
// g_undo_valid tells whether the copy may still be used.
std::vector<WellState> g_undo;
bool g_undo_valid = false;

const ScanOverlay* plate() {
    return psGetCurrentScanOverlay();
}

// Both ends count, so columns 1 to 12 give 12. A reversed range gives 0 and not a negative count.
int columns(const ScanOverlay* p) {
    return std::max(0, p->lastColumn - p->firstColumn + 1);
}

int rows(const ScanOverlay* p) {
    return std::max(0, p->lastRow - p->firstRow + 1);
}

// The table for the current plate, made when missing.
std::vector<WellState*> wells_of(const ScanOverlay* p) {
    int n = 0;
    WellState* wells = psGetWellStates(&n);
    // A size that differs means the table belongs to another plate layout or does not exist yet.
    // The returned pointers lead into the table itself, so writing through them changes the
    // selection, and they must not be kept after the table is remade.
    if (n != rows(p) * columns(p)) {
        vClearWellStates(p->typeNumber);
        wells = psGetWellStates(&n);
    }
    std::vector<WellState*> out;
    for (int i = 0; i < n; ++i) out.push_back(&wells[i]);
    return out;
}

bool running() {
    return iGetMacroRunning() != 0;
}

// A time-lapse wait counts as a pause here, so wells can still be selected during it.
// iVisitPlateWell is stricter and refuses to move the stage then.
bool running_unpaused() {
    return iGetMacroRunning() && !iGetMacroPauseState() && !iGetTimeLapseWait(nullptr);
}

// Resets the stored coordinates along with the selection, so that point generation later sees no Z
// for this well and takes the current one.
void clear_well(WellState& w) {
    w = WellState{0, WELL_UNSET, WELL_UNSET, WELL_UNSET};
}

// Box of well (row, column): left, top, right, bottom.
void well_box(const ScanOverlay* p, int row, int column, float* box) {
    float cx = 0, cy = 0;
    vWellCentre(p, row, column, &cx, &cy);
    box[0] = cx - p->sizeX / 2;
    box[1] = cy - p->sizeY / 2;
    box[2] = cx + p->sizeX / 2;
    box[3] = cy + p->sizeY / 2;
}

void take_image() {
    CCDSendCommand("CCD", 1);
}

int steadyline_request(const char* mode) {
    return iFocusSLIORequest(mode, -1, iFocusSLIOMaintainCount(), fFocusSLIOMaintainDefault(),
                             fFocusSLIOMaintainDefault());
}

void set_toggle(int on) {
    g.steadyline = on;
    // The last False keeps the button from calling its callback, which would otherwise run
    // vSetPlateSteadyline again from inside its own refusal.
    if (g.steadyline_toggle) XmToggleButtonSetState(g.steadyline_toggle, on ? True : False, False);
}

void show_mode() {
    if (g.visit_tool)
        XtVaSetValues(g.visit_tool, XmNshadowType,
                      g.mode == PLATE_VIEWER_VISIT ? XmSHADOW_IN : XmSHADOW_OUT, nullptr);
    if (g.select_tool)
        XtVaSetValues(g.select_tool, XmNshadowType,
                      g.mode == PLATE_VIEWER_SELECT ? XmSHADOW_IN : XmSHADOW_OUT, nullptr);
    // A widget has no X window before it is realized, so a mode set earlier takes on its cursor
    // when show_mode runs again.
    if (g.area && XtIsRealized(g.area)) {
        Display* display = XtDisplay(g.area);
        Cursor cursor = XCreateFontCursor(display, g.mode == PLATE_VIEWER_SELECT ? 58 : 24);
        XDefineCursor(display, XtWindow(g.area), cursor);
    }
}

// ---- drawing ----

void build_font(Display* display) {
    // The search runs once, even if it finds no font, so a failure is reported once and not at
    // each expose.
    if (g.font_tried) return;
    g.font_tried = true;
    std::vector<std::string> names;
    for (const char* key : {"CT_GRAPHICS_FONT", "LV_GRAPHICS_FONT"})
        if (const char* v = IWGetConfig(key); v && *v) names.emplace_back(v);
    names.emplace_back("-*-lucida-*-r-*-*-12-*-*-*-*-*-*-*");
    names.emplace_back("screen13");
    names.emplace_back("fixed");
    for (const std::string& name : names) {
        XFontStruct* font = XLoadQueryFont(display, name.c_str());
        if (!font) continue;
        const unsigned first = font->min_char_or_byte2, last = font->max_char_or_byte2;
        // Lists are reserved from 0 to last although the font may start later. The list for a
        // character is then font_base plus its code, which is what text_at relies on. For a font
        // from 32 to 126, 127 lists are reserved and the glyphs go in from font_base + 32.
        g.font_base = glGenLists(GLsizei(last + 1));
        if (g.font_base)
            glXUseXFont(font->fid, int(first), int(last - first + 1), int(g.font_base + first));
        XFreeFont(display, font);
        return;
    }
    // The viewer opens on demand with image files open: draw without labels.
    std::fputs("Unable to load X font\n", stderr);
}

void text_at(float x, float y, const char* text) {
    if (!g.font_base || !text) return;
    glRasterPos2f(x, y);
    glListBase(g.font_base);
    glCallLists(GLsizei(std::strlen(text)), GL_UNSIGNED_BYTE, text);
}

void circle(float cx, float cy, float radius) {
    // 20 points; the 20th closes the circle.
    constexpr double kStep = 0.33069396357894737;
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < 20; ++i)
        glVertex2f(cx + radius * float(std::cos(i * kStep)),
                   cy + radius * float(std::sin(i * kStep)));
    glEnd();
}

void draw_plate(const ScanOverlay* p) {
    const std::vector<WellState*> wells = wells_of(p);
    const int ncol = columns(p);
    glLineWidth(1);
    // Smoothed lines need blending to show. Both are switched off again at the end, because
    // settings made by a display list last after it has been called and would affect what is drawn
    // next.
    if (p->circular) {
        glEnable(GL_LINE_SMOOTH);
        glEnable(GL_BLEND);
    }
    for (int r = 0; r < rows(p); ++r) {
        float cx = 0, cy = 0;
        vWellCentre(p, r, 0, &cx, &cy);
        if (p->label && r < 16) {
            glColor3f(1, 1, 1);
            std::string label = pcWellName(p->typeNumber, r, 0);
            // The row label is the name of the row's first well cut before its first digit, so a
            // name like "B1" leaves "B".
            label = label.substr(0, label.find_first_of("0123456789"));
            text_at((p->originX - p->sizeX / 2) / 2, cy + 750, label.c_str());
        }
        for (int k = 0; k < ncol; ++k) {
            vWellCentre(p, r, k, &cx, &cy);
            if (r == 0 && p->label) {
                glColor3f(1, 1, 1);
                const std::string number = std::to_string(k + 1).substr(0, 2);
                // Moves the text left by 750 plate units per digit so that it sits about the
                // column centre: column 7 is shifted by 750, column 12 by 1500. As y grows
                // downwards, adding 750 lowers the baseline.
                text_at(cx - 750.0f * float(number.size()), (p->originY - p->sizeY / 2) / 2 + 750,
                        number.c_str());
            }
            const size_t index = size_t(k + r * ncol);
            if (index < wells.size() && wells[index]->selected)
                glColor3f(1, 1, 0);
            else
                glColor3f(0.53f, 0.58f, 0.92f);
            if (p->circular) {
                circle(cx, cy, p->sizeX / 2);
            } else {
                glBegin(GL_LINE_LOOP);
                glVertex2f(cx - p->sizeX / 2, cy - p->sizeY / 2);
                glVertex2f(cx + p->sizeX / 2, cy - p->sizeY / 2);
                glVertex2f(cx + p->sizeX / 2, cy + p->sizeY / 2);
                glVertex2f(cx - p->sizeX / 2, cy + p->sizeY / 2);
                glEnd();
            }
        }
    }
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_BLEND);
}

void draw(bool rebuild) {
    // Drawing needs a window, a context and the setup done at the first expose. Calls before that
    // do nothing, so other code may ask for a redraw at any time.
    if (!g.area || !XtIsRealized(g.area) || !g.context || !g.exposed) return;
    Display* display = XtDisplay(g.area);
    glXMakeCurrent(display, XtWindow(g.area), g.context);
    glViewport(0, 0, g.width, g.height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Bottom and top are swapped so that y grows downwards, as it does for the mouse. Plate units
    // are used for all drawing from here on.
    glOrtho(0, kWidth, kHeight, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    glColor3f(0.2f, 0.2f, 0.2f);
    glBegin(GL_TRIANGLES);
    glVertex2f(0, 0);
    glVertex2f(10000, 0);
    glVertex2f(0, 10000);
    glVertex2f(0, kHeight);
    glVertex2f(10000, kHeight);
    glVertex2f(0, kHeight - 10000);
    glEnd();

    if (const ScanOverlay* p = plate()) {
        // The wells are compiled into a display list that is replayed on plain redraws. A change
        // of plate or selection must therefore be drawn with rebuild set, or the old wells stay on
        // screen.
        if (rebuild || !g.plate_built) {
            if (!g.plate_list) g.plate_list = glGenLists(1);
            glNewList(g.plate_list, GL_COMPILE);
            draw_plate(p);
            glEndList();
            g.plate_built = true;
        }
        glCallList(g.plate_list);
    }

    if (g.mode == PLATE_VIEWER_SELECT && g.start_x != kNoDrag) {
        glLineWidth(2);
        glEnable(GL_LINE_STIPPLE);
        glLineStipple(1, 0x00FF);
        glColor3f(1, 1, 0);
        glBegin(GL_LINE_LOOP);
        glVertex2f(g.start_x, g.start_y);
        glVertex2f(g.end_x, g.start_y);
        glVertex2f(g.end_x, g.end_y);
        glVertex2f(g.start_x, g.end_y);
        glEnd();
        glDisable(GL_LINE_STIPPLE);
    }

    float px = 0, py = 0;
    vStageToPlate(stage::x(), stage::y(), &px, &py);
    // Ten pixels expressed in plate units, so that the cross at the stage position keeps its size
    // on screen whatever the window width.
    const float arm = 10.0f * kWidth / float(g.width > 0 ? g.width : 1);
    glLineWidth(3);
    glColor3f(0, 1, 0);
    glBegin(GL_LINES);
    glVertex2f(px - arm, py);
    glVertex2f(px + arm, py);
    glVertex2f(px, py - arm);
    glVertex2f(px, py + arm);
    glEnd();
    glXSwapBuffers(display, XtWindow(g.area));
}

void expose(void*) {
    if (!g.exposed && g.area) {
        // The flag is set before the setup because draw below does nothing without it. The block
        // runs at the first expose, when the window exists and its context can be made current.
        g.exposed = true;
        Dimension w = 0, h = 0;
        XtVaGetValues(g.area, XmNwidth, &w, XmNheight, &h, nullptr);
        if (w > 0 && h > 0) g.width = w, g.height = h;
        glXMakeCurrent(XtDisplay(g.area), XtWindow(g.area), g.context);
        for (GLenum cap : {GL_ALPHA_TEST, GL_DEPTH_TEST, GL_DITHER, GL_FOG, GL_LIGHTING,
                           GL_COLOR_LOGIC_OP, GL_STENCIL_TEST, GL_LINE_SMOOTH, GL_BLEND})
            glDisable(cap);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glHint(GL_LINE_SMOOTH_HINT, GL_DONT_CARE);
        build_font(XtDisplay(g.area));
    }
    draw(false);
}

void to_plate(int x, int y, float* px, float* py) {
    // One scale taken from the width serves both axes, so the drawing area has to keep the
    // proportions of the plate. Clamping lets a drag that leaves the window end at the edge of the
    // plate.
    const float scale = kWidth / float(g.width > 0 ? g.width : 1);
    *px = std::clamp(float(x) * scale, 0.0f, kWidth);
    *py = std::clamp(float(y) * scale, 0.0f, kHeight);
}

void on_event(Widget, XtPointer, XEvent* event, Boolean*) {
    if (running_unpaused()) return;
    float px = 0, py = 0;
    switch (event->type) {
        case ButtonPress:
            if (event->xbutton.button != Button1) return;
            to_plate(event->xbutton.x, event->xbutton.y, &px, &py);
            g.start_x = g.end_x = px;
            g.start_y = g.end_y = py;
            draw(false);
            break;
        case MotionNotify:
            // A motion without a press that started a drag here is ignored, and so is such a
            // release below.
            if (g.start_x == kNoDrag) return;
            to_plate(event->xmotion.x, event->xmotion.y, &g.end_x, &g.end_y);
            draw(false);
            break;
        case ButtonRelease: {
            if (event->xbutton.button != Button1 || g.start_x == kNoDrag) return;
            to_plate(event->xbutton.x, event->xbutton.y, &px, &py);
            const unsigned state = event->xbutton.state;
            const bool shift = state & ShiftMask, control = state & ControlMask;
            // Shift adds to the selection and Shift with Control removes from it. Control alone
            // has no effect. The call also ends the drag.
            vPlateViewerRelease(g.start_x, g.start_y, px, py, shift, shift && control);
            break;
        }
        default:
            break;
    }
}

void update_keyword(void*) {
    vRedrawPlateViewer();
    stage::set_status(1);
}

void register_keyword() {
    if (g.registered) return;
    g.registered = true;
    static const char* const names[] = {"^UPDATEUTITERVIEW", nullptr};
    static const KeywordHandler handlers[] = {update_keyword, nullptr};
    K3DRegisterKeywords(ccdstruct, names, handlers);
}

void combo_cb(int index, const char*, void*) {
    iChoosePlateType(index);
}

void build() {
    if (g.id >= 0 || !WMRetAppContext()) return;
    // The form toolkit lays out widgets through these global variables. They are saved here and
    // put back at the end, so that a form being built elsewhere goes on where it was.
    Widget saved_form = current_form, saved_start = xstart, saved_left = left, saved_top = top;
    g.id = WMInitSubMenu("Scanora3D Microtiter Plate Viewer");
    if (g.id < 0) return;
    g.shell = WMRtSubMenuShell(g.id);
    WMSetMwmCloseCb(
        g.shell, [](void*) { iClosePlateViewer(); }, nullptr);
    XtVaSetValues(g.shell, XmNallowShellResize, False, nullptr);
    WMAddBoldLabel("Plate Geometry:");
    int count = 0;
    const ScanOverlay* plates = psGetScanOverlays(&count);
    g.names.clear();
    size_t widest = 1;
    for (int i = 0; i < count; ++i) {
        g.names.push_back(plates[i].name);
        widest = std::max(widest, std::strlen(plates[i].name));
    }
    if (const ScanOverlay* p = plate())
        std::snprintf(g.combo_text, sizeof g.combo_text, "%s", p->name);
    WMAddComboBox(g.combo_text, g.names.data(), count, int(sizeof g.combo_text) - 1, int(widest), 0,
                  combo_cb, nullptr, 0, 0);
    Widget w = WMAddFuncButton(
        "Generate Points", [](void*) { vGeneratePlatePoints(); }, nullptr, 0, 0);
    if (w) WMAddToolTipToWidget(w, "Generates a point visit list\nbased on the well selection.");
    w = WMAddFuncButton(
        "Sync With Point List", [](void*) { vSyncPlateViewer(); }, nullptr, 0, 0);
    if (w) WMAddToolTipToWidget(w, "Synchronize the Plate Viewer\nwith the current point list.");
    // The toggle and the Set Z button exist only with the focus hardware, which is why their
    // pointers are tested wherever they are used.
    if (iFocusSLIOPresent()) {
        g.steadyline_toggle = WMAddToggleButton(
            "Steadyline", &g.steadyline, [](void*) { vSetPlateSteadyline(g.steadyline); }, nullptr,
            0, 0);
        if (g.steadyline_toggle)
            WMAddToolTipToWidget(g.steadyline_toggle, "Use Steadyline while exploring the plate");
        g.set_z = WMAddFuncButton(
            "Set Z", [](void*) { vSetPlateZ(); }, nullptr, 0, 0);
        if (g.set_z) {
            WMAddToolTipToWidget(g.set_z,
                                 "Select this when you have found a\nZ focus position "
                                 "you'd like to maintain");
            // Stays disabled until vSetPlateSteadyline has found a look-up table.
            XtSetSensitive(g.set_z, False);
        }
    }
    WMAddHelpButton("K3DPlateViewer");
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMStartToolbar(1);
    g.visit_tool = WMAddToolbarTool(
        "Visit", 0, "utiter_visit_well.xpm", "Visit Wells", 2,
        [](void*) { vSetPlateViewerMode(PLATE_VIEWER_VISIT); }, nullptr);
    g.select_tool = WMAddToolbarTool(
        "Sel", 0, "utiter_select_wells.xpm", "Select Wells", 2,
        [](void*) { vSetPlateViewerMode(PLATE_VIEWER_SELECT); }, nullptr);
    g.undo = WMAddToolbarTool(
        "Undo", 0, "utiter_select_undo.xpm", "Undo the last change of\nselected wells.", 2,
        [](void*) { vUndoPlateSelection(); }, nullptr);
    if (g.undo) XtSetSensitive(g.undo, False);
    WMAddToolbarTool(
        "Center", 0, "utiter_center.xpm", "Move the stage to the center of its range", 2,
        [](void*) { vCenterPlateStage(); }, nullptr);
    WMEndToolbar();
    WMNewRow();
    g.area = WMAddGLwMDrawWidget(
        g.width, g.height, expose, nullptr, [](void*) {}, nullptr, &g.context);
    if (g.area)
        XtAddEventHandler(g.area, ButtonPressMask | ButtonReleaseMask | Button1MotionMask, False,
                          on_event, nullptr);
    WMNewRow();
    WMAddFuncButton(
        "Close", [](void*) { iClosePlateViewer(); }, nullptr, 0, 0);
    current_form = saved_form, xstart = saved_start, left = saved_left, top = saved_top;
}

void after_generation(int added) {
    stage::notify("GETXYZ");
    vSetWellsSynced(0);
    stage::notify("UPDATEEXPDESIGNFSIZE");
    vClearPointListWidget();
    vPointListChanged();
    // The point list now reflects the selection, so closing the viewer will not ask about wells
    // that were changed but not generated.
    vSetWellsModified(0);
    if (!added) WMShowWarning("No wells are selected.");
    vDrawPlateViewer(1);
}

}  // namespace

extern "C" {

// Opens the viewer, building the window the first time and showing the same one afterwards. The
// overlays must load first, because the plate list and the wells come from them, and 0 is returned
// when they do not. The mode is shown last, as its cursor needs a realized window.
int K3DShowPlateViewer(int mode) {
    g.mode = mode ? PLATE_VIEWER_SELECT : PLATE_VIEWER_VISIT;
    register_keyword();
    if (!iLoadScanOverlays()) {
        stage::error("Failed to read plate overlays\n");
        return 0;
    }
    build();
    if (const ScanOverlay* p = plate()) vSyncWellsWithPointList(p->typeNumber);
    vDrawPlateViewer(1);
    if (g.id >= 0) WMDisplaySubMenu(g.id);
    show_mode();
    return 1;
}

void vDrawPlateViewer(int rebuild) {
    draw(rebuild != 0);
}

void vRedrawPlateViewer(void) {
    if (g.id < 0) return;
    draw(false);
}

int iGetPlateViewerMode(void) {
    return g.mode;
}

void vSetPlateViewerMode(int mode) {
    g.mode = mode ? PLATE_VIEWER_SELECT : PLATE_VIEWER_VISIT;
    show_mode();
}

void vPlateViewerRelease(float startX, float startY, float endX, float endY, int add, int remove) {
    g.start_x = startX, g.start_y = startY, g.end_x = endX, g.end_y = endY;
    bool rebuild = false;
    if (g.mode == PLATE_VIEWER_SELECT) {
        iSelectPlateWells(startX, startY, endX, endY, add, remove);
        rebuild = true;
    } else {
        iVisitPlateWell(startX, startY, endX, endY);
    }
    // Ending the drag before the redraw removes the selection rectangle. A visit leaves the
    // selection alone, so the compiled wells can be used again then.
    g.start_x = g.start_y = kNoDrag;
    draw(rebuild);
}

// The whole drag must lie inside one well's box, and the box is used for round wells too. The
// result is column plus row times columns, so row 2, column 5 of a plate with 12 columns gives 29.
// -1 means no well or no plate.
int iFindPlateWell(float startX, float startY, float endX, float endY) {
    const ScanOverlay* p = plate();
    if (!p) return -1;
    const float x1 = std::min(startX, endX), x2 = std::max(startX, endX);
    const float y1 = std::min(startY, endY), y2 = std::max(startY, endY);
    for (int r = 0; r < rows(p); ++r)
        for (int k = 0; k < columns(p); ++k) {
            float box[4];
            well_box(p, r, k, box);
            if (box[0] <= x1 && x2 <= box[2] && box[1] <= y1 && y2 <= box[3])
                return k + r * columns(p);
        }
    return -1;
}

// Applies a click or drag to the selection. A release left of the first well acts on a whole row,
// one above the first well on a whole column, and otherwise the wells are compared with the
// dragged rectangle. Returns 1 when at least one well was set.
int iSelectPlateWells(float startX, float startY, float endX, float endY, int add, int remove) {
    const ScanOverlay* p = plate();
    if (!p) return 0;
    std::vector<WellState*> wells = wells_of(p);
    // The copy is taken before anything is cleared. A click that hits no well therefore also
    // becomes the undo step and replaces the one before.
    g_undo.clear();
    for (WellState* w : wells) g_undo.push_back(*w);
    g_undo_valid = true;
    if (g.undo) XtSetSensitive(g.undo, True);
    if (!add)
        for (WellState* w : wells) clear_well(*w);
    const int ncol = columns(p), nrow = rows(p);
    bool changed = false;
    auto set = [&](int index, bool on) {
        if (index < 0 || index >= int(wells.size())) return;
        wells[index]->selected = on ? 1 : 0;
        changed = true;
    };
    float first[4];
    well_box(p, 0, 0, first);
    if (endX < first[0]) {
        for (int r = 0; r < nrow; ++r) {
            float box[4];
            well_box(p, r, 0, box);
            // Only the place where the button was released decides the row. If it falls between
            // two rows, the test of the rectangle below is used.
            if (box[1] < endY && endY < box[3]) {
                for (int k = 0; k < ncol; ++k) set(k + r * ncol, !remove);
                vSetWellsModified(1);
                return 1;
            }
        }
    } else if (endY < first[1]) {
        for (int k = 0; k < ncol; ++k) {
            float box[4];
            well_box(p, 0, k, box);
            if (box[0] < endX && endX < box[2]) {
                for (int r = 0; r < nrow; ++r) set(k + r * ncol, !remove);
                vSetWellsModified(1);
                return 1;
            }
        }
    }
    const float x1 = std::min(startX, endX), x2 = std::max(startX, endX);
    const float y1 = std::min(startY, endY), y2 = std::max(startY, endY);
    for (int r = 0; r < nrow; ++r)
        for (int k = 0; k < ncol; ++k) {
            float box[4];
            well_box(p, r, k, box);
            const int index = k + r * ncol;
            // A click or short drag within one well toggles it when adding, and a drag that
            // encloses a whole well selects it. A well that is merely cut by the rectangle keeps
            // its state.
            if (box[0] <= x1 && x2 <= box[2] && box[1] <= y1 && y2 <= box[3])
                set(index, add ? !wells[index]->selected : true);
            else if (x1 <= box[0] && box[2] <= x2 && y1 <= box[1] && box[3] <= y2)
                set(index, true);
        }
    // Without add the old selection was cleared above, so the wells count as modified even when
    // nothing new was hit.
    if (changed || !add) vSetWellsModified(1);
    return changed ? 1 : 0;
}

int iVisitPlateWell(float startX, float startY, float endX, float endY) {
    // A wait for the next time point is no pause: the stage must stay.
    if (running() && iGetMacroPauseState() != 1) {
        WMShowWarning("You can't visit a well while\nan experiment is running.");
        return 0;
    }
    const ScanOverlay* p = plate();
    const int index = iFindPlateWell(startX, startY, endX, endY);
    if (!p || index < 0) return 0;
    const int row = index / columns(p), column = index % columns(p);
    float cx = 0, cy = 0, sx = 0, sy = 0;
    vWellCentre(p, row, column, &cx, &cy);
    vPlateToStage(cx, cy, &sx, &sy);
    const std::string name = pcWellName(p->typeNumber, row, column);
    int number = -1;
    // Generated points carry the well name as their label. A well that has such a point is visited
    // by number, and any other is reached by a direct move to its computed centre.
    for (int i = 0; i < giNumberStagePoints; ++i)
        if (gsStagePoint[i].label && name == gsStagePoint[i].label) {
            number = gsStagePoint[i].number;
            break;
        }
    int lmc = 1;
    K3DGetCurrentLMCState(&lmc);
    const int sent = number >= 0 ? stage::send("VISIT %d", number)
                                 : stage::send("IC AXY,%.3f,%.3f,%d", sx, sy, lmc);
    if (!sent) return 0;
    if (iPCIsEmulator()) {
        stage::x() = sx;
        stage::y() = sy;
        vRedrawPlateViewer();
    }
    if (!g.steadyline) {
        take_image();
        return 1;
    }
    // The first visit with the toggle on switches the look-up table on, and calibrates unless Set
    // Z has already done so. Later visits check that the table can still be found, and the toggle
    // drops back if it cannot.
    if (!g.enabled) {
        if (!stage::send("SLFOCUS %s", "EnableLUT")) {
            set_toggle(0);
            return 0;
        }
        g.enabled = 1;
        if (!g.z_set) steadyline_request("Calibrate");
    } else if (iFocusSLIOFindLUT() != 1) {
        WMShowWarning("%s", kNoLut);
        set_toggle(0);
        g.enabled = 0;
        return 0;
    }
    // The picture is taken only if both commands were accepted, so none is taken after a refused
    // focus move. Maintain is requested only once a Z has been set.
    if (stage::send("IC WFS") && stage::send("SLFOCUS %s", "MoveLUT")) {
        if (g.z_set) steadyline_request("Maintain");
        take_image();
    }
    return 1;
}

// Replaces the point list with the selected wells in serpentine order. Questions come before the
// old list is deleted, so cancelling leaves it as it was. Wells without a stored Z get the current
// stage Z, and the others do too when replace_z is set.
void vGeneratePlatePoints(void) {
    if (running()) {
        WMShowWarning("You can't generate a point list\nwhile an experiment is running.");
        return;
    }
    int replace_z = !iGetWellsSynced();
    const ScanOverlay* p = plate();
    if (!p) {
        vSetWellsSynced(0);
        vSetWellsModified(0);
        stage::notify("UPDATEEXPDESIGNFSIZE");
        vClearPointListWidget();
        vPointListChanged();
        WMShowWarning("No wells are selected.");
        vDrawPlateViewer(1);
        return;
    }
    std::vector<WellState*> wells = wells_of(p);
    if (giNumberStagePoints > 0) {
        for (WellState* w : wells) {
            // The first selected well with a stored Z settles the matter for the whole plate, so
            // the user is asked once at most. Wells in step with the point list keep their Z
            // without a question.
            if (!w->selected || w->z == WELL_UNSET) continue;
            if (iGetWellsSynced()) {
                replace_z = 0;
            } else {
                const int answer = WMQuestion(
                    "Do you want to replace all existing\nZ focus coordinates with the "
                    "current\nstage Z position?",
                    "Yes", "No");
                if (answer != 1 && answer != 2) return;
                replace_z = answer == 1;
            }
            break;
        }
    }
    if (giNumberStagePoints > 0) {
        vDeleteAllStagePoints(0);
    } else if (!iPCIsEmulator() && !stage::controller("DP")) {
        // The controller may hold points the table never loaded: the new
        // wells must not follow them.
        stage::error("Unable to delete the current point list.");
        return;
    }
    const int ncol = columns(p), nrow = rows(p);
    bool left_to_right = true;
    int added = 0;
    for (int r = 0; r < nrow; ++r) {
        bool any = false;
        for (int step = 0; step < ncol; ++step) {
            const int k = left_to_right ? step : ncol - 1 - step;
            WellState& w = *wells[size_t(k + r * ncol)];
            if (!w.selected) continue;
            any = true;
            float cx = 0, cy = 0;
            vWellCentre(p, r, k, &cx, &cy);
            vPlateToStage(cx, cy, &w.x, &w.y);
            if (w.z == WELL_UNSET || replace_z) w.z = stage::z();
            const bool last = r == nrow - 1 && step == ncol - 1;
            const std::string name = pcWellName(p->typeNumber, r, k);
            if (!iAddStagePointAt(name.c_str(), last ? 1 : 0, w.x, w.y, w.z)) return;
            ++added;
        }
        // The direction turns only after a row that held a selected well. With rows 0 and 2
        // selected and row 1 empty, row 0 runs left to right and row 2 right to left, so the stage
        // still takes the short way.
        if (any) left_to_right = !left_to_right;
    }
    after_generation(added);
}

void vSyncPlateViewer(void) {
    if (running()) {
        WMShowWarning("You can't synchronize the point list\nwhile an experiment is running.");
        return;
    }
    if (const ScanOverlay* p = plate()) vSyncWellsWithPointList(p->typeNumber);
    vDrawPlateViewer(1);
}

void vUndoPlateSelection(void) {
    if (running()) {
        WMShowWarning("You can't Undo a selection while\nan experiment is running.");
        return;
    }
    if (!g_undo_valid) return;
    int n = 0;
    WellState* wells = psGetWellStates(&n);
    // The copy is put back only if the table still has the size it had then. The undo step is used
    // up either way.
    if (wells && n == int(g_undo.size())) std::copy(g_undo.begin(), g_undo.end(), wells);
    g_undo_valid = false;
    if (g.undo) XtSetSensitive(g.undo, False);
    vDrawPlateViewer(1);
}

void vCenterPlateStage(void) {
    if (running()) {
        WMShowWarning("You can't center the stage while\nan experiment is running.");
        return;
    }
    vShowCenterStageXYDialog();
}

int iChoosePlateType(int index) {
    if (!iSetCurrentPlateIndex(index)) return 0;
    const ScanOverlay* p = plate();
    IWSetConfigInt("K3D_PLATE_OVERLAY", p->typeNumber);
    IWSaveUserConfig();
    // Selection, undo copy and focus hold belong to the plate chosen before. Keeping them would
    // apply old well indices and an old focus to a different layout.
    vClearWellStates(p->typeNumber);
    g_undo_valid = false;
    g.enabled = 0;
    g.z_set = 0;
    vDrawPlateViewer(1);
    return 1;
}

void vSetPlateSteadyline(int on) {
    g.steadyline = on;
    // Switching off is handled before the test for a running experiment, so it is always accepted.
    // Switching on also needs a look-up table, and a refusal turns the button back.
    if (!on) {
        if (g.set_z) XtSetSensitive(g.set_z, False);
        return;
    }
    if (running()) {
        WMShowWarning("%s", kCantSteadyline);
        set_toggle(0);
        return;
    }
    if (iFocusSLIOFindLUT() == 1) {
        if (g.set_z) XtSetSensitive(g.set_z, True);
        // Cleared so that the next visit switches the look-up table on again.
        g.enabled = 0;
    } else {
        WMShowWarning("%s", kNoLut);
        set_toggle(0);
    }
}

void vSetPlateZ(void) {
    if (running()) {
        WMShowWarning("%s", kCantSteadyline);
        return;
    }
    steadyline_request("Calibrate");
    // From now on visits ask to maintain this focus, and the first one no longer calibrates by
    // itself.
    g.z_set = 1;
}

// Returns 0 when the user chooses to keep the window open. The window is hidden and not destroyed,
// so its id and widgets serve the next opening.
int iClosePlateViewer(void) {
    if (iGetWellsModified() &&
        !WMConfirm("You have modified the selected wells but\nnot generated a new plate point "
                   "list.\n\nAre you sure you want to close the Plate Viewer?"))
        return 0;
    if (g.id >= 0) WMUndisplaySubMenu(g.id);
    return 1;
}

void vResetPlateFocusHoldState(void) {
    g.enabled = 0;
    g.z_set = 0;
}

int iPlateUndoAvailable(void) {
    return g_undo_valid ? 1 : 0;
}

void* pPlateViewerShell(void) {
    return g.shell;
}

// Restores the starting state of mode, drag, focus hold and undo. The window and its widgets are
// left alone, and so is the well selection.
void vResetPlateViewer(void) {
    g.mode = PLATE_VIEWER_VISIT;
    g.start_x = g.start_y = kNoDrag;
    g.steadyline = g.enabled = g.z_set = 0;
    g_undo.clear();
    g_undo_valid = false;
    // Its keyword again at the next opening (the registry may be new).
    g.registered = false;
}

}  // extern "C"
