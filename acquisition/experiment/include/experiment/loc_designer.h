#pragma once
// The "Localization" page of the experiment dialog's Design tabs: the
// reporter imaging channel, one to three activation / imaging segments and
// their repeats, and the focus-hold settings of a localization design.
// X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Builds the page inside the current form (once); 0, or -1 with the
// warning "Laser Module is not available." without TIRF.
int iBuildLocDesignTab(int window);
// The dialog shows (1) or hides (0) the page: 1 allows the change, 0 keeps
// the page (the save question was cancelled).
int iLocDesignTabShown(int shown);
// The row button of row 1..3: adds or removes that segment.
void vToggleLocSegmentRow(int row);
void vRefreshLocDesignChannels(void);
void vRefreshLocDesignSensitivity(int locked);
// 1 once the page is built.
int iLocDesignTabBuilt(void);

// The page's widgets for the tests: "name", "exposure", "filter",
// "em_shutter" (two or more emission shutters), "repeats", "total",
// "button1".."button3", "laser1".."laser3", "power1".."power3",
// "duration1".."duration3", "images1".."images3"; NULL when unknown or not
// built.
void* pGetLocDesignWidget(const char* name);

#ifdef __cplusplus
}
#endif
