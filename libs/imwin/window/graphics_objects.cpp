// Overlay graphics objects of image windows: adding each kind into the
// window's list in the session arena, session-wide ids, and removing objects
// by id, by list, by owner or all at once, all under the window's graphics
// semaphore.

#include <errno.h>
#include <pthread.h>
#include <sys/sem.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imwin/window_graphics.h"
#include "window_geometry.hpp"

namespace imwin {

// Takes the semaphore down by one, sleeping while its value is 0. An id of 0 or less counts as no
// semaphore and gives false without a call. SEM_UNDO makes the kernel give the count back if the
// process ends while holding it, so a crashed program doesn't leave the window's list locked for
// the others.
bool lock_graphics(int semId) {
    if (semId <= 0) return false;
    struct sembuf take = {0, -1, SEM_UNDO};
    int rc;
    // A signal handler that runs during the wait ends semop with EINTR, which is no refusal, so
    // the wait starts again. Another error, such as the semaphore set having been removed, ends
    // the loop and gives false.
    do rc = semop(semId, &take, 1);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void unlock_graphics(int semId) {
    // SEM_UNDO here cancels the adjustment recorded by lock_graphics. Without it the kernel would
    // add one more at process exit, and the semaphore would then admit two holders at once.
    struct sembuf give = {0, 1, SEM_UNDO};
    semop(semId, &give, 1);
}

}  // namespace imwin

namespace {

using imwin::graphics_part;

// The process id without a system call per object; renewed in a forked child.
std::atomic<int> g_pid{0};
// Runs in the child after a fork. Storing 0 makes the next own_pid call ask the system again, so
// the child's objects don't carry the parent's id.
void forget_pid() {
    g_pid.store(0, std::memory_order_relaxed);
}
int own_pid() {
    // The static initialiser registers the fork handler once per process, on the first call and
    // before any id is cached. Threads that race here wait for the one registration to finish.
    static const bool registered = (pthread_atfork(nullptr, nullptr, forget_pid), true);
    (void)registered;
    int pid = g_pid.load(std::memory_order_relaxed);
    // Two threads may both find 0 and both call getpid. They store the same value, so relaxed
    // ordering is enough.
    if (pid == 0) {
        pid = getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// For these two placements callers give no usable depth: the add functions store z as -1, and
// copy_points reads pairs instead of triples.
bool is_flat(int placement) {
    return placement == IW_GR_PLAIN || placement == IW_GR_2D;
}

// The next id of the session, or -1 once they are used up. Taken atomically:
// adds to two windows run under two different semaphores.
int take_id(SessionControlBlock* scb) {
    // The counter is a plain word in the shared control block, so atomic_ref gives atomic access
    // to it without changing the block's layout.
    std::atomic_ref<int32_t> next(scb->nextGraphicsId);
    int32_t id = next.load();
    do {
        // IW_GR_MAX_ID itself is still handed out. The counter then stays one above it, and later
        // calls get -1 without moving it further. A failed exchange reloads `id`, so this limit is
        // tested again on each round.
        if (id > IW_GR_MAX_ID) return -1;
    } while (!next.compare_exchange_weak(id, id + 1));
    return id;
}

// A zeroed object of `bytes` with the common fields filled; NULL (with the
// adding function's message) when the arena has no room.
GraphicsObject* new_object(const char* function, int window, size_t bytes, int wave, int time,
                           int colour, int placement) {
    auto* object = static_cast<GraphicsObject*>(IWAlcSHM(1, bytes));
    if (!object) {
        std::printf("%s: mem alloc failed for win %d...\n", function, window);
        std::fflush(stdout);
        return nullptr;
    }
    // The owner recorded here is what IKGrRmProc later compares with its own process id.
    object->ownerPid = own_pid();
    // Colour, placement and wave are cut to 8 signed bits: a colour of 200 is stored as -56. Time
    // keeps its full width.
    object->color = static_cast<int8_t>(colour);
    object->placement = static_cast<int8_t>(placement);
    object->wave = static_cast<int8_t>(wave);
    object->time = time;
    return object;
}

// Links a filled object as the window's newest: its id, or -1 with the
// object freed.
int link_object(ImageWindowRecord* rec, int window, GraphicsObject* object, int kind) {
    // The object is filled before this call, so the semaphore is held only for taking the id and
    // linking. This function owns the object from here on: callers must not use or free it after
    // the call, whatever the result.
    const int sem = rec->graphicsSemId;
    if (!imwin::lock_graphics(sem)) {
        std::fprintf(stderr, "IKAddGraphics: Timeout waiting for lock (%d)\n", window);
        IWFreeSHM(object);
        return -1;
    }
    // The id is taken while the window's semaphore is held. Each new head of this list therefore
    // has a larger id than the objects behind it, and IKGrRmGrList relies on that falling order.
    int id = take_id(IW_imwin_ptr);
    if (id < 0) {
        std::fprintf(stderr, "IKAddGraphics: Too many graphics objects to add another (%d,%d).\n",
                     window, IW_GR_MAX_ID);
        imwin::unlock_graphics(sem);
        IWFreeSHM(object);
        return -1;
    }
    object->id = id;
    object->shown = 1;
    object->objectClass = 0;
    object->kind = static_cast<int16_t>(kind);
    // The body address points inside the object itself, at its id field, so it needs no allocation
    // or release of its own.
    object->body = reinterpret_cast<char*>(object) + offsetof(GraphicsObject, id);
    // prevObject leads to newer objects and nextObject to older ones. The newest has no
    // prevObject, which is how remove_object recognises the head.
    object->prevObject = nullptr;
    auto* newest = static_cast<GraphicsObject*>(rec->graphicsList);
    object->nextObject = newest;
    if (newest) newest->prevObject = object;
    rec->graphicsList = object;
    imwin::unlock_graphics(sem);
    return id;
}

// Copies n points, pairs or triples by placement, as triples.
void copy_points(float* to, const float* from, int n, int placement) {
    // `from` must hold 3n floats here, but only 2n for a flat placement. With a flat placement the
    // pair (5, 7) becomes the triple (5, 7, -1).
    if (!is_flat(placement)) {
        std::memcpy(to, from, size_t(n) * 3 * sizeof(float));
        return;
    }
    for (int i = 0; i < n; ++i) {
        to[3 * i] = from[2 * i];
        to[3 * i + 1] = from[2 * i + 1];
        to[3 * i + 2] = -1.0f;
    }
}

// The shared body of the point-list kinds (not the point set).
int add_path(const char* function, int window, ImageWindowRecord* rec, int kind,
             const float* points, int n, int wave, int time, int lineWidth, int lineStyle,
             int colour, int placement) {
    // Object, part and points share one block, with 12 bytes for the three floats of a point: 4
    // points add 48 bytes. One IWFreeSHM in remove_object thus releases everything.
    size_t bytes = sizeof(GraphicsObject) + sizeof(GraphicsPathPart) + size_t(n) * 12;
    GraphicsObject* object = new_object(function, window, bytes, wave, time, colour, placement);
    if (!object) return -1;
    auto* part = graphics_part<GraphicsPathPart>(object);
    // The pointer leads to the copy inside the block, so the caller's array is free for reuse once
    // the add returns.
    part->points = part->data;
    part->pointCount = n;
    part->lineWidth = static_cast<int8_t>(lineWidth);
    part->lineStyle = static_cast<int8_t>(lineStyle);
    copy_points(part->data, points, n, placement);
    return link_object(rec, window, object, kind);
}

// Unlinks an object of the window's list and gives it back. Under the lock.
void remove_object(ImageWindowRecord* rec, GraphicsObject* object) {
    GraphicsObject* newer = object->prevObject;
    GraphicsObject* older = object->nextObject;
    // Without a newer neighbour the object is the head, so the list pointer itself moves on to the
    // older one, or to null when the list becomes empty.
    if (newer)
        newer->nextObject = older;
    else
        rec->graphicsList = older;
    if (older) older->prevObject = newer;
    IWFreeSHM(object);
}

// Removes every object for which `drop` is true; how many were. Under the lock.
template <typename Drop>
int remove_where(ImageWindowRecord* rec, Drop drop) {
    int removed = 0;
    auto* object = static_cast<GraphicsObject*>(rec->graphicsList);
    while (object) {
        // The next object is read before the test, because remove_object frees the current one
        // along with its links.
        GraphicsObject* older = object->nextObject;
        if (drop(object)) {
            remove_object(rec, object);
            ++removed;
        }
        object = older;
    }
    return removed;
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

extern "C" {

int IKGrAddPt(int window, int wave, int time, int marker, int colour, int placement, float x,
              float y, float z) {
    // The window is checked before anything is allocated, so a refused window leaves nothing to
    // free. The other add functions keep the same order: check, allocate, fill, link.
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec) return -1;
    GraphicsObject* object =
        new_object("IKGrAddPt", window, sizeof(GraphicsObject) + sizeof(GraphicsPointPart), wave,
                   time, colour, placement);
    if (!object) return -1;
    auto* part = graphics_part<GraphicsPointPart>(object);
    part->x = x;
    part->y = y;
    part->z = is_flat(placement) ? -1.0f : z;
    part->marker = static_cast<int8_t>(marker);
    return link_object(rec, window, object, IW_GR_POINT);
}

int IKGrAddLn(int window, int wave, int time, int lineWidth, int lineStyle, int colour, float x1,
              float y1, float z1, float x2, float y2, float z2, int placement) {
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec) return -1;
    GraphicsObject* object =
        new_object("IKGrAddLn", window, sizeof(GraphicsObject) + sizeof(GraphicsLinePart), wave,
                   time, colour, placement);
    if (!object) return -1;
    auto* part = graphics_part<GraphicsLinePart>(object);
    const bool flat = is_flat(placement);
    *part = {x1, y1, flat ? -1.0f : z1, x2, y2, flat ? -1.0f : z2, lineWidth, lineStyle};
    return link_object(rec, window, object, IW_GR_LINE);
}

int IKGrAddBox(int window, int wave, int time, int lineWidth, int lineStyle, int colour, float x,
               float y, float z, float boxWidth, float boxHeight, int placement) {
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec) return -1;
    GraphicsObject* object =
        new_object("IKGrAddBox", window, sizeof(GraphicsObject) + sizeof(GraphicsBoxPart), wave,
                   time, colour, placement);
    if (!object) return -1;
    auto* part = graphics_part<GraphicsBoxPart>(object);
    part->x = x;
    part->y = y;
    part->z = is_flat(placement) ? -1.0f : z;
    part->boxWidth = boxWidth;
    part->boxHeight = boxHeight;
    part->lineWidth = static_cast<int8_t>(lineWidth);
    part->lineStyle = static_cast<int8_t>(lineStyle);
    return link_object(rec, window, object, IW_GR_BOX);
}

int IKGrAddCir(int window, int wave, int time, int lineWidth, int colour, int placement, float x,
               float y, float z, float radius) {
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec) return -1;
    GraphicsObject* object =
        new_object("IKGrAddCir", window, sizeof(GraphicsObject) + sizeof(GraphicsCirclePart), wave,
                   time, colour, placement);
    if (!object) return -1;
    auto* part = graphics_part<GraphicsCirclePart>(object);
    part->x = x;
    part->y = y;
    part->z = is_flat(placement) ? -1.0f : z;
    part->radius = radius;
    // No line style is taken for circles.
    part->lineWidth = static_cast<int8_t>(lineWidth);
    return link_object(rec, window, object, IW_GR_CIRCLE);
}

int IKGrAddStr(int window, int wave, int time, const char* text, int textLength, int colour,
               float x, float y, float z, int placement) {
    size_t length = text ? std::strlen(text) : 0;
    // The text is checked before the window is looked up, so an overlong or null text prints its
    // message even for an invalid window. A text of exactly IW_GR_MAX_TEXT characters is accepted.
    if (!text || length > IW_GR_MAX_TEXT) {
        std::printf("ERROR-IWWindowAddString: Suspect input string. Window %d\n", window);
        std::fflush(stdout);
        return -1;
    }
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec) return -1;
    size_t bytes = sizeof(GraphicsObject) + sizeof(GraphicsStringPart) + length + 1;
    GraphicsObject* object = new_object("IKGrAddStr", window, bytes, wave, time, colour, placement);
    if (!object) return -1;
    auto* part = graphics_part<GraphicsStringPart>(object);
    part->x = x;
    part->y = y;
    part->z = is_flat(placement) ? -1.0f : z;
    // The caller's length is stored as given. The allocation and the copy use the measured length,
    // so a wrong value here doesn't affect how many bytes are copied.
    part->textLength = textLength;
    part->text = part->chars;
    std::memcpy(part->chars, text, length + 1);
    return link_object(rec, window, object, IW_GR_STRING);
}

int IKGrAddPts(int window, const float* points, int n, int wave, int time, int marker, int colour,
               int placement) {
    // An empty set is allowed, even with a null array: it makes an object with no points that
    // still takes an id.
    if (n < 0 || (n > 0 && !points)) return -1;
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec) return -1;
    size_t bytes = sizeof(GraphicsObject) + sizeof(GraphicsPointSetPart) + size_t(n) * 12;
    GraphicsObject* object = new_object("IKGrAddPts", window, bytes, wave, time, colour, placement);
    if (!object) return -1;
    auto* part = graphics_part<GraphicsPointSetPart>(object);
    part->points = part->data;
    part->pointCount = n;
    part->marker = marker;
    copy_points(part->data, points, n, placement);
    return link_object(rec, window, object, IW_GR_POINT_SET);
}

