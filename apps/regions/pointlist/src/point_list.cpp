// Attaching to and leaving the shared polygon set of one window.

#include "pointlist/point_list.h"

#include <cstdio>

#include "imwin/imwin.h"
#include "regions/polygon.h"

namespace {

// Both buffers must hold 64 bytes, which is ample for the prefix and any int.
void names(int window, char* list, char* users) {
    std::snprintf(list, 64, "POLYGON_LIST_%d", window);
    std::snprintf(users, 64, "NP_LIST_%d", window);
}

// A cleared list is a valid argument for the other calls: detach returns 0, the largest number is
// 0 and no polygon is found.
void clear(PolygonPointList* list) {
    list->window = 0;
    list->sections = 0;
    list->heads = nullptr;
    list->users = nullptr;
}

}  // namespace

extern "C" {

// The lookup by name yields only an address, so the size comes from walking the session's block
// list to the entry with that same data pointer.
int point_list_block_bytes(const char* name) {
    void* data = IWRtNamedSHMAdd(name);
    if (!data || !IW_imwin_ptr) return -1;
    for (NamedBlock* n = IW_imwin_ptr->namedBlockHead; n; n = n->next)
        if (n->data == data) return n->size;
    return -1;
}

// A set without a count block is still found, with users left null. The result must not go to
// point_list_detach, which would count off a user that was never added.
int point_list_find(int window, int sections, PolygonPointList* list) {
    clear(list);
    char list_name[64], users_name[64];
    names(window, list_name, users_name);
    auto* heads = static_cast<Polygon**>(IWRtNamedSHMAdd(list_name));
    if (!heads || sections < 1) return 0;
    // With 8-byte pointers, 6 sections need 48 bytes. A size of -1 fails this test as well.
    if (point_list_block_bytes(list_name) < int(sizeof(Polygon*)) * sections) return 0;
    list->window = window;
    list->sections = sections;
    list->heads = heads;
    list->users = static_cast<int32_t*>(IWRtNamedSHMAdd(users_name));
    return 1;
}

// The caller's list is filled only at the end, so every early return leaves it cleared.
int point_list_attach(int window, int sections, PolygonPointList* list) {
    clear(list);
    if (sections < 1) return POINT_LIST_NO_MEMORY;
    char list_name[64], users_name[64];
    names(window, list_name, users_name);
    auto* heads = static_cast<Polygon**>(IWRtNamedSHMAdd(list_name));
    auto* users = static_cast<int32_t*>(IWRtNamedSHMAdd(users_name));
    int result = POINT_LIST_JOINED;
    if (heads) {
        // This comes before the count is raised, so a refused attach leaves the number of users
        // unchanged.
        if (point_list_block_bytes(list_name) < int(sizeof(Polygon*)) * sections)
            return POINT_LIST_STALE;
        if (users) {
            ++*users;
        } else {
            users = static_cast<int32_t*>(IWAlcNamedSHM(1, sizeof(int32_t), users_name));
            if (!users) return POINT_LIST_NO_MEMORY;
            *users = 1;
        }
    } else {
        // A count left without its list belongs to no set: start afresh.
        if (users) IWFreeNamedSHM(users);
        heads = static_cast<Polygon**>(IWAlcNamedSHM(sections, sizeof(Polygon*), list_name));
        if (!heads) return POINT_LIST_NO_MEMORY;
        users = static_cast<int32_t*>(IWAlcNamedSHM(1, sizeof(int32_t), users_name));
        if (!users) {
            // If the heads stayed behind, the next attach would find them and report a joined set
            // instead of a new one.
            IWFreeNamedSHM(heads);
            return POINT_LIST_NO_MEMORY;
        }
        *users = 1;
        result = POINT_LIST_CREATED;
    }
    list->window = window;
    list->sections = sections;
    list->heads = heads;
    list->users = users;
    return result;
}

// With two users the first call returns 1 and leaves the blocks in place; the second returns 0 and
// frees them. A list without a count block is only cleared.
int point_list_detach(PolygonPointList* list) {
    int left = 0;
    if (list->users) {
        left = --*list->users;
        if (left <= 0) {
            left = 0;
            if (list->heads) {
                // The polygons must go first, because they are reached through the heads in the
                // block freed next.
                polygon_free_all(list->heads, list->sections);
                IWFreeNamedSHM(list->heads);
            }
            IWFreeNamedSHM(list->users);
        }
    }
    clear(list);
    return left;
}

// The search starts at 0, so negative numbers never become the result.
int point_list_max_number(const PolygonPointList* list) {
    int best = 0;
    if (!list->heads) return 0;
    for (int s = 0; s < list->sections; ++s)
        for (const Polygon* p = list->heads[s]; p; p = p->next)
            if (p->number > best) best = p->number;
    return best;
}

// Only addresses are compared and nothing is read through the polygon argument, so a pointer that
// is no longer linked simply gives -1.
int point_list_section_of(const PolygonPointList* list, const Polygon* polygon) {
    if (!list->heads || !polygon) return -1;
    for (int s = 0; s < list->sections; ++s)
        for (const Polygon* p = list->heads[s]; p; p = p->next)
            if (p == polygon) return s;
    return -1;
}

int point_list_contains(const PolygonPointList* list, const Polygon* polygon) {
    return point_list_section_of(list, polygon) >= 0;
}

}  // extern "C"
