// The stage point table: the controller's point list mirrored through the
// IC keyword, the emulator's made-up replies, and point-list files.

#include "stage/stage_points.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/status_area.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "core/focus_hooks.h"
#include "stage/point_list.h"
#include "stage/stage_keywords.h"
#include "stage/stage_view.h"
#include "stage_internal.hpp"

extern "C" {
// Array of giStagePointListSize records, of which the first giNumberStagePoints are the list in
// use. Records past the count may still own a label, which is released when the slot is filled
// again or the table is reset. The array can move whenever a reply is stored at a new position, so
// don't hold pointers or references across such a call.
StagePointRecord* gsStagePoint = nullptr;
int giStagePointListSize = 0;
int giNumberStagePoints = 0;
}

namespace {

// Longest part of a point reply that is read.
constexpr size_t kReplyUsed = 256;

// Index found by the latest search, or -1 when that search found nothing. The next variable
// differs in that a failed search leaves it alone, so it still names the last point the stage was
// seen at.
int g_current_index = -1;
int g_last_matched = -1;

// Gives each record its own heap string, empty for null input. Labels must be released with
// std::free, never delete.
char* copy_text(const char* text) {
    return strdup(text ? text : "");
}

// Grows the table to hold `position` (exactly position + 1 records).
void grow_to(int position) {
    // The table only grows here, and a lower count never shrinks it. On an empty table, position 0
    // gives a size of 1.
    if (position < giStagePointListSize) return;
    const int size = position + 1;
    auto* grown = static_cast<StagePointRecord*>(
        std::realloc(gsStagePoint, sizeof(StagePointRecord) * static_cast<size_t>(size)));
    // Running out of memory ends the process, so callers can index the table right after this call
    // without a check.
    if (!grown) {
        std::fprintf(stderr, "K3DStage: out of memory for %d points\n", size);
        std::abort();
    }
    for (int i = giStagePointListSize; i < size; ++i) {
        // realloc leaves the added records uninitialised. The null label set here is what allows a
        // later free of the label on a slot that was never filled.
        grown[i] = StagePointRecord{};
        grown[i].setPointId = -1;
    }
    gsStagePoint = grown;
    giStagePointListSize = size;
}

// The extra 1e-6 absorbs float rounding. For example, 10.01f is stored as about 10.0100002, so its
// distance from 10 is slightly over 0.01 and would fail a bare 0.01 tolerance.
bool matches(float a, float b, double tolerance) {
    return std::fabs(double(a) - double(b)) <= tolerance + 1e-6;
}

// Compares the stage's X and Y with the records in use and stops at the first match, so the lowest
// index wins when points overlap. Z plays no part. Each call rewrites the current index, even when
// the caller only wants the returned value.
int find_current(bool print) {
    if (print)
        std::printf("Checking point list of %d points against current coordinate\n",
                    giNumberStagePoints);
    g_current_index = -1;
    const float x = stage::x(), y = stage::y();
    for (int i = 0; i < giNumberStagePoints; ++i) {
        if (matches(gsStagePoint[i].x, x, STAGE_POINT_MATCH_TOLERANCE) &&
            matches(gsStagePoint[i].y, y, STAGE_POINT_MATCH_TOLERANCE)) {
            g_current_index = i;
            g_last_matched = i;
            if (print)
                std::printf(
                    "Determined current stage location to be the same as point %d\nActual "
                    "point number %d\n",
                    i, gsStagePoint[i].number);
            break;
        }
    }
    return g_current_index;
}

// A label as the controller may receive it: no frame or field separators.
std::string label_to_send(const char* label) {
    // Separators become blanks because the label travels as the last comma-separated field of a
    // command: "a,b;c" is sent as "a b c".
    std::string text = label ? label : "";
    for (char& c : text) {
        if (c == ';' || c == '\\' || c == ',' || c == '\n' || c == '\r') c = ' ';
    }
    // A lone dash stands for an empty label on the wire, and iParsePointReply turns it back into
    // an empty string.
    if (text.empty()) text = "-";
    return text;
}

// strtok over a private copy, as the reply is split.
struct Tokens {
    // Works on a copy because take writes terminators into the text, and the shared response
    // buffer has to stay intact. A null text yields no tokens.
    explicit Tokens(const char* text) {
        std::snprintf(buffer, sizeof buffer, "%.*s", int(kReplyUsed), text ? text : "");
        next = buffer;
    }
    // Skips leading separators, then ends the token in place. Runs of separators count as one, so
    // "4,,2" yields 4 and 2 with no empty field between. Returned pointers lead into buffer and
    // are valid only as long as this object. Separators may differ from call to call, which lets
    // the label keep its blanks.
    const char* take(const char* separators) {
        if (!next) return nullptr;
        char* start = next + std::strspn(next, separators);
        if (!*start) {
            next = nullptr;
            return nullptr;
        }
        char* end = start + std::strcspn(start, separators);
        if (*end) {
            *end = '\0';
            next = end + 1;
        } else {
            next = nullptr;
        }
        return start;
    }
    char buffer[kReplyUsed + 1];
    char* next;
};

// Accepts the text only if strtol consumes all of it, so null, "" and "12x" are refused. errno is
// cleared first because strtol sets it on overflow but does not reset it on success.
bool whole_long(const char* text, long* value) {
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0;
}

// The finiteness test refuses "nan" and "inf" as well as numbers too large for a float, which
// strtof returns as infinity.
bool whole_float(const char* text, float* value) {
    if (!text) return false;
    char* end = nullptr;
    *value = std::strtof(text, &end);
    return end != text && *end == '\0' && std::isfinite(*value);
}

// The emulator's reply for the record at `position`.
void make_emulator_reply(int position, int new_point) {
    // The reply is written into the same buffer a real controller reply would occupy, so
    // iParsePointReply can parse both in one way.
    char* reply = stage::response();
    if (!reply) return;
    if (new_point) {
        // A new point is numbered one above the record before it: if record 2 has number 7, a
        // point at position 3 becomes 8, while position 0 starts at 1. The reply carries the
        // current stage position and no label.
        int number;
        if (position == 0)
            number = 1;
        else if (position - 1 < giStagePointListSize)
            number = gsStagePoint[position - 1].number + 1;
        else
            number = giStagePointListSize + 1;
        std::snprintf(reply, CCD_RESPONSE_SIZE, "%d,%.3f,%.3f,%.3f,%.3f", number, stage::x(),
                      stage::y(), stage::z(), 0.0);
    } else if (position >= 0 && position < giStagePointListSize) {
        const StagePointRecord& r = gsStagePoint[position];
        std::snprintf(reply, CCD_RESPONSE_SIZE, "%d,%.3f,%.3f,%.3f,%.3f,%s", r.number, r.x, r.y,
                      r.z, r.aux, r.label ? r.label : "");
    } else {
        reply[0] = '\0';
    }
}

// Frees the record copies made by copy_records.
void free_records(std::vector<StagePointRecord>& records) {
    for (StagePointRecord& r : records) std::free(r.label);
    records.clear();
}

// Copying the records alone would share their label pointers with the table, so each label is
// duplicated. The caller owns the copies and must hand them to free_records.
std::vector<StagePointRecord> copy_records() {
    std::vector<StagePointRecord> records(gsStagePoint, gsStagePoint + giNumberStagePoints);
    for (StagePointRecord& r : records) r.label = copy_text(r.label);
    return records;
}

// Tells both listeners: the keyword dispatcher, through notify so that the command status
// survives, and the vPointListChanged hook.
void point_list_changed() {
    stage::notify("UPDATEEXPDESIGNFSIZE");
    vPointListChanged();
}

// The configured folder comes first, then HOME, then the working directory. An empty configured
// value counts as unset.
std::string point_list_folder() {
    const char* folder = IWGetConfig("K3D_PT_LIST_DIR");
    if (folder && *folder) return folder;
    const char* home = std::getenv("HOME");
    return home ? home : ".";
}

}  // namespace

