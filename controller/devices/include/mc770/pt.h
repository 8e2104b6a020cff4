#pragma once
// Stored stage points (marked, changed, deleted, visited, saved to and
// loaded from point list files) and the trail of the stage's XY path.

extern "C" {

// ---- command handlers (from_command 1: the client, 0: the keypad loop) ----
// format 0: by point number (GP), 1: by position in the list (GP2).
int PT_iGetPointCommand(int from_command, int format);
int PT_iGetNumPoints(int from_command);
int PT_iMarkPointCommand(int from_command);
int PT_iChangePointCommand(int from_command);
int PT_iDeleteSinglePoint(int from_command);
// confirm 1: the keypad's question before deleting.
int PT_iDeletePoints(int from_command, int confirm);
int PT_iVisitPointCommand(int from_command);
int PT_iSavePoints(int from_command, const char* name);
int PT_iLoadPoints(int from_command, const char* name);
// direction 1 forward, -1 backward.
int PT_iRetrackTrailCommand(int direction, int from_command);
int PT_iClearTrailCommand(int from_command);

// ---- keypad and core services ----
int PT_iStepToPoint(int from_command, int direction);
int PT_iToggleCursorTrail();
int PT_iGetTrailState();
int PT_iRecordTrail();
int PT_iInitTrail();
int PT_iClearTrail();
int PT_iEraseTrailDisplay();

}  // extern "C"

// Inspection for tests: the points in list order and the trail.
struct PT_PointView {
    int number;
    double extra;
    double stage[3];
    double virt[3];
    const char* description;
};
int PT_iPointCount();
int PT_iPointAt(int index, PT_PointView* out);
int PT_iCurrentPointNumber();
int PT_iTrailCount();
// Trail node n from the oldest (0) and the cursor's index.
int PT_iTrailNode(int index, float* x, float* y);
int PT_iTrailCursor();
// Empties points and trail and restores the start-up state (tests).
void PT_vReset();