int IKGrAddLns(int window, const float* points, int n, int wave, int time, int lineWidth,
               int lineStyle, int colour, int placement) {
    if (n < 0 || (n > 0 && !points)) return -1;
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec) return -1;
    // The same storage as IKGrAddMultLns. Only the kind differs, and it alone tells the two apart
    // in the list.
    return add_path("IKGrAddLns", window, rec, IW_GR_POLYLINE, points, n, wave, time, lineWidth,
                    lineStyle, colour, placement);
}

int IKGrAddMultLns(int window, const float* points, int n, int wave, int time, int lineWidth,
                   int lineStyle, int colour, int placement) {
    if (n < 0 || (n > 0 && !points)) return -1;
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec) return -1;
    return add_path("IKGrAddMultLns", window, rec, IW_GR_MULTI_LINE, points, n, wave, time,
                    lineWidth, lineStyle, colour, placement);
}

int IKGrAddPoly(int window, const float* points, int n, int wave, int time, int lineWidth,
                int colour, int placement) {
    if (n < 0 || (n > 0 && !points)) return -1;
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec) return -1;
    // An oversized polygon is not refused: its first IW_GR_MAX_POLYGON points are kept and the
    // rest dropped. The cut comes before add_path, so the allocation and the stored count both use
    // the reduced n.
    if (n > IW_GR_MAX_POLYGON) {
        std::printf(
            "IWWindowAddPolygon: polygon perimeter too large (%d). Setting to max allowed (%d). "
            "Continuing...\n",
            n, IW_GR_MAX_POLYGON);
        std::fflush(stdout);
        n = IW_GR_MAX_POLYGON;
    }
    return add_path("IKGrAddPoly", window, rec, IW_GR_POLYGON, points, n, wave, time, lineWidth, 0,
                    colour, placement);
}

