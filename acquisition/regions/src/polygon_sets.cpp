// Region sets in the session arena: contexts, list and record operations and
// the cross-program lock.

#include <sys/sem.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/imwin.h"
#include "imwin/session_lock.hpp"
#include "regions_internal.hpp"

namespace regions {

// Keeps the session's region sets: a context owns an array of linked polygon lists in named shared
// memory, and one process-wide Module remembers which context and stream are current. Calls given
// a context pass it through use(), so it stays current for later calls that take none, such as
// polygon_remove. Polygon records are released through polygon_free, which first takes their
// graphics off the current stream. While a context lives on, forget or forget_all must clear its
// pointers to listed records before those are freed. A flag in a named block per window serves as
// a lock between programs.
Module& module() {
    static Module m;
    return m;
}

// The stream follows the context here because remove_graphics and polygon_free_all get no context
// and draw on module().stream. A null argument keeps the current context, and the result is null
// when there is none.
PolygonContext* use(PolygonContext* context) {
    Module& m = module();
    if (context) m.context = context;
    if (m.context) m.stream = m.context->stream;
    return m.context;
}

// A wavelength-independent set files its regions under wavelength 0 of their Z and time, so what
// gets picked does not depend on the wavelength shown. The indexes are as fresh as the last
// update_pick_index call.
int pick_list(const PolygonContext* context) {
    if (context->singleList) return 0;
    return context->wavelengthIndependent ? module().pickZT : module().pickDisplayed;
}

// Wavelength is fixed at 0. A failed lookup falls back to list 0, so the result can be used as an
// index without a test.
int zt_index(int stream, int z, int t) {
    int section = 0;
    if (IMRtSecNum(stream, z, 0, t, &section) != 0) return 0;
    return section;
}

void update_pick_index(PolygonContext* context, int z) {
    Module& m = module();
    if (context->singleList) {
        m.pickDisplayed = m.pickZT = 0;
        return;
    }
    m.pickDisplayed = IWRtDisSec(context->stream);
    // A negative section would index before the start of the lists, so list 0 stands in for it.
    if (m.pickDisplayed < 0) m.pickDisplayed = 0;
    int dz = 0, dw = 0, dt = 0;
    IWRtDisSec_ZWT(context->stream, &dz, &dw, &dt);
    // A caller's z of 0 or more replaces the displayed one, while the time comes from the display
    // in both cases.
    m.pickZT = zt_index(context->stream, z >= 0 ? z : dz, dt);
}

// The order of the tests decides the colour. Index -1 gives 2 whatever the set is, and outside
// colour mode 1 a wavelength-independent set gets 7 even when it has a single list. What is left
// takes the colour of its section's wavelength, with a negative wavelength counted as 0.
int normal_colour(const PolygonContext* context, int index) {
    if (index == -1) return 2;
    if (IWRtColorMode(context->stream) != 1 && context->wavelengthIndependent) return 7;
    if (context->singleList) return 2;
    int z, w, t;
    polygon_section_zwt(index, &z, &w, &t);
    return polygon_wavelength_colour(w < 0 ? 0 : w);
}

void remove_graphics(Polygon* polygon, int labelId) {
    if (!polygon) return;
    int stream = module().stream;
    if (polygon->graphicCount > 0 && polygon->graphicIds)
        IWGrRmGrList(stream, polygon->graphicIds, polygon->graphicCount);
    // Only the count is reset. The id block stays allocated, so the next drawing can fill it again
    // without growing it.
    polygon->graphicCount = 0;
    // Both 0 and -1 mean that no label is drawn, so only positive ids are removed.
    if (polygon->labelId > 0) IWGrRmGrID(stream, polygon->labelId);
    polygon->labelId = labelId;
}

bool fit_ids(Polygon* polygon) {
    // Capacity 3 gives room for 6 ids, and a capacity of 0 still gives 2. This is the size
    // add_graphic takes for granted, as the real length of the block is stored nowhere.
    size_t want = size_t(2) * size_t(polygon->capacity > 0 ? polygon->capacity : 1);
    void* grown = IWRealcSHM(polygon->graphicIds, want * sizeof(int32_t));
    if (!grown) return false;
    polygon->graphicIds = static_cast<int32_t*>(grown);
    return true;
}

bool add_graphic(Polygon* polygon, int id) {
    // A non-positive id stands for nothing drawn. There is nothing to record, and this counts as
    // success.
    if (id <= 0) return true;
    // Up to two ids per point of capacity fit without growing. With capacity 3 the seventh id
    // finds a count of 6 and asks for 6 + 16 = 22 entries. Later ids reallocate again, since the
    // larger size is not remembered.
    if (polygon->graphicCount + 1 > 2 * polygon->capacity) {
        size_t want = size_t(polygon->graphicCount) + 16;
        if (want < size_t(2 * polygon->capacity)) want = size_t(2 * polygon->capacity);
        void* grown = IWRealcSHM(polygon->graphicIds, want * sizeof(int32_t));
        if (!grown) {
            // An id that cannot be stored could not be removed later, so its graphic is taken off
            // the window at once.
            IWGrRmGrID(module().stream, id);
            return false;
        }
        polygon->graphicIds = static_cast<int32_t*>(grown);
    }
    polygon->graphicIds[polygon->graphicCount++] = id;
    return true;
}

bool grow_points(Polygon* polygon, int capacity) {
    if (capacity <= polygon->capacity) return true;
    void* points = IWRealcSHM(polygon->points, size_t(capacity) * sizeof(PolygonPoint));
    if (!points) return false;
    // The points may have moved, so the new pointer is stored before the second allocation gets a
    // chance to fail.
    polygon->points = static_cast<PolygonPoint*>(points);
    size_t want = size_t(2) * size_t(capacity);
    // The id block may already hold more than two ids per point, and it must not shrink below
    // those in use.
    if (size_t(polygon->graphicCount) > want) want = size_t(polygon->graphicCount);
    void* ids = IWRealcSHM(polygon->graphicIds, want * sizeof(int32_t));
    if (!ids) return false;  // capacity unchanged: the id block still fits it
    polygon->graphicIds = static_cast<int32_t*>(ids);
    // Raised last, once both blocks fit it. Going from 3 to 6 means 6 points and at least 12 ids.
    polygon->capacity = capacity;
    return true;
}

void append(Polygon** heads, int index, Polygon* polygon) {
    // Cleared so that a record taken from another list does not bring its old followers along.
    polygon->next = nullptr;
    // Walking the links instead of the records lets an empty list and a filled one take the same
    // path. The index is not checked here.
    Polygon** link = &heads[index];
    while (*link) link = &(*link)->next;
    *link = polygon;
}

Polygon* last_of(Polygon** heads, int index) {
    Polygon* p = heads[index];
    while (p && p->next) p = p->next;
    return p;
}

void forget(PolygonContext* context, Polygon* polygon) {
    if (!context || !polygon) return;
    gesture_lost(context, polygon);
    // The undo copy is kept when its source goes. The flag records that undoSource no longer
    // points at a live record and must not be followed.
    if (context->undoSource == polygon) context->undoSourceGone = 1;
    if (context->grabbed == polygon) context->grabbed = nullptr;
    if (context->current == polygon) {
        // currentList is -1 when nothing is selected, so it is checked before it indexes the
        // drawing flags.
        if (context->currentList >= 0 && context->currentList < context->listCount)
            context->drawing[context->currentList] = 0;
        context->current = nullptr;
        context->currentList = -1;
        context->currentPoint = -1;
    }
}

void forget_all(PolygonContext* context) {
    if (!context) return;
    gesture_lost(context, nullptr);
    if (context->undoSource) context->undoSourceGone = 1;
    context->current = nullptr;
    context->grabbed = nullptr;
    context->currentList = -1;
    context->currentPoint = -1;
    for (int i = 0; i < context->listCount; ++i) context->drawing[i] = 0;
}

void save_undo(PolygonContext* context) {
    if (!context->current) return;
    // There is one level of undo: saving a new copy frees the previous one.
    polygon_free(context->undoCopy);
    context->undoSource = context->current;
    context->undoSourceGone = 0;
    context->undoCopy = polygon_duplicate(context->current);
    // The list is remembered with the copy, because the selection may have moved elsewhere by the
    // time of the undo.
    context->undoList = context->currentList;
}

void discard_undo(PolygonContext* context) {
    polygon_free(context->undoCopy);
    context->undoCopy = nullptr;
    context->undoSource = nullptr;
    context->undoSourceGone = 0;
}

void change(PolygonContext* context) {
    // Reason 0 reports a changed set. The display tests see reason 1 when the window goes away.
    if (context->changeCallback) context->changeCallback(0, context->changeArg);
}

void warn(const char* text) {
    // The text is passed as an argument, so a percent sign in it is not read as a format.
    WMShowWarning("%s", text);
}
void error(const char* text) {
    WMConfirmError("%s", text);
}

void register_handlers(PolygonContext* context) {
    // The client data is the stream number cast to a pointer. Unlike a context pointer, it keeps
    // its meaning after the context is freed.
    void* client = reinterpret_cast<void*>(intptr_t(context->stream));
    WMAddEventHandler(context->stream, 4, polygon_button_press, client);
    WMAddEventHandler(context->stream, 1, polygon_key_press, client);
}

void cancel_handlers(PolygonContext* context) {
    WMCancelEventHandler(context->stream, 4);
    WMCancelEventHandler(context->stream, 1);
}

PolygonContext* context_of_stream(int stream) {
    // Closed contexts leave null slots behind. If several contexts share a stream, the one opened
    // first is found.
    for (PolygonContext* c : module().contexts)
        if (c && c->stream == stream) return c;
    return nullptr;
}

namespace {

void free_chain(Polygon* p) {
    while (p) {
        // The link is read before the record that holds it is freed.
        Polygon* next = p->next;
        polygon_free(p);
        p = next;
    }
}

}  // namespace
}  // namespace regions

