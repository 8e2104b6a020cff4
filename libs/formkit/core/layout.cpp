// The layout cursor, nested forms and tables.
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/MainW.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/ScrolledW.h>
#include <Xm/Separator.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/state.hpp"

namespace formkit {
namespace {

// Places widgets in Motif forms with a moving cursor: current_form, the row's first widget
// (xstart), the last one placed (left) and what the row hangs from (top). place_widget turns this
// cursor, the stored offsets and the row flags into form attachments, and WMNewRow makes the row
// just filled the ceiling of the next. Starting a nested form, scrolled window or table pushes the
// cursor on a fixed stack and restarts it inside; the matching end call restores it, so starts and
// ends must pair up. Table cells are first placed like other children, then WMEndTable rewrites
// their attachments into a grid.
struct SavedCursor {
    Widget form, xstart, left, top;
    bool new_row;
};
constexpr int kMaxForms = 50;
SavedCursor gsSubFormStack[kMaxForms];
// The next free slot of the stack, from 0 (nothing nested) to kMaxForms (full).
int depth = 0;
// 0 to 3 pick a frame shadow in WMStartForm; 4 replaces the frame with a heading line.
int frame_style = 0;

// Table forms and their first-column flags.
struct TableInfo {
    Widget form;
    int rows, columns, first_column_flag;
};
// Tables can nest, so the innermost open one is last and WMEndTable takes it from the back.
std::vector<TableInfo> open_tables;

// Saves the cursor and restarts it in the new form. Pointing left, top and xstart at the form
// itself marks "no widget yet": place_widget compares top with current_form to decide whether to
// attach to the form's edge. The functions that start a form check the depth before they create
// widgets, so they do not look at the result.
bool push_form(Widget form) {
    if (depth >= kMaxForms) return false;
    gsSubFormStack[depth++] = {current_form, xstart, left, top, state().new_row};
    current_form = left = top = xstart = form;
    state().new_row = true;
    return true;
}

// The height a widget of a row will have once realised: an option menu
// reports only its label's height until then, its preferred height tells.
// Nothing else is asked: asking a form lays out its children before they
// are complete (a nested form keeps the width it had while empty).
int row_height(Widget w) {
    Dimension d = 0;
    XtVaGetValues(w, XmNheight, &d, nullptr);
    int h = d;
    unsigned char type = XmWORK_AREA;
    // Other widget classes have no such resource; for them type keeps its work area default.
    if (XmIsRowColumn(w)) XtVaGetValues(w, XmNrowColumnType, &type, nullptr);
    if (type == XmMENU_OPTION) {
        XtWidgetGeometry pref{};
        XtQueryGeometry(w, nullptr, &pref);
        h = std::max(h, int(pref.height));
    }
    return h;
}

// The next row hangs below the first widget of the row above: when another
// widget of that row reaches lower, the first one is stretched to its
// bottom so that the next row clears the whole row (a caption grows to the
// height of the field beside it).
void fill_row_height(Widget first) {
    // Attachments exist in an XmForm alone, and the first widget may be the form itself, whose
    // parent is a different widget.
    if (!first || XtParent(first) != current_form || !XmIsForm(current_form)) return;
    unsigned char attach = XmATTACH_NONE, bottom = XmATTACH_NONE;
    Widget ref = nullptr;
    int offset = 0;
    XtVaGetValues(first, XmNtopAttachment, &attach, XmNtopWidget, &ref, XmNtopOffset, &offset,
                  XmNbottomAttachment, &bottom, nullptr);
    // A bottom that is already attached, as by WMAttachBottom, is kept.
    if (bottom != XmATTACH_NONE) return;
    WidgetList kids = nullptr;
    Cardinal count = 0;
    XtVaGetValues(current_form, XmNchildren, &kids, XmNnumChildren, &count, nullptr);
    // With offset 5 and height 20 a caption ends at 25; a field with offset 5 and height 30 ends
    // at 35, so the caption's bottom is tied to the field's bottom.
    int lowest = offset + row_height(first);
    Widget tallest = nullptr;
    for (Cardinal i = 0; i < count; i++) {
        Widget w = kids[i];
        // place_widget manages a widget as its last step, so the one being placed now does not
        // count yet.
        if (w == first || !XtIsManaged(w)) continue;
        unsigned char a = XmATTACH_NONE;
        Widget r = nullptr;
        int o = 0;
        XtVaGetValues(w, XmNtopAttachment, &a, XmNtopWidget, &r, XmNtopOffset, &o, nullptr);
        // Two widgets share a row when their tops are attached the same way and, if to a widget,
        // to the same one.
        if (a != attach || (a == XmATTACH_WIDGET && r != ref)) continue;
        int reach = o + row_height(w);
        if (reach > lowest) {
            lowest = reach;
            tallest = w;
        }
    }
    if (tallest)
        XtVaSetValues(first, XmNbottomAttachment, XmATTACH_OPPOSITE_WIDGET, XmNbottomWidget,
                      tallest, XmNbottomOffset, 0, nullptr);
}

}  // namespace

// Attaches a child of current_form at the cursor and manages it. The stored offsets apply in each
// case; what differs is whether the left and top sides hang on the form or on earlier widgets. The
// widget then becomes left, so the next one lands beside it unless a new row is begun.
void place_widget(Widget w) {
    name_window(w);
    State& s = state();
    // At most eight are used: two attachments, two reference widgets and four offsets.
    Arg args[12];
    int n = 0;
    auto offsets = [&] {
        XtSetArg(args[n], XmNleftOffset, s.off_left);
        n++;
        XtSetArg(args[n], XmNrightOffset, s.off_right);
        n++;
        XtSetArg(args[n], XmNtopOffset, s.off_top);
        n++;
        XtSetArg(args[n], XmNbottomOffset, s.off_bottom);
        n++;
    };
    // Goes to the form's top left corner whatever top says, and uses up the flag.
    if (s.first_widget) {
        XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM);
        n++;
        XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM);
        n++;
        offsets();
        xstart = w;
        s.first_widget = false;
        s.new_row = false;
    } else if (s.new_row) {
        XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM);
        n++;
        // The first row of a form has no widget above it.
        if (top == current_form) {
            XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM);
            n++;
        } else {
            // Has to happen before w hangs below top: the row above must have its final lower edge
            // first.
            fill_row_height(top);
            XtSetArg(args[n], XmNtopAttachment, XmATTACH_WIDGET);
            n++;
            XtSetArg(args[n], XmNtopWidget, top);
            n++;
        }
        offsets();
        xstart = w;
        s.new_row = false;
    } else {
        // Shares the top reference of the row's first widget, so the whole row starts from the
        // same line; the left side follows the widget placed last.
        XtSetArg(args[n], XmNleftAttachment, XmATTACH_WIDGET);
        n++;
        XtSetArg(args[n], XmNleftWidget, left);
        n++;
        if (top == current_form) {
            XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM);
            n++;
        } else {
            XtSetArg(args[n], XmNtopAttachment, XmATTACH_WIDGET);
            n++;
            XtSetArg(args[n], XmNtopWidget, top);
            n++;
        }
        offsets();
    }
    // The constraints are set before the widget is managed, so the form's first layout of it
    // already uses them.
    XtSetValues(w, args, n);
    left = w;
    XtManageChild(w);
}