int IKGrAddMultStr(int window, const float* positions, int wave, int time, int n, int slotSize,
                   const char* const* texts, int userValue, const int* colours, int placement) {
    if (n < 0 || slotSize < 1 || slotSize > (1 << 20)) return -1;
    if (n > 0 && (!positions || !texts || !colours)) return -1;
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec) return -1;
    // Rounds the slot up to a multiple of 4, so 10 becomes 12 and 12 stays 12. The floats and
    // integers that follow the slots then keep their 4-byte alignment relative to the start of the
    // data.
    const size_t slot = (size_t(slotSize) + 3) & ~size_t(3);
    // Each string needs its slot, 12 bytes of position and 4 bytes of colour, hence 16 + slot.
    size_t bytes = sizeof(GraphicsObject) + sizeof(GraphicsStringSetPart) + size_t(n) * (16 + slot);
    GraphicsObject* object =
        new_object("IKGrAddMultStr", window, bytes, wave, time, n > 0 ? colours[0] : 0, placement);
    if (!object) return -1;
    auto* part = graphics_part<GraphicsStringSetPart>(object);
    part->slots = part->data;
    // The data holds all slots, then all positions, then all colours. With n = 2 and a slot of 12,
    // the slots fill bytes 0 to 23, positions start at 24 and colours at 2 * (12 + 12) = 48,
    // ending at 56 = 2 * (16 + 12).
    part->positions = reinterpret_cast<float*>(part->data + size_t(n) * slot);
    part->colors = reinterpret_cast<int32_t*>(part->data + size_t(n) * (slot + 12));
    // The rounded size is stored, as it is the stride from one string to the next. A reader
    // stepping by the requested size would land inside the wrong slot.
    part->slotSize = static_cast<int32_t>(slot);
    part->userValue = userValue;
    part->stringCount = n;
    for (int i = 0; i < n; ++i) {
        // A longer text is cut to the slot; the zeroed slot keeps its end.
        const char* text = texts[i] ? texts[i] : "";
        std::memcpy(part->slots + size_t(i) * slot, text, strnlen(text, slot - 1));
    }
    if (n > 0) {
        // Positions are copied as triples for every placement, without the pair form of
        // copy_points, so the caller's array must hold 3n floats even for a flat placement.
        std::memcpy(part->positions, positions, size_t(n) * 12);
        std::memcpy(part->colors, colours, size_t(n) * 4);
    }
    return link_object(rec, window, object, IW_GR_STRING_SET);
}

