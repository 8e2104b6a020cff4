#pragma once
// The Flashtrace designer tab of the experiment dialog and the "Laser Event
// Settings" form it shares with the laser action dialogs. X thread only.

#include <X11/Intrinsic.h>

#include "kinetics/pk_design.h"

#ifdef __cplusplus
extern "C" {
#endif

// Builds the tab into the page being built; 0, or -1 after the warning when
// the laser module has no lasers.
int vCreatePKDesignerTab(Widget parent);
// The form for `event` (one more form instance); NULL without lasers or when
// every instance is in use.
Widget vCreateLaserEventSettingsForm(PKEvent* event);
// Gives back the form instance of `event` before the form's widgets are
// destroyed, when it is the last one built (a dialog's form); the event then
// has none.
void vReleaseLaserEventSettingsForm(PKEvent* event);
// The "Create Bleach Events" tool row of form instance `instance`.
void vCreateBleachEventTools(int instance, PKEvent* event);
// The page shown (1) or left (0); 0 when leaving was cancelled.
int iPKDesignerTabShown(int shown);
// 1 while the page is shown.
int iPKDesignerTabIsShown(void);
// Makes `event` the one the drawing tools and the form act on.
void vPKSetCurrentEvent(PKEvent* event);
// Abandons a half-drawn line and open polygon and returns the tools to
// select mode; then `event` (when given) becomes the current one, with the
// point and region selections cleared and the graphics redrawn for it.
void vPKFinishPendingDrawing(PKEvent* event);
// The Active set choice of a form picked `set` (0..3).
void vPKActiveSetChanged(int set);
void vPKUpdateTimeCourseFields(void);
// Rebuilds the channel choices after a channel-table change: the design
// takes the current acquisition channel, the active filters and the
// channel's shutters.
void vPKUpdateLaserChannelList(void);
// Colours the excitation and emission choices by their wavelengths.
void vPKColorChannelCombos(void);
void vPKEnableBleachEventForm(PKEvent* event);
// 1 while the experiment dialog's controls are locked for a run.
void vPKSetEditingEnabled(int locked);

// Form instances built so far.
int iPKFormInstances(void);
// A widget of the tab or of form instance 0 by key ("exposure", "ex", "em",
// "nd", "em_shutter", "style", "post_images", "post_interval", "duration", "half_time",
// "pattern", "pulse" (the event duration), "tool_frame", "S", "Point", "Line", "Poly",
// "active_set", "show_graphics"); NULL when not built.
Widget wPKDesignerWidget(const char* key);

#ifdef __cplusplus
}
#endif
