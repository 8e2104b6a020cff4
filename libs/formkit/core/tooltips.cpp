// Tooltips: one shared pop-up shown after the pointer rests on a widget,
// and the tooltip entry points of the form library.
#include <Xm/Label.h>
#include <Xm/MenuShell.h>
#include <Xm/Xm.h>
#include <X11/Shell.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "core/widgets.hpp"
#include "ct_platform/gear_widgets.h"
#include "formkit/dnd.h"
#include "formkit/menus.h"
#include "imwin/session.h"

namespace formkit {
namespace {

// Shows one shared pop-up for all registered widgets. WM_addtooltip stores a text and hooks the
// widget's enter, leave and destroy events, passing the entry's index as client data. On entry,
// entered fills and positions the pop-up and starts the show timer; show_timer maps it and starts
// the popdown timer, and leaving the widget or that timer running out takes it down. Entries are
// never erased, because the indexes held by the handlers must stay valid.
struct Tip {
    Widget widget;
    bool has_text;
    std::string text;
};

struct Tooltips {
    std::vector<Tip> tips;  // an entry's index never changes
    int delay = 750;
    // Milliseconds; zero or less starts no popdown timer, so the pop-up stays until something else
    // takes it down.
    int duration = 3000;
    Widget shell = nullptr, label = nullptr;
    // Zero means that no such timer is pending.
    XtIntervalId show_timer = 0, popdown_timer = 0;
    XtAppContext app = nullptr;
    bool shown = false;
};

Tooltips& tt() {
    static Tooltips t;
    return t;
}

void hide() {
    Tooltips& t = tt();
    if (t.shown && t.shell) XtPopdown(t.shell);
    t.shown = false;
}

void cancel_timers() {
    Tooltips& t = tt();
    if (t.show_timer) XtRemoveTimeOut(t.show_timer);
    if (t.popdown_timer) XtRemoveTimeOut(t.popdown_timer);
    // The ids are zeroed so that a timer already removed is not removed a second time.
    t.show_timer = t.popdown_timer = 0;
}

void pop_down() {
    hide();
    cancel_timers();
}

void popdown_timer(XtPointer, XtIntervalId*) {
    // Xt drops a timer once it fires, so its id is cleared before pop_down could try to remove it.
    tt().popdown_timer = 0;
    pop_down();
}

void show_timer(XtPointer, XtIntervalId*) {
    Tooltips& t = tt();
    t.show_timer = 0;
    if (!t.shell) return;
    XtPopup(t.shell, XtGrabNone);
    t.shown = true;
    XRaiseWindow(XtDisplay(t.shell), XtWindow(t.shell));
    if (t.duration > 0)
        t.popdown_timer = XtAppAddTimeOut(t.app, unsigned(t.duration), popdown_timer, nullptr);
}

Widget nearest_shell(Widget w) {
    while (w && !XtIsShell(w)) w = XtParent(w);
    return w;
}

void create_popup(Widget w) {
    Tooltips& t = tt();
    if (t.shell) return;
    // Override-redirect keeps the window manager from decorating or placing the pop-up. It starts
    // at 1 by 1 and may resize to fit its label.
    t.shell = XtVaCreatePopupShell("tooltip_shell", topLevelShellWidgetClass, nearest_shell(w),
                                   XmNoverrideRedirect, True, XmNallowShellResize, True,
                                   XmNmappedWhenManaged, True, XmNwidth, 1, XmNheight, 1,
                                   XmNborderWidth, 1, nullptr);
    t.label = XtVaCreateManagedWidget("tooltip_label", xmLabelWidgetClass, t.shell, nullptr);
}

bool tooltips_on() {
    int on = 1;
    // Tooltips count as on unless the setting exists and is zero.
    return !(IWGetConfigBoolean("CT_DO_TOOLTIPS", &on) && !on);
}

void entered(Widget w, XtPointer client, XEvent* ev, Boolean*) {
    // Crossings caused by a pointer grab or ungrab have another mode and are ignored.
    if (ev->type != EnterNotify || ev->xcrossing.mode != NotifyNormal) return;
    Tooltips& t = tt();
    size_t index = size_t(reinterpret_cast<intptr_t>(client));
    // Fails for an entry whose widget was destroyed, since destroyed sets its widget to null.
    if (index >= t.tips.size() || t.tips[index].widget != w) return;
    if (!tooltips_on()) return;
    const Tip& tip = t.tips[index];
    if (!tip.has_text) return;
    if (!t.app) t.app = XtWidgetToApplicationContext(w);
    create_popup(w);
    // Takes down the previous tip and cancels its timers, so at most one show timer is pending.
    pop_down();
    XmString s = XmStringCreateLtoR(const_cast<char*>(tip.text.c_str()),
                                    const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
    XtVaSetValues(t.label, XmNlabelString, s, nullptr);
    // The label keeps its own copy of the string, so this one can be freed at once.
    XmStringFree(s);
    XtWidgetGeometry pref{};
    XtQueryGeometry(t.label, nullptr, &pref);
    // The extra 2 covers the shell's one-pixel border on both sides.
    int pw = pref.width + 2, ph = pref.height + 2;
    Dimension h = 0, parent_w = 0;
    XtVaGetValues(w, XmNheight, &h, nullptr);
    Position x = 0, y = 0;
    XtTranslateCoords(w, 0, 0, &x, &y);
    Screen* scr = XtScreen(w);
    int sw = WidthOfScreen(scr), sh = HeightOfScreen(scr);
    Widget parent = XtParent(w);
    // A menu entry has a menu shell as parent or grandparent; its tip goes beside the menu so that
    // it does not cover the entries below.
    bool menu_entry = (parent && XmIsMenuShell(parent)) ||
                      (parent && XtParent(parent) && XmIsMenuShell(XtParent(parent)));
    int nx, ny;
    if (menu_entry) {
        XtVaGetValues(parent, XmNwidth, &parent_w, nullptr);
        ny = y;
        // On a 1280-wide screen with pw 200 and parent_w 150, x 900 gives 1050, right of the menu;
        // x 1000 would reach 1350, so the tip moves left to 800.
        nx = x + pw + parent_w > sw ? x - pw : x + parent_w;
    } else {
        // Below the widget if it fits, else above: with sh 1024, h 30 and ph 20, y 100 gives 132,
        // while y 980 would reach 1032 and gives 958.
        ny = y + h + ph + 2 < sh ? y + h + 2 : y - ph - 2;
        // Near the right edge the tip is shifted to end at the screen border: sw 1280, x 1200 and
        // pw 100 give 1180.
        nx = x + pw + 2 > sw ? sw - pw : x + 2;
    }
    XtVaSetValues(t.shell, XmNx, nx, XmNy, ny, nullptr);
    t.show_timer = XtAppAddTimeOut(t.app, unsigned(std::max(t.delay, 0)), show_timer, nullptr);
}

void left_widget(Widget, XtPointer, XEvent* ev, Boolean*) {
    if (ev->type == LeaveNotify) pop_down();
}

void destroyed(Widget w, XtPointer client, XtPointer) {
    Tooltips& t = tt();
    size_t index = size_t(reinterpret_cast<intptr_t>(client));
    if (index < t.tips.size() && t.tips[index].widget == w) {
        // The slot is emptied, not erased, which would shift the indexes of later entries.
        t.tips[index].widget = nullptr;
        t.tips[index].has_text = false;
    }
}

void add_tooltip_v(Widget w, const char* format, va_list ap) {
    if (!w) return;
    std::string text = format_text(format, ap);
    // For a tab page's form the tip goes on its tab button, through tooltip_target.
    WM_addtooltip(tooltip_target(w), text.c_str());
}

}  // namespace
}  // namespace formkit

using namespace formkit;

extern "C" {

void WM_addtooltip(Widget w, const char* text) {
    if (!w) return;
    label_property(w, "_FORMKIT_TOOLTIP", text ? text : "");
    Tooltips& t = tt();
    if (t.popdown_timer) {
        hide();
        XtRemoveTimeOut(t.popdown_timer);
        t.popdown_timer = 0;
    }
    // A known widget only gets its text replaced; adding the handlers again would run them twice
    // per event.
    for (Tip& tip : t.tips)
        if (tip.widget == w) {
            tip.has_text = text != nullptr;
            tip.text = text ? text : "";
            return;
        }
    t.tips.push_back({w, text != nullptr, text ? text : ""});
    // An index is passed because a pointer into the vector would dangle once the vector grows.
    auto index = reinterpret_cast<XtPointer>(intptr_t(t.tips.size() - 1));
    XtAddEventHandler(w, EnterWindowMask, False, entered, index);
    XtAddEventHandler(w, LeaveWindowMask, False, left_widget, index);
    XtAddCallback(w, XmNdestroyCallback, destroyed, index);
}

void WM_tooltipsetdelay(int milliseconds) {
    tt().delay = milliseconds;
}

void WM_tooltipsetduration(int milliseconds) {
    tt().duration = milliseconds;
}

void WM_popdowntooltip(void) {
    Tooltips& t = tt();
    if (t.show_timer || t.popdown_timer) pop_down();
}

void WMAddToolTip(const char* format, ...) {
    State& s = state();
    // The newest field is the one before the list's tail, so this must be called right after
    // adding the field it describes.
    Field* f = s.tail ? s.tail->prev : nullptr;
    if (!f || !f->widget) return;
    Widget w = f->widget;
    // Compound fields get the tip on an inner widget: a combo box on its text part, a file field
    // on its first companion, if there is one.
    if (f->kind == WM_COMBO_BOX) {
        if (Widget text = gear::ComboBoxText(w)) w = text;
    } else if (f->kind == WM_FILE_FIELD && !f->companions.empty() && f->companions[0]) {
        w = f->companions[0];
    }
    va_list ap;
    va_start(ap, format);
    add_tooltip_v(w, format, ap);
    va_end(ap);
}

void WMAddToolTipToWidget(Widget w, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    add_tooltip_v(w, format, ap);
    va_end(ap);
}

void WMSetToolTipDuration(int milliseconds) {
    WM_tooltipsetduration(milliseconds);
}

int WMAreToolTipsEnabled(void) {
    return tooltips_on() ? 1 : 0;
}

void WMToolTipsEnabled(int flag) {
    IWSetConfigBoolean("CT_DO_TOOLTIPS", flag ? 1 : 0);
    // Saved at once, so the choice outlives this run.
    IWSaveUserConfig();
}

void WMToggleToolTips(void) {
    WMToolTipsEnabled(WMAreToolTipsEnabled() ? 0 : 1);
}

}  // extern "C"