namespace stage {

// While xcoord is null, reads and writes go to a private static that starts at 0, so callers can
// assign through the reference without a test. y and z work the same way with their own fallbacks.
float& x() {
    static float none = 0;
    return xcoord ? *xcoord : none;
}
float& y() {
    static float none = 0;
    return ycoord ? *ycoord : none;
}
float& z() {
    static float none = 0;
    return zcoord ? *zcoord : none;
}
char* response() {
    return gcPCResponse;
}

void set_status(int value) {
    if (cmd_status) *cmd_status = value;
}

// Reads as 1 when there is no status variable.
int status() {
    return cmd_status ? *cmd_status : 1;
}

// Callers take a zero result as failure. A line that does not fit the buffer is cut silently by
// vsnprintf.
int send(const char* format, ...) {
    char line[KEYWORD_LINE_MAX * 2];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    return CCDSendCommand(line, 1);
}

int controller(const char* format, ...) {
    char command[KEYWORD_LINE_MAX * 2];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(command, sizeof command, format, ap);
    va_end(ap);
    // The finished command goes through "%s" so that a percent sign in it is not read as a format
    // a second time.
    return send("IC %s", command);
}

// Sends a side message without disturbing the status of the command being handled: the value is
// saved before the dispatch and put back after it.
void notify(const char* line) {
    const int kept = status();
    CCDSendCommand(line, 1);
    set_status(kept);
}

bool debug_on() {
    return iDebugFlag && *iDebugFlag > 0;
}

bool verbose_on() {
    return verbose && *verbose;
}

void error(const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    WMConfirmError("%s", text);
}

void reset_point_table() {
    // Runs over the allocated size and not the count in use, because records beyond the count can
    // still own labels.
    for (int i = 0; i < giStagePointListSize; ++i) std::free(gsStagePoint[i].label);
    std::free(gsStagePoint);
    gsStagePoint = nullptr;
    giStagePointListSize = 0;
    giNumberStagePoints = 0;
    g_current_index = -1;
    g_last_matched = -1;
}

}  // namespace stage

