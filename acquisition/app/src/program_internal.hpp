#pragma once
// Start-up's hooks into the process and main-window code.

#include <X11/Intrinsic.h>
#include <sys/types.h>

namespace k3d {

void set_process_group(pid_t group);
// The event-loop halves of the terminating signals and of SIGQUIT.
void install_deferred_signals(XtAppContext context);
// k3d_sig_handler for the fatal and terminating signals and SIGCHLD, and
// SIGQUIT to the event loop.
void install_signal_handlers();

// Builds the main window "K3DMain" with its status area; the form, or NULL
// without a display.
Widget build_main_window();

// Continuous acquisition stopped when it runs (vStopContinuousAcquire).
void stop_continuous_acquire();
// Registers the main window's and the dialogs' functions as the lower
// modules' window hooks; again at each build of one of them.
void register_window_hooks();

}  // namespace k3d

// The main window's chamber temperature label ("Temp: %.1f"); the chamber
// link's own default does nothing.
extern "C" void vSetChamberTempLabel(const char* text);
