#pragma once
// Photo-kinetic event lists: up to four numbered lists of stage points, each
// with an action and a move mode, that the photo-kinetic scan walks; their
// commands, validation, settle ordering and the scan's time groups.

extern "C" {

struct PkEvent {
    double stageX, stageY, stageZ;
    double virtualX, virtualY, virtualZ;  // as the client gave it
    double sortKey;                       // written by raster sorting only
    int relative;                         // move to the point by a relative move
    int settle;                           // wait for the stage with the LMC reset before the event
    int actionCode;  // 1 pulse the laser, 2 open the laser shutter before the move; -1 unset
    double timeStamp;
};

struct PkEventList {
    int listNumber;
    PkEvent* events;  // owned; nullptr when empty
    int count;
    int sortMode;      // 0 none, 1 raster, 2 serpentine
    int sortOrder;     // settle ordering 0-3
    double eventTime;  // -1 until a scan ran the list
};

enum { PK_MAX_LISTS = 4 };

// The five lists (index 0 stands for none).
PkEventList* PK_pGetEventList(int list);

void PK_vInitEventLists();
void PK_vFreeEventLists();
// 0 when the list may be used (list 0 always); 1 otherwise.
int PK_iValidateEventList(int list);
// Applies the settle ordering; 1 when the count is below 1.
int PK_iSortEventList(PkEvent* events, int count, int sort_mode, int sort_order);
// Divides the scan's time points after the event into groups; `groups` is
// the limit in and the count made out, `total` the total time in (grouping
// off) and out. 1 for a negative number of time points.
int PK_iComputeTimeGroups(int points, int* groups, int grouping, double base_interval,
                          double* total, int* sizes, double* intervals);

int PK_iSetEventCommand();
int PK_iSetPointCommand();
int PK_iGetEventCommand();

}  // extern "C"
