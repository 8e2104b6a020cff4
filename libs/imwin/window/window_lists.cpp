// Window lists: the window table and the display list that the display
// processes keep, existence tests of windows and names, the operations
// applied to every shown window, session-wide values and the process's X
// display connection.

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/session_lock.hpp"
#include "window_geometry.hpp"

// One connection for the whole process, fixed by whichever comes first: a display set by the
// application or one opened on demand.
struct _XDisplay* IW_appl_display = nullptr;

namespace {

// Attaches on first use and returns a block only if its window table is present, so callers may
// index windows after one null check.
SessionControlBlock* session() {
    if (!IW_imwin_ptr) IWAttach();
    SessionControlBlock* scb = IW_imwin_ptr;
    return scb && scb->windows ? scb : nullptr;
}

ImageWindowRecord* record(int window) {
    // The call to session() matters for its side effect too, as window_slot does not attach the
    // process.
    return session() ? imwin::window_slot(window) : nullptr;
}

bool alive(int pid) {
    // Signal 0 delivers nothing and just tests whether the process can be signalled. The test for
    // pid > 0 is needed because kill treats 0 and negative values as process groups.
    return pid > 0 && kill(pid, 0) == 0;
}

// The window must be in range. A window alone on the list has -1 in both links, so it is
// recognised by being the top.
bool on_display_list(const SessionControlBlock* scb, int window) {
    const ImageWindowRecord& rec = scb->windows[window];
    return rec.prevDisplayed != -1 || rec.nextDisplayed != -1 || scb->displayListTop == window;
}

// Applies the operation and then a redraw to each shown window in list
// order, stopping after the first that fails.
int for_each_shown(int (*operation)(int)) {
    SessionControlBlock* scb = session();
    if (!scb) return 1;
    int window = scb->displayListTop;
    int result = 1;
    // The step limit ends the walk after maxWindows windows even if the links form a loop.
    for (int steps = 0; window >= 0 && window < scb->maxWindows && steps < scb->maxWindows;
         ++steps) {
        // The redraw follows a failed operation too. Only -1 stops the walk; otherwise the result
        // of the last window is returned, or 1 when the list is empty or there is no session.
        result = operation(window);
        IKDisplay(window);
        if (result == -1) break;
        window = scb->windows[window].nextDisplayed;
    }
    return result;
}

}  // namespace

