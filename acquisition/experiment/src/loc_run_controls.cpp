// The activation power / duration window and the molecule switch-off
// countdown of a running localization scan.

#include "experiment/loc_run_controls.h"

#include <Xm/MessageB.h>
#include <Xm/Scale.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <string>

#include "controller_client/filter_panel.h"
#include "core/ccd_record.h"
#include "experiment/experiment_dialog.h"
#include "formkit/formkit.h"
#include "camera/loc_monitor.h"
#include "controller_client/laser_module.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"

namespace {

// Lets the user change laser powers and durations while a scan runs, and counts down the seconds
// while molecules are switched off. The panel half keeps its values in g_panel, whose row fields
// are bound to the sliders and toggles; widget callbacks raise change flags, and the two getters
// hand the values out and clear those flags. The countdown half lives in g_count:
// vStartGSDCountdown stores a negative count, and updateGSDDialogTimeout then re-arms itself once
// a second until the count reaches zero. Both windows are built on first use, then hidden and
// shown again rather than rebuilt.
constexpr int kMinDuration = 50;  // 0.0050 s
// Durations are integers in units of 0.0001 s, because the sliders show four decimal places. A
// step of 100 is therefore 0.0100 s and the slider maximum of 10000 is 1.0000 s.
constexpr int kDurationStep = 100;
// Tags the panel's sliders and toggles as one group, so that a single WMUpdateGroup call refreshes
// them after the row values change.
constexpr int kPanelMask = 0x40000;

// The widgets are given the addresses of power, duration and continuous, so a Row must stay at a
// fixed address for as long as its widgets exist. A duration of 0 stands for continuous, and
// remembered holds the value to go back to when continuous is turned off. A laser of -1 marks a
// row that is not in use.
struct Row {
    int laser = -1;
    int power = 0, duration = 0, remembered = 0, continuous = 0;
    Widget label = nullptr, power_slider = nullptr, duration_slider = nullptr, toggle = nullptr;
};

struct Panel {
    int window = 0;
    bool built = false;
    bool shown = false;
    int count = 0;
    int continuous_allowed = 0;
    // Raised by the widget callbacks and cleared when the matching getter is read or the panel is
    // shown again, so each edit is reported once.
    int powers_changed = 0, durations_changed = 0;
    Row rows[LOC_PANEL_ROWS];
};

Panel g_panel;

struct Countdown {
    // Negative between vStartGSDCountdown and the first step, then the seconds left, and 0 when
    // the countdown is finished or cancelled.
    int remaining = 0;
    Widget form = nullptr, box = nullptr, bar = nullptr;
    int shown_seconds = 0;
    bool shown = false;
    std::string message;
    // When set, this replaces the Xt timer, and whoever set it has to call updateGSDDialogTimeout
    // with the count it was given.
    void (*schedule)(unsigned long, int) = nullptr;
};

Countdown g_count;

bool debugging() {
    return iDebugFlag && *iDebugFlag;
}

void set_sensitive(Widget w, bool on) {
    if (w) XtSetSensitive(w, on ? True : False);
}

void show_value(Widget slider, int value) {
    if (slider) XmScaleSetValue(slider, value);
}

void power_changed(void*) {
    g_panel.powers_changed = 1;
}

// The client pointer carries the row index, not an address. Dragging below the minimum snaps back
// to 50, since 0 is reserved for continuous: a slider left at 0 becomes 0.0050 s.
void duration_changed(void* client) {
    Row& r = g_panel.rows[reinterpret_cast<intptr_t>(client)];
    if (r.duration < kMinDuration) {
        r.duration = kMinDuration;
        show_value(r.duration_slider, r.duration);
    }
    r.remembered = r.duration;
    g_panel.durations_changed = 1;
}

// Runs after the toggle has stored its new state in r.continuous. Turning it on sets the duration
// to 0 but leaves remembered alone, so with a duration of 300 the value goes 300, 0 and back to
// 300 when it is turned off again.
void continuous_toggled(void* client) {
    Row& r = g_panel.rows[reinterpret_cast<intptr_t>(client)];
    if (r.continuous) {
        r.duration = 0;
        set_sensitive(r.duration_slider, false);
    } else {
        r.duration = r.remembered;
        set_sensitive(r.duration_slider, true);
    }
    show_value(r.duration_slider, r.duration);
    g_panel.durations_changed = 1;
}

void restart_monitor(void*) {
    vRequestLocMonitorRestart();
}

void close_from_window_manager(void*) {
    vActivationPanelClose_cb(nullptr);
}

// Creates the window and all LOC_PANEL_ROWS rows once, whatever number of lasers is in use;
// vShowActivationPowerPanel greys out the spare ones. If the window can't be created, built stays
// false and the next show tries again.
void build_panel() {
    Panel& p = g_panel;
    p.window = WMInitSubMenu("Activation Power / Duration");
    if (p.window < 0) {
        p.window = 0;
        return;
    }
    if (Widget shell = WMRtSubMenuShell(p.window))
        XtVaSetValues(shell, XmNtitle, "Activation Power / Duration", nullptr);
    WMSetTableSpacing(6, 2);
    WMStartTable(4, 4, 0);
    Widget first = WMAddBoldLabel(" ");
    Widget power = WMAddBoldLabel("Power (%)");
    Widget duration = WMAddBoldLabel("Duration (sec)");
    WMAddBoldLabel(" ");
    WMSliderShowValue(1);
    // Each row adds four widgets to match the four headings above. The index is passed as
    // pointer-sized client data and cast back in the callbacks.
    for (intptr_t i = 0; i < LOC_PANEL_ROWS; ++i) {
        Row& r = p.rows[i];
        r.label = WMAddBoldLabel("---");
        r.power_slider =
            WMAddHorSlider(nullptr, 150, 0, 100, &r.power, power_changed,
                           reinterpret_cast<void*>(i), nullptr, nullptr, 0, kPanelMask);
        r.duration_slider =
            WMAddHorSlider(nullptr, 150, 0, 10000, &r.duration, duration_changed,
                           reinterpret_cast<void*>(i), nullptr, nullptr, 0, kPanelMask);
        if (r.duration_slider)
            XtVaSetValues(r.duration_slider, XmNdecimalPoints, 4, XmNscaleMultiple, kDurationStep,
                          nullptr);
        r.toggle = WMAddToggleButton("Continuous", &r.continuous, continuous_toggled,
                                     reinterpret_cast<void*>(i), 0, kPanelMask);
    }
    WMSliderShowValue(0);
    WMEndTable();
    WMSetTableSpacing(2, 2);
    WMSetAlignment(power, XmALIGNMENT_BEGINNING);
    WMSetAlignment(duration, XmALIGNMENT_BEGINNING);
    (void)first;
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddFuncButton("Close", vActivationPanelClose_cb, nullptr, 0, 0);
    WMAddFuncButton("Restart Monitor", restart_monitor, nullptr, 0, 0);
    // Closing through the window frame takes the same route as the Close button, so the check for
    // a running macro applies to both.
    if (Widget shell = WMRtSubMenuShell(p.window))
        WMSetMwmCloseCb(shell, close_from_window_manager, nullptr);
    p.built = true;
}

// Arms one further step. Xt timeouts fire only once, so each step has to call this again to keep
// the countdown going.
void schedule_step(unsigned long milliseconds) {
    if (g_count.schedule) {
        g_count.schedule(milliseconds, g_count.remaining);
        return;
    }
    XtAppContext app = WMRetAppContext();
    if (!app) return;
    XtAppAddTimeOut(
        app, milliseconds,
        [](XtPointer, XtIntervalId*) {
            // The count is read when the timer fires, not when it is armed. A cancel that sets
            // remaining to 0 in between therefore reaches the pending step, which then hides the
            // window.
            updateGSDDialogTimeout(reinterpret_cast<void*>(intptr_t(g_count.remaining)));
        },
        nullptr);
}

void cancel_pressed(Widget, XtPointer, XtPointer) {
    vGSDCountdownCancel_cb(nullptr);
}

// Needs g_count.remaining to be set already, because the bar takes its maximum from it. When the
// dialog can't be created, form stays null and the countdown runs on without a window.
void build_countdown() {
    Countdown& c = g_count;
    WMSetCenterOnScreen(1);
    const int dialog = iGetExperimentDialogId();
    if (dialog >= 0)
        if (Widget shell = WMRtSubMenuShell(dialog)) WMSetMostRecentShell(shell);
    c.form = WMInitDialogBox("Switch Molecules Off Timer", 0);
    WMSetCenterOnScreen(0);
    if (!c.form) return;
    Arg args[1];
    XtSetArg(args[0], XmNdialogType, XmDIALOG_WORKING);
    c.box = WMAddCustom("CounterBox", xmMessageBoxWidgetClass, args, 1);
    if (c.box) {
        // Without OK and Help, Cancel is the only one of the message box's standard buttons left,
        // and it ends the experiment as well as the countdown.
        if (Widget ok = XmMessageBoxGetChild(c.box, XmDIALOG_OK_BUTTON)) XtUnmanageChild(ok);
        if (Widget help = XmMessageBoxGetChild(c.box, XmDIALOG_HELP_BUTTON)) XtUnmanageChild(help);
        XtAddCallback(c.box, XmNcancelCallback, cancel_pressed, nullptr);
    }
    WMNewRow();
    c.bar = WMAddStatusBar(" ", 350, std::max(1, c.remaining), &c.shown_seconds, 0, 0);
    // The empty handler makes closing from the window frame do nothing, so the dialog can't vanish
    // while the countdown is still running.
    WMSetMwmCloseCb(
        XtParent(c.form), [](void*) {}, nullptr);
}

// Only takes the dialog off the screen. The widgets are kept for the next countdown.
void hide_countdown() {
    Countdown& c = g_count;
    if (c.form && c.shown) WMUndisplayDialogBox(c.form);
    c.shown = false;
}

// The text is stored even when there is no message box, so cGetGSDCountdownMessage works without a
// window.
void set_message(const std::string& text) {
    Countdown& c = g_count;
    c.message = text;
    if (!c.box) return;
    XmString s = XmStringCreateLocalized(const_cast<char*>(text.c_str()));
    XtVaSetValues(c.box, XmNmessageString, s, nullptr);
    XmStringFree(s);
}

}  // namespace

