// Photo-kinetic event lists: storage, the client's commands, validation,
// settle ordering and the time groups of the scan after the event.

#include "mc770/pk.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/coord.h"

namespace {

// Holds the event lists, numbered 0 to PK_MAX_LISTS, and serves the commands that fill and query
// them. SET_PK_EVENT replaces a list: it frees the old events, allocates new ones with action code
// -1 and, when the command carries five values per point, fills them at once; otherwise
// SET_PK_POINT fills them one by one. Both store the client's coordinates together with the
// converted stage coordinates. PK_iValidateEventList refuses a list that still has a negative
// action code, so an unfilled point keeps it from passing. The set commands refuse list 0, which
// validates without a look at its contents.
PkEventList g_lists[PK_MAX_LISTS + 1];

// Largest event list (about 9 MB of events).
constexpr int kMaxPoints = 100000;

// Table 1 converts the client's coordinates for every stage command.
constexpr int kStageTable = 1;

void reply(int status, const char* text) {
    COM_Reply.status = status;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
    // Reset here so that a value left by an earlier command does not go along with this reply.
    COM_Reply.afterReply = 0;
}

void ack() {
    reply(0, "");
}

// The attribute lets the compiler check the arguments at each call against the format string.
void printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printed(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The text is already formatted, so it goes out through "%s"; a percent sign in it must not be
    // read as a format again.
    UTL_iPrintError("%s", text);
    reply(-1, text);
}

bool arg_int(int n, int* value) {
    // Type code 1 asks for an integer, and only the matching pointer is passed. Callers that
    // ignore the result preset their variable first.
    return COM_iGetArgument(&COM_Command, n, 1, value, nullptr, nullptr, 0) == 0;
}

bool arg_double(int n, double* value) {
    return COM_iGetArgument(&COM_Command, n, 2, nullptr, value, nullptr, 0) == 0;
}

// Leaves settle and sortKey as they are, so changing a point does not recompute its settle flag;
// that happens in PK_iSortEventList.
void set_point(PkEvent& e, double x, double y, double z, int action, int relative) {
    e.virtualX = x;
    e.virtualY = y;
    e.virtualZ = z;
    e.actionCode = action;
    e.relative = relative;
    QS_iConvertVirtualToStage(kStageTable, x, y, z, &e.stageX, &e.stageY, &e.stageZ, 1);
}

void release(PkEventList& list) {
    // Deleting a null pointer does nothing, and the pointer is nulled afterwards, so releasing a
    // list twice is harmless. The count is not touched, which is why users of a list test events
    // as well as count.
    delete[] list.events;
    list.events = nullptr;
}

}  // namespace

