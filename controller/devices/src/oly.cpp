// The control unit (see oly.h).

#include "mc770/oly.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/tty.h"

namespace {

constexpr const char* kSection = "Olympus Control Unit";
constexpr const char* kLineEnd = "\r\n";
// Reply buffers are one byte larger than this, to leave room for the final zero.
constexpr int kReplyBytes = 64;
constexpr int kReplyTimeoutMs = 5000;

// Guards the calls that talk to the unit: while it is 0 they return without using the port.
int g_configured = 0;
int g_port = -1;

int send(const char* text) {
    return TTY_iSend(g_port, reinterpret_cast<const unsigned char*>(text),
                     static_cast<int>(std::strlen(text)), 0);
}
// Clearing the whole buffer first, including the extra byte, lets the callers treat whatever
// arrives as a C string and see an empty reply as a zero first byte.
int read_reply(char* reply) {
    std::memset(reply, 0, kReplyBytes + 1);
    return TTY_iRead(g_port, reinterpret_cast<unsigned char*>(reply), kReplyBytes, kReplyTimeoutMs);
}
// A plus sign anywhere in the reply counts as success; the rest of the text is ignored.
bool acknowledged(const char* reply) {
    return std::strchr(reply, '+') != nullptr;
}

}  // namespace

extern "C" {

// A unit that isn't configured is a normal outcome and returns 0, so callers must ask
// OLY_iIsConfigured to tell the cases apart. 1 means that the configuration file or the channel
// couldn't be read.
int OLY_iReadConfig() {
    g_configured = 0;
    g_port = -1;
    char ini[256];
    if (CFG_iCheckConfigFile(ini) != 0) return 1;
    char text[256];
    int value = 0;
    if (CFG_iReadField(ini, kSection, "Motorized Mirror Unit", text, CFG_INT, &value, nullptr,
                       nullptr, nullptr, 0) == CFG_OK)
        g_configured = value;
    if (!g_configured) {
        UTL_iPrintMessage(" - Olympus Control Unit is not configured.\n");
        return 0;
    }
    UTL_iPrintMessage(" - Configuring an Olympus Control Unit...\n");
    int channel = 0;
    if (CFG_iReadField(ini, kSection, "Olympus Control Channel", text, CFG_INT, &channel, nullptr,
                       nullptr, nullptr, 1) != CFG_OK) {
        UTL_iPrintError("  - Unable to determine Olympus Control Unit communication channel.\n");
        return 1;
    }
    UTL_iPrintMessage("  - Comm port %d (192E2N)\n", channel);
    // Channels are numbered from 1 in the configuration and ports from 0, so channel 3 is port 2.
    g_port = channel - 1;
    return 0;
}

int OLY_iIsConfigured() {
    return g_configured;
}

// Opens the port, then logs in to put the unit in Remote Mode. OLY_iReadConfig must have run
// first, because it sets the port. Returns 0 without doing anything if no unit is configured.
int OLY_iOpen() {
    UTL_iPrintMessage("Opening Olympus Control Unit - \n");
    if (!g_configured) return 0;
    if (TTY_iOpenPort(g_port, 19200, 8, TTY_PARITY_EVEN, 2, 0) != TTY_OK) return 1;
    // Replies are expected to end with the same characters that end the commands. The 2 is the
    // length of kLineEnd and must change with it.
    if (TTY_iSetPortRXTerminator(g_port, reinterpret_cast<const unsigned char*>(kLineEnd), 2) !=
        TTY_OK)
        return 1;
    char command[32];
    std::snprintf(command, sizeof command, "1LOG IN%s", kLineEnd);
    if (send(command) != TTY_OK) {
        UTL_iPrintError(" - Error: unable to set Remote Mode.\n");
        return 1;
    }
    char reply[kReplyBytes + 1];
    if (read_reply(reply) != TTY_OK) {
        UTL_iPrintError(" - Error: invalid response attempting to set Remote Mode.\n");
        return 1;
    }
    if (!acknowledged(reply)) {
        UTL_iPrintError(" - Error: command error attempting to set Remote Mode.\n");
        return 1;
    }
    UTL_iPrintMessage(" - Remote Mode enabled successfully.\n");
    return 0;
}

// Logs out before closing the port, since the log out command and its reply still travel over it.
int OLY_iClose() {
    if (!g_configured) return 0;
    UTL_iPrintMessage("Closing Olympus Control Unit - \n");
    char command[32];
    std::snprintf(command, sizeof command, "1LOG OUT%s", kLineEnd);
    char reply[kReplyBytes + 1];
    if (send(command) != TTY_OK || read_reply(reply) != TTY_OK) {
        UTL_iPrintError(" - Error: invalid response attempting to disable Remote Mode.\n");
        return 1;
    }
    if (!acknowledged(reply)) {
        UTL_iPrintError(" - Error: command error attempting to disable Remote Mode.\n");
        return 1;
    }
    if (TTY_iClosePort(g_port) != TTY_OK) {
        UTL_iPrintError(" - Error: Unable to close control port.\n");
        return 1;
    }
    UTL_iPrintMessage(" - Remote Mode disabled successfully.\n");
    return 0;
}

// Returns the stop as 1 to 6, or -1 after printing an error. MT_iGetPosition relies on the
// negative value to tell a failure from a stop.
int OLY_iGetCurrentMirrorPosition() {
    if (!g_configured) {
        UTL_iPrintError(
            "OLY_iGetCurrentMirrorPosition: motorized mirror turret is not available!\n");
        return -1;
    }
    char command[32];
    std::snprintf(command, sizeof command, "1MU?%s", kLineEnd);
    if (send(command) != TTY_OK) {
        UTL_iPrintError(
            "OLY_iGetCurrentMirrorPosition: unable to query the current turret position!\n");
        return -1;
    }
    char reply[kReplyBytes + 1];
    if (read_reply(reply) != TTY_OK) {
        UTL_iPrintError(
            "OLY_iGetCurrentMirrorPosition: unable to retrieve the current turret position!\n");
        return -1;
    }
    // A read can succeed and still deliver no text, so this is checked apart from the read status.
    if (!reply[0]) {
        UTL_iPrintError(
            "OLY_iGetCurrentMirrorPosition: position response from device is invalid!\n");
        return -1;
    }
    // The second blank-separated word is the position.
    int position = -1;
    // For a reply such as "1MU 3" the search stops at the blank, the loop skips to the 3, and
    // strtol reads it. With no blank, or no digits after it, position stays -1 and the range check
    // below rejects it.
    const char* blank = std::strchr(reply, ' ');
    if (blank) {
        while (*blank == ' ') ++blank;
        char* end = nullptr;
        long v = std::strtol(blank, &end, 10);
        if (end != blank) position = static_cast<int>(v);
    }
    if (position < 1 || position > 6) {
        UTL_iPrintError("OLY_iGetCurrentMirrorPosition: invalid position (%d) received!\n",
                        position);
        return -1;
    }
    return position;
}

// Counts stops from 1, unlike MT_iMoveToPosition, which adds 1 before calling. Returns 0 only if
// the unit acknowledges the command.
int OLY_iMoveMirrorToPosition(int position) {
    // Checked before anything is sent, so a number out of range never reaches the unit.
    if (position < 1 || position > 6) {
        UTL_iPrintError("OLY_iMoveMirrorToPosition: invalid position (%d)\n", position);
        return 1;
    }
    if (!g_configured) {
        UTL_iPrintError("OLY_iMoveMirrorToPosition: motorized mirror turret is not available!\n");
        return 1;
    }
    char command[32];
    // Position 3 is sent as "1MU 3" and the line end; the query above uses the same command word
    // with a question mark.
    std::snprintf(command, sizeof command, "1MU %d%s", position, kLineEnd);
    if (send(command) != TTY_OK) {
        UTL_iPrintError("OLY_iMoveMirrorToPosition: unable to send set position command.\n");
        return 1;
    }
    char reply[kReplyBytes + 1];
    if (read_reply(reply) != TTY_OK) {
        UTL_iPrintError(
            "OLY_iMoveMirrorToPosition: invalid response attempting to set position.\n");
        return 1;
    }
    if (!acknowledged(reply)) {
        UTL_iPrintError("OLY_iMoveMirrorToPosition: command error attempting to set position.\n");
        return 1;
    }
    return 0;
}

// Handles MIRROR with the unit's own numbering, so on this unit MIRROR,3 and MT_SET_POS,2 ask for
// the same stop. It calls the move directly, without the turretMoved notice that
// MT_iMoveToPosition raises.
int OLY_iMirrorCommand() {
    int position = 0;
    const char* a = COM_Command.args[0];
    if (COM_Command.argCount < 1 || !a[0] || a[0] == ';' || a[0] == '\\' ||
        COM_iGetArgument(&COM_Command, 0, 1, &position, nullptr, nullptr, 0) != 0) {
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "SYNTAX ERROR: use \"MIRROR,position\"\n");
        return 1;
    }
    // A number out of range, a missing unit and a failed exchange all end in the same reply text;
    // the printed error tells them apart.
    if (OLY_iMoveMirrorToPosition(position) == 0) {
        COM_Reply.status = 0;
        COM_Reply.text[0] = '\0';
        return 0;
    }
    COM_Reply.status = -1;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                  "MIRROR: Unable to move to requested position (%d)\n", position);
    return 1;
}

}  // extern "C"