extern "C" {

// Returns 0 both for an empty list and for a failure; failures also raise an error dialog. The
// emulator is taken to hold no points.
int iGetNumControllerPoints(void) {
    if (!stage::controller("NP")) {
        stage::error("Unable to get number of points from the stage controller.");
        return 0;
    }
    const char* reply = iPCIsEmulator() ? "0" : stage::response();
    long count = 0;
    char text[64] = "";
    std::snprintf(text, sizeof text, "%s", reply ? reply : "");
    // Keeps only the first word, so a reply of "12 \r\n" is read as 12 and passes the whole-number
    // test.
    text[std::strcspn(text, " \r\n")] = '\0';
    if (!whole_long(text, &count) || count < 0 || count > INT_MAX) {
        stage::error("Unable to determine number of points.");
        return 0;
    }
    return static_cast<int>(count);
}

// Turns the current response into the record at position. "7,1.5,2,3,0,left edge" gives number 7,
// the coordinates 1.5, 2 and 3, aux 0 and the label "left edge". Returns 0 on success and -1 on
// failure. It does not change giNumberStagePoints: a caller that appends must raise the count
// itself, and only after success.
int iParsePointReply(int position, int takeCoordinates, int newPoint) {
    if (position < 0 || !stage::response()) return -1;
    if (iPCIsEmulator()) make_emulator_reply(position, newPoint);

    Tokens t(stage::response());
    long number = 0;
    // The number has to fit the record's 16-bit field, so anything outside -32768 to 32767 is
    // refused instead of wrapping.
    if (!whole_long(t.take(", "), &number) || number < INT16_MIN || number > INT16_MAX) {
        stage::error("Invalid point number from stage controller.");
        return -1;
    }
    float x, y, z, aux;
    if (!whole_float(t.take(", "), &x)) {
        stage::error("Invalid X coordinate from stage controller.");
        return -1;
    }
    if (!whole_float(t.take(", "), &y)) {
        stage::error("Invalid Y coordinate from stage controller.");
        return -1;
    }
    if (!whole_float(t.take(", "), &z)) {
        stage::error("Invalid Z coordinate from stage controller.");
        return -1;
    }
    if (!whole_float(t.take(", "), &aux)) {
        stage::error("Invalid auxiliary value from stage controller.");
        return -1;
    }
    std::string label;
    // Only the comma separates here, so blanks inside the label survive. A reply without a label
    // leaves it empty.
    if (const char* text = t.take(",")) label = text;
    while (!label.empty() && (label.back() == '\n' || label.back() == '\r')) label.pop_back();
    if (label == "-") label.clear();

    // Everything above has been validated by now, so a malformed reply changes neither the stage
    // coordinates nor the table.
    if (takeCoordinates) {
        stage::x() = x;
        stage::y() = y;
        stage::z() = z;
    }
    grow_to(position);
    StagePointRecord& r = gsStagePoint[position];
    // The slot may hold a label from an earlier use, which is freed before the pointer is
    // replaced.
    std::free(r.label);
    r.number = static_cast<int16_t>(number);
    r.x = x;
    r.y = y;
    r.z = z;
    r.aux = aux;
    r.label = copy_text(label.c_str());
    // Storing a reply resets the calibration and set point fields. Callers that need the old
    // values save them first and restore them, as iUpdatePointListItem does.
    r.calibrated = 0;
    r.setPointId = -1;
    return 0;
}

// GP2 takes a place in the list counted from 1, unlike GP, which takes a point number. Returns 0
// on success and 1 on failure, the reverse of most functions here, and leaves the count alone.
int iLoadPointFromController(int position) {
    if (!stage::controller("GP2,%d", position + 1)) {
        stage::error("Unable to get current point from the stage controller.");
        return 1;
    }
    return iParsePointReply(position, 0, 0) == 0 ? 0 : 1;
}

int iLoadPointsFromController(void) {
    // The emulator has no list to read back, so the table itself is the only copy and must not be
    // cleared.
    if (iPCIsEmulator()) return giNumberStagePoints;
    const int count = iGetNumControllerPoints();
    giNumberStagePoints = 0;
    for (int i = 0; i < count; ++i) {
        // List position i + 1 goes to the next free record, so that a point
        // that could not be read leaves no gap.
        if (!stage::controller("GP2,%d", i + 1)) {
            stage::error("Unable to get current point from the stage controller.");
            continue;
        }
        // With five points of which the third is unreadable, the controller's fourth point lands
        // at index 2 and the final count is 4. Indexes therefore need not equal controller
        // positions minus one.
        if (iParsePointReply(giNumberStagePoints, 0, 0) == 0) giNumberStagePoints++;
    }
    return giNumberStagePoints;
}

int iMarkPoint(void) {
    if (giNumberStagePoints >= STAGE_POINT_MAX) {
        stage::error("The maximum number of points is %d", STAGE_POINT_MAX);
        return 0;
    }
    const int at = iFindCurrentStagePoint();
    if (at >= 0) {
        if (WMQuestion("A point is already marked at this X,Y location.\nDo you want to replace "
                       "it?",
                       "Yes", "No") == 1) {
            iUpdatePointListItem(at, 1);
            return 1;
        }
        return 0;
    }
    if (!stage::controller("MP")) {
        stage::error("Unable to mark the current point.");
        return 0;
    }
    // The new record goes just past those in use, and the reply's coordinates also become the
    // current stage position. The count rises only once the reply has parsed.
    if (iParsePointReply(giNumberStagePoints, 1, 1) != 0) return 0;
    const int position = giNumberStagePoints;
    giNumberStagePoints++;
    // Without the focus-hold device a point needs no calibration.
    gsStagePoint[position].calibrated = iFocusSLIOPresent() ? 0 : 1;
    // A failed calibration keeps the point but leaves it at 0, which the list display marks with
    // an asterisk.
    if (iFocusSLIOPresent() &&
        iFocusSLIORequest("Calibrate", gsStagePoint[position].number, 1, 0.1f, 0.1f) == 0)
        gsStagePoint[position].calibrated = 1;
    vRebuildPointList(position);
    point_list_changed();
    return 1;
}

// Adds a point at given coordinates without changing the stage position. Bulk callers pass
// refreshList as 0 and rebuild the list once at the end.
int iAddStagePointAt(const char* label, int refreshList, float x, float y, float z) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
        stage::error("Invalid point coordinates.");
        return 0;
    }
    // The cleaned text is only for the command line. The caller's own label is kept for the record
    // in case the reply brings none.
    std::string sent = label_to_send(label);
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "IC MP,%.4f,%.4f,%.4f,", x, y, z);
    // A label that would make the line too long for the dispatcher is cut.
    const size_t room = KEYWORD_LINE_MAX - std::min<size_t>(std::strlen(numbers), KEYWORD_LINE_MAX);
    if (sent.size() > room) sent.resize(room);
    if (!stage::send("%s%s", numbers, sent.c_str())) {
        stage::error("Unable to get current point from the stage controller.");
        return 0;
    }
    const int position = giNumberStagePoints;
    if (iParsePointReply(position, 0, 1) != 0) return 0;
    StagePointRecord& r = gsStagePoint[position];
    // The emulator's reply holds the current stage position, not the requested one, so the
    // coordinates are put right here.
    if (iPCIsEmulator()) {
        r.x = x;
        r.y = y;
        r.z = z;
    }
    if (!r.label || !*r.label) {
        std::free(r.label);
        r.label = copy_text(label);
    }
    giNumberStagePoints++;
    if (refreshList) {
        vRebuildPointList(position);
        point_list_changed();
    }
    return 1;
}

