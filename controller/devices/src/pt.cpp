// The point list and the stage trail (see pt.h).

#include "mc770/pt.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/coord.h"
#include "mc770/motor.h"
#include "mc770/qs.h"
#include "mc770/shutter.h"
#include "mc770/stage.h"

namespace {

// Keeps a list of stage points, which can be marked, changed, deleted, visited, saved and loaded,
// and a trail of recent positions that the stage can retrace. Many handlers take a from_command
// flag: a client command is answered through COM_Reply, while a console key asks the operator and
// may raise a notice in COM_Status. Points carry virtual coordinates, as clients give them, and
// stage coordinates, as the motors take them; to_stage and from_axes fill the two together.
// g_current and g_cursor are plain indexes, so code that shrinks or refills a container has to set
// them again.
constexpr int kArgInt = 1;
constexpr int kArgDouble = 2;
constexpr int kArgWord = 3;
// At this many nodes the oldest one is dropped for each new one.
constexpr int kMaxTrail = 8000;
// Conversion table of the stage commands.
constexpr int kStageTable = 1;

struct StagePoint {
    // The identity of the point. It stays the same when other points are deleted, so it can differ
    // from the position in the list.
    int number = 0;
    // Reported, saved and loaded with the point, and required to be finite before a move, but not
    // used as a coordinate.
    double extra = 1.0;
    double stage[3] = {0, 0, 0};
    double virt[3] = {0, 0, 0};
    // Room for 15 characters and the terminator. A lone "-" stands for no description.
    char description[16] = "-";
};

// Holds virtual X and Y only; a retraced step takes Z from where the stage is at that moment.
struct TrailNode {
    float x, y;
};

std::vector<StagePoint> g_points;
int g_current = -1;  // index of the current point, -1 none

// A deque, because the oldest node is removed at the front while new ones are added at the back.
std::deque<TrailNode> g_trail;
// Index of the node the walk stands on; recording moves it to the newest node.
int g_cursor = 0;
// One position is recorded for this many calls of PT_iRecordTrail.
int g_interval = 8;
// Starts at -1 so that the first call counts up to 0 and records at once.
int g_refresh = -1;
// 0 is off, 1 is recording, and 2 is a walk along the trail, during which nothing is recorded by
// PT_iRecordTrail.
int g_trailState = 0;

// ---- replies and arguments ----
void reply(int status, const char* text) {
    COM_Reply.status = status;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
}
void ack() {
    reply(0, "");
    COM_Reply.afterReply = 0;
}
// Printed at the console and the reply.
int printed(const char* text) {
    UTL_iPrintError("%s", text);
    reply(-1, text);
    return 1;
}
template <typename... A>
int printedf(const char* format, A... a) {
    char text[256];
    std::snprintf(text, sizeof text, format, a...);
    return printed(text);
}
// An argument that is empty or starts with a semicolon or a backslash counts as absent. The index
// is tested first, so args is not read past argCount.
bool has_arg(int n) {
    if (n >= COM_Command.argCount) return false;
    char c = COM_Command.args[n][0];
    return c != '\0' && c != ';' && c != '\\';
}
// Stops at the first absent argument: for the arguments 1, empty, 3 the result is 1.
int arg_count() {
    int n = 0;
    while (has_arg(n)) ++n;
    return n;
}
// An absent argument returns false without touching the value, so a preset default survives.
bool arg_int(int n, int* v) {
    return has_arg(n) && COM_iGetArgument(&COM_Command, n, kArgInt, v, nullptr, nullptr, 0) == 0;
}
bool arg_double(int n, double* v) {
    return has_arg(n) && COM_iGetArgument(&COM_Command, n, kArgDouble, nullptr, v, nullptr, 0) == 0;
}

// Point 3 at 10, 20, 5 without a description is sent as "3,10.00,20.00,5.00,1.00,-".
void point_reply(const StagePoint& p) {
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%d,%.2lf,%.2lf,%.2lf,%.2lf,%s", p.number,
                  p.virt[0], p.virt[1], p.virt[2], p.extra, p.description);
    COM_Reply.afterReply = 0;
}

