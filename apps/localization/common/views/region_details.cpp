/*
 * Builds a three-row form table whose integer fields are given the addresses of the caller's
 * Region members, so the Region has to outlive the form.
 */
#include "views/region_details.hpp"

namespace loccommon {

void addRegionDetailsTable(Region& region, WMCallback changed, int group) {
    // The fields keep these limits for as long as they exist.
    static int zero = 0, none = 0, step = 1;
    WMStartTable(3, 2, 0);
    WMAddInfoButton("X/Y/Width/Height", const_cast<char*>("Region X/Y/Width/Height"));
    WMStartForm(0, "xywh");
    // The offset stays in force for the fields added after it: 1 for X and Y, 0 for the two sizes,
    // and 1 again from Z start on.
    WMSetIntFieldOffset(1);
    WMAddIntField(&region.x0, 1, 4, 4, &zero, &none, &step, changed, nullptr, 1, group);
    WMAddIntField(&region.y0, 1, 4, 4, &zero, &none, &step, changed, nullptr, 1, group);
    WMSetIntFieldOffset(0);
    WMAddIntField(&region.width, 1, 4, 4, &zero, &none, &step, changed, nullptr, 1, group);
    WMAddIntField(&region.height, 1, 4, 4, &zero, &none, &step, changed, nullptr, 1, group);
    WMEndForm();
    WMAddInfoButton("Z Start/End", const_cast<char*>("Region Z"));
    WMStartForm(0, "z");
    WMSetIntFieldOffset(1);
    WMAddIntField(&region.z0, 1, 4, 4, &zero, &none, &step, changed, nullptr, 1, group);
    WMAddIntField(&region.z1, 1, 4, 4, &zero, &none, &step, changed, nullptr, 1, group);
    WMEndForm();
    WMAddInfoButton("Time Start/End", const_cast<char*>("Region Time"));
    WMStartForm(0, "t");
    WMAddIntField(&region.t0, 1, 4, 4, &zero, &none, &step, nullptr, nullptr, 1, group);
    WMAddIntField(&region.t1, 1, 4, 4, &zero, &none, &step, nullptr, nullptr, 1, group);
    // The time fields still use the 1 set before Z start. Going back to 0 here keeps that offset
    // from reaching fields the caller adds later.
    WMSetIntFieldOffset(0);
    WMEndForm();
    WMEndTable();
}

}  // namespace loccommon
