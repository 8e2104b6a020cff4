// The core's command handlers: RS1 and AS1 (filters, stage and shutters in
// one go), SYNC, RESYNC, the QUIETSTEP pass-through and the stop lists of
// GET_EX, GET_EM, GET_ND, GET_EP and GET_LENS.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/motor.h"
#include "mc770/lamp.h"
#include "mc770/lcle.h"
#include "mc770/coord.h"
#include "mc770/flt.h"
#include "mc770/lens.h"
#include "mc770/qs.h"
#include "mc770/stage.h"
#include "mc770/shutter.h"

namespace {

// These codes tell COM_iGetArgument which of its three output pointers to fill: the first for
// integers, the second for doubles and the third for a character. The handlers pass nullptr for
// the other two.
enum { kArgChar = 0, kArgInt = 1, kArgDouble = 2 };

int reply_text(const char* format, const char* word) {
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, format, word);
    return 0;
}

}  // namespace

extern "C" {

// The steps go from parsing to conversion, boundary check, stage, filters and shutters.
// COM_Reply.status is set to 0 only near the end, so a refused command leaves it as it was.
int UTL_iSetSystemState(int motion_type) {
    if (motion_type != 1 && motion_type != 2) {
        UTL_iPrintError("UTL_iSetSystemState: Invalid motion type.\n");
        return 1;
    }
    const char* word = motion_type == 2 ? "RS1" : "AS1";
    int n = COM_Command.argCount;
    // The command word is not counted: four filters and X, Y, Z make 7, and the two optional
    // arguments raise that to 9.
    if (n < 7 || n > 9) {
        reply_text("SYNTAX ERROR: use \"%s,EX#,EM#,ND#,EP#,X,Y,Z[,ShutterMask][,Asynchronous]\"\n",
                   word);
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    // A wheel whose value stays or arrives negative is not moved.
    int filters[4] = {-1, -1, -1, -1};
    double xyz[3] = {0.0, 0.0, 0.0};
    int mask = -1, asynchronous = -1;
    int bad = 0;
    // Results are OR-ed together, so one failed argument is enough to reject the command before
    // anything moves.
    for (int i = 0; i < 4; ++i)
        bad |= COM_iGetArgument(&COM_Command, i, kArgInt, &filters[i], nullptr, nullptr, 1);
    for (int i = 0; i < 3; ++i)
        bad |= COM_iGetArgument(&COM_Command, 4 + i, kArgDouble, nullptr, &xyz[i], nullptr, 1);
    if (n > 7) bad |= COM_iGetArgument(&COM_Command, 7, kArgInt, &mask, nullptr, nullptr, 0);
    if (n > 8)
        bad |= COM_iGetArgument(&COM_Command, 8, kArgInt, &asynchronous, nullptr, nullptr, 0);
    if (bad) {
        reply_text("Invalid argument provided to the %s command.\n", word);
        UTL_iPrintError("%s", COM_Reply.text);
        return 1;
    }
    // Values above 1 become 1, while a negative value counts as not given.
    if (asynchronous > 1) asynchronous = 1;

    // This must come before the boundary check, which adds a relative step to r.position.
    STG_iUpdatePosition();
    double stage[3] = {0.0, 0.0, 0.0};
    QS_iConvertVirtualToStage(1, xyz[0], xyz[1], xyz[2], &stage[0], &stage[1], &stage[2],
                              motion_type == 1 ? 1 : 0);
    HardwareConfig& h = IN_Hardware;
    MotorList* axes[3] = {&h.xList, &h.yList, &h.zList};
    const MotorInfo* records[3] = {&h.x, &h.y, &h.z};
    // Nothing moves when any axis would end outside its boundaries.
    for (int a = 0; a < 3; ++a) {
        // An axis without motors is skipped, and so is a relative step too small to be started
        // below.
        if (axes[a]->count == 0 || (motion_type == 2 && std::fabs(stage[a]) <= 1e-25)) continue;
        const MotorInfo& r = *records[a];
        const double end = motion_type == 1 ? stage[a] : r.position + stage[a];
        // NaN compares false with both limits, so only the isfinite test stops it. With a position
        // of 500, a step of 600 and softMax 1000, the end is 1100 and the command is refused.
        if (!std::isfinite(end) || end < r.softMin || end > r.softMax) {
            std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                          "%s: unable to move outside of the %s axis boundaries.\n", word, r.name);
            UTL_iPrintError("%s", COM_Reply.text);
            return 1;
        }
    }
    for (int a = 0; a < 3; ++a) {
        if (motion_type == 1)
            QS_iMoveAbsolute(axes[a]->motors, axes[a]->count, stage[a], 0, 0);
        else if (std::fabs(stage[a]) > 1e-25)
            QS_iMoveRelative(axes[a]->motors, axes[a]->count, stage[a], 0, 0);
    }
    const int wheels[4] = {FLT_EX, FLT_EM, FLT_ND, FLT_EP};
    for (int i = 0; i < 4; ++i)
        if (filters[i] >= 0) FLT_iMoveFilterWheel(wheels[i], filters[i], 0);
    if (mask >= 0) SH_iSetActiveShutterMask(mask);
    COM_Reply.status = 0;
    // Without an explicit choice, the synchronous-moves setting is used.
    COM_Reply.afterReply = asynchronous >= 0 ? asynchronous : QS_iGetSynchronousMoves();
    if (asynchronous != 0) QS_iWaitForStageAxes(7, IN_Hardware.lmcReset, 0);
    return 0;
}

// The setting changes only after both checks pass, so a bad mode keeps the previous one.
int COM_iSyncCommand() {
    int mode = 0;
    if (COM_iGetArgument(&COM_Command, 0, kArgInt, &mode, nullptr, nullptr, 1) != 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "SYNTAX ERROR: provide a sync mode for the SYNC command.\n");
        return 0;
    }
    if (mode != 0 && mode != 1) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "SYNTAX ERROR: use SYNC,0 or SYNC,1.\n");
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    COM_Reply.status = 0;
    QS_vSetSynchronousMoves(mode);
    return 0;
}