bool label_option() {
    return g_controller.labMode != 0;
}
void print_label(const StagePoint& p) {
    if (label_option()) UTL_iPrintMessage("Point %d: %s\n", p.number, p.description);
}
// The core's point display: text mode shows nothing.
void show_point(const StagePoint&, int) {}

void set_description(StagePoint& p, const char* text) {
    // A null or empty text becomes "-", so a saved line has something in its last column.
    if (!text || !*text) {
        std::strcpy(p.description, "-");
        return;
    }
    std::snprintf(p.description, sizeof p.description, "%.15s", text);
}

// ---- status notices for the client ----
void notify_point(int number, char kind) {
    for (auto& r : COM_Status) {
        r.pointChangeNumber = number;
        r.pointChangeKind = kind;
    }
}
void notify_list(char kind) {
    for (auto& r : COM_Status) {
        r.pointListReplaced = 1;
        // The number -1 goes with a change of the whole list, where no single point is meant.
        r.pointChangeNumber = -1;
        r.pointChangeKind = kind;
    }
}

// ---- console questions ----
// A number from the operator; false on cancel (empty or unreadable).
bool ask_number(const char* prompt, int* value) {
    UTL_iPrintMessage("Press the key again to cancel.\n");
    UTL_iPrintMessage("%s", prompt);
    char text[256] = "";
    int length = 0;
    return UTL_iGetUserInput(kArgInt, text, value, nullptr, &length) == 0;
}
bool ask_yes(const char* prompt) {
    UTL_iPrintMessage("%s", prompt);
    int key = UTL_iGetKeyEcho();
    UTL_iPrintMessage("\n");
    return key == 'Y' || key == 'y';
}

// ---- the list ----
int find_index(int number) {
    for (size_t i = 0; i < g_points.size(); ++i)
        if (g_points[i].number == number) return static_cast<int>(i);
    return -1;
}
// Takes the highest number plus one and leaves gaps open: 1, 2, 5 gives 6, and an empty list gives
// 1. Deleting the highest point frees its number for the next one.
int next_number() {
    int highest = 0;
    for (const auto& p : g_points)
        if (p.number > highest) highest = p.number;
    return highest + 1;
}
void to_stage(StagePoint& p) {
    QS_iConvertVirtualToStage(kStageTable, p.virt[0], p.virt[1], p.virt[2], &p.stage[0],
                              &p.stage[1], &p.stage[2], 1);
}
void from_axes(StagePoint& p) {
    // Refreshes the axis records first; the copies below would otherwise be as old as the last
    // update.
    STG_iUpdatePosition();
    for (int a = 0; a < 3; ++a) {
        p.stage[a] = STG_Axes[a].realPosition;
        p.virt[a] = STG_Axes[a].virtualPosition;
    }
}

MotorList& axis_list(int a) {
    HardwareConfig& h = IN_Hardware;
    return a == 0 ? h.xList : a == 1 ? h.yList : h.zList;
}
// True when every coordinate of the point is a finite number.
bool finite_point(const StagePoint& p) {
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(p.virt[a]) || !std::isfinite(p.stage[a])) return false;
    return std::isfinite(p.extra);
}
// Moves to the point; false, with nothing moved, for a point that is not
// finite or lies outside the stage boundaries.
bool move_to(const StagePoint& p, int lmc_reset) {
    bool inside = finite_point(p);
    // Checks the position against the soft limits of every motor on all three axes before the
    // first move, so a Z outside its limits does not leave X and Y already moved. An axis without
    // motors sets no limit.
    for (int a = 0; a < 3 && inside; ++a)
        for (int i = 0; i < axis_list(a).count; ++i) {
            const MotorInfo* m = axis_list(a).motors[i];
            // Written as a negated range test, so a comparison with a limit that is not a number
            // also counts as outside.
            if (!(p.stage[a] >= m->softMin && p.stage[a] <= m->softMax)) inside = false;
        }
    if (!inside) {
        UTL_iPrintError("Point %d lies outside of the stage boundaries; the stage stays.\n",
                        p.number);
        return false;
    }
    for (int a = 0; a < 3; ++a)
        QS_iMoveAbsolute(axis_list(a).motors, axis_list(a).count, p.stage[a], 0, 0);
    QS_iWaitForStageAxes(7, lmc_reset, 0);
    STG_iUpdatePosition();
    return true;
}

