#pragma once
// The windows beside a running localization scan: "Activation Power /
// Duration", whose sliders change the activation lasers' powers and pulse
// lengths while the scan runs (it polls them between frames), with the
// monitor's "Restart Monitor" button; and the "Switch Molecules Off Timer"
// countdown. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

#define LOC_PANEL_ROWS 3

// Builds the window on the first call, loads `count` rows (laser indices,
// powers in percent, durations in seconds x 10000, 0 continuous) and shows
// it; the window's index. "Continuous" is offered only when allowed.
int vShowActivationPowerPanel(int count, int* lasers, int* powers, int* durations,
                              int continuous_allowed);
// When the powers (durations) changed since the last call: copies the row
// count's values into `out`, clears the flag and returns the row count;
// else 0.
int iGetActivationPowers(int* out);
int iGetActivationDurations(int* out);
// Hides the window.
void vCloseActivationPowerPanel(void);
// "Close": nothing while a localization experiment runs, else hides.
void vActivationPanelClose_cb(void* client);

// Counts a switch-off of more than 3 seconds down in its dialog.
void vStartGSDCountdown(int seconds);
// One step of the countdown (the time-out procedure; `remaining` is the
// countdown's state, negative for one not yet shown).
void updateGSDDialogTimeout(void* remaining);
// The countdown dialog's Cancel: ends the countdown, cancels the run.
void vGSDCountdownCancel_cb(void* client);

// ---- state read by the tests ----
typedef struct ActivationPanelRow {
    int laser;  // -1 not in use
    int power, duration, remembered, continuous;
    int enabled;             // the row's sliders are sensitive
    int continuous_enabled;  // the toggle is sensitive
} ActivationPanelRow;
void vGetActivationPanelRow(int row, ActivationPanelRow* out);
// The panel's widgets for the tests: 0 label, 1 power slider, 2 duration
// slider, 3 toggle; NULL before the window is built.
void* pGetActivationPanelWidget(int row, int which);
int iIsActivationPanelShown(void);
// The countdown's remaining seconds (negative: not shown yet), whether its
// dialog is shown, and its message.
int iGetGSDCountdownRemaining(void);
int iIsGSDCountdownShown(void);
const char* cGetGSDCountdownMessage(void);
// Replaces the Xt time-out that schedules the countdown's steps (NULL
// restores it): the tests run the steps themselves.
void vSetGSDCountdownScheduler(void (*schedule)(unsigned long milliseconds, int remaining));

#ifdef __cplusplus
}
#endif