extern "C" {

PkEventList* PK_pGetEventList(int list) {
    // The upper bound is inclusive because the array has PK_MAX_LISTS + 1 entries.
    return list >= 0 && list <= PK_MAX_LISTS ? &g_lists[list] : nullptr;
}

void PK_vInitEventLists() {
    for (int i = 0; i <= PK_MAX_LISTS; ++i) {
        // Has to come before the assignment below, which overwrites the only pointer to the
        // events.
        release(g_lists[i]);
        g_lists[i] = PkEventList{i, nullptr, 0, 0, 0, -1.0};
    }
}

void PK_vFreeEventLists() {
    for (PkEventList& list : g_lists) release(list);
}

// Returns 0 for a usable list and 1 for a bad number, an empty or unallocated list, or a negative
// action code.
int PK_iValidateEventList(int list) {
    if (list == 0) return 0;
    if (list < 0 || list > PK_MAX_LISTS) return 1;
    const PkEventList& l = g_lists[list];
    if (!l.events || l.count < 1) return 1;
    for (int i = 0; i < l.count; ++i)
        if (l.events[i].actionCode < 0) return 1;
    return 0;
}

int PK_iSortEventList(PkEvent* events, int count, int sort_mode, int sort_order) {
    if (count < 1 || !events) return 1;
    // Mode 0 leaves the order of the array alone and only decides which events get the settle
    // flag.
    if (sort_mode == 0) {
        // An unknown order counts as success and leaves the flags as they were.
        if (sort_order < 0 || sort_order > 3) return 0;
        for (int i = 0; i < count; ++i) {
            // Order 0 flags no event, 1 flags each, 2 flags those whose action code is not 2, and
            // 3 flags the first only. With action codes 1, 2, 1, order 2 gives the flags 1, 0, 1.
            int flag = 0;
            if (sort_order == 1) flag = 1;
            if (sort_order == 2) flag = events[i].actionCode != 2;
            if (sort_order == 3) flag = i == 0;
            events[i].settle = flag;
        }
        return 0;
    }
    if (sort_mode == 1) {
        UTL_iPrintMessage("RASTER EVENT LIST SORTING NOT YET IMPLEMENTED.\n");
        double min_x = events[0].stageX, max_x = events[0].stageX, min_y = events[0].stageY;
        for (int i = 1; i < count; ++i) {
            if (events[i].stageX < min_x) min_x = events[i].stageX;
            if (events[i].stageX > max_x) max_x = events[i].stageX;
            if (events[i].stageY < min_y) min_y = events[i].stageY;
        }
        for (int i = 0; i < count; ++i)
            events[i].sortKey = (events[i].stageY - min_y) * (max_x - min_x) + events[i].stageX;
        return 0;
    }
    if (sort_mode == 2) {
        UTL_iPrintMessage("SERPENTINE EVENT LIST SORTING NOT YET IMPLEMENTED.\n");
        for (int i = 0; i < count; ++i) events[i].settle = 0;
    }
    return 0;
}

// Splits the points into groups of six whose interval grows with k * k + 1. On entry groups holds
// the most groups allowed, and sizes and intervals need that many entries, at least one; on return
// it holds the number used. With 20 points, a limit of 4 and a base of 6.0, the sizes are 6, 6, 6,
// 2, the intervals 1, 2, 5, 10 and the total 6 + 12 + 30 + 20 = 68.
int PK_iComputeTimeGroups(int points, int* groups, int grouping, double base_interval,
                          double* total, int* sizes, double* intervals) {
    if (points < 0) return 1;
    // Also keeps the division by points - 1 below from dividing by zero.
    if (points <= 1) {
        *groups = 1;
        sizes[0] = points;
        intervals[0] = 0;
        *total = 0;
        return 0;
    }
    if (!grouping) {
        *groups = 1;
        sizes[0] = points;
        // Without grouping, total is an input. The points have one gap fewer than their count: 11
        // points over a total of 5.0 are 0.5 apart.
        intervals[0] = *total / (points - 1);
        return 0;
    }
    int limit = *groups;
    int placed = 0;
    int k = 0;
    *total = 0;
    while (placed < points && k < limit) {
        int size = points - placed < 6 ? points - placed : 6;
        double interval = (k * k + 1) * base_interval / 6.0;
        sizes[k] = size;
        intervals[k] = interval;
        *total += size * interval;
        placed += size;
        ++k;
    }
    // When the limit is reached first, the last group takes the remaining points at its own
    // interval. With 20 points, a limit of 2 and a base of 6.0, the sizes are 6 and 14 and the
    // total is 18 + 8 * 2 = 34. The test on k avoids index -1 when the limit was zero or less.
    if (placed < points && k > 0) {
        int rest = points - placed;
        sizes[k - 1] += rest;
        *total += rest * intervals[k - 1];
    }
    *groups = k;
    return 0;
}

// A refused command still returns 0 and puts its error in the reply; only a failed allocation
// returns 1.
int PK_iSetEventCommand() {
    if (COM_Command.argCount < 5) {
        printed("SYNTAX ERROR: not enough arguments for SET_PK_EVENT command.\n");
        return 0;
    }
    int list = 0, format = 0, sort_mode = 0, sort_order = 0, points = 0;
    arg_int(0, &list);
    arg_int(1, &format);
    arg_int(2, &sort_mode);
    arg_int(3, &sort_order);
    arg_int(4, &points);
    if (list < 1 || list > PK_MAX_LISTS) {
        printed("SET_PK_EVENT: %d is an invalid event list number (valid: 1-%d).\n", list,
                PK_MAX_LISTS);
        return 0;
    }
    if (points < 0) {
        printed("SET_PK_EVENT: %d is an invalid number of points.\n", points);
        return 0;
    }
    // Five leading arguments and five per point: 3 points need (3 + 1) * 5 = 20. 1LL makes the
    // product 64-bit, so a huge point count cannot overflow an int. Any other number of arguments
    // gives an allocated list without values, not an error.
    bool with_values = points != 0 && COM_Command.argCount == (points + 1LL) * 5;
    if (format != 1) {
        printed("SET_PK_EVENT: %d is an invalid format.\n", format);
        return 0;
    }
    // The refusals above leave the stored list as it was; from here on it is being replaced.
    PkEventList& l = g_lists[list];
    l.sortMode = sort_mode;
    l.sortOrder = sort_order;
    l.eventTime = -1;
    l.listNumber = list;
    l.count = points;
    // Runs before the new allocation, so the old and the new events are not held at the same time.
    release(l);
    if (points == 0) {
        ack();
        return 0;
    }
    // A count no client list reaches is refused as memory the controller
    // cannot give, before it takes what it asks for.
    if (points <= kMaxPoints) l.events = new (std::nothrow) PkEvent[static_cast<size_t>(points)]();
    if (!l.events) {
        printed("SET_PK_EVENT: unable to allocate memory for event list (num points=%d).", points);
        return 1;
    }
    for (int i = 0; i < points; ++i) l.events[i].actionCode = -1;
    if (!with_values) {
        ack();
        return 0;
    }
    // If a coordinate cannot be read, the points before it stay filled, while this one and those
    // after it keep action code -1, so the list does not validate.
    for (int k = 0; k < points; ++k) {
        double x = 0, y = 0, z = 0;
        int action = -1, relative = 0;
        // Point index k = 2 starts at argument 15: X, Y and Z at 15 to 17, the action at 18 and
        // the relative flag at 19.
        int base = 5 + 5 * k;
        if (!arg_double(base, &x) || !arg_double(base + 1, &y) || !arg_double(base + 2, &z)) {
            printed("SYNTAX ERROR: provide XYZ coordinates for the SET_PK_EVENT command.\n");
            return 0;
        }
        arg_int(base + 3, &action);
        arg_int(base + 4, &relative);
        set_point(l.events[k], x, y, z, action, relative);
    }
    PK_iSortEventList(l.events, l.count, l.sortMode, l.sortOrder);
    ack();
    return 0;
}

int PK_iSetPointCommand() {
    if (COM_Command.argCount < 8) {
        printed("SYNTAX ERROR: not enough arguments for SET_PK_POINT command.\n");
        return 0;
    }
    int list = 0, unused = 0, point = 0, action = -1, relative = 0;
    double x = 0, y = 0, z = 0;
    arg_int(0, &list);
    // The second argument is read to no effect; the point number is the third.
    arg_int(1, &unused);
    arg_int(2, &point);
    if (list < 1 || list > PK_MAX_LISTS) {
        printed("SET_PK_POINT: %d is an invalid event list number (valid: 1-%d).\n", list,
                PK_MAX_LISTS);
        return 0;
    }
    PkEventList& l = g_lists[list];
    // Point numbers start at 1 here and are turned into an index further down. A list with a count
    // of 0 refuses every number.
    if (point < 1 || point > l.count) {
        printed("SET_PK_POINT: %d is an invalid point number (max=%d).\n", point, l.count);
        return 0;
    }
    // The count can be positive with no events behind it, after a failed allocation or after
    // PK_vFreeEventLists.
    if (!l.events) {
        printed("SET_PK_POINT: event %d has an uninitialized point list.\n", list);
        return 0;
    }
    // Comes before set_point, so a refused command leaves the stored point unchanged.
    if (!COM_bNumbersFinite("SET_PK_POINT", {3, 4, 5})) return 0;
    arg_double(3, &x);
    arg_double(4, &y);
    arg_double(5, &z);
    arg_int(6, &action);
    arg_int(7, &relative);
    set_point(l.events[point - 1], x, y, z, action, relative);
    ack();
    return 0;
}

int PK_iGetEventCommand() {
    if (COM_Command.argCount < 2) {
        printed("SYNTAX ERROR: not enough arguments for GET_PK_EVENT command.\n");
        return 0;
    }
    int list = 0, number = 0;
    arg_int(0, &list);
    arg_int(1, &number);
    // Unlike the two set commands, this one accepts list 0.
    if (list < 0 || list > PK_MAX_LISTS) {
        printed("GET_PK_EVENT: %d is an invalid event list number (valid: 0-%d).\n", list,
                PK_MAX_LISTS);
        return 0;
    }
    char text[96];
    // The number is echoed as the client sent it. Asking for number 7 of list 2 just after a
    // SET_PK_EVENT gives "7,2,-1.000", since that command resets the event time to -1.
    std::snprintf(text, sizeof text, "%d,%d,%.3f", number, g_lists[list].listNumber,
                  g_lists[list].eventTime);
    reply(0, text);
    return 0;
}

}  // extern "C"