// A point list name: plain (no extension, no folders); prints the refusal.
bool plain_name(const char* name, bool from_command) {
    // Tested before the separators, so a name such as ".." already ends here. The two messages
    // differ because only a command gets its refusal in the reply.
    if (std::strchr(name, '.')) {
        if (from_command) {
            printed("Use names without a '.' extension\n");
        } else {
            UTL_iPrintError("Use names without a '.' extension.\n");
        }
        return false;
    }
    // The name is pasted into a path by list_path; a separator would lead out of the data folder.
    if (std::strpbrk(name, "/\\:")) {
        printedf("%s is not a plain point list name.\n", name);
        return false;
    }
    return true;
}
// The name of SP and LP: the argument, or asked at the console.
bool list_name(int from_command, const char* given, const char* what, std::string* out) {
    if (from_command && given && given[0] && given[0] != ';' && given[0] != '\\') {
        if (!plain_name(given, true)) return false;
        *out = given;
        return true;
    }
    for (;;) {
        UTL_iPrintMessage("Press key again to %s the default list (points).\n", what);
        UTL_iPrintMessage("Name of the point list? ");
        char text[256] = "";
        int length = 0;
        // Cancelling or entering nothing selects the default list; it does not call off the save
        // or load.
        if (UTL_iGetUserInput(0, text, nullptr, nullptr, &length) != 0 || !text[0]) {
            *out = "points";
            return true;
        }
        if (std::strchr(text, '.')) {
            UTL_iPrintError("Use names without a '.' extension.\n");
            continue;
        }
        // Only a name with a path separator can fail here, and it ends the question, while a dot
        // above asks again.
        if (!plain_name(text, false)) return false;
        *out = text;
        return true;
    }
}
std::string list_path(const std::string& name) {
    return std::string(CFG_GetSwRoot()) + "/data/" + name + ".lst";
}

