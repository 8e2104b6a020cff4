#pragma once
// Focus-hold board: configuration, the board's transport table (real or
// simulated), opening, idling and closing the board, traces and their ten
// window values, the focus (Z) access, sweeps and the look-up table, set
// points with focus holding, the wheel and window calibrations and the
// console watch. Everything runs on the controller's one thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Interface identity of the focus-hold board.
constexpr const char* kFocusHoldIdentity = "{1A29A4C1-43F4-43E8-AAF1-5C5C4C89C6AB}";
// Windows of the wheel, and the wheel's focus order: from the window whose
// signal peaks at the highest Z to the one that peaks at the lowest.
constexpr int kWindows = 10;
constexpr int kFocusOrder[kWindows] = {3, 7, 4, 9, 0, 8, 1, 6, 5, 2};

// The ten window values of one trace, window 0 first.
struct WindowVector {
    double w[kWindows] = {};

    double& operator[](int i) { return w[i]; }
    double operator[](int i) const { return w[i]; }
    WindowVector& operator+=(const WindowVector& o);
    WindowVector& operator-=(const WindowVector& o);
    WindowVector& operator/=(double d);
    double dot(const WindowVector& o) const;
    double maxAbs() const;
    double largest() const;
    // The largest element divided by the smallest.
    double contrast() const;
};
WindowVector operator+(WindowVector a, const WindowVector& b);
WindowVector operator-(WindowVector a, const WindowVector& b);
WindowVector operator/(WindowVector a, double d);

// Settings of the INI section "Steadyline Auto Focus".
struct SLIO_Settings {
    int type = 0;  // 0 none, >= 1 board, < 0 simulated board
    double velocity = 0.0;
    double windowFraction = 0.28;
    double maxSampleWait = 0.3;  // seconds (milliseconds in the INI)
    int wheelOffset = 0;
    int windowOffset = 0;
    int normalizeMeasure = 0;
    double damper = 1.0;
    double zLmc = 1.0;
    int filterWidth = 0;
    int laserPower = 3000;
    double curveFactor = 0.0;
    double checkThreshold = 0.0;
    double moveLimit = 200.0;
    int lutMethod = 1;  // 1 best match, 0 tracking
};
extern SLIO_Settings SLIO_Config;

// The board's transport: open (identity, index) → handle or nullptr; close;
// text exchange (unused by the module); data exchange → the number of words
// of the reply's data block, 0 without one, -1 on failure.
struct UsbDeviceOps {
    void* (*open)(const char* identity, int index);
    void (*close)(void* device);
    int (*exchange)(void* device, const char* command, char* reply, int size, int echo);
    int (*exchangeBinary)(void* device, const std::string& command, std::string* reply,
                          std::vector<std::uint16_t>* data);
};

// One look-up table entry: a virtual Z and the window values seen there.
struct LutEntry {
    double z;
    WindowVector v;
};

// A focus set point; all fields 0 when created empty.
struct FocusSetPoint {
    WindowVector reference;  // mean of 30 traces at start Z
    WindowVector plus;       // at start Z + dz
    WindowVector minus;      // at start Z - dz
    double span = 0.0;       // 2 dz
    double threshold = 0.0;  // largest change between consecutive reference traces
    WindowVector gradient;   // plus - minus, filtered elements 0
    double norm = 0.0;       // gradient . gradient, at least 1
    double startZ = 0.0;
};

// The transport the module uses now.
const UsbDeviceOps& SLIO_Transport();
// Switches the transport to the simulated devices for the program's life.
void SLIO_vUseSimulatedTransport();

// One trace; 0 with its window vector and samples, -1 (reported) when no
// trace came within "Max Sample Wait".
int SLIO_SendTrace(WindowVector* out, std::vector<std::uint16_t>* samples);
// Mean of the last two of up to `greatest` traces, stopping when two
// consecutive ones differ by less than `threshold` in every window. The trace
// index of agreement, `greatest`, or -1 when a trace failed.
int SLIO_SampleWindows(WindowVector* out, double threshold, int greatest,
                       std::vector<std::uint16_t>* samples);
// The window values of a trace of `count` samples (positions wrap around),
// with the configured "Window Offset".
WindowVector SLIO_TraceToWindows(const std::uint16_t* samples, int count, int wheel_offset,
                                 double fraction);
