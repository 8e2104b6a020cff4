// Toggles, sliders, labels, buttons, drawing areas and custom widgets.
#include <Xm/ArrowB.h>
#include <Xm/BulletinB.h>
#include <Xm/DrawingA.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/Scale.h>
#include <Xm/Separator.h>
#include <Xm/Text.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

// The OpenGL area widget needs the toolkit's types first. Its header
// declares the widget class through GLAPI, which gl.h makes a definition
// under GCC: declare it extern so that the library's class is used.
#include <GL/gl.h>
#include <GL/glx.h>
#undef GLAPI
#define GLAPI extern
#include <GL/GLwMDrawA.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/state.hpp"

namespace formkit {
namespace {

// A null text becomes an empty string. The caller owns the result and frees it with XmStringFree
// as soon as the widget has been given it, since Motif widgets keep their own copy.
XmString xms(const char* text) {
    return XmStringCreateLtoR(const_cast<char*>(text ? text : ""),
                              const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
}

// Serves function buttons and arrow buttons alike. The widget itself is the key to its Field, so
// no client data is registered, and a widget without a Field is ignored. The client's function
// runs between before_callback and after_callback.
void press_cb(Widget w, XtPointer, XtPointer call) {
    Field* f = find_field(w);
    if (!f) return;
    before_callback(w, call);
    if (f->fn) f->fn(f->client);
    after_callback(w);
}

void toggle_cb(Widget w, XtPointer, XtPointer call) {
    Field* f = find_field(w);
    if (!f) return;
    before_callback(w, call);
    int* v = static_cast<int*>(f->variable);
    // The new value comes from the variable, not from the toggle's own state: 0 becomes 1, and any
    // other value, such as 5, becomes 0. This happens before the client's function runs, so the
    // function sees the new value.
    if (v) *v = *v ? 0 : 1;
    if (f->fn) f->fn(f->client);
    after_callback(w);
}

// Runs repeatedly while the slider is being dragged, storing each position and calling the drag
// function. The ordinary function waits for slider_set_cb.
void slider_drag_cb(Widget w, XtPointer, XtPointer call) {
    Field* f = find_field(w);
    if (!f) return;
    before_callback(w, call);
    if (f->variable)
        *static_cast<int*>(f->variable) = static_cast<XmScaleCallbackStruct*>(call)->value;
    if (f->fn2) f->fn2(f->client2, f->client2);
    after_callback(w);
}

// Runs when the slider has taken its new value, such as on release after a drag. The value is
// stored here too, because a click or a key can change it without any drag.
void slider_set_cb(Widget w, XtPointer, XtPointer call) {
    Field* f = find_field(w);
    if (!f) return;
    before_callback(w, call);
    if (f->variable)
        *static_cast<int*>(f->variable) = static_cast<XmScaleCallbackStruct*>(call)->value;
    if (f->fn) f->fn(f->client);
    after_callback(w);
}

// The widget comes back unmanaged and without a Field; the caller still has to bind and place it.
Widget label_widget(const char* name, const char* text) {
    XmString t = xms(text);
    Widget w = XtVaCreateWidget(name, xmLabelWidgetClass, current_form, XmNlabelString, t, nullptr);
    XmStringFree(t);
    fixed_font_size(w, text);
    return w;
}

// Registers press_cb before any Field exists for the button. That works because press_cb looks the
// Field up when the button is pressed, by which time WMAddFuncButton has called bind.
Widget push_button(const char* label) {
    XmString t = xms(label);
    Widget w = XtVaCreateWidget("func_button", xmPushButtonWidgetClass, current_form,
                                XmNlabelString, t, nullptr);
    XmStringFree(t);
    fixed_font_size(w, label);
    XtAddCallback(w, XmNactivateCallback, press_cb, nullptr);
    return w;
}

void help_press_cb(Widget w, XtPointer, XtPointer call) {
    Field* f = find_field(w);
    if (!f) return;
    before_callback(w, call);
    // For a help button the Field's variable slot holds the topic text, not an int;
    // WMAddHelpButton puts it there.
    const char* topic = static_cast<const char*>(f->variable);
    if (topic && *topic)
        WMPresentHelp(topic);
    else
        WMPostInfo("No help is currently available for this topic.", 4);
}

// ---- OpenGL drawing area ----

struct GLArea {
    void (*expose)(void*);
    void* expose_data;
    void (*input)(void*);
    void* input_data;
    // Where gl_init_cb stores the new context for the client; may be null.
    GLXContext* context;
};

// The GL widget calls this when it is realized, so its window exists and XtWindow can be used.
// Until then the client's context variable is not written.
void gl_init_cb(Widget w, XtPointer client, XtPointer) {
    auto* area = static_cast<GLArea*>(client);
    XVisualInfo* vi = nullptr;
    XtVaGetValues(w, GLwNvisualInfo, &vi, nullptr);
    // A missing visual and a failed creation both leave ctx null and end the program below. The
    // null argument means that display lists are shared with no other context; True asks for
    // direct rendering.
    GLXContext ctx = vi ? glXCreateContext(XtDisplay(w), vi, nullptr, True) : nullptr;
    if (!ctx) {
        std::fprintf(stderr, "init_GL_widget: couldn't get GL context. Quitting...\n");
        std::exit(0);
    }
    if (area->context) *area->context = ctx;
    glXMakeCurrent(XtDisplay(w), XtWindow(w), ctx);
}

// Makes no context current itself: the client's function draws into whichever one is current,
// which gl_init_cb first sets.
void gl_expose_cb(Widget, XtPointer client, XtPointer) {
    auto* area = static_cast<GLArea*>(client);
    if (area->expose) area->expose(area->expose_data);
}

void gl_input_cb(Widget, XtPointer client, XtPointer) {
    auto* area = static_cast<GLArea*>(client);
    if (area->input) area->input(area->input_data);
}

}  // namespace
}  // namespace formkit

using namespace formkit;

extern "C" {

Widget WMAddToggleButton(const char* label, int* variable, WMCallback fn, void* client, int update,
                         int mask) {
    // The variable is read below for the initial state, so a toggle cannot be made without one.
    if (!current_form || !variable) return nullptr;
    bool empty = !label || !*label;
    XmString t = xms(label);
    Widget w = XtVaCreateWidget("toggle", xmToggleButtonWidgetClass, current_form, XmNlabelString,
                                t, XmNset, *variable ? XmSET : XmUNSET, nullptr);
    XmStringFree(t);
    // With no label, the gap between the indicator and the text would remain as blank space.
    if (empty)
        XtVaSetValues(w, XmNspacing, 0, nullptr);
    else
        fixed_font_size(w, label);
    bind(w, WM_TOGGLE, variable, fn, client, update, mask);
    XtAddCallback(w, XmNvalueChangedCallback, toggle_cb, nullptr);
    place_widget(w);
    return w;
}

// Shows a flag that the user cannot change: the toggle is insensitive and gets no toggle_cb, so
// the variable is read here and not written.
Widget WMAddOnOffStatus(const char* label, int* variable, int mask) {
    if (!current_form || !variable) return nullptr;
    XmString t = xms(label);
    Widget w = XtVaCreateWidget("onoff", xmToggleButtonWidgetClass, current_form, XmNlabelString, t,
                                XmNindicatorType, XmONE_OF_MANY, XmNset,
                                *variable ? XmSET : XmUNSET, nullptr);
    XmStringFree(t);
    if (label && *label) fixed_font_size(w, label);
    XtSetSensitive(w, False);
    bind(w, WM_ON_OFF, variable, nullptr, nullptr, 0, mask);
    place_widget(w);
    return w;
}

void WMSliderShowValue(int flag) {
    // Read when a slider is created, so a change affects later sliders and leaves existing ones as
    // they are.
    state().slider_show_value = flag;
}

Widget WMAddHorSlider(const char* title, int width, int minimum, int maximum, int* variable,
                      WMCallback fn, void* client, void (*drag)(void*, void*), void* drag_data,
                      int update, int mask) {
    if (!current_form || !variable) return nullptr;
    // A Motif scale needs its maximum above its minimum; a range of 5 to 5 becomes 5 to 6.
    if (maximum <= minimum) maximum = minimum + 1;
    // Clamps what the slider shows, not the variable: with a range of 0 to 10 and a variable of 12
    // the slider starts at 10, and the variable stays 12 until the user moves it.
    int value = std::max(minimum, std::min(maximum, *variable));
    Arg args[10];
    int n = 0;
    XmString t = title && *title ? xms(title) : nullptr;
    // The increment stays outside XtSetArg because that macro evaluates its first argument twice.
    // At most seven of the ten slots are filled.
    XtSetArg(args[n], XmNorientation, XmHORIZONTAL), n++;
    XtSetArg(args[n], XmNminimum, minimum), n++;
    XtSetArg(args[n], XmNmaximum, maximum), n++;
    XtSetArg(args[n], XmNvalue, value), n++;
    XtSetArg(args[n], XmNshowValue, state().slider_show_value ? True : False), n++;
    if (t) XtSetArg(args[n], XmNtitleString, t), n++;
    if (width > 0) XtSetArg(args[n], XmNscaleWidth, width), n++;
    Widget w = XtCreateWidget("slide", xmScaleWidgetClass, current_form, args, n);
    if (t) XmStringFree(t);
    // The drag function and its data are not among bind's arguments, so they are put into the
    // Field afterwards.
    Field* f = bind(w, WM_SLIDER, variable, fn, client, update, mask);
    f->fn2 = drag;
    f->client2 = drag_data;
    XtAddCallback(w, XmNdragCallback, slider_drag_cb, nullptr);
    XtAddCallback(w, XmNvalueChangedCallback, slider_set_cb, nullptr);
    place_widget(w);
    // A width of 0 stretches the slider to the right side, while a negative one leaves Motif's
    // default width. WMAttachRightSide takes no widget, so it has to follow the placing of this
    // one.
    if (width == 0) WMAttachRightSide();
    return w;
}

// A scale used as a progress display. It cannot be edited, is skipped by keyboard traversal and
// gets no callbacks here, but it is bound as WM_SLIDER like a real slider.
Widget WMAddStatusBar(const char* title, int width, int maximum, int* variable, int update,
                      int mask) {
    if (!current_form || !variable) return nullptr;
    if (maximum <= 0) maximum = 1;
    Arg args[12];
    int n = 0;
    XmString t = title && *title ? xms(title) : nullptr;
    XtSetArg(args[n], XmNorientation, XmHORIZONTAL), n++;
    XtSetArg(args[n], XmNminimum, 0), n++;
    XtSetArg(args[n], XmNmaximum, maximum), n++;
    // The bar is clamped to its range and the variable is left alone: 150 with a maximum of 100
    // shows a full bar.
    XtSetArg(args[n], XmNvalue, std::max(0, std::min(maximum, *variable))), n++;
    XtSetArg(args[n], XmNslidingMode, XmTHERMOMETER), n++;
    XtSetArg(args[n], XmNeditable, False), n++;
    XtSetArg(args[n], XmNtraversalOn, False), n++;
    if (t) XtSetArg(args[n], XmNtitleString, t), n++;
    if (width > 0) XtSetArg(args[n], XmNscaleWidth, width), n++;
    Widget w = XtCreateWidget("StatusBar", xmScaleWidgetClass, current_form, args, n);
    if (t) XmStringFree(t);
    bind(w, WM_SLIDER, variable, nullptr, nullptr, update, mask);
    place_widget(w);
    formkit::name_contents(w);
    return w;
}

Widget WMAddFuncButton(const char* label, WMCallback fn, void* client, int update, int mask) {
    if (!current_form) return nullptr;
    Widget w = push_button(label);
    bind(w, WM_BUTTON, nullptr, fn, client, update, mask);
    place_widget(w);
    return w;
}

// Adds a function button that also answers for leaving the dialog: it becomes the cancel button,
// and closing the window from the window manager is given the same function and data. A null label
// reads "Done"; an empty one stays empty.
Widget WMAddDoneButton(const char* label, WMCallback fn, void* client, int update, int mask) {
    if (!current_form) return nullptr;
    Widget form = current_form;
    Widget w = WMAddFuncButton(label ? label : "Done", fn, client, update, mask);
    if (!w) return nullptr;
    // Climbs from the form to the nearest bulletin board. XmIsBulletinBoard also accepts
    // subclasses, so an XmForm matches at once. Motif activates the cancel button when Escape is
    // pressed.
    for (Widget b = form; b; b = XtParent(b))
        if (XmIsBulletinBoard(b)) {
            XtVaSetValues(b, XmNcancelButton, w, nullptr);
            break;
        }
    Widget shell = WMdialogshellparent(w);
    if (!shell) shell = WMshellparent(w);
    // Without a function the shell's close handling is left as it was.
    if (shell && fn) WMSetMwmCloseCb(shell, fn, client);
    return w;
}

Widget WMAddArrowButton(int direction, WMCallback fn, void* client) {
    if (!current_form) return nullptr;
    // Directions 0 to 3 mean up, down, left and right; anything else, such as 7, gives up.
    static const unsigned char map[] = {XmARROW_UP, XmARROW_DOWN, XmARROW_LEFT, XmARROW_RIGHT};
    unsigned char d = direction >= 0 && direction <= 3 ? map[direction] : map[0];
    Widget w = XtVaCreateWidget("arrow", xmArrowButtonWidgetClass, current_form, XmNarrowDirection,
                                d, nullptr);
    bind(w, WM_ARROW_BUTTON, nullptr, fn, client, 0, 0);
    XtAddCallback(w, XmNactivateCallback, press_cb, nullptr);
    place_widget(w);
    return w;
}

Widget WMAddHelpButton(const char* topic) {
    if (!current_form || !topic || !*topic) return nullptr;
    XmString t = xms("Help");
    // Built here rather than with push_button, which would also install press_cb.
    Widget w = XtVaCreateWidget("func_button", xmPushButtonWidgetClass, current_form,
                                XmNlabelString, t, nullptr);
    XmStringFree(t);
    fixed_font_size(w, "Help");
    // The topic lives as long as the program: the form's help callback
    // keeps it too.
    char* copy = strdup(topic);
    bind(w, WM_CAPTION, copy, nullptr, nullptr, 0, 0);
    label_property(w, "_FORMKIT_HELP", copy);
    XtAddCallback(w, XmNactivateCallback, help_press_cb, nullptr);
    // The Help key pressed in the form leads to the same topic as the button. The one copy is
    // shared by the Field, the property and this callback, so none of them may free it.
    XtAddCallback(current_form, XmNhelpCallback, WMHelpCB, copy);
    place_widget(w);
    // Must come before WMNewRow, while the button is still the last widget placed in its row.
    WMAttachRightSide();
    WMNewRow();
    return w;
}

// The data is passed on as text, so it must point to a C string. Unlike in WMAddHelpButton no copy
// is made, so the caller has to keep the string alive as long as the widget.
Widget WMAddInfoButton(const char* text, void* data) {
    if (!current_form) return nullptr;
    Widget w = label_widget("info", text);
    bind(w, WM_CAPTION, data, nullptr, nullptr, 0, 0);
    label_property(w, "_FORMKIT_HELP", static_cast<const char*>(data));
    place_widget(w);
    return w;
}

Widget WMAddBoldLabel(const char* text) {
    if (!current_form) return nullptr;
    // The widget name is what X resources can match to choose the font.
    Widget w = label_widget("bold_label", text);
    bind(w, WM_TEXT, nullptr, nullptr, nullptr, 0, 0);
    place_widget(w);
    return w;
}

Widget WMAddSeparator(void) {
    if (!current_form) return nullptr;
    // A new row before and another after give the line a row of its own across the form.
    WMNewRow();
    Widget w = XtVaCreateWidget("sep", xmSeparatorWidgetClass, current_form, XmNorientation,
                                XmHORIZONTAL, nullptr);
    place_widget(w);
    WMAttachRightSide();
    WMNewRow();
    return w;
}

// A read-only text with no Field bound; its contents are replaced through WMUpdateMultiLineText.
// The unnamed arguments are ignored, and a width or height of 0 or less leaves the widget's
// default.
Widget WMAddMultiLineText(const char* text, int, int width, int height, int) {
    if (!current_form) return nullptr;
    Arg args[8];
    int n = 0;
    XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT), n++;
    XtSetArg(args[n], XmNeditable, False), n++;
    XtSetArg(args[n], XmNcursorPositionVisible, False), n++;
    XtSetArg(args[n], XmNtraversalOn, False), n++;
    if (width > 0) XtSetArg(args[n], XmNwidth, width), n++;
    if (height > 0) XtSetArg(args[n], XmNheight, height), n++;
    Widget w = XtCreateWidget("status", xmTextWidgetClass, current_form, args, n);
    XmTextSetString(w, const_cast<char*>(text ? text : ""));
    place_widget(w);
    formkit::name_contents(w);
    return w;
}

void WMUpdateMultiLineText(Widget w, const char* text) {
    // A null widget or one that is not a text is quietly ignored.
    if (!w || !XmIsText(w)) return;
    XmTextSetString(w, const_cast<char*>(text ? text : ""));
    formkit::name_contents(w);
}

Widget WMAddDrawingArea(int width, int height) {
    if (!current_form) return nullptr;
    // Dimension is an unsigned 16-bit type, so a width of -1 would turn into 65535, and Xt refuses
    // to realize a widget of size 0. Hence the minimum of 1.
    Widget w = XtVaCreateWidget(
        "status", xmDrawingAreaWidgetClass, current_form, XmNwidth, Dimension(std::max(1, width)),
        XmNheight, Dimension(std::max(1, height)), XmNresizePolicy, XmRESIZE_NONE, nullptr);
    bind(w, WM_DRAWING_AREA, nullptr, nullptr, nullptr, 0, 0);
    place_widget(w);
    return w;
}

// Returns before any context exists: *context is filled by gl_init_cb once the widget is realized,
// so that variable must still be valid then.
Widget WMAddGLwMDrawWidget(int width, int height, void (*expose)(void*), void* expose_data,
                           void (*input)(void*), void* input_data, GLXContext* context) {
    if (!current_form) return nullptr;
    Widget w =
        XtVaCreateWidget("glwidget", glwMDrawingAreaWidgetClass, current_form, XmNwidth,
                         Dimension(std::max(1, width)), XmNheight, Dimension(std::max(1, height)),
                         GLwNrgba, True, GLwNdoublebuffer, True, GLwNredSize, 1, GLwNgreenSize, 1,
                         GLwNblueSize, 1, XmNtraversalOn, input ? True : False, nullptr);
    // Owned by the widget for the program's life.
    auto* area = new GLArea{expose, expose_data, input, input_data, context};
    XtAddCallback(w, GLwNginitCallback, gl_init_cb, area);
    XtAddCallback(w, GLwNexposeCallback, gl_expose_cb, area);
    if (input) XtAddCallback(w, GLwNinputCallback, gl_input_cb, area);
    bind(w, WM_DRAWING_AREA, nullptr, nullptr, nullptr, 0, 0);
    place_widget(w);
    return w;
}

// The arguments go straight to XtCreateWidget, so they must suit the given class. The Field
// carries no variable or function; the caller adds its own callbacks.
Widget WMAddCustom(const char* name, WidgetClass cls, ArgList args, Cardinal count) {
    if (!current_form || !cls) return nullptr;
    Widget w = XtCreateWidget(name ? name : "custom", cls, current_form, args, count);
    bind(w, WM_CUSTOM, nullptr, nullptr, nullptr, 0, 0);
    place_widget(w);
    return w;
}

// Takes a printf format, so text that may contain a percent sign should be passed through "%s".
// XmIsLabel also accepts subclasses, so push buttons and toggles can be changed as well. Returns
// 1, or -1 when the widget is null or not a label.
int WMChangeText(Widget w, const char* format, ...) {
    if (!w || !XmIsLabel(w)) return -1;
    // Holds 500 characters and the terminator; vsnprintf cuts longer text off.
    char text[501];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format ? format : "", ap);
    va_end(ap);
    XmString t = xms(text);
    XtVaSetValues(w, XmNlabelString, t, nullptr);
    XmStringFree(t);
    formkit::rename_window(w);
    // Handles the pending exposures at once, so the new text shows even if the program stays busy
    // and does not return to its event loop.
    if (XtIsRealized(w)) XmUpdateDisplay(w);
    return 1;
}

}  // extern "C"