// Sorts from largest to smallest, the order in which ids stand in a window's list. Comparing
// instead of subtracting avoids overflow for values far apart.
int QSortCompareInt(const void* a, const void* b) {
    int x = *static_cast<const int*>(a);
    int y = *static_cast<const int*>(b);
    return x < y ? 1 : (x > y ? -1 : 0);
}

int IKGrRmGrID(int window, int id) {
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec || id <= 0) return -1;
    const int sem = rec->graphicsSemId;
    if (!imwin::lock_graphics(sem)) {
        say("IKGrRmGrID: Timeout waiting for lock");
        return -1;
    }
    int result = -1;
    for (auto* object = static_cast<GraphicsObject*>(rec->graphicsList); object;
         object = object->nextObject) {
        if (object->id == id) {
            remove_object(rec, object);
            result = 1;
            // Ids are unique in the session, so the search ends at the first match. Leaving at
            // once also matters because the loop step would read the freed object.
            break;
        }
    }
    imwin::unlock_graphics(sem);
    return result;
}

int IKGrRmGrList(int window, int* ids, int n) {
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec || n < 0 || (n > 0 && !ids)) return -1;
    const int sem = rec->graphicsSemId;
    if (!imwin::lock_graphics(sem)) {
        say("IKGrRmGrList: Timeout waiting for lock");
        return -1;
    }
    // The caller's array itself is reordered. Sorted this way it runs in step with the list, and
    // one walk serves all ids.
    if (n > 0) std::qsort(ids, size_t(n), sizeof(int), QSortCompareInt);
    int found = 0;
    auto* object = static_cast<GraphicsObject*>(rec->graphicsList);
    // With objects 9, 7, 4 and ids {4, 9}, the sorted ids 9, 4 match in turn while 7 is passed
    // over, and the result is 1. With ids {8, 4}, 8 never matches, so the walk ends with 4 still
    // in the list and the result is -1. A repeated id stops the matching in the same way. Objects
    // removed before that point stay removed.
    while (object && found < n) {
        GraphicsObject* older = object->nextObject;
        if (object->id == ids[found]) {
            remove_object(rec, object);
            ++found;
        }
        object = older;
    }
    imwin::unlock_graphics(sem);
    // An empty request removes nothing and counts as success.
    return found == n ? 1 : -1;
}