extern "C" {

// Loads the first count rows from the arrays and blanks the rest. A null array gives zeros for its
// column, and a zero duration makes the row continuous. Returns the window id, or 0 if the panel
// couldn't be built; the row values are filled in either way.
int vShowActivationPowerPanel(int count, int* lasers, int* powers, int* durations,
                              int continuous_allowed) {
    Panel& p = g_panel;
    if (!p.built) build_panel();
    p.continuous_allowed = continuous_allowed ? 1 : 0;
    p.count = std::clamp(count, 0, LOC_PANEL_ROWS);
    // Opening the panel discards edits that were not collected, so the getters report only what
    // changes from here on.
    p.powers_changed = p.durations_changed = 0;
    for (int i = 0; i < LOC_PANEL_ROWS; ++i) {
        Row& r = p.rows[i];
        if (i < p.count) {
            const int laser = lasers ? lasers[i] : 0;
            const char* name = PKLaserShortName(laser);
            // Cuts the laser name to nine characters plus the terminator, which keeps the label
            // column narrow.
            char text[10];
            std::snprintf(text, sizeof text, "%s", name ? name : "");
            if (r.label) {
                WMChangeText(r.label, "%s", text);
                float wavelength = 0;
                PKControlGetLaserInfo(laser, nullptr, nullptr, &wavelength, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
                vColorWidgetByWavelength(r.label, wavelength);
            }
            set_sensitive(r.label, true);
            r.power = powers ? std::clamp(powers[i], 0, 100) : 0;
            set_sensitive(r.power_slider, true);
            r.duration = durations ? std::clamp(durations[i], 0, 10000) : 0;
            r.remembered = r.duration;
            set_sensitive(r.duration_slider, true);
            set_sensitive(r.toggle, p.continuous_allowed != 0);
            // A duration of 0 arrives as continuous. Remembered is set to the minimum so that
            // turning continuous off gives 50 (0.0050 s) rather than 0 again.
            if (r.duration == 0) {
                r.continuous = 1;
                r.remembered = kMinDuration;
                set_sensitive(r.duration_slider, false);
            } else {
                r.continuous = 0;
            }
            r.laser = laser;
        } else {
            if (r.label) {
                WMChangeText(r.label, "---");
                Pixel background = 0;
                // Takes the parent's background to remove the wavelength colour left by a laser
                // shown in this row earlier.
                XtVaGetValues(XtParent(r.label), XmNbackground, &background, nullptr);
                XtVaSetValues(r.label, XmNbackground, background, nullptr);
            }
            set_sensitive(r.label, false);
            r.power = r.duration = r.remembered = 0;
            r.continuous = 0;
            set_sensitive(r.power_slider, false);
            set_sensitive(r.duration_slider, false);
            set_sensitive(r.toggle, false);
            r.laser = -1;
        }
    }
    if (p.built) {
        // The rows were changed directly in memory, so the widgets have to be refreshed from them
        // before the window appears.
        WMUpdateGroup(kPanelMask);
        WMDisplaySubMenu(p.window);
        p.shown = true;
        for (Row& r : p.rows)
            if (r.duration_slider)
                XtVaSetValues(r.duration_slider, XmNscaleMultiple, kDurationStep, nullptr);
    }
    return p.window;
}

// Returns 0 if nothing was edited since the last read, otherwise the number of rows in use. The
// array needs room for that many, at most LOC_PANEL_ROWS. A null array still clears the flag,
// which drops the pending change.
int iGetActivationPowers(int* out) {
    Panel& p = g_panel;
    if (!p.powers_changed) return 0;
    for (int i = 0; i < p.count && out; ++i) out[i] = p.rows[i].power;
    p.powers_changed = 0;
    return p.count;
}

// Works like iGetActivationPowers but with its own flag, so reading one leaves the other's changes
// pending. A 0 in the output means continuous.
int iGetActivationDurations(int* out) {
    Panel& p = g_panel;
    if (!p.durations_changed) return 0;
    for (int i = 0; i < p.count && out; ++i) out[i] = p.rows[i].duration;
    p.durations_changed = 0;
    return p.count;
}

void vCloseActivationPowerPanel(void) {
    if (g_panel.built && g_panel.shown) WMUndisplaySubMenu(g_panel.window);
    g_panel.shown = false;
}

// Does nothing while a macro is running and iMacroHasDorvinScan reports true.
// vCloseActivationPowerPanel has no such check and closes at any time.
void vActivationPanelClose_cb(void*) {
    if (iMacroHasDorvinScan() && iGetMacroRunning()) return;
    vCloseActivationPowerPanel();
}

// Waits of three seconds or less get no countdown. The minus sign tells the first step to set up
// and show the dialog: 10 is stored as -10, shown as 10 after 10 ms, and then drops by one each
// second.
void vStartGSDCountdown(int seconds) {
    if (seconds <= 3) return;
    g_count.remaining = -seconds;
    schedule_step(10);
}

// One step of the countdown. A negative argument starts it, a positive one takes a second off, and
// 0 with an existing dialog means it was cancelled. With 1 as argument the count becomes 0, the
// dialog is hidden and no further step is armed.
void updateGSDDialogTimeout(void* argument) {
    Countdown& c = g_count;
    int remaining = int(reinterpret_cast<intptr_t>(argument));
    if (c.form && remaining == 0) {
        hide_countdown();
        WMProcEvent(0);
        WMSync();
        c.remaining = 0;
        return;
    }
    const bool fresh = remaining < 0;
    if (fresh) {
        remaining = -remaining;
        // A dialog kept from an earlier countdown still has the old maximum. A new one gets its
        // maximum in build_countdown.
        if (c.bar) XtVaSetValues(c.bar, XmNmaximum, remaining, nullptr);
    }
    // Must come before build_countdown, which reads this field for the length of the bar.
    c.remaining = remaining;
    if (!c.form) build_countdown();
    if (fresh) {
        if (c.form) WMDisplayDialogBox(c.form, 1);
        c.shown = c.form != nullptr;
    } else {
        // The first step skips this, so the full number of seconds is displayed before counting
        // begins.
        c.remaining = --remaining;
    }
    if (debugging()) std::printf("GSD Seconds remaining: ..%d\n", remaining);
    c.shown_seconds = std::max(0, remaining);
    if (c.bar) WMUpdateField(c.bar);
    char text[80];
    std::snprintf(text, sizeof text, "Switching Molecules Off: %d seconds remaining...", remaining);
    set_message(text);
    if (c.form) WMSync();
    if (remaining < 1) {
        hide_countdown();
        c.remaining = 0;
        return;
    }
    schedule_step(1000);
}

// Doesn't hide the dialog itself. It leaves 0 behind, and the step already pending finds it and
// takes the dialog down.
void vGSDCountdownCancel_cb(void*) {
    g_count.remaining = 0;
    vCancelExperiment();
}

void vGetActivationPanelRow(int row, ActivationPanelRow* out) {
    if (!out || row < 0 || row >= LOC_PANEL_ROWS) return;
    const Row& r = g_panel.rows[row];
    out->laser = r.laser;
    out->power = r.power;
    out->duration = r.duration;
    out->remembered = r.remembered;
    out->continuous = r.continuous;
    // Asks the power slider because the duration slider is also greyed out in a row that is in use
    // but continuous.
    out->enabled = r.duration_slider ? (XtIsSensitive(r.power_slider) ? 1 : 0) : 0;
    out->continuous_enabled = r.toggle && XtIsSensitive(r.toggle) ? 1 : 0;
}

void* pGetActivationPanelWidget(int row, int which) {
    if (row < 0 || row >= LOC_PANEL_ROWS) return nullptr;
    const Row& r = g_panel.rows[row];
    switch (which) {
        case 0:
            return r.label;
        case 1:
            return r.power_slider;
        case 2:
            return r.duration_slider;
        case 3:
            return r.toggle;
    }
    return nullptr;
}

int iIsActivationPanelShown(void) {
    return g_panel.shown ? 1 : 0;
}

int iGetGSDCountdownRemaining(void) {
    return g_count.remaining;
}

int iIsGSDCountdownShown(void) {
    return g_count.shown ? 1 : 0;
}

// The pointer belongs to g_count and is good only until the next step changes the message.
const char* cGetGSDCountdownMessage(void) {
    return g_count.message.c_str();
}

void vSetGSDCountdownScheduler(void (*schedule)(unsigned long milliseconds, int remaining)) {
    g_count.schedule = schedule;
}

}  // extern "C"