// ---- trail ----
void record_node() {
    TrailNode n{static_cast<float>(STG_Axes[0].virtualPosition),
                static_cast<float>(STG_Axes[1].virtualPosition)};
    // Drops the oldest node before adding, so the trail does not grow past kMaxTrail.
    if (static_cast<int>(g_trail.size()) >= kMaxTrail) g_trail.pop_front();
    g_trail.push_back(n);
    // Recording puts the walk back at the newest node, so the next backward step starts from
    // there.
    g_cursor = static_cast<int>(g_trail.size()) - 1;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- points

int PT_iGetPointCommand(int, int format) {
    int number = 0;
    if (!arg_int(0, &number)) {
        reply(-1, format ? "SYNTAX ERROR: provide a point number for the GP2 command"
                         : "SYNTAX ERROR: provide a point number for the GP command");
        return 1;
    }
    if (g_points.empty()) return printed("No points are available.\n");
    int index;
    // Format 0 looks the point up by its number, any other format by its position counted from 1.
    // After point 2 of 1, 2, 3 is deleted, GP with 3 and GP2 with 2 give the same point.
    if (format == 0) {
        index = find_index(number);
        if (index < 0) return printedf("Unable to locate point %d.\n", number);
    } else {
        if (number < 1 || number > static_cast<int>(g_points.size()))
            return printedf("Invalid point number (%d).\n", number);
        index = number - 1;
    }
    point_reply(g_points[index]);
    return 0;
}

int PT_iGetNumPoints(int) {
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%d", static_cast<int>(g_points.size()));
    return 0;
}

// Takes the coordinates from the command when it has any arguments; otherwise, from the console or
// a bare command, it marks the place where the stage stands.
int PT_iMarkPointCommand(int from_command) {
    StagePoint p;
    if (from_command && arg_count() >= 1) {
        // All three coordinates have to be readable. The point is still a local one here, so a
        // refusal leaves the list unchanged.
        if (!arg_double(0, &p.virt[0]) || !arg_double(1, &p.virt[1]) || !arg_double(2, &p.virt[2]))
            return printed("SYNTAX ERROR: provide XYZ coordinates for the MP command.\n");
        if (has_arg(3)) {
            char word[128] = "";
            if (COM_iGetArgument(&COM_Command, 3, kArgWord, nullptr, nullptr, word, 0) != 0)
                return printed("SYNTAX ERROR: unable to parse the point description sting.\n");
            set_description(p, word);
        }
        to_stage(p);
    } else {
        from_axes(p);
    }
    p.number = next_number();
    p.extra = 1.0;
    g_points.push_back(p);
    // Refers to the stored copy, so a description typed below changes the list entry and not the
    // local p. It stays valid because nothing is added to the vector afterwards.
    StagePoint& added = g_points.back();
    show_point(added, 1);
    UTL_iPrintMessage("Marking point %d (%.1lf,%.1lf,%.1lf)\n", added.number, added.virt[0],
                      added.virt[1], added.virt[2]);
    if (from_command) {
        point_reply(added);
    } else {
        if (label_option()) {
            UTL_iPrintMessage("Press the key again for a blank description.\n");
            UTL_iPrintMessage("Description: ");
            char text[256] = "";
            int length = 0;
            if (UTL_iGetUserInput(0, text, nullptr, nullptr, &length) == 0)
                set_description(added, text);
        }
        // Raised after the description has been entered, so the entry is complete when clients
        // hear of it.
        notify_point(added.number, '+');
        UTL_iSleepSeconds(0.1);
    }
    g_current = static_cast<int>(g_points.size()) - 1;
    return 0;
}

int PT_iChangePointCommand(int from_command) {
    if (g_points.empty()) return printed("No points to change.\n");
    int number = 0;
    double v[3] = {0, 0, 0};
    bool given = false;
    if (from_command) {
        if (!arg_int(0, &number)) {
            reply(-1, "SNYTAX ERROR: provide a point number for the CP command.");
            return 1;
        }
        // A number alone takes over the current stage position; a number with X, Y and Z sets that
        // position. One or two coordinates are refused.
        int n = arg_count();
        if (n >= 2) {
            if (n < 4) {
                reply(-1, "SYNTAX ERROR, provide XYZ coordinates for the CP command option.");
                return 1;
            }
            static const char* const kBad[] = {"Unable to parse new X position for CP command!",
                                               "Unable to parse new Y position for CP command!",
                                               "Unable to parse new Z position for CP command!"};
            // The values go into v first, so an unreadable Z does not leave the point with a new X
            // and Y.
            for (int a = 0; a < 3; ++a)
                if (!arg_double(a + 1, &v[a])) {
                    reply(-1, kBad[a]);
                    return 1;
                }
            given = true;
        }
    } else if (g_points.size() == 1) {
        number = g_points[0].number;
    } else {
        char prompt[64];
        std::snprintf(prompt, sizeof prompt, "Replace which point (1-%d)? ",
                      static_cast<int>(g_points.size()));
        // Cancelling is not an error: the function returns 0 and leaves the point as it was.
        if (!ask_number(prompt, &number) || number < 1) {
            UTL_iPrintMessage("Replace point (CP) cancelled.\n");
            return 0;
        }
    }
    int index = find_index(number);
    if (index < 0) return printedf("Point %d not found.\n", number);
    StagePoint& p = g_points[index];
    print_label(p);
    if (!from_command) {
        char prompt[96];
        std::snprintf(prompt, sizeof prompt, "Replace point %d with current stage coords. (y/n)? ",
                      p.number);
        if (!ask_yes(prompt)) return 0;
    }
    // Either way both coordinate sets are written, so the stage position a later visit uses agrees
    // with the virtual one.
    if (given) {
        for (int a = 0; a < 3; ++a) p.virt[a] = v[a];
        to_stage(p);
    } else {
        from_axes(p);
    }
    show_point(p, 2);
    if (from_command)
        point_reply(p);
    else
        notify_point(p.number, '=');
    g_current = static_cast<int>(g_points.size()) - 1;
    return 0;
}

int PT_iDeleteSinglePoint(int from_command) {
    if (g_points.empty()) return printed("No points to delete.\n");
    int number = 0;
    if (from_command) {
        if (!arg_int(0, &number)) {
            reply(-1, "SNYTAX ERROR: provide a point number for the XP command.");
            return 1;
        }
    } else if (g_points.size() == 1) {
        number = g_points[0].number;
    } else {
        char prompt[64];
        std::snprintf(prompt, sizeof prompt, "Delete which point (1-%d)? ",
                      static_cast<int>(g_points.size()));
        if (!ask_number(prompt, &number) || number < 1) {
            UTL_iPrintMessage("Delete point (XP) cancelled.\n");
            return 0;
        }
    }
    int index = find_index(number);
    if (index < 0) return printedf("Point %d not found.\n", number);
    print_label(g_points[index]);
    if (!from_command) {
        char prompt[64];
        std::snprintf(prompt, sizeof prompt, "Delete point %d. (y/n)? ", number);
        if (!ask_yes(prompt)) return 0;
    }
    // The remaining points keep their numbers; only their positions in the list move up.
    g_points.erase(g_points.begin() + index);
    if (from_command)
        ack();
    else
        notify_point(number, '=');
    // The last point becomes the current one, and an emptied list gives -1, the value for none.
    g_current = static_cast<int>(g_points.size()) - 1;
    return 0;
}

int PT_iDeletePoints(int from_command, int confirm) {
    if (g_points.empty()) return printed("No points to delete.\n");
    // A declined question is answered as success, with the list untouched.
    if (confirm && !ask_yes("Remove points, are you sure (y/n)? ")) {
        reply(0, "");
        return 0;
    }
    g_points.clear();
    g_current = -1;
    reply(0, "");
    COM_Reply.afterReply = 0;
    // Only raised for a console call; a client that sent the command has its reply.
    if (!from_command) notify_list('-');
    return 0;
}

int PT_iVisitPointCommand(int from_command) {
    if (g_points.empty()) return printed("No points to visit.\n");
    int number = 0;
    int lmc_flag = 0;
    if (from_command) {
        if (!arg_int(0, &number)) {
            reply(-1, "SNYTAX ERROR: provide a point number for the VP command.\n");
            return 1;
        }
        // The second argument is optional and defaults to no reset.
        if (!arg_int(1, &lmc_flag)) lmc_flag = 0;
    } else if (g_points.size() == 1) {
        number = g_points[0].number;
    } else {
        char prompt[64];
        std::snprintf(prompt, sizeof prompt, "Visit which point (1-%d)? ",
                      static_cast<int>(g_points.size()));
        for (;;) {
            // Zero cancels as an empty answer does, while a negative number is refused and asked
            // for again.
            if (!ask_number(prompt, &number) || number == 0) return 0;
            if (number > 0) break;
            UTL_iPrintError("Choose a point between 1 and %d.\n",
                            static_cast<int>(g_points.size()));
        }
    }
    int index = find_index(number);
    if (index < 0) return printedf("Point %d not found.\n", number);
    const StagePoint& p = g_points[index];
    // The reset takes place only when the client asks for it and the hardware setting allows it; a
    // flag of 1 with lmcReset at 0 passes 0.
    if (!move_to(p, lmc_flag && IN_Hardware.lmcReset ? 1 : 0))
        return printedf("Unable to move outside of stage boundaries (point %d).\n", number);
    if (from_command) {
        COM_Reply.status = 0;
        // Sends the coordinates stored in the list, not the position measured after the move, and
        // leaves out the point number.
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%.2lf,%.2lf,%.2lf,%.2lf,%s",
                      p.virt[0], p.virt[1], p.virt[2], p.extra, p.description);
        COM_Reply.afterReply = QS_iGetSynchronousMoves();
    }
    print_label(p);
    show_point(p, 1);
    // Reached only after a successful move, so a refused visit keeps the earlier current point.
    g_current = index;
    return 0;
}

