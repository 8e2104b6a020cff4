// The shutter list: allocated once at configuration, freed at shutdown.

#include <cstdlib>

#include "mc770/controller.h"
#include "mc770/shutter.h"

namespace {
ShutterInfo* g_list = nullptr;
int g_count = 0;
}  // namespace

extern "C" {

int SH_iAllocateShutterList(int count, ShutterInfo** list) {
    if (g_list) {
        UTL_iPrintError("SH_iAllocateShutterList: Shutter list already exists!\n");
        return -1;
    }
    // calloc zeroes the entries. A count of 0 or less yields null as well and ends in the same
    // error as a failed allocation, with g_list still empty for another try.
    g_list =
        count > 0 ? static_cast<ShutterInfo*>(std::calloc(count, sizeof(ShutterInfo))) : nullptr;
    if (!g_list) {
        UTL_iPrintError("SH_iAllocateShutterList: Unable to allocate shutter list memory.\n");
        g_count = 0;
        return -1;
    }
    g_count = count;
    if (list) *list = g_list;
    return 0;
}

// Pointers handed out earlier are dead after this; clearing g_list lets the list be allocated
// again.
void SH_vFreeShutterList() {
    std::free(g_list);
    g_list = nullptr;
    g_count = 0;
}

ShutterInfo* SH_pGetShutterList() {
    return g_list;
}

int SH_iGetShutterCount() {
    return g_count;
}

}  // extern "C"
