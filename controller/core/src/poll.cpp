// Status poll, event queues, operation marks and abort checks.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/net.h"
#include "mc770/lamp.h"
#include "mc770/lcle.h"
#include "mc770/flt.h"
#include "mc770/laser.h"
#include "mc770/mt.h"
#include "mc770/stage.h"
#include "mc770/shutter.h"

// Turns state changes into the text a polling client reads, and gives long operations their
// progress marks and abort checks. Device code raises flags in COM_Status or queues an event.
// COM_iStatusPoll then writes one semicolon-ended token for each raised flag it handles in the
// network record, and lowers that flag. A poll with reset set raises flags instead, so the next
// ordinary poll reports a broad picture of the state. The abort checks run inside a long operation
// and read the client's bytes one at a time.
COM_StatusRecord COM_Status[3];
COM_EventQueue COM_Events[3];
// The start value -1e35 lies far outside any stage travel, so the first poll finds a difference on
// every axis and reports the position.
double COM_LastSent[3][3] = {{-1e35, -1e35, -1e35}, {-1e35, -1e35, -1e35}, {-1e35, -1e35, -1e35}};

namespace {

// The block contains no terminating zero, so it is sent with its length, 8, given explicitly.
constexpr unsigned char kAbortMarker[8] = {0xFF, 0xFF, 0x01, 0x01, 0xFE, 0xFE, 0x02, 0x02};

void append(std::string* reply, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One call adds at most 1023 characters, as vsnprintf cuts longer output. The string itself grows
// from call to call.
void append(std::string* reply, const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    *reply += buf;
}

// One byte from the client, the framer's buffer first; false when none.
bool client_byte(char* byte) {
    return NET_iReceive(byte, 1) == 1;
}

// The command in progress ends as on the abort byte when the controller is
// asked to close, or when the client that sent it went away or another
// connection waits to take over.
bool ended_from_outside() {
    if (UTL_iCloseRequestPending()) {
        UTL_iPrintMessage("Aborting current operation: the controller is closing...\n");
        return true;
    }
    // A missing client ends only an operation that a network command started. One started in
    // another way goes on without a client.
    if (COM_InNetworkCommand && NET_iClientGone()) {
        UTL_iPrintMessage("Aborting current operation: the client has gone...\n");
        return true;
    }
    return false;
}

}  // namespace

// The member pointer lets one function raise any int flag in all three records. It writes 1, so it
// does not suit a field that counts or holds a number.
void COM_vRaiseNotice(int COM_StatusRecord::*field) {
    for (auto& record : COM_Status) record.*field = 1;
}

extern "C" {

int COM_iStatusPoll(int reset, int port_type) {
    // The reset ignores port_type and covers all three records in one call. Fields not named here,
    // such as lampsSwitched, the Z marks and eventsPending, keep what they hold.
    if (reset) {
        for (int i = 0; i < 3; ++i) {
            COM_StatusRecord& r = COM_Status[i];
            for (double& v : COM_LastSent[i]) v = -1e35;
            r.reset = r.limitsChanged = r.filtersChanged = r.turretMoved = 1;
            r.pointListReplaced = 1;
            r.startNotice = 1;
            r.lampHoursChanged = r.laserChanged = 1;
            r.acquireRequest = r.saveRequest = r.cameraTemperature = 0;
            r.filterSetsChanged = r.shutterToggle = 0;
        }
        return 0;
    }
    if (port_type == COM_PORT_CONSOLE && g_controller.verbosity < 2) return 1;
    NET_vDrainInput(1, 0);
    COM_StatusRecord& r = COM_Status[COM_STATUS_NETWORK];
    std::string reply;
    if (r.reset) {
        reply += "N;";
        r.reset = 0;
    }
    // startNotice has a third state: 1 means the notice is due, 2 that it has been sent. Only a
    // reset makes it due again here.
    if (r.startNotice == 1) {
        reply += "M;";
        r.startNotice = 2;
    }
    STG_iUpdatePosition();
    double* last = COM_LastSent[COM_STATUS_NETWORK];
    // Exact comparison works because last holds plain copies of earlier positions. One moved axis
    // sends all three: from 10, 20, 5 to 10, 20, 5.5 gives "C,10.00,20.00,5.50;".
    if (STG_Axes[0].virtualPosition != last[0] || STG_Axes[1].virtualPosition != last[1] ||
        STG_Axes[2].virtualPosition != last[2]) {
        append(&reply, "%s,%.2lf,%.2lf,%.2lf;", "C", STG_Axes[0].virtualPosition,
               STG_Axes[1].virtualPosition, STG_Axes[2].virtualPosition);
        for (int a = 0; a < 3; ++a) last[a] = STG_Axes[a].virtualPosition;
    }
    if (r.filterSetsChanged) {
        append(&reply, "%s,%d,%d,%d;", "H", FLT_iGetActiveFilterSetId(FLT_EX),
               FLT_iGetActiveFilterSetId(FLT_EM), FLT_iGetActiveFilterSetId(FLT_EP));
        r.filterSetsChanged = 0;
    }
    if (r.filtersChanged) {
        append(&reply, "%s,%d,%d,%d,%d;", "F", FLT_iGetCurrentFilterNumber(FLT_ND),
               FLT_iGetCurrentFilterNumber(FLT_EX), FLT_iGetCurrentFilterNumber(FLT_EM),
               FLT_iGetCurrentFilterNumber(FLT_EP));
        r.filtersChanged = 0;
    }
    if (r.turretMoved) {
        append(&reply, "%s,%d;", "m", MT_iGetPosition());
        r.turretMoved = 0;
    }
    if (r.pointListReplaced) {
        reply += "L;";
        r.pointListReplaced = 0;
    }
    // Number 0 means no change is waiting, so it must go back to 0 once the token is written.
    if (r.pointChangeNumber != 0) {
        append(&reply, "%s,%c,%d;", "I", r.pointChangeKind, r.pointChangeNumber);
        r.pointChangeNumber = 0;
        r.pointChangeKind = ' ';
    }
    if (r.clearTrails) {
        reply += "W;";
        r.clearTrails = 0;
        UTL_iPrintMessage("Clear trails request from the keypad...\n");
    }
    if (r.z1Pending) {
        append(&reply, "%s,%.3f;", "X", r.z1Value);
        r.z1Pending = 0;
        UTL_iPrintMessage("Z1 mark request from the keypad...\n");
    }
    if (r.z2Pending) {
        append(&reply, "%s,%.3f;", "Y", r.z2Value);
        r.z2Pending = 0;
        UTL_iPrintMessage("Z2 mark request from the keypad...\n");
    }
    if (r.laserChanged) {
        // The client sees laser numbers from 1, while the per-laser calls take an index from 0,
        // hence n - 1.
        for (int n = 1; n <= LASER_iGetNumLasers(); ++n) {
            char token[256];
            std::snprintf(token, sizeof token, "%s,%d,%d,%d,%d,%.2f,%d,%d;", "Z", n,
                          LASER_iGetLaserStatus(n - 1), LASER_iIsLaserPowered(n - 1),
                          LASER_iIsLaserActive(n - 1), LASER_dGetRemainingTime(n - 1),
                          LASER_iGetActiveLaserNumber(), LASER_iGetBeamExpanderPosition());
            reply += token;
            UTL_iPrintMessage("New laser status available (%s)...\n", token);
        }
        r.laserChanged = 0;
    }
    if (r.acquireRequest) {
        reply += "A;";
        // The request is dropped in all three records, so one request is not served again through
        // another record. blankRequest below is lowered in the network record only.
        for (auto& rec : COM_Status) rec.acquireRequest = 0;
    }
    if (r.blankRequest) {
        reply += "V;";
        r.blankRequest = 0;
    }
    if (r.saveRequest) {
        reply += "S;";
        for (auto& rec : COM_Status) rec.saveRequest = 0;
    }
    if (r.lampsSwitched) {
        reply += "B";
        // Lamps go out in number order without their numbers: on, off, on gives "B,1,0,1;".
        for (int n = 1; n <= LAMP_iGetNumLamps(); ++n) reply += LAMP_iIsLampOn(n) ? ",1" : ",0";
        reply += ";";
        r.lampsSwitched = 0;
    }
    if (r.cameraTemperature) {
        reply += "T;";
        r.cameraTemperature = 0;
    }
    // The age is divided by 3600 to give hours, so 5400 is sent as 1.5.
    if (r.lampHoursChanged) {
        reply += "G";
        for (int n = 1; n <= LAMP_iGetNumLamps(); ++n)
            append(&reply, ", %.1f", LAMP_iGetBulbAge(n) / 3600.0);
        reply += ";";
        r.lampHoursChanged = 0;
    }
    if (r.shutterToggle) {
        append(&reply, "O,%d;", r.shutterToggle == 1 ? 1 : 0);
        r.shutterToggle = 0;
    }
    if (r.eventsPending) {
        COM_EventQueue& q = COM_Events[COM_STATUS_NETWORK];
        // A full queue may have lost events: the client is told the list is
        // not whole.
        if (q.count >= 4) {
            append(&reply, "%s,%d,%d,%s;", "E", 401, 0, "Fatal Controller Software Error");
        } else {
            for (int i = 0; i < q.count; ++i)
                append(&reply, "%s,%d,%d,%s;", "E", q.codes[i], q.classes[i], q.texts[i]);
        }
        // With all set to 1 the index is ignored: the other two queues and their pending flags are
        // emptied too.
        COM_iResetEvents(1, 0);
    }
    // When nothing has changed the text is empty and the status is still 0, so an empty reply is a
    // normal answer.
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", reply.c_str());
    COM_Reply.status = 0;
    COM_Reply.afterReply = 0;
    return 0;
}

int COM_iQueueEvent(int code, int msg_class, const char* text, int send_now) {
    // Immediate sending bypasses the queues and returns the result of the send. The queued path
    // returns 0 even when an event found no room.
    if (send_now) return NET_iSendMessageConfirmed(code, msg_class, text ? text : "");
    for (int i = 0; i < 3; ++i) {
        // The flag goes up before the check for a full queue, so a full queue is still announced.
        // The poll then sends event 401 in place of the four entries.
        COM_Status[i].eventsPending = 1;
        COM_EventQueue& q = COM_Events[i];
        if (q.count >= 4) continue;
        q.codes[q.count] = code;
        q.classes[q.count] = msg_class;
        std::snprintf(q.texts[q.count], sizeof q.texts[q.count], "%.79s", text ? text : "");
        ++q.count;
    }
    return 0;
}

int COM_iResetEvents(int all, int queue_index) {
    for (int i = 0; i < 3; ++i) {
        if (!all && i != queue_index) continue;
        COM_Events[i] = COM_EventQueue{};
        COM_Status[i].eventsPending = 0;
    }
    return 0;
}

// Returns the sum of both send results, or 0 without a client.
int COM_iSendStartMarks() {
    if (!NET_iIsClientConnected()) return 0;
    int sent = NET_SENDDATA("\\", 1, 10.0);
    sent += NET_SENDDATA("S", 1, 2.0);
    return sent;
}

int COM_iSendProgress(int number, const char* text) {
    if (!NET_iIsClientConnected()) return 0;
    char buf[1024];
    // Number 40 with the text "Scan" gives "PC,40,Scan;", and a null text gives "PC,40;".
    int n = text ? std::snprintf(buf, sizeof buf, "PC,%d,%s;", number, text)
                 : std::snprintf(buf, sizeof buf, "PC,%d;", number);
    // snprintf returns the length the full text would have had. For 1500 the send must use 1023,
    // or it would read past the end of buf.
    if (n >= static_cast<int>(sizeof buf)) n = sizeof buf - 1;
    return NET_SENDDATA(buf, n, 2.0);
}

int COM_iSendEndMark() {
    if (!NET_iIsClientConnected()) return 0;
    return NET_SENDDATA("E", 1, 2.0);
}

int COM_iSendAbortMarker() {
    if (!NET_iIsClientConnected()) return 0;
    return NET_SENDDATA(kAbortMarker, 8, 300.0);
}

// Each call takes at most one key and one client byte. Every path that returns 1 has sent the
// abort marker first; an unknown byte is dropped with a warning and does not end the operation.
int COM_iCheckAbort() {
    bool escape = false;
    // The key is fetched only when one is waiting, so the check does not stop for input. Keys
    // other than Esc (27) are used up here.
    if (UTL_iKeyPressed()) escape = UTL_iGetKey() == 27;
    char byte;
    if (client_byte(&byte)) {
        if (byte == 'X' || byte == 'C') {
            UTL_iPrintMessage("Aborting current operation with code %c...\n", byte);
            COM_iSendAbortMarker();
            return 1;
        }
        UTL_iPrintError("Warning: unrecognized character (%c) received.\n", byte);
    }
    if (ended_from_outside()) {
        COM_iSendAbortMarker();
        return 1;
    }
    if (escape) {
        UTL_iPrintMessage("Aborting current operation with code %c...\n", 'K');
        COM_iSendAbortMarker();
        return 1;
    }
    return 0;
}

// Unlike COM_iCheckAbort this sends no marker and drops unknown bytes without a warning.
int COM_iClientAbortRequested() {
    bool abort = false;
    if (UTL_iKeyPressed() && UTL_iGetKey() == 27) abort = true;
    char byte;
    if (client_byte(&byte) && (byte == 'X' || byte == 'C')) abort = true;
    // Asked last and only when nothing else has ended the operation, so its message does not
    // appear on top of another cause.
    if (!abort && ended_from_outside()) abort = true;
    return abort ? 1 : 0;
}

// Returns -1 to abort, 1 when an adjustment was read and 0 otherwise. It sends no abort marker.
int COM_iCheckAbortOrAdjust(char* letter, int* first, int* second) {
    bool escape = false;
    if (UTL_iKeyPressed()) escape = UTL_iGetKey() == 27;
    char byte;
    if (!client_byte(&byte)) {
        if (escape) {
            UTL_iPrintMessage("Aborting current operation with code %c...\n", 'K');
            return -1;
        }
        return ended_from_outside() ? -1 : 0;
    }
    if (byte == 'X' || byte == 'C') {
        UTL_iPrintMessage("Aborting current operation with code %c...\n", byte);
        return -1;
    }
    if (byte == 'A' || byte == 'D') {
        // After the letter comes one digit for first, then three digits for A or four for D.
        // "A2150" gives 2 and 150; "D10025" gives 1 and 25.
        int digits = byte == 'A' ? 3 : 4;
        char text[8] = {};
        bool complete = client_byte(&text[0]);
        char value[8] = {};
        // Reading stops at the first byte that is not there, and a sequence cut short counts as an
        // abort. The zero-filled buffers are longer than the digits, so atoi finds its terminator.
        for (int i = 0; complete && i < digits; ++i) complete = client_byte(&value[i]);
        if (!complete) {
            UTL_iPrintMessage("Aborting current operation with code %c...\n", byte);
            return -1;
        }
        if (letter) *letter = byte;
        if (first) *first = std::atoi(text);
        if (second) *second = std::atoi(value);
        return 1;
    }
    UTL_iPrintError("Warning: unrecognized character (%c) received.\n", byte);
    // An Esc read at the top of this call still counts when the client's byte was unknown.
    if (escape) {
        UTL_iPrintMessage("Aborting current operation with code %c...\n", 'K');
        return -1;
    }
    return 0;
}

}  // extern "C"