int PT_iStepToPoint(int, int direction) {
    int n = static_cast<int>(g_points.size());
    // Stepping needs at least two points and a valid current one; otherwise the call does nothing.
    if (n < 2 || g_current < 0 || g_current >= n) return 0;
    // Wraps at both ends. Adding n - 1 avoids a negative remainder: with 4 points, a step back
    // from index 0 gives 3 % 4 = 3, and a step forward from 3 gives 0.
    g_current = direction >= 1 ? (g_current + 1) % n : (g_current + n - 1) % n;
    const StagePoint& p = g_points[g_current];
    // This hold and the call with 2 at the end enclose the move; nothing returns between them, so
    // the pair stays matched.
    SH_iHoldShutters(1);
    // The index has already moved on, so a point that cannot be reached does not block stepping:
    // the next step goes to its neighbour.
    move_to(p, IN_Hardware.lmcReset);
    print_label(p);
    show_point(p, 1);
    SH_iHoldShutters(2);
    return 0;
}

int PT_iSavePoints(int from_command, const char* given) {
    if (g_points.empty()) return printed("No points are available to save.\n");
    std::string name;
    if (!list_name(from_command, given, "save", &name)) return 1;
    if (name.empty()) {
        UTL_iPrintError("No point list was saved.\n");
        return 1;
    }
    UTL_WholeFile file;
    if (!file.open(list_path(name))) return printedf("Unable to open %s.\n", name.c_str());
    int written = 0;
    // Only virtual coordinates are written; loading works out the stage coordinates again with the
    // conversion in force at that time.
    for (const auto& p : g_points)
        if (std::fprintf(file.stream(), "%d  %+9.2lf  %+9.2lf  %+9.2lf  %+9.2lf  %s\n", p.number,
                         p.virt[0], p.virt[1], p.virt[2], p.extra, p.description) > 0)
            ++written;
    // The save is reported as done only after the commit; a failed commit gets the same message as
    // a failed open.
    if (!file.commit()) return printedf("Unable to open %s.\n", name.c_str());
    if (written != static_cast<int>(g_points.size()))
        UTL_iPrintError("PT_iSavePoints: point numbering inconsistency.\n");
    UTL_iPrintMessage("Saved %d points in %s\n", written, name.c_str());
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%d", written);
    COM_Reply.afterReply = 0;
    return 0;
}