int iFetchPointFromController(int number, int replace) {
    if (!replace && giNumberStagePoints >= STAGE_POINT_MAX) {
        stage::error("The maximum number of points is %d", STAGE_POINT_MAX);
        return -1;
    }
    if (!stage::controller("GP,%d", number)) {
        stage::error("Unable to get point information from the Instrument Controller");
        return -1;
    }
    int position = giNumberStagePoints;
    // With replace set, a point already listed under this number is overwritten in place;
    // otherwise the point is appended.
    if (replace) {
        const int found = iFindStagePointByNumber(number);
        if (found >= 0) position = found;
    }
    if (iParsePointReply(position, 0, 1) != 0) return -1;
    // True only for an append; overwriting a listed point must not raise the count.
    if (position == giNumberStagePoints) giNumberStagePoints++;
    vRebuildPointList(position);
    vDrawStageView();
    return 0;
}

int iUpdatePointListItem(int position, int recalibrate) {
    if (position < 0 || position >= giNumberStagePoints) return 1;
    StagePointRecord& old = gsStagePoint[position];
    // Copied before the reply is parsed, because parsing frees the label and resets the set point
    // and calibration fields.
    std::string label = old.label ? old.label : "";
    const int32_t set_point = old.setPointId;
    const int16_t calibrated = old.calibrated;
    if (!stage::controller("CP,%d", old.number)) return 1;
    if (iParsePointReply(position, 1, 1) != 0) return 1;
    StagePointRecord& r = gsStagePoint[position];
    r.setPointId = set_point;
    std::free(r.label);
    r.label = copy_text(label.c_str());
    // Without the focus device the point counts as calibrated. With it, either a new calibration
    // decides or the earlier state is carried over, depending on recalibrate.
    if (!iFocusSLIOPresent())
        r.calibrated = 1;
    else if (recalibrate)
        r.calibrated = iFocusSLIORequest("Calibrate", r.number, 1, 0.1f, 0.1f) == 0 ? 1 : 0;
    else
        r.calibrated = calibrated;
    vRebuildPointList(position);
    return 1;
}