int COM_vResyncCommand() {
    COM_Reply.status = 0;
    COM_Reply.afterReply = 1;
    return 0;
}

int COM_iQuietstepCommand(const char* raw) {
    char c = 0;
    // This only proves that an argument exists; what gets sent is cut from the raw text, so commas
    // inside it survive.
    if (COM_iGetArgument(&COM_Command, 0, kArgChar, nullptr, nullptr, &c, 1) != 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "SYNTAX ERROR: use \"QUIETSTEP,cmd_string\".\n");
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    // The text behind the word and its separator; the dispatcher has cut
    // the ";\" that ends the client's command.
    std::string text = raw ? raw : "";
    size_t separator = text.find_first_of(",; ");
    // npos needs its own case, because npos + 1 wraps to 0 and substr would then return the
    // command word too.
    text = separator == std::string::npos ? "" : text.substr(separator + 1);
    if (text.size() > 255) text.resize(255);
    char answer[256] = "";
    QS_iSendCommand(text.c_str(), answer);
    UTL_iPrintMessage("%s\n", answer);
    COM_Reply.status = 0;
    return 0;
}

// Format 1 prints the values as decimals, any other format truncates them to integers. One stop
// "A" with 1.9, 2 and 3 gives "1,A,1,2,3;" in format 2, and a missing motor gives "0;".
int COM_iReplyStopList(int list, int format) {
    const MotorInfo* m = list == STOPLIST_LENS ? LENS_pGetLensMotor() : IN_pFilterWheel(list);
    int stops = m && m->stopNames ? m->numStops : 0;
    int len = std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%d", stops);
    // snprintf returns the untruncated length, so len can pass the buffer size; the test ends the
    // loop before room would wrap.
    for (int s = 0; s < stops && len < static_cast<int>(sizeof COM_Reply.text); ++s) {
        size_t room = sizeof COM_Reply.text - len;
        if (format == 1)
            len += std::snprintf(COM_Reply.text + len, room, ",%s,%f,%f,%f", m->stopNames[s],
                                 m->stopValues1[s], m->stopValues2[s], m->stopValues3[s]);
        else
            len += std::snprintf(COM_Reply.text + len, room, ",%s,%d,%d,%d", m->stopNames[s],
                                 static_cast<int>(m->stopValues1[s]),
                                 static_cast<int>(m->stopValues2[s]),
                                 static_cast<int>(m->stopValues3[s]));
    }
    // The closing ";" is written only if it fits beside the terminating null.
    if (len < static_cast<int>(sizeof COM_Reply.text) - 1)
        std::snprintf(COM_Reply.text + len, sizeof COM_Reply.text - len, ";");
    COM_Reply.status = 0;
    return 0;
}

}  // extern "C"