int IKGrRmAllGrID(int window) {
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec) return -1;
    const int sem = rec->graphicsSemId;
    if (!imwin::lock_graphics(sem)) {
        std::fprintf(stderr, "IKGrRmAllGrID: Timeout waiting for lock\n");
        return -1;
    }
    // Objects of the kept class survive. The result is 1 even when nothing was removed, unlike
    // IKGrRmProc, which gives -1 then.
    remove_where(rec, [](const GraphicsObject* o) { return o->objectClass != IW_GR_KEPT_CLASS; });
    imwin::unlock_graphics(sem);
    return 1;
}

int IKGrRmProc(int window) {
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec) return -1;
    const int sem = rec->graphicsSemId;
    if (!imwin::lock_graphics(sem)) {
        say("IKGrRmProc: Timeout waiting for lock");
        return -1;
    }
    const int pid = own_pid();
    // Only objects added by this very process go. A forked child has its own id, so it leaves its
    // parent's objects in place.
    int removed = remove_where(rec, [pid](const GraphicsObject* o) { return o->ownerPid == pid; });
    imwin::unlock_graphics(sem);
    return removed > 0 ? 1 : -1;
}

void* IKRtGraphicsListPtr(int window) {
    ImageWindowRecord* rec = imwin::valid_window(window);
    // Null means either an invalid window or an empty list. The pointer is read without the
    // semaphore, so a caller that walks the list must hold it meanwhile, as another program's
    // removal frees objects.
    return rec ? rec->graphicsList : nullptr;
}

int IKTstSyncLock(int window) {
    ImageWindowRecord* rec = imwin::valid_window(window);
    if (!rec || rec->graphicsSemId <= 0) return 0;
    // A value of 0 means some process holds the lock. The test neither takes it nor waits, so the
    // answer may be out of date on return. An invalid window, a missing semaphore or a failed
    // semctl gives 0, the same as a free lock.
    return semctl(rec->graphicsSemId, 0, GETVAL) == 0 ? 1 : 0;
}

}  // extern "C"