// Removes the record from the table only; telling the controller is the job of iDeleteStagePoint.
void vRemoveStagePoint(int position) {
    if (position < 0 || position >= giNumberStagePoints) return;
    std::free(gsStagePoint[position].label);
    // Closes the gap by moving the later records down one. Removing index 1 of 5 moves 3 records,
    // and removing the last moves none. The label has to be freed first, since its pointer is
    // overwritten here.
    std::memmove(gsStagePoint + position, gsStagePoint + position + 1,
                 sizeof(StagePointRecord) * size_t(giNumberStagePoints - position - 1));
    giNumberStagePoints--;
    // The vacated record must not share the moved label.
    gsStagePoint[giNumberStagePoints].label = nullptr;
    if (g_current_index >= giNumberStagePoints) g_current_index = -1;
    if (g_last_matched >= giNumberStagePoints) g_last_matched = -1;
    vRebuildPointList(position);
    point_list_changed();
}

int iDeleteStagePoint(int position) {
    if (position < 0 || position >= giNumberStagePoints) return 0;
    // The last point goes through the delete-all command. That function returns nothing, so
    // success is judged by whether the count reached zero.
    if (giNumberStagePoints == 1) {
        vDeleteAllStagePoints(1);
        return giNumberStagePoints == 0 ? 1 : 0;
    }
    if (!stage::controller("XP,%d", gsStagePoint[position].number)) {
        stage::error("Unable to delete the current point list.");
        return 0;
    }
    vRemoveStagePoint(position);
    vRefreshStageGUI();
    stage::notify("UPDATEMAC");
    vPointListChanged();
    return 1;
}