namespace {

// The widget's size; an unrealised form has none yet, so its preferred
// size stands in.
Dimension own_size(Widget w, bool height) {
    Dimension d = 0;
    XtVaGetValues(w, height ? XmNheight : XmNwidth, &d, nullptr);
    // A size of 0 means that none has been assigned yet.
    if (d == 0) {
        XtWidgetGeometry pref{};
        XtQueryGeometry(w, nullptr, &pref);
        d = height ? pref.height : pref.width;
    }
    return d;
}

// An option menu is measured by its button, without the label beside it, and a scale by its bar.
// Whatever yields 0 falls back to the widget's own size.
int cell_height(Widget w) {
    Dimension h = 0;
    if (XmIsRowColumn(w)) {
        unsigned char type = 0;
        XtVaGetValues(w, XmNrowColumnType, &type, nullptr);
        if (type == XmMENU_OPTION)
            if (Widget b = XmOptionButtonGadget(w)) XtVaGetValues(b, XmNheight, &h, nullptr);
    } else if (XmIsScale(w)) {
        XtVaGetValues(w, XmNscaleHeight, &h, nullptr);
        // With no bar height set, one is assumed from what the scale displays: 57 for title and
        // value, 38 for the title alone, 34 for the value alone, 15 for neither.
        if (h == 0) {
            XmString title = nullptr;
            Boolean shown = False;
            XtVaGetValues(w, XmNtitleString, &title, XmNshowValue, &shown, nullptr);
            bool has_title = title && !XmStringEmpty(title);
            // Motif hands out a copy of the title, which has to be freed here.
            if (title) XmStringFree(title);
            h = has_title ? (shown ? 57 : 38) : (shown ? 34 : 15);
        }
    }
    if (h == 0) h = own_size(w, true);
    return h;
}

// Measures what should decide a column's width: a frame by its first child, an option menu by its
// button, a form by the sum of its children, a scale by its bar. WMEndTable takes the widest cell
// of each column by this figure.
int cell_width(Widget w) {
    Dimension wd = 0;
    if (XmIsFrame(w)) {
        WidgetList kids = nullptr;
        Cardinal nk = 0;
        XtVaGetValues(w, XmNchildren, &kids, XmNnumChildren, &nk, nullptr);
        if (nk > 0) XtVaGetValues(kids[0], XmNwidth, &wd, nullptr);
    } else if (XmIsRowColumn(w)) {
        unsigned char type = 0;
        XtVaGetValues(w, XmNrowColumnType, &type, nullptr);
        if (type == XmMENU_OPTION)
            if (Widget b = XmOptionButtonGadget(w)) {
                XtVaGetValues(b, XmNwidth, &wd, nullptr);
                // Added just to a known width; a 0 must stay 0 to reach the fallback at the end.
                if (wd) wd += 4;
            }
    } else if (XmIsForm(w)) {
        WidgetList kids = nullptr;
        Cardinal nk = 0;
        XtVaGetValues(w, XmNchildren, &kids, XmNnumChildren, &nk, nullptr);
        // Children are counted as if they stood side by side; their offsets are not included.
        int sum = 0;
        for (Cardinal i = 0; i < nk; i++) {
            // An option menu takes the width of its widest item only when it
            // is realised: until then its preferred width tells it.
            Dimension d = own_size(kids[i], false);
            if (XmIsRowColumn(kids[i])) {
                XtWidgetGeometry pref{};
                XtQueryGeometry(kids[i], nullptr, &pref);
                d = std::max(d, pref.width);
            }
            sum += d;
        }
        wd = Dimension(sum);
    } else if (XmIsScale(w)) {
        XtVaGetValues(w, XmNscaleWidth, &wd, nullptr);
    }
    if (wd == 0) wd = own_size(w, false);
    return wd;
}

// The first matching rule wins: toggles start at the left, then comes the first-column flag, then
// the table's default, then the built-in choice. A plain label in column 0 with the flag set is
// right-aligned even if the default is centred.
void align_cell(Widget w, int column, int first_column_flag, int default_alignment) {
    unsigned char a;
    bool push = XmIsPushButton(w);
    if (XmIsToggleButton(w)) {
        a = XmALIGNMENT_BEGINNING;
    } else if (column == 0 && first_column_flag) {
        a = push ? XmALIGNMENT_CENTER : XmALIGNMENT_END;
    } else if (default_alignment >= 0) {
        // A negative default, as WMEndTable leaves it, means that none was chosen.
        a = (unsigned char)default_alignment;
    } else if (column == 0) {
        a = XmALIGNMENT_END;
    } else {
        a = push ? XmALIGNMENT_CENTER : XmALIGNMENT_END;
    }
    // Push and toggle buttons are subclasses of XmLabel and pass this test; other widgets have no
    // alignment and are skipped.
    if (XmIsLabel(w)) XtVaSetValues(w, XmNalignment, a, nullptr);
}

}  // namespace
}  // namespace formkit