// 0 when "Check Threshold" is above the vector's contrast, else the focus
// rank (1..10) of its largest window.
int SLIO_PeakRank(const WindowVector& v);
// The data exchange on the open board (reply and data emptied first).
int SLIO_iExchange(const std::string& command, std::string* reply,
                   std::vector<std::uint16_t>* data);
std::string SLIO_GetSysInfo();

// ---- look-up table ----
const std::vector<LutEntry>& SLIO_LookupTable();
// The sweep folder "c:/mc770_lv/data/slio" (under the root), created when
// missing; the board's data blocks are saved there too.
std::string SLIO_SweepFolder();
// "<sweep folder>/<id>W.csv" (an id ending in "W.csv" as it stands); creates
// the sweep folder.
std::string SLIO_SweepPath(const std::string& id);
// True for an id that names a file in the sweep folder only.
bool SLIO_bValidSweepId(const std::string& id);
// Fills the table from the sweep file, smoothing with `width` when above 2;
// a file that cannot be read leaves it empty.
void SLIO_ReadSweep(const std::string& id, int width);
// The entries of sweep-file text: lines of exactly eleven numbers up to the
// first line that is not one, smoothed over `width` entries when above 2.
std::vector<LutEntry> SLIO_ParseSweep(const std::string& text, int width);
// Correlation of the best-matching entry (the later one on a tie) and its Z
// in *z; -1 and Z 0 for an empty table.
double SLIO_LutLookup(const WindowVector& measured, double* z);
// Tracking look-up: updates *displacement and returns the best weight.
double SLIO_LutTrack(const WindowVector& measured, double* displacement);
void SLIO_NearestLutEntry(double z, WindowVector* out);

// ---- set points ----
std::map<int, FocusSetPoint>& SLIO_SetPoints();
int SLIO_LastSetPoint();
double SLIO_FocusError(const WindowVector& measured, const FocusSetPoint& s);
double SLIO_MeasureError(const FocusSetPoint& s);
int SLIO_FindWindowOffset(int range);

// ---- watch state ----
struct SLIO_WatchState {
    int adc = 0;
    int watch = 0;
    int window = 0;  // 1..10 one window, other non-zero all windows
    int findFocus = 0;
    double position = 5.0;
    double scale = 4096.0;
    double value = 0.0;  // last find-focus value / scale
};
extern SLIO_WatchState SLIO_Watch;

// Back to the state at program start: closed, default settings, the real
// transport, no set points, an empty table, watches off (tests).
void SLIO_vResetModule();

extern "C" {

// Reads "Steadyline Auto Focus"; a negative "Type" switches to simulation.
int SLIO_ReadConfig();
// Opens (or re-opens) the board: 0, or -1 when it did not start.
int SLIO_Open();
void SLIO_Close();
// 1 idles the board (stop list), 0 restarts it (start list).
void SLIO_idle(int flag);
int SLIO_IsConfigured();
int SLIO_IsIdle();
// 1 (with "SLIO device is not open.\n" in the reply) when closed.
int SLIO_NotOpen();
int SLIO_StaleTrace();
int SLIO_CheckSpeed();
double SLIO_GetZ();
int SLIO_MoveZ(double z);
int SLIO_StageMoving();
int SLIO_Set(int number, double dz, int report);
int SLIO_Maintain(int number, double move_threshold, int iterations, double iteration_threshold,
                  int report);
void SLIO_PollWatch();

// Command handlers.
int SLIO_OpenCommand();
int SLIO_CloseCommand();
int SLIO_InfoCommand();
int SLIO_PassThroughCommand();
int SLIO_SetCommand();
int SLIO_MaintainCommand();
int SLIO_MeasureCommand();
int SLIO_SetMoveLimitCommand();
int SLIO_SetNormalizeCommand();
int SLIO_ZSweepCommand();
int SLIO_SampleCommand();
int SLIO_ReadSweepCommand();
int SLIO_LutFindCommand();
int SLIO_LutMoveCommand();
int SLIO_CalibrateWheelCommand();
int SLIO_SetWindowOffset();
int SLIO_watch();
int SLIO_WatchADC();
int SLIO_FindFocus();
int SLIO_FindFocusValueCommand();

}  // extern "C"