void vDeleteAllStagePoints(int notify) {
    if (giNumberStagePoints <= 0) return;
    if (iPCIsEmulator()) {
        // Only the count is reset. The records stay allocated with their labels, which are freed
        // as the slots are filled again.
        giNumberStagePoints = 0;
    } else {
        if (!stage::controller("DP")) {
            stage::error("Unable to delete the current point list.");
            return;
        }
        giNumberStagePoints = 0;
        vClearPointListWidget();
    }
    g_current_index = -1;
    if (notify) vPointListChanged();
}

// Rebuilds the display from the table, reloads the table from the controller unless a macro is
// running, and rebuilds again to show what was loaded.
void vClearPointListWidget(void) {
    vRebuildPointList(-1);
    if (!iGetMacroRunning()) iLoadPointsFromController();
    vRebuildPointList(-1);
}

int iVisitStagePoint(StagePointRecord* record) {
    if (!record) return 0;
    int lmc = 1;
    K3DGetCurrentLMCState(&lmc);
    if (!stage::controller("VP,%d,%d", record->number, lmc)) {
        stage::error("Unable to visit point %d", record->number);
        return 0;
    }
    if (iPCIsEmulator()) {
        // The emulator has no motion to report, so the stage is simply placed at the point's
        // stored coordinates.
        stage::x() = record->x;
        stage::y() = record->y;
        stage::z() = record->z;
    } else {
        float x, y, z;
        const char* reply = stage::response();
        if (!reply || std::sscanf(reply, "%f,%f,%f", &x, &y, &z) != 3) {
            stage::error("Invalid coordinates from stage controller.");
            return 0;
        }
        stage::x() = x;
        stage::y() = y;
        stage::z() = z;
        // The position reported by the controller is kept even if it differs from the record. A
        // difference above 0.01 on an axis is only logged, and the visit still counts as done.
        if (!matches(x, record->x, 0.01) || !matches(y, record->y, 0.01) ||
            !matches(z, record->z, 0.01))
            std::fprintf(stderr, "Coordinate mismatch\n");
    }
    vRefreshStageGUI();
    return 1;
}

int iShiftStagePoints(float dx, float dy) {
    // Copied first because re-adding fills the table from index 0 again, overwriting the records
    // and freeing the labels being read.
    std::vector<StagePointRecord> former = copy_records();
    const int sent = stage::controller("DP");
    giNumberStagePoints = 0;
    g_current_index = -1;
    if (!sent) {
        free_records(former);
        return 0;
    }
    for (const StagePointRecord& r : former) {
        iAddStagePointAt(r.label, 0, r.x + dx, r.y + dy, r.z);
    }
    free_records(former);
    vRebuildPointList(-1);
    return 1;
}

// Deletes the list and adds each point again so that the numbers are assigned afresh. In the
// emulator, points numbered 2, 5 and 9 become 1, 2 and 3. A failed delete command leaves the table
// untouched.
int iCompactStagePoints(void) {
    if (giNumberStagePoints <= 0) {
        stage::error("There are no points in the point list.");
        return 0;
    }
    if (!stage::controller("DP")) return 0;
    std::vector<StagePointRecord> former = copy_records();
    giNumberStagePoints = 0;
    g_current_index = -1;
    for (const StagePointRecord& r : former) {
        if (!iAddStagePointAt(r.label, 0, r.x, r.y, r.z)) continue;
        // A point that could not be added is skipped, so the new record is found from the count
        // and not from the loop position. Adding resets the set point and calibration fields,
        // hence the copy back.
        StagePointRecord& added = gsStagePoint[giNumberStagePoints - 1];
        added.setPointId = r.setPointId;
        added.calibrated = r.calibrated;
    }
    free_records(former);
    vRebuildPointList(-1);
    return 1;
}