using namespace regions;

extern "C" {

int polygon_context_open(int stream, int wavelengthIndependent, int perSection, int allTimes,
                         PolygonChangeCallback changeCallback, void* changeArg,
                         PolygonSelectCallback selectCallback, void* selectArg,
                         PolygonContext** context) {
    Module& m = module();
    auto* c = static_cast<PolygonContext*>(std::calloc(1, sizeof(PolygonContext)));
    // The pointer is handed out before the later checks, so a result of 0 does not imply a null
    // context. Only a failed allocation here gives null; after that the context is registered and
    // current even when opening stops early.
    if (context) *context = c;
    if (!c) return 0;
    m.contexts.push_back(c);
    m.context = c;
    c->stream = stream;
    // Zero from calloc would mean the first list and the first point, so "none selected" has to be
    // set explicitly.
    c->currentList = -1;
    c->currentPoint = -1;
    if (IMRtWID(stream) == 0) {
        warn("Input must be an Image Window");
        return 0;
    }
    c->wavelengthIndependent = wavelengthIndependent;
    if (!perSection) {
        c->singleList = 1;
        c->listCount = 1;
    } else {
        int nz = 1, nw = 1, nt = 1, order = 0;
        IMRtZWT(stream, &nz, &nw, &nt, &order);
        // One list per section: 3 Z, 2 wavelengths and 2 times make 12 lists. An empty product
        // still gives one list, so index 0 stays valid.
        c->listCount = nz * nw * nt > 0 ? nz * nw * nt : 1;
    }
    m.stream = stream;
    update_pick_index(c, -1);
    c->nextNumber = 1;
    c->allTimes = allTimes;
    char name[64];
    // The name contains the window number, so the list heads of a window can be looked up by name.
    std::snprintf(name, sizeof name, "2D_POLYGON_LIST_%d", IMRtWID(stream));
    c->heads = static_cast<Polygon**>(IWAlcNamedSHM(c->listCount, sizeof(Polygon*), name));
    c->drawing = static_cast<int*>(std::calloc(size_t(c->listCount), sizeof(int)));
    if (!c->heads || !c->drawing) {
        // If only the flags could not be allocated, the named block is released so that the name
        // does not stay taken.
        if (c->heads) IWFreeNamedSHM(c->heads);
        c->heads = nullptr;
        error("Not enough shared memory to create new polygon");
        return 0;
    }
    c->changeCallback = changeCallback;
    c->changeArg = changeArg;
    c->selectCallback = selectCallback;
    c->selectArg = selectArg;
    m.labels = 1;
    WMEnableIMWINEvent();
    WMProcDisplayChange(stream, polygon_window_notice, reinterpret_cast<void*>(intptr_t(stream)));
    register_handlers(c);
    return 1;
}

int polygon_context_close(PolygonContext* context) {
    Module& m = module();
    PolygonContext* c = use(context);
    if (!c) return 0;
    if (c->heads) {
        // The records go before the head array, which is the only way to reach them.
        polygon_free_all(c->heads, c->listCount);
        IWFreeNamedSHM(c->heads);
        c->heads = nullptr;
    }
    polygon_free(c->copyBuffer);
    polygon_free(c->undoCopy);
    // undoSource is cleared but not freed: it points at a list record, which the lists own,
    // whereas the two copies belong to the context.
    c->copyBuffer = c->undoCopy = c->undoSource = nullptr;
    c->nextNumber = 1;
    // The window may already be gone when a context closes, and then the calls on it are skipped.
    if (IMRtWID(c->stream) != 0) {
        IWGrRmAllGrID(c->stream);
        WMCancelDisplayChange(c->stream);
        cancel_handlers(c);
        IWDisplay(c->stream);
    }
    for (auto& slot : m.contexts)
        if (slot == c) slot = nullptr;
    std::free(c->drawing);
    std::free(c);
    // Without this, a later use(nullptr) would read the stream from freed memory.
    m.context = nullptr;
    return 1;
}

Polygon* polygon_context_select(PolygonContext* context) {
    PolygonContext* c = use(context);
    return c ? c->current : nullptr;
}

Polygon* polygon_context_current(PolygonContext* context) {
    return polygon_context_select(context);
}

int polygon_context_lists(PolygonContext* context, Polygon*** heads, int* count) {
    PolygonContext* c = use(context);
    if (!c) return 0;
    // This is the live array, not a copy. It becomes invalid when the context is closed.
    if (heads) *heads = c->heads;
    if (count) *count = c->listCount;
    return c->listCount;
}

int polygon_count_section(PolygonContext* context, int index) {
    PolygonContext* c = use(context);
    if (!c || !c->heads || index < 0 || index >= c->listCount) return 0;
    return polygon_list_length(c->heads, index);
}

int polygon_count_all(PolygonContext* context) {
    PolygonContext* c = use(context);
    if (!c || !c->heads) return 0;
    int n = 0;
    for (int i = 0; i < c->listCount; ++i) n += polygon_list_length(c->heads, i);
    return n;
}

void polygon_delete_all(PolygonContext* context) {
    PolygonContext* c = use(context);
    if (!c || !c->heads) return;
    // Must come before the records are freed, while the gesture and selection pointers still refer
    // to live polygons.
    forget_all(c);
    polygon_free_all(c->heads, c->listCount);
    c->nextNumber = 1;
    IWDisplay(c->stream);
    change(c);
}

int polygon_compute_fill(PolygonContext* context, Polygon* polygon) {
    PolygonContext* c = use(context);
    if (!c || !polygon) return 0;
    int nx = 0, ny = 0;
    IMRtXY(c->stream, &nx, &ny);
    // The points may have changed since the box was last computed, so it is refreshed before
    // filling.
    polygon_bounding_box(polygon);
    IWFreeSHM(polygon->fillPixels);
    // Cleared before the new fill, so a failure there cannot leave a pointer to the freed pixels.
    polygon->fillPixels = nullptr;
    polygon->fillCount = 0;
    return polygon_fill_pixels_section(polygon, nx, ny);
}

void polygon_editing_on(PolygonContext* context) {
    if (PolygonContext* c = use(context)) register_handlers(c);
}

void polygon_editing_off(PolygonContext* context) {
    if (PolygonContext* c = use(context)) cancel_handlers(c);
}

Polygon* polygon_alloc(void) {
    auto* p = static_cast<Polygon*>(IWAlcSHM(1, sizeof(Polygon)));
    if (!p) return nullptr;
    p->points = static_cast<PolygonPoint*>(IWAlcSHM(3, sizeof(PolygonPoint)));
    // Six ids per point, the same ratio as in polygon_duplicate, which is above the two per point
    // that add_graphic counts on.
    p->graphicIds = static_cast<int32_t*>(IWAlcSHM(18, sizeof(int32_t)));
    if (!p->points || !p->graphicIds) {
        IWFreeSHM(p->points);
        IWFreeSHM(p->graphicIds);
        IWFreeSHM(p);
        return nullptr;
    }
    p->number = -1;
    p->closed = 1;
    p->capacity = 3;
    return p;
}

void polygon_free(Polygon* polygon) {
    if (!polygon) return;
    // Comes first because it still reads the id block that is freed below.
    remove_graphics(polygon, 0);
    IWFreeSHM(polygon->points);
    IWFreeSHM(polygon->graphicIds);
    IWFreeSHM(polygon->fillPixels);
    IWFreeSHM(polygon->shape);
    IWFreeSHM(polygon);
}

void polygon_free_all(Polygon** heads, int count) {
    if (!heads) return;
    std::vector<int> ids;
    for (int i = 0; i < count; ++i)
        for (Polygon* p = heads[i]; p; p = p->next) {
            for (int k = 0; k < p->graphicCount; ++k) ids.push_back(p->graphicIds[k]);
            if (p->labelId > 0) ids.push_back(p->labelId);
            // The ids are gathered across the lists and removed in one call. Zeroing the count and
            // label makes remove_graphics do nothing when the records are freed later. Three
            // polygons with one graphic and one label each give a single call with 6 ids.
            p->graphicCount = 0;
            p->labelId = 0;
        }
    if (!ids.empty()) IWGrRmGrList(module().stream, ids.data(), int(ids.size()));
    for (int i = 0; i < count; ++i) {
        free_chain(heads[i]);
        heads[i] = nullptr;
    }
}

// Gives a separate record that shares no block with its source. Graphics, fill pixels and the list
// link are not carried over, so either record can be freed without touching the other. The result
// is null if an allocation fails.
Polygon* polygon_duplicate(const Polygon* polygon) {
    if (!polygon) return nullptr;
    auto* p = static_cast<Polygon*>(IWAlcSHM(1, sizeof(Polygon)));
    if (!p) return nullptr;
    int capacity = polygon->capacity > 0 ? polygon->capacity : 1;
    p->points = static_cast<PolygonPoint*>(IWAlcSHM(capacity, sizeof(PolygonPoint)));
    p->graphicIds = static_cast<int32_t*>(IWAlcSHM(6 * capacity, sizeof(int32_t)));
    if (polygon->shape) {
        // The shape block has no size field, so the kind decides how much to copy: a box its own
        // struct, anything else the circle's.
        size_t bytes = polygon->kind == POLYGON_BOX ? sizeof(BoxShape) : sizeof(CircleShape);
        p->shape = IWAlcSHM(1, bytes);
        if (p->shape) std::memcpy(p->shape, polygon->shape, bytes);
    }
    if (!p->points || !p->graphicIds || (polygon->shape && !p->shape)) {
        IWFreeSHM(p->points);
        IWFreeSHM(p->graphicIds);
        IWFreeSHM(p->shape);
        IWFreeSHM(p);
        return nullptr;
    }
    p->number = polygon->number;
    p->closed = polygon->closed;
    p->pointCount = polygon->pointCount;
    p->capacity = capacity;
    if (polygon->pointCount > 0 && polygon->points)
        std::memcpy(p->points, polygon->points, size_t(polygon->pointCount) * sizeof(PolygonPoint));
    p->xMin = polygon->xMin;
    p->xMax = polygon->xMax;
    p->yMin = polygon->yMin;
    p->yMax = polygon->yMax;
    p->allWavelengths = polygon->allWavelengths;
    p->kind = polygon->kind;
    p->labelId = -1;
    return p;
}

// Copies the outline, closed flag and bounding box. Unlike polygon_duplicate it leaves out the
// number, kind and shape, so the copy keeps the -1 of a new record.
int polygon_append_copy(Polygon** heads, const Polygon* source, int index) {
    if (!heads || !source) return 0;
    Polygon* p = polygon_alloc();
    if (!p) return 0;
    int capacity = 3;
    while (capacity < source->pointCount) capacity += 3;
    if (!grow_points(p, capacity)) {
        polygon_free(p);
        return 0;
    }
    p->closed = source->closed;
    p->pointCount = source->pointCount;
    if (source->pointCount > 0)
        std::memcpy(p->points, source->points, size_t(source->pointCount) * sizeof(PolygonPoint));
    p->xMin = source->xMin;
    p->xMax = source->xMax;
    p->yMin = source->yMin;
    p->yMax = source->yMax;
    append(heads, index, p);
    return 1;
}

void polygon_remove(Polygon* polygon, int index) {
    PolygonContext* c = module().context;
    if (!c || !c->heads || !polygon || index < 0 || index >= c->listCount) return;
    // Only the list that picks currently act on may lose a polygon; a request for another list is
    // ignored.
    if (index != pick_list(c)) return;
    Polygon** link = &c->heads[index];
    while (*link && *link != polygon) link = &(*link)->next;
    // A polygon that is not in this list is left untouched, not freed.
    if (!*link) return;
    *link = polygon->next;
    // The polygon is out of the list by now but still allocated, as forget has to compare and end
    // gestures on a live record.
    forget(c, polygon);
    polygon_free(polygon);
    c->current = nullptr;
}

// The upper bound is unknown here, so the caller must keep the index below the length of the
// array.
int polygon_list_length(Polygon** heads, int index) {
    if (!heads || index < 0) return 0;
    int n = 0;
    for (Polygon* p = heads[index]; p; p = p->next) ++n;
    return n;
}

void polygon_free_fills(Polygon** heads, int index) {
    if (!heads || index < 0) return;
    for (Polygon* p = heads[index]; p; p = p->next) {
        IWFreeSHM(p->fillPixels);
        p->fillPixels = nullptr;
        p->fillCount = 0;
    }
}

void polygon_set_stream(int stream) {
    module().stream = stream;
}
void polygon_set_labels(int on) {
    module().labels = on;
}

int polygon_lock_acquire(int window) {
    char name[64];
    std::snprintf(name, sizeof name, "POLYGON_LOCK_%d", window);
    uint8_t* block = nullptr;
    {
        // Lookup and creation as one step among the session's programs.
        imwin::SessionLock lock;
        block = static_cast<uint8_t*>(IWRtNamedSHMAdd(name));
        if (!block) {
            block = static_cast<uint8_t*>(IWAlcNamedSHM(1, 1, name));
            if (!block) return 0;
            // A new block starts as held by its creator. This happens under the session lock, so a
            // program that finds the name afterwards already sees the flag set.
            std::atomic_ref<uint8_t>(*block).store(1);
            return 1;
        }
    }
    std::atomic_ref<uint8_t> flag(*block);
    // exchange sets the flag and returns its old value in one step, so of several programs trying
    // at once only one gets 0 and owns the lock.
    if (flag.exchange(1) == 0) return 1;
    // After the first try come 15 more, one second apart, so a caller can block for about 15
    // seconds before it gets 0.
    for (int wait = 0; wait < 15; ++wait) {
        sleep(1);
        if (flag.exchange(1) == 0) return 1;
    }
    return 0;
}

// No owner is recorded, so only the program that acquired the lock may call this. The block
// remains for the next acquire to find, and without a block nothing happens.
void polygon_lock_release(int window) {
    char name[64];
    std::snprintf(name, sizeof name, "POLYGON_LOCK_%d", window);
    if (auto* block = static_cast<uint8_t*>(IWRtNamedSHMAdd(name)))
        std::atomic_ref<uint8_t>(*block).store(0);
}

int polygon_draw_mode(void) {
    return module().drawMode;
}

}  // extern "C"