int PT_iLoadPoints(int from_command, const char* given) {
    std::string name;
    if (!list_name(from_command, given, "load", &name)) return 1;
    if (name.empty()) {
        UTL_iPrintMessage("No point list was loaded.\n");
        return 1;
    }
    // Called as a console action without the question, so clients get the notice of a cleared list
    // even when the load came from a command.
    if (!g_points.empty()) PT_iDeletePoints(0, 0);
    FILE* f = std::fopen(list_path(name).c_str(), "r");
    if (!f) return printedf("Unable to find point list: %s.\n", name.c_str());
    char line[256];
    while (std::fgets(line, 255, f)) {
        // A fresh point for each line, so nothing carries over from the line before.
        StagePoint p;
        char description[256] = "";
        int got = std::sscanf(line, "%d  %lf  %lf  %lf  %lf %255[^\n]", &p.number, &p.virt[0],
                              &p.virt[1], &p.virt[2], &p.extra, description);
        // Needs the number, three coordinates and the extra value. The first line that lacks one,
        // a blank line included, ends the reading, and the points before it are kept.
        if (got < 5) break;
        // Five fields mean that the description is missing, and the null pointer then gives "-".
        set_description(p, got == 6 ? description : nullptr);
        // Comes before the finite check, which looks at the stage coordinates as well.
        to_stage(p);
        // A line whose numbers are not finite ends the list as an unreadable one does.
        if (!finite_point(p)) {
            UTL_iPrintError("Point list %s: point %d is not a finite position; reading stops.\n",
                            name.c_str(), p.number);
            break;
        }
        g_points.push_back(p);
    }
    std::fclose(f);
    if (g_points.empty()) return printedf("No points found in %s\n", name.c_str());
    UTL_iPrintMessage("Loaded %d points from %s\n", static_cast<int>(g_points.size()),
                      name.c_str());
    // This call empties the reply, so it has to come before the point count is written there.
    PT_iEraseTrailDisplay();
    if (!from_command) notify_list('+');
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%d", static_cast<int>(g_points.size()));
    COM_Reply.afterReply = 0;
    // Loading makes the first point current, whereas marking makes the new last one current.
    g_current = 0;
    return 0;
}