int iFindCurrentStagePoint(void) {
    return find_current(stage::debug_on());
}

int iGetCurrentStagePointIndex(void) {
    return g_current_index;
}

int iGetLastMatchedStagePoint(void) {
    return g_last_matched;
}

void vSetLastMatchedStagePoint(int position) {
    g_last_matched = position;
}

// Searches afresh instead of using the stored index, so it also updates the current and last
// matched indexes. Returns the point's number, not its index.
int iGetCurrentPointNumber(void) {
    if (giNumberStagePoints <= 0 || !gsStagePoint) return -1;
    const int at = find_current(false);
    return at >= 0 ? gsStagePoint[at].number : -1;
}

int iFindStagePointByNumber(int number) {
    for (int i = 0; i < giNumberStagePoints; ++i)
        if (gsStagePoint[i].number == number) return i;
    return -1;
}

int iPointIndexForWindow(int window) {
    int found = -1;
    const int open = giNumOpenPoints < FILE_TABLE_SIZE ? giNumOpenPoints : FILE_TABLE_SIZE;
    for (int i = 0; i < open; ++i)
        if (giPointVisitTable[i] + 20 == window) found = i;
    // The loop has no early exit, so the last matching entry wins. A table value of 5 belongs to
    // window 25.
    return found;
}

void vFormatStagePointEntry(const StagePointRecord* record, char* text, int size) {
    if (!text || size <= 0) return;
    if (!record) {
        text[0] = '\0';
        return;
    }
    // The asterisk appears only when the focus device is present and the point is not calibrated.
    const char mark = iFocusSLIOPresent() && record->calibrated == 0 ? '*' : ' ';
    std::snprintf(text, size_t(size), "%c %4d: %+10.2f %+10.2f %+9.2f  %s", mark, record->number,
                  record->x, record->y, record->z, record->label ? record->label : "");
}

int iWritePointListFile(const char* path) {
    if (giNumberStagePoints <= 0) {
        stage::error("There are no points in the point list.");
        return 0;
    }
    if (!path || !*path) return 0;
    // Written beside the old file and renamed over it once complete.
    std::string temporary = std::string(path) + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    // The temporary name extends the target path, which keeps both in one directory so that rename
    // can replace the old file in a single step.
    const int fd = mkstemp(name.data());
    FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!file) {
        if (fd >= 0) close(fd);
        stage::error("Could not create point list file:\n    %s", path);
        return 0;
    }
    // The mode a plainly created file would get.
    const mode_t mask = umask(0);
    // umask can be read only by setting it, so the former value is put back at once. mkstemp
    // creates the file private to its owner; with a mask of 022 the mode becomes 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    bool ok = true;
    for (int i = 0; i < giNumberStagePoints && ok; ++i) {
        const StagePointRecord& r = gsStagePoint[i];
        std::string label = r.label ? r.label : "";
        // The file holds one point per line, so a line break inside a label would be read back as
        // another point.
        for (char& c : label)
            if (c == '\n' || c == '\r') c = ' ';
        ok = std::fprintf(file, "%4d: %+10.2f %+10.2f %+9.2f  %s\n", r.number, r.x, r.y, r.z,
                          label.c_str()) > 0;
    }
    // The call comes before "&& ok" here and in the next line so that the flush and the close run
    // even after a failed write. Buffered write errors may only show up at this stage.
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(name.data(), path) != 0) {
        unlink(name.data());
        stage::error("Could not create point list file:\n    %s", path);
        return 0;
    }
    vSetMainStatusf("Saved points to %s", path);
    return 1;
}

