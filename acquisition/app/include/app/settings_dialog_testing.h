#pragma once
// Seams of the settings and snapshot dialogs for tests: their widgets by
// name (a field's caption, a button's label, a tab's title for its page
// form), the tab shown and whether a window is up.

#include <X11/Intrinsic.h>

// The widget registered under `name`, or NULL.
Widget wSettingsDialogWidget(const char* name);
Widget wSnapshotDialogWidget(const char* name);
// The page the tab manager shows (-1 before the build).
int iSettingsCurrentPage(void);
// 1 while the window is mapped.
int iSettingsDialogShown(void);
int iSnapshotDialogShown(void);
// The name field's text.
const char* cSnapshotImageName(void);
// The text of the filter-set info label.
const char* cSettingsFilterSetInfo(void);