// ---------------------------------------------------------------- trail

int PT_iGetTrailState() {
    return g_trailState;
}

// Returns 1 only when a node was recorded. With an interval of 8, the first call after start-up
// records, the next seven only count, and the eighth records again.
int PT_iRecordTrail() {
    if (g_trailState != 1) return 0;
    ++g_refresh;
    // The first half keeps the remainder from dividing by zero; an interval of zero or less
    // records on every call.
    if (g_interval > 0 && g_refresh % g_interval != 0) return 0;
    g_refresh = 0;
    record_node();
    return 1;
}

// Leaves one node, the last known stage position, so the cursor points at a valid entry.
int PT_iInitTrail() {
    g_trail.clear();
    record_node();
    return 0;
}

int PT_iClearTrail() {
    // The emulated stage records on every call, the real one on every eighth.
    g_interval = IN_Hardware.emulated ? 1 : 8;
    g_trail.clear();
    return PT_iInitTrail();
}

int PT_iEraseTrailDisplay() {
    for (const auto& p : g_points) show_point(p, 1);
    reply(0, "");
    return 0;
}

// Off goes to recording, recording goes to off, and an interrupted walk goes back to recording.
int PT_iToggleCursorTrail() {
    if (g_trailState == 0) {
        g_trailState = 1;
        UTL_iPrintMessage("Cursor trail turned on.\n");
    } else if (g_trailState == 2) {
        g_trailState = 1;
        // Adds the place where the stage is now, which also moves the cursor from the walk to the
        // end of the trail.
        record_node();
        UTL_iPrintMessage("Cursor trail continued.\n");
    } else {
        g_trailState = 0;
        UTL_iPrintMessage("Cursor trail turned off.\n");
    }
    return 0;
}

