// The "Region Details" fields the localization front ends share.
#pragma once

#include "formkit/formkit.h"
#include "loccommon/region.hpp"

namespace loccommon {

// Adds the table of X/Y/Width/Height, Z Start/End and Time Start/End fields
// of `region` to the form being built, in update group `group`. `changed`
// runs after an X, Y, size or Z field changed; the time fields have none.
void addRegionDetailsTable(Region& region, WMCallback changed, int group);

}  // namespace loccommon
