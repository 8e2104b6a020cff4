// The activation power / duration window and the switch-off countdown on a
// real form: slider changes as the user makes them, the continuous toggle,
// the changed-values polling, Close during a run and the countdown steps.
#include <gtest/gtest.h>

#include <Xm/MessageB.h>
#include <Xm/Scale.h>
#include <Xm/ToggleB.h>

#include <string>
#include <utility>
#include <vector>

#include "experiment/loc_run_controls.h"
#include "form_fixture.hpp"
#include "formkit/dialog_hook.h"
#include "camera/loc_monitor.h"
#include "core/macro_run_state.h"

using formkit_test::FormTest;

namespace {

// By the calls below, which is 1 for a row's power slider, 2 for its duration slider and 3 for its
// continuous toggle.
Widget widget(int row, int which) {
    return static_cast<Widget>(pGetActivationPanelWidget(row, which));
}

// Moves a slider to `value` as a release of its thumb does.
void slide(Widget slider, int value) {
    // Setting a scale's value does not run its callbacks, so they are called by hand with the new
    // value.
    XmScaleSetValue(slider, value);
    XmScaleCallbackStruct call{};
    call.reason = XmCR_VALUE_CHANGED;
    call.value = value;
    XtCallCallbacks(slider, XmNvalueChangedCallback, &call);
}

void toggle(Widget button, bool on) {
    // The last argument asks Motif to run the value-changed callbacks, so no separate call is
    // needed here.
    XmToggleButtonSetState(button, on ? True : False, True);
}

// Returns a copy of the row as it is now; read it again after each action.
ActivationPanelRow row(int r) {
    ActivationPanelRow out{};
    vGetActivationPanelRow(r, &out);
    return out;
}

// Replaces real timers for the countdown: steps are noted here and the test runs them itself, so
// ten seconds pass without waiting.
std::vector<std::pair<unsigned long, int>> scheduled;
void record_step(unsigned long ms, int remaining) {
    scheduled.emplace_back(ms, remaining);
}

using LocRunControls = FormTest;

TEST_F(LocRunControls, SlidersTogglesAndPolling) {
    in_child([] {
        CHECK(WMInit("loc") != nullptr);
        // Durations are in units of 0.0001 s, so 500 is 0.0500 s and the lower limit of 0.0050 s
        // is 50.
        int lasers[2] = {1, 2}, powers[2] = {20, 35}, durations[2] = {500, 2000};
        CHECK(vShowActivationPowerPanel(2, lasers, powers, durations, 0) > 0);
        formkit_test::drain();
        CHECK_EQ(iIsActivationPanelShown(), 1);
        CHECK_EQ(row(0).laser, 1);
        CHECK_EQ(row(1).power, 35);
        CHECK_EQ(row(2).laser, -1);
        CHECK_EQ(row(2).enabled, 0);
        // Two segments: no continuous activation.
        CHECK_EQ(row(0).continuous_enabled, 0);
        CHECK_EQ(row(1).continuous_enabled, 0);

        int out[3] = {-1, -1, -1};
        CHECK_EQ(iGetActivationPowers(out), 0);
        // A return of 0 means nothing changed since the last call, and the array is left as it
        // was.
        CHECK_EQ(out[0], -1);
        slide(widget(1, 1), 60);
        // One moved slider returns the values of both rows, and reading them clears the change, so
        // the next call gives 0.
        CHECK_EQ(iGetActivationPowers(out), 2);
        CHECK_EQ(out[0], 20);
        CHECK_EQ(out[1], 60);
        CHECK_EQ(iGetActivationPowers(out), 0);

        // A duration below 0.0050 s is raised to it.
        CHECK_EQ(iGetActivationDurations(out), 0);
        slide(widget(0, 2), 30);
        CHECK_EQ(row(0).duration, 50);
        int shown = 0;
        // The thumb must follow the correction too, or the slider would show 30 while 50 is used.
        XmScaleGetValue(widget(0, 2), &shown);
        CHECK_EQ(shown, 50);
        CHECK_EQ(iGetActivationDurations(out), 2);
        CHECK_EQ(out[0], 50);
        CHECK_EQ(out[1], 2000);
    });
}

TEST_F(LocRunControls, ContinuousRestoresTheDurationAndCloseWaitsForTheRun) {
    in_child([] {
        CHECK(WMInit("loc") != nullptr);
        int lasers[1] = {1}, powers[1] = {20}, durations[1] = {800};
        vShowActivationPowerPanel(1, lasers, powers, durations, 1);
        formkit_test::drain();
        CHECK_EQ(row(0).continuous_enabled, 1);
        // Moved away from the opening 800, so the restored 1200 proves that the last set duration
        // is remembered and not the first.
        slide(widget(0, 2), 1200);
        toggle(widget(0, 3), true);
        CHECK_EQ(row(0).duration, 0);
        CHECK(!XtIsSensitive(widget(0, 2)));
        toggle(widget(0, 3), false);
        CHECK_EQ(row(0).duration, 1200);
        CHECK(XtIsSensitive(widget(0, 2)));

        // A continuous segment starts with the toggle on, 0.0050 s kept.
        int none[1] = {0};
        vShowActivationPowerPanel(1, lasers, powers, none, 1);
        CHECK_EQ(row(0).continuous, 1);
        CHECK_EQ(row(0).remembered, 50);
        CHECK(!XtIsSensitive(widget(0, 2)));

        // Close does nothing while a localization experiment runs.
        psMacroRunState()->running = 1;
        // Both flags are set for the refusal; clearing running alone is enough for Close to work
        // again.
        psMacroRunState()->has_dorvin_scan = 1;
        vActivationPanelClose_cb(nullptr);
        CHECK_EQ(iIsActivationPanelShown(), 1);
        psMacroRunState()->running = 0;
        vActivationPanelClose_cb(nullptr);
        CHECK_EQ(iIsActivationPanelShown(), 0);
        psMacroRunState()->has_dorvin_scan = 0;
    });
}

TEST_F(LocRunControls, CountdownShowsEachSecondAndCancelCancelsTheRun) {
    const std::string sink = env_.file("dialogs");
    in_child([sink] {
        CHECK(WMInit("loc") != nullptr);
        CHECK(WMSetDialogHook(sink.c_str()) == 1);
        vSetGSDCountdownScheduler(record_step);
        vStartGSDCountdown(3);
        // A 3-second wait brings no countdown, while the 5 and 10 seconds used below do.
        CHECK(scheduled.empty());

        vStartGSDCountdown(10);
        CHECK_EQ(scheduled.size(), 1u);
        // The first step comes after 10 ms to bring the dialog up at once; the later ones follow
        // at 1000 ms.
        CHECK_EQ(scheduled[0].first, 10ul);
        std::vector<std::string> messages;
        while (!scheduled.empty()) {
            const int remaining = iGetGSDCountdownRemaining();
            // Emptied before the step runs, so an entry afterwards was scheduled by this step. The
            // last step, with 0 remaining, schedules none and ends the loop.
            scheduled.clear();
            updateGSDDialogTimeout(reinterpret_cast<void*>(intptr_t(remaining)));
            formkit_test::drain();
            if (iIsGSDCountdownShown()) messages.push_back(cGetGSDCountdownMessage());
            if (!scheduled.empty()) CHECK_EQ(scheduled[0].first, 1000ul);
        }
        // Ten messages for 10 down to 1; the step at 0 takes the dialog down and adds no message.
        CHECK_EQ(messages.size(), 10u);
        CHECK_EQ(messages.front(), std::string("Switching Molecules Off: 10 seconds remaining..."));
        CHECK_EQ(messages.back(), std::string("Switching Molecules Off: 1 seconds remaining..."));
        CHECK_EQ(iIsGSDCountdownShown(), 0);

        // Cancel in the dialog: the countdown ends at its next step and the
        // run is asked to stop.
        vStartGSDCountdown(5);
        // The dialog appears with the first step and not with the start, so that step is run
        // before Cancel is pressed.
        updateGSDDialogTimeout(reinterpret_cast<void*>(intptr_t(iGetGSDCountdownRemaining())));
        CHECK_EQ(iIsGSDCountdownShown(), 1);
        psMacroRunState()->running = 1;
        vGSDCountdownCancel_cb(nullptr);
        CHECK_EQ(iGetGSDCountdownRemaining(), 0);
        CHECK_EQ(iMacroCancelRequested(), 1);
        // The request is global and would otherwise stay set after this check.
        vClearMacroCancel();
        updateGSDDialogTimeout(reinterpret_cast<void*>(intptr_t(iGetGSDCountdownRemaining())));
        CHECK_EQ(iIsGSDCountdownShown(), 0);
        psMacroRunState()->running = 0;
    });
}

TEST_F(LocRunControls, RestartMonitorAsksTheMonitorToClear) {
    in_child([] {
        CHECK(WMInit("loc") != nullptr);
        int lasers[1] = {1}, powers[1] = {20}, durations[1] = {800};
        vShowActivationPowerPanel(1, lasers, powers, durations, 1);
        LocMonitorInfo info{};
        vGetLocMonitorInfo(&info);
        CHECK_EQ(info.restart_requested, 0);
        vRequestLocMonitorRestart();
        // The info is a copy, so it must be fetched again to see the request.
        vGetLocMonitorInfo(&info);
        CHECK_EQ(info.restart_requested, 1);
    });
}

}  // namespace
