#pragma once
// The stage point table of Scanora3D: the program's copy of the marked
// points that the instrument controller owns and numbers. Every change is a
// controller command ("IC NP", "IC GP", "IC MP", "IC CP", "IC DP", "IC VP",
// ...) sent through CCDSendCommand; the table is then updated from the
// reply in gcPCResponse. In emulator mode the replies are made up here.
// Point-list files (".pts") save and reopen the table. X thread only.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Most points marking or fetching accepts.
#define STAGE_POINT_MAX 4000
// Longest point-list file line read (characters).
#define STAGE_POINT_FILE_LINE_MAX 119
// Distance (um) within which the stage counts as standing on a point.
#define STAGE_POINT_MATCH_TOLERANCE 0.01f

// One stage point, in table order.
typedef struct StagePointRecord {
    int16_t number;      // the controller's point number
    float x, y, z;       // stage position, micrometres
    float aux;           // the controller's auxiliary value (0 when emulated)
    int16_t calibrated;  // 1 when focus hold needs no further calibration
    int32_t setPointId;  // focus-hold set-point identifier, -1 when none
    int16_t visited;     // scratch flag of the path optimiser
    char* label;         // owned; never NULL once a reply was stored
} StagePointRecord;

// The table: records allocated, records in use.
extern StagePointRecord* gsStagePoint;
extern int giStagePointListSize;
extern int giNumberStagePoints;

// ---- controller exchanges ----

// "IC NP": the controller's point count ("0" in emulator mode); 0 with an
// error dialog when the command fails or the reply is no number.
int iGetNumControllerPoints(void);
// Stores the point reply in gcPCResponse ("number,x,y,z,aux[,label]") at
// `position`, growing the table when needed. With takeCoordinates the stage
// coordinates become the reply's. In emulator mode the reply is made up
// first (newPoint: a new number). 0, or -1 with an error dialog and the
// table unchanged.
int iParsePointReply(int position, int takeCoordinates, int newPoint);
// "IC GP2,position+1" stored at `position`; 0, or 1 when the command fails
// (with its error dialog) or the reply was not stored.
int iLoadPointFromController(int position);
// Reloads the whole table from the controller (nothing in emulator mode);
// the new count.
int iLoadPointsFromController(void);

// ---- table operations ----

// Marks the current stage position ("IC MP"); asks to replace a point
// already at this X,Y. Refused at STAGE_POINT_MAX points. 1 when a point
// was marked or replaced, else 0.
int iMarkPoint(void);
// Adds a point at x, y, z with `label` ("IC MP,x,y,z,label"); no limit.
// Blanks replace ";", "\", "," and line ends in the label, and an empty
// label is sent as "-". With refreshList the list is rebuilt and the
// change notifications go out. 1 or 0.
int iAddStagePointAt(const char* label, int refreshList, float x, float y, float z);
// Fetches point `number` ("IC GP,number") to the end of the table, or with
// `replace` over the first point of that number. Refused at
// STAGE_POINT_MAX points when not replacing. 0 or -1.
int iFetchPointFromController(int number, int replace);
// Replaces the point at `position` by the current stage position
// ("IC CP,number"), keeping its label and set-point identifier; with
// `recalibrate` focus hold is calibrated again. A negative position does
// nothing. 1.
int iUpdatePointListItem(int position, int recalibrate);
// Removes the record at `position` from the table (no controller command).
void vRemoveStagePoint(int position);
// Deletes the point at `position` from the controller ("IC XP,number") and
// the table, then sends "UPDATEMAC"; the only point goes by deleting all.
// 1, or 0 with an error dialog.
int iDeleteStagePoint(int position);
// Deletes every point ("IC DP"; emulator: the table only). With `notify`
// vPointListChanged is called.
void vDeleteAllStagePoints(int notify);
// Empties the point list and, when no experiment runs, reloads the table
// from the controller.
void vClearPointListWidget(void);
// Moves the stage to the point ("IC VP,number,lmc"). 1 when the stage
// reached it, else 0 with an error dialog.
int iVisitStagePoint(StagePointRecord* record);
// Shifts every point by dx, dy ("IC DP", then each point added again). 1,
// or 0 when "IC DP" failed (the table is then empty).
int iShiftStagePoints(float dx, float dy);

// Renumbers the points: "IC DP", then each point added again in order with
// its label, set-point identifier and calibration kept; the controller
// numbers them 1, 2, ... 1, or 0 (the table unchanged when "IC DP" failed).
int iCompactStagePoints(void);

// ---- lookups ----

// Position of the first point whose X and Y lie within 0.01 um of the
// stage's, or -1; a match also becomes the last matched position.
int iFindCurrentStagePoint(void);
// The current position found last (-1 when none matched), and the last
// position that ever matched (-1 initially).
int iGetCurrentStagePointIndex(void);
int iGetLastMatchedStagePoint(void);
void vSetLastMatchedStagePoint(int position);
// Number of the current point, or -1 when the table is empty or no point
// is current.
int iGetCurrentPointNumber(void);
// Position of the first point with `number`, or -1.
int iFindStagePointByNumber(int number);
// Last visit position i (below giNumOpenPoints) whose giPointVisitTable
// entry + 20 equals the data-collection window number, or -1.
int iPointIndexForWindow(int window);
// The point list window's entry text of a record:
// "%c %4d: %+10.2f %+10.2f %+9.2f  %s" ("*" for a point that still needs
// a focus-hold calibration); writes at most `size` bytes.
void vFormatStagePointEntry(const StagePointRecord* record, char* text, int size);

// ---- point-list files ----

// Writes the table to `path`, "%4d: %+10.2f %+10.2f %+9.2f  %s\n" per point,
// through a temporary file renamed over the old one. 1, or 0 with an error
// dialog ("There are no points in the point list." when empty).
int iWritePointListFile(const char* path);
// Replaces the table with the points of `path`: blank lines are skipped,
// reading stops at the end or at a line beginning with "!" or "#". Sends
// "UPDATEEXPDESIGNFSIZE" and calls vPointListChanged. The number of points
// read, or -1 with an error dialog naming the file.
int iReadPointListFile(const char* path);
// Save List and Open List: the file dialogs, questions and run guard
// around the two calls above.
void vSavePointList(void);
void vOpenPointList(void);

// ---- notifications ----

// Called after the table changed; the point-visit specification follows
// the table here (nothing to do until it is built).
void vPointListChanged(void);

#ifdef __cplusplus
}
#endif
