#pragma once
// What the localization design's file and page share.

#include <cstddef>

#include "experiment/loc_design.h"

namespace locdesign {

void copy_text(char* buffer, size_t size, const char* text);
// "%6.4f" of the duration, or "Continuous" for 0 or less.
void set_duration_text(ActivationSegment& s);
int ex_filter_count();
// Reads the imaging laser's power range and clamps the imaging power in it.
void read_power_range(LocalizationDesign& d);
void copy_channel_shutters(LocalizationDesign& d);
void refresh_page();

}  // namespace locdesign