int PT_iRetrackTrailCommand(int direction, int from_command) {
    // A walk starts only from the recording state; when the trail is off or a walk is under way,
    // the call does nothing.
    if (g_trailState != 1) return 0;
    int steps = 5;
    double delay = 0.0;
    if (from_command) {
        // The console key walks 5 steps, while a command without a readable count walks 1.
        if (!arg_int(0, &steps)) steps = 1;
        // A delay that is not finite is refused below; one that is no number is 0.
        if (!has_arg(1) || COM_iGetRangeArgument(&COM_Command, 1, &delay, 0) != 0) delay = 0.0;
    }
    // A refused walk does not start, nor say that it does.
    if (!(std::isfinite(delay) && delay <= UTL_MAX_COMMAND_SECONDS))
        return printedf("%s: delay %g is out of range (0,%.0f).\n", direction >= 1 ? "FOR" : "BAK",
                        delay, UTL_MAX_COMMAND_SECONDS);
    // State 2 makes PT_iRecordTrail ignore positions during the walk; a node added then would
    // throw the cursor to the end of the trail.
    g_trailState = 2;
    UTL_iPrintMessage("Retracking stage trail...\n");
    if (steps < 1) steps = 1;
    HardwareConfig& h = IN_Hardware;
    for (int i = 0; i < steps; ++i) {
        int last = static_cast<int>(g_trail.size()) - 1;
        int next = direction >= 1 ? g_cursor + 1 : g_cursor - 1;
        // The end test comes before the node at next is touched, since next may lie one outside
        // the trail. With 3 nodes, a forward step from index 2 stops here.
        if (direction >= 1 ? g_cursor >= last : g_cursor <= 0) {
            UTL_iPrintMessage(direction >= 1 ? "At end of stage trail.\n"
                                             : "At start of stage trail.\n");
            break;
        }
        // Nodes hold virtual coordinates; the motors take stage coordinates.
        const TrailNode& n = g_trail[next];
        double sx = n.x, sy = n.y, sz = 0.0;
        // Z is the current virtual one, needed for the conversion only; the converted sz is not
        // sent to a motor.
        QS_iConvertVirtualToStage(kStageTable, n.x, n.y, STG_Axes[2].virtualPosition, &sx, &sy, &sz,
                                  1);
        QS_iMoveAbsolute(h.xList.motors, h.xList.count, sx, 0, 0);
        QS_iMoveAbsolute(h.yList.motors, h.yList.count, sy, 1, 0);
        // Updated once the step's moves have been requested, so a walk that is aborted later
        // continues from this node.
        g_cursor = next;
        UTL_vFlushKeyboard();
        UTL_vDisplayStatus(0);
        // The client's abort byte ends the walk between steps.
        if (delay > 0.0 ? UTL_iSleepOrAbort(delay) != 0 : COM_iCheckAbort() != 0) {
            // Both ways out of the walk restore state 1; left at 2, recording and further walks
            // would stay blocked.
            g_trailState = 1;
            return printedf("%s: aborted after %d of %d steps.\n", direction >= 1 ? "FOR" : "BAK",
                            i + 1, steps);
        }
    }
    reply(0, "");
    g_trailState = 1;
    return 0;
}

int PT_iClearTrailCommand(int from_command) {
    // The keypad's clear key asks the client to clear its trail display; the
    // client then sends CLRTRAIL, which clears the controller's own trail. A
    // CLRTRAIL raising the request again would bring the next one back.
    if (!from_command) {
        COM_vRaiseNotice(&COM_StatusRecord::clearTrails);
        return 0;
    }
    // Empties the controller's trail and starts it again with one node at the present position.
    PT_iClearTrail();
    PT_iEraseTrailDisplay();
    reply(0, "");
    UTL_iPrintMessage("Trail cleared from the client...\n");
    return 0;
}

}  // extern "C"

// ---------------------------------------------------------------- inspection

int PT_iPointCount() {
    return static_cast<int>(g_points.size());
}
// Returns 1 for an index outside the list or a null out, and then writes nothing. The index counts
// from 0 and is not the point number.
int PT_iPointAt(int index, PT_PointView* out) {
    if (index < 0 || index >= static_cast<int>(g_points.size()) || !out) return 1;
    const StagePoint& p = g_points[index];
    out->number = p.number;
    out->extra = p.extra;
    for (int a = 0; a < 3; ++a) {
        out->stage[a] = p.stage[a];
        out->virt[a] = p.virt[a];
    }
    out->description = p.description;
    return 0;
}
// Gives 0 when there is no current point; numbers handed out by next_number start at 1.
int PT_iCurrentPointNumber() {
    return g_current >= 0 && g_current < static_cast<int>(g_points.size())
               ? g_points[g_current].number
               : 0;
}
int PT_iTrailCount() {
    return static_cast<int>(g_trail.size());
}
// Both pointers have to be valid. An index outside the trail returns 1 and leaves them unwritten.
int PT_iTrailNode(int index, float* x, float* y) {
    if (index < 0 || index >= static_cast<int>(g_trail.size())) return 1;
    *x = g_trail[index].x;
    *y = g_trail[index].y;
    return 0;
}
int PT_iTrailCursor() {
    return g_cursor;
}
// Puts the state back to its start values without a reply or a notice to clients. The trail is
// left empty, unlike after PT_iClearTrail, which records a first node.
void PT_vReset() {
    g_points.clear();
    g_current = -1;
    g_trail.clear();
    g_cursor = 0;
    g_interval = 8;
    g_refresh = -1;
    g_trailState = 0;
}