extern "C" {

void IWSetAppXDisplay(struct _XDisplay* display) {
    // The first display wins: a later call, or one made after IWGetAppXDisplay has opened a
    // connection, changes nothing.
    if (!IW_appl_display) IW_appl_display = display;
}

struct _XDisplay* IWGetAppXDisplay(void) {
    // A null name makes Xlib use the DISPLAY environment variable. If opening fails the pointer
    // stays null, so the next call tries again.
    if (!IW_appl_display) IW_appl_display = XOpenDisplay(nullptr);
    return IW_appl_display;
}

int IWRtMaxWin(void) {
    SessionControlBlock* scb = session();
    return scb ? scb->maxWindows : 0;
}

int IWRtTopDLWin(void) {
    SessionControlBlock* scb = session();
    return scb ? scb->displayListTop : -1;
}

int IWRtLastDLWin(void) {
    SessionControlBlock* scb = session();
    return scb ? scb->displayListLast : -1;
}

int IWRtNumWin(void) {
    SessionControlBlock* scb = session();
    return scb ? scb->windowCount : 0;
}

int IWRtNumDisWin(void) {
    SessionControlBlock* scb = session();
    return scb ? scb->displayedCount : 0;
}

int IWRtScrnGeom(int* x, int* y, int* width, int* height) {
    SessionControlBlock* scb = session();
    if (!scb) return -1;
    *x = scb->screenX;
    *y = scb->screenY;
    *width = scb->screenWidth;
    *height = scb->screenHeight;
    return 1;
}

int IWRtNextDLWin(int window) {
    SessionControlBlock* scb = session();
    // The result -1 also marks the last window of the list, so it does not by itself tell an error
    // from the end.
    if (!scb || window < 0 || window >= scb->maxWindows || !on_display_list(scb, window)) return -1;
    return scb->windows[window].nextDisplayed;
}

int IKIsWinMap(int window) {
    SessionControlBlock* scb = session();
    if (!scb || window < 1 || window >= scb->maxWindows) return -1;
    return on_display_list(scb, window) ? 1 : 0;
}

int IWRtAllWin(int* count, int* list) {
    SessionControlBlock* scb = session();
    *count = 0;
    if (!scb) return -1;
    // The caller's list needs room for up to maxWindows numbers. Window 0 is included if its
    // record exists.
    for (int w = 0; w < scb->maxWindows; ++w)
        if (scb->windows[w].exists) list[(*count)++] = w;
    return 1;
}

int IWRtDisWinList(int* count, int* list) {
    SessionControlBlock* scb = session();
    *count = 0;
    if (!scb) return -1;
    // The count of entries written also limits the walk, so a loop in the links cannot write more
    // than maxWindows numbers.
    for (int w = scb->displayListTop; w >= 0 && w < scb->maxWindows && *count < scb->maxWindows;
         w = scb->windows[w].nextDisplayed)
        list[(*count)++] = w;
    return 1;
}

int IWIsWinExist(int window) {
    if (window < 0) return 0;
    ImageWindowRecord* rec = record(window);
    if (!rec) return 0;
    if (window >= 1 && rec->exists) return 1;
    // Without a running monitor process nothing is worth waiting for, and a window whose creation
    // is still pending counts as existing.
    if (!alive(rec->monitorPid)) return rec->createPending == 1 ? 1 : 0;
    // The monitor runs but the window is not there yet, so this polls every 0.1 seconds, for about
    // 5 seconds at most. A window that appears gives 1, and a cleared monitor pid gives 0.
    for (int look = 0; look < 50; ++look) {
        if (rec->monitorPid == 0) return 0;
        if (window >= 1 && rec->exists) return 1;
        usleep(100000);
    }
    int valid = window >= 1 && rec->exists;
    std::fprintf(stderr,
                 "Contradictory conditions: IWisWinExist(%d)==%d and IMWLmonitor_pid(%d)==%d\n",
                 window, valid, window, rec->monitorPid);
    std::fprintf(stderr,
                 "                          IWisWinExist(%d)==((IMisWinID(%d) && "
                 "IMWLexist(%d))==(%d && %d)\n",
                 window, window, window, window >= 1 ? 1 : 0, rec->exists);
    return 0;
}

// Returns the window number for an existing window, 0 for a path that exists and -1 otherwise. A
// name made of digits alone is taken as a window number, even where a file has that name.
int IWFileExist(const char* name) {
    if (!name) return -1;
    bool digits = *name != '\0';
    for (const char* c = name; *c && digits; ++c)
        digits = std::isdigit(static_cast<unsigned char>(*c)) != 0;
    if (digits) {
        if (IWAttach() != 1) return -1;
        long number = 0;
        // Stopping once the number reaches 1000 keeps it at 9999 or below, so a long name cannot
        // overflow it. Leading zeros drop out: "007" gives 7.
        for (const char* c = name; *c && number < 1000; ++c) number = number * 10 + (*c - '0');
        SessionControlBlock* scb = session();
        if (!scb || number < 1 || number >= scb->maxWindows || !scb->windows[number].exists)
            return -1;
        return int(number);
    }
    struct stat st;
    return stat(name, &st) == 0 ? 0 : -1;
}

int IWDLFirstSec(void) {
    return for_each_shown(IKFirstSec);
}

int IWDLLastSec(void) {
    return for_each_shown(IKLastSec);
}

int IWDLPrevSec(void) {
    return for_each_shown(IKPrevSec);
}

int IWDLNextSec(void) {
    return for_each_shown(IKNextSec);
}

int IWDLIncZoom(void) {
    return for_each_shown(IKIncZoom);
}

int IWDLDecZoom(void) {
    return for_each_shown(IKDecZoom);
}

void IWSetMemUsageWID(unsigned long long value) {
    if (SessionControlBlock* scb = session()) scb->memUsageWindow = value;
}

int IWResizeWorkingUnit(int megabytes) {
    SessionControlBlock* scb = session();
    if (!scb || megabytes < 0) return -1;
    // The cast comes before the multiplication because 4096 megabytes are 4294967296 bytes, one
    // more than 32 bits can hold. The session block keeps bytes, while both configuration values
    // keep megabytes.
    scb->workingUnitBytes = uint64_t(megabytes) * 1048576u;
    IWSetConfigInt("CT_WORKING_UNIT", megabytes);
    IWSetConfigInt("LV_WORKING_UNIT", megabytes);
    return 1;
}

int IWAlQuePri(int first, int second, int third) {
    SessionControlBlock* scb = session();
    // The lock object stays in scope over the three writes below, so they are made as one set
    // under the lock.
    imwin::SessionLock lock;
    if (!scb || !lock.held()) {
        std::printf("Failed to set IMAlQuePri memory lock\n");
        std::fflush(stdout);
        return -1;
    }
    scb->queuePriority[0] = first;
    scb->queuePriority[1] = second;
    scb->queuePriority[2] = third;
    return 1;
}

ArenaHandle* IWRetArenaPtr(void) {
    // This is the address of the process's own handle variable, not a copy, so a write through it
    // changes the handle used elsewhere.
    return &IW_arena_ptr;
}

}  // extern "C"
