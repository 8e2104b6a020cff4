#pragma once
// Point visits: the visit list (POINTLIST) and the walk through it
// (FIRSTPOINT, NEXTPOINT) that switches the current file of the second file
// set, with optional autofocus on each point. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Visit-list entries at most.
#define POINT_VISIT_MAX 4000
// Second-set files kept open at once; with more, files are parked between
// visits.
#define POINT_VISIT_OPEN_FILES 10

// OPF2 visit specification: closes the ordinary files and opens one file
// per visited point ("<name>_<point>"), numbered 1.. in visit order.
void vOPF2_com(void* args);
void vPOINTLIST_com(void* args);
void vFIRSTPOINT_com(void* args);
void vNEXTPOINT_com(void* args);

#ifdef __cplusplus
}
#endif