// Returns the number of points added, or -1 if the file can't be opened or holds a coordinate that
// is not finite.
int iReadPointListFile(const char* path) {
    FILE* file = path && *path ? std::fopen(path, "r") : nullptr;
    if (!file) {
        stage::error("Could not open point list file:\n    %s", path ? path : "");
        return -1;
    }
    struct Entry {
        float v[3];
        std::string label;
    };
    // The whole file is read first: a file with a coordinate that is not a
    // finite number is refused and leaves the table as it was.
    std::vector<Entry> entries;
    std::string line;
    for (int c = 0; c != EOF;) {
        line.clear();
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
            // Characters past the limit are dropped but still consumed, so the rest of a long line
            // is not taken for a new point.
            if (line.size() < STAGE_POINT_FILE_LINE_MAX) line += char(c);
        }
        // A last line without a newline still counts; only an empty remainder at the end of the
        // file is ignored.
        if (c == EOF && line.empty()) break;
        while (!line.empty() && line.back() == '\r') line.pop_back();
        // A line starting with either mark ends the list, and nothing after it is read.
        if (line[0] == '!' || line[0] == '#') break;
        // Missing values are 0: a blank line is a point at 0, 0, 0.

        const char* p = line.c_str();
        char* end = nullptr;
        // The leading point number is stepped over and discarded, since adding the point assigns a
        // new one.
        std::strtol(p, &end, 10);
        p = end;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == ':') ++p;
        Entry e{{0, 0, 0}, ""};
        for (float& value : e.v) {
            value = std::strtof(p, &end);
            // Stops at the first text that is not a number and treats the rest as the label: "12:
            // 1.5 2 left" gives 1.5, 2, 0 and "left".
            if (end == p) {
                value = 0;
                break;
            }
            if (!std::isfinite(value)) {
                std::fclose(file);
                stage::error("Invalid coordinate on line %d of point list file:\n    %s",
                             int(entries.size()) + 1, path);
                return -1;
            }
            p = end;
        }
        while (*p == ' ' || *p == '\t') ++p;
        e.label = p;
        entries.push_back(std::move(e));
    }
    std::fclose(file);
    // Listeners are not notified here, because point_list_changed below reports the whole
    // replacement once.
    vDeleteAllStagePoints(0);
    int added = 0;
    for (const Entry& e : entries) {
        // The first failure stops the reading. Points added before it stay in the list and are
        // counted in the result.
        if (!iAddStagePointAt(e.label.c_str(), 0, e.v[0], e.v[1], e.v[2])) break;
        added++;
    }
    vRebuildPointList(-1);
    point_list_changed();
    vSetMainStatusf("Read points from %s", path);
    return added;
}

namespace {

void save_chosen(const char* path, const char*, const char*, void*) {
    if (!path || !*path) return;
    std::string name = path;
    // The length test comes first because size() - 4 would wrap around for shorter names. "grid"
    // becomes "grid.pts", and the overwrite question below is asked about this final name.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".pts") != 0) name += ".pts";
    if (!iExperimentAllowsRequest(2, 1)) return;
    if (access(name.c_str(), F_OK) == 0 &&
        WMConfirm("Point List file\n\n   %s\n\nalready exists. Is it OK to overwrite it?",
                  name.c_str()) != 1)
        return;
    iWritePointListFile(name.c_str());
}

// The user agreed to replace the current list in vOpenPointList, before the chooser opened, so no
// question is asked here.
void open_chosen(const char* path, const char*, const char*, void*) {
    if (!path || !*path) return;
    if (!iExperimentAllowsRequest(2, 1)) return;
    iReadPointListFile(path);
}

}  // namespace

void vSavePointList(void) {
    if (giNumberStagePoints <= 0) {
        stage::error("There are no points in the point list.");
        return;
    }
    const std::string folder = point_list_folder();
    WMShowFileChooser("Save Point List File", folder.c_str(), "*.pts", 256, 0, nullptr, 0,
                      save_chosen, nullptr, nullptr);
}

void vOpenPointList(void) {
    if (iGetMacroRunning()) return;
    if (giNumberStagePoints > 0 &&
        WMConfirm("The current point list will be\nreplaced by the saved list.\nOK to continue?") !=
            1)
        return;
    const std::string folder = point_list_folder();
    WMShowFileChooser("Open Point List File", folder.c_str(), "*.pts", 256, 0, nullptr, 0,
                      open_chosen, nullptr, nullptr);
}

// The experiment designer answers point list changes when it is linked in.
__attribute__((weak)) void vPointListChanged(void) {}

}  // extern "C"