using namespace formkit;

extern "C" {

// The next row hangs from the first widget of this one, not from the last. Calling it again before
// a widget is placed changes nothing, since xstart stays the same.
void WMNewRow(void) {
    top = xstart;
    left = current_form;
    state().new_row = true;
}

// The offsets stay in force for later widgets until the next call. One negative value leaves all
// four unchanged.
int WMSetOffset(int l, int r, int t, int b) {
    if (l < 0 || r < 0 || t < 0 || b < 0) return 0;
    State& s = state();
    s.off_left = l;
    s.off_right = r;
    s.off_top = t;
    s.off_bottom = b;
    return 0;
}

// Acts on the widget placed last, so call it before WMNewRow, which resets left to the form and
// turns this into a no-op.
void WMAttachRightSide(void) {
    if (left && left != current_form)
        XtVaSetValues(left, XmNrightAttachment, XmATTACH_FORM, nullptr);
}

void WMAttachBottom(Widget w) {
    // Null stands for the widget placed last.
    if (!w) w = left;
    if (w && w != current_form) XtVaSetValues(w, XmNbottomAttachment, XmATTACH_FORM, nullptr);
}

void WMAdjustToFixedFont(int flag) {
    state().fixed_font = flag;
}

void WMSetAlignment(Widget w, int a) {
    if (!w || a < 0 || a > 2) return;
    // Here 1 is the end and 2 the centre, while Motif numbers these two the other way round; hence
    // the table.
    static const unsigned char map[] = {XmALIGNMENT_BEGINNING, XmALIGNMENT_END, XmALIGNMENT_CENTER};
    if (XmIsLabel(w)) XtVaSetValues(w, XmNalignment, map[a], nullptr);
}

void WMSetFormFrameStyle(int style) {
    if (style >= 0 && style <= 4) frame_style = style;
}

// Returns the inner form that receives the following widgets, not the frame around it. Returns
// null when the stack is full or there is no current form; WMEndForm must not be called for that
// start.
Widget WMStartForm(int framed, const char* name) {
    if (depth >= kMaxForms || !current_form) return nullptr;
    State& s = state();
    if (!framed) {
        Widget f =
            XtVaCreateWidget(name ? name : "new_form", xmFormWidgetClass, current_form, nullptr);
        // Placed while the outer cursor is still current; push_form comes after, so the saved left
        // is already this form.
        place_widget(f);
        add_field(f, WM_FORM);
        push_form(f);
        return f;
    }
    if (frame_style < 4) {
        static const unsigned char shadows[] = {XmSHADOW_ETCHED_IN, XmSHADOW_ETCHED_OUT,
                                                XmSHADOW_IN, XmSHADOW_OUT};
        Widget frame = XtVaCreateWidget("A Frame", xmFrameWidgetClass, current_form, XmNshadowType,
                                        shadows[frame_style], nullptr);
        if (name) {
            XmString t = XmStringCreateLocalized(const_cast<char*>(name));
            XtVaCreateManagedWidget("form_label", xmLabelWidgetClass, frame, XmNlabelString, t,
                                    XmNframeChildType, XmFRAME_TITLE_CHILD, nullptr);
            XmStringFree(t);
        }
        // The frame is what the outer form lays out; the inner form is the frame's child and takes
        // no attachments.
        place_widget(frame);
        add_field(frame, WM_FRAMED_FORM);
        Widget f = XtVaCreateManagedWidget("new_form", xmFormWidgetClass, frame, nullptr);
        push_form(f);
        return f;
    }
    Widget f = XtVaCreateWidget(name ? name : "new_form", xmFormWidgetClass, current_form, nullptr);
    place_widget(f);
    push_form(f);
    if (name) {
        XmString t = XmStringCreateLocalized(const_cast<char*>(name));
        Widget label =
            XtVaCreateWidget("form_label", xmLabelWidgetClass, f, XmNlabelString, t, nullptr);
        XmStringFree(t);
        // Offsets are shared state, so the heading sets its own and the zeros further down replace
        // them. Offsets the caller had set before are gone afterwards.
        WMSetOffset(10, 0, 5, 0);
        place_widget(label);
    }
    Widget sep = XtVaCreateWidget("form_sep", xmSeparatorWidgetClass, f, XmNorientation,
                                  XmHORIZONTAL, nullptr);
    WMSetOffset(5, 0, 16, 0);
    // No new row was begun, so the line stands to the right of the label, or at the form's left
    // edge without a name.
    place_widget(sep);
    WMAttachRightSide();
    WMSetOffset(0, 0, 0, 0);
    (void)s;
    // The caller's first widget goes below the heading instead of beside the line.
    WMNewRow();
    add_field(f, WM_FORM);
    return f;
}

// Brings back the outer cursor. For forms that were placed, the saved left is the nested form or
// its frame, so the next widget lands beside it. A surplus call with nothing nested is ignored.
void WMEndForm(void) {
    if (depth == 0) return;
    SavedCursor& c = gsSubFormStack[--depth];
    current_form = c.form;
    xstart = c.xstart;
    left = c.left;
    top = c.top;
    state().new_row = c.new_row;
}

// Returns the form inside the window, which takes the widgets up to WMEndScrolledWindow; the
// window itself is what the outer form places.
Widget WMStartScrolledWindow(int width, int height) {
    if (depth >= kMaxForms || !current_form) return nullptr;
    Widget sw =
        XtVaCreateWidget("scrolledWindow", xmScrolledWindowWidgetClass, current_form, XmNwidth,
                         width, XmNheight, height, XmNscrollingPolicy, XmAUTOMATIC, nullptr);
    place_widget(sw);
    Widget f = XtVaCreateManagedWidget("scrollForm", xmFormWidgetClass, sw, nullptr);
    push_form(f);
    return f;
}

void WMEndScrolledWindow(void) {
    WMEndForm();
}

// Needs no current form: the main window manages this form itself, so place_widget is not involved
// and the outer cursor is saved as it stands.
Widget WMStartMainWindowMessageAreaForm(Widget main_window) {
    if (!main_window || !XmIsMainWindow(main_window) || depth >= kMaxForms) return nullptr;
    Widget f = XtVaCreateManagedWidget("form", xmFormWidgetClass, main_window, nullptr);
    XtVaSetValues(main_window, XmNmessageWindow, f, nullptr);
    push_form(f);
    return f;
}

void WMEndMainWindowMessageAreaForm(void) {
    WMEndForm();
}

// Cells must be created row by row as direct children, rows * columns of them, before WMEndTable.
// What it needs later is kept in open_tables, because a nested table overwrites the sizes in the
// state.
Widget WMStartTable(int rows, int columns, int first_column_flag) {
    if (depth >= kMaxForms || !current_form) return nullptr;
    State& s = state();
    char name[32];
    std::snprintf(name, sizeof name, "tableWidget%d", s.table_number++);
    Widget f =
        XtVaCreateWidget(name, xmFormWidgetClass, current_form, XmNallowOverlap, False, nullptr);
    place_widget(f);
    add_field(f, WM_FORM);
    push_form(f);
    s.table_rows = rows;
    s.table_columns = columns;
    open_tables.push_back({f, rows, columns, first_column_flag});
    return f;
}

void WMEndTable(void) {
    State& s = state();
    if (open_tables.empty()) return;
    TableInfo t = open_tables.back();
    open_tables.pop_back();
    WidgetList kids = nullptr;
    Cardinal count = 0;
    XtVaGetValues(t.form, XmNchildren, &kids, XmNnumChildren, &count, nullptr);
    // A wrong number of cells ends the program, since the indexing below relies on it.
    if (int(count) != t.rows * t.columns) {
        std::fprintf(stderr,
                     "Fatal Celestor Error: WMEndTable: row/column inconsistency. Expected %dx%d, "
                     "got %d\n",
                     t.rows, t.columns, int(count));
        std::exit(-1);
    }
    // XmNchildren yields the form's own array; the copy gives the passes below a list of their
    // own.
    std::vector<Widget> cells(kids, kids + count);
    // Clears what place_widget set. Old links to neighbours mixed with the grid's links could form
    // a circle.
    for (Widget w : cells)
        XtVaSetValues(w, XmNleftAttachment, XmATTACH_NONE, XmNrightAttachment, XmATTACH_NONE,
                      XmNtopAttachment, XmATTACH_NONE, XmNbottomAttachment, XmATTACH_NONE,
                      XmNleftOffset, 0, XmNrightOffset, 0, XmNtopOffset, 0, XmNbottomOffset, 0,
                      nullptr);
    // The tallest cell sets the height of all rows.
    int height = 0;
    for (Widget w : cells) height = std::max(height, cell_height(w));
    std::vector<Widget> anchors(t.columns, nullptr);
    for (int c = 0; c < t.columns; c++) {
        // Starting at -1 lets even a cell of width 0 become the anchor; among equal widths the
        // upper one stays.
        int best = -1;
        for (int r = 0; r < t.rows; r++) {
            // In a table of 3 columns, row 1 and column 2 are cell 5.
            Widget w = cells[r * t.columns + c];
            int wd = cell_width(w);
            if (wd > best) {
                best = wd;
                anchors[c] = w;
            }
        }
    }
    int y = 0;
    for (int r = 0; r < t.rows; r++) {
        for (int c = 0; c < t.columns; c++) {
            Widget w = cells[r * t.columns + c];
            if (c == 0)
                XtVaSetValues(w, XmNleftAttachment, XmATTACH_FORM, nullptr);
            else
                XtVaSetValues(w, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, anchors[c - 1],
                              XmNleftOffset, s.column_spacing, nullptr);
            // The anchor keeps its natural width and the rest of the column stretches to its right
            // edge. Tying the anchor to itself would be circular.
            if (w != anchors[c])
                XtVaSetValues(w, XmNrightAttachment, XmATTACH_OPPOSITE_WIDGET, XmNrightWidget,
                              anchors[c], nullptr);
            // The bottom is measured from the form's top edge, hence the negative offset. With
            // height 30 and row spacing 5, the third row gets y = 70 and a bottom offset of -100.
            XtVaSetValues(w, XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, y, XmNbottomAttachment,
                          XmATTACH_OPPOSITE_FORM, XmNbottomOffset, -(y + height), nullptr);
            align_cell(w, c, t.first_column_flag, s.table_alignment);
        }
        y += height + s.row_spacing;
    }
    // The default alignment lasts for one table. A nested table that ends first resets it for the
    // outer one as well.
    s.table_alignment = -1;
    WMEndForm();
}

// Read when a table ends, so a call made after its cells but before WMEndTable still counts. The
// values are kept for later tables.
void WMSetTableSpacing(int column, int row) {
    state().column_spacing = column;
    state().row_spacing = row;
}

// Stores Motif's own value, which align_cell uses directly; numbers outside 0 to 2 are ignored.
void WMSetTableDefaultAlignment(int a) {
    static const int map[] = {XmALIGNMENT_BEGINNING, XmALIGNMENT_END, XmALIGNMENT_CENTER};
    if (a >= 0 && a <= 2) state().table_alignment = map[a];
}

}  // extern "C"
