// Command parser, argument reader, reply state and the read-parse-dispatch-
// answer step of the main loop.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ct_platform/console.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/net.h"

// Turns one line of text from the network or the console into a command word and argument slots,
// has it dispatched and answers it. COM_iPollAndParse drives each step: it clears the reply,
// parses COM_Command.raw in place, calls the dispatcher and passes COM_Reply to COM_iSendResponse.
// The argument readers work on the slots the parser filled. Command and reply are single globals,
// so one command must be finished before the next is read.
COM_CommandBuffer COM_Command;
COM_ReplyState COM_Reply = {-1, 4, "", 0};
// One-shot request: the next COM_iPollAndParse clears it and reads the console, whichever valid
// port it was called for.
int COM_ConsoleCommandRequested = 0;
int COM_InNetworkCommand = 0;

namespace {

bool ends_word(char c) {
    return c == ' ' || c == ',' || c == ';' || c == '\\' || c == '\0';
}

// COM_iPollAndParse ignores the parser's return value, so replacing the word is what keeps a
// cut-off command from being dispatched under its own name.
int overflow(COM_CommandBuffer& b) {
    std::strcpy(b.word, "\\");
    b.argCount = 0;
    return -5;
}

}  // namespace

// Indices count from 0, the message from 1. Missing arguments pass; the first non-finite one fills
// COM_Reply, so a caller can simply return on false.
bool COM_bNumbersFinite(const char* word, std::initializer_list<int> indices) {
    for (int n : indices) {
        if (!COM_iArgumentNotFinite(&COM_Command, n)) continue;
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "%s: argument %d (%s) is not a finite number.\n", word, n + 1,
                      COM_Command.args[n]);
        UTL_iPrintError("%s", COM_Reply.text);
        return false;
    }
    return true;
}

extern "C" {

void COM_vResetReply() {
    COM_Reply.status = -1;
    COM_Reply.msgClass = 4;
    COM_Reply.text[0] = '\0';
    COM_Reply.afterReply = 0;
}

// Returns 0 when ';' ends the command, -4 when it ends without one and -5 on overflow. "a,1,,3;"
// gives word "a", slots "1", "" and "3", and argCount 3.
int COM_iParseCommand(const char* raw) {
    COM_CommandBuffer& b = COM_Command;
    // Copying the buffer onto itself with snprintf would be undefined, hence the pointer test.
    if (raw != b.raw) std::snprintf(b.raw, sizeof b.raw, "%s", raw ? raw : "");
    b.argCount = 0;
    b.word[0] = '\0';
    // COM_iGetArgument judges a slot by its content, not by argCount, so leftovers from the
    // previous command would read as arguments.
    for (auto& slot : b.args) slot[0] = '\0';
    const char* p = b.raw;
    int n = 0;
    while (!ends_word(p[n])) {
        if (n >= 126) {
            UTL_iPrintError("Client command exceeded buffer (1,%d).\n", n + 2 > 128 ? 128 : n + 2);
            return overflow(b);
        }
        b.word[n] = p[n];
        ++n;
    }
    b.word[n] = '\0';
    char end = p[n];
    if (end != ' ' && end != ',') return end == ';' ? 0 : -4;
    p += n + 1;
    int slot = 0, length = 0, separators = 0;
    int result = -4;
    for (;; ++p) {
        char c = *p;
        if (c == ';') {
            result = 0;
            break;
        }
        if (c == '\\' || c == '\0') break;
        if (c == ' ' || c == ',') {
            b.args[slot][length] = '\0';
            ++separators;
            // Slot 63 is the last, so a separator after it is refused even if nothing follows.
            if (slot + 1 >= 64) {
                UTL_iPrintError("%s", b.raw);
                UTL_iPrintError("Too many command arguments (max allowed=%d).\n", 64);
                return overflow(b);
            }
            ++slot;
            length = 0;
            continue;
        }
        if (length >= 127) {
            UTL_iPrintError("%s", b.raw);
            UTL_iPrintError("Command exceeded buffer (2,%d).\n", length + 1);
            return overflow(b);
        }
        b.args[slot][length++] = c;
    }
    b.args[slot][length] = '\0';
    // An empty last slot is not counted: "a 1,;" has one separator after the word's own and gives
    // 1, while "a 1,2;" gives 2.
    b.argCount = separators + (length > 0 ? 1 : 0);
    if (g_controller.verbosity >= 3) UTL_iPrintMessage("Number of arguments=%d\n", b.argCount);
    return result;
}

int COM_iArgumentGiven(const COM_CommandBuffer* command, int n) {
    if (!command || n < 0 || n >= 64 || n >= command->argCount) return 0;
    const char c = command->args[n][0];
    return c != '\0' && c != ';' && c != '\\' ? 1 : 0;
}

// Catches "nan", "inf" and overflowing values such as "1e999". Text that is no number returns 0
// and is left for COM_iGetArgument to reject.
int COM_iArgumentNotFinite(const COM_CommandBuffer* command, int n) {
    if (!COM_iArgumentGiven(command, n)) return 0;
    double value = 0.0;
    return std::sscanf(command->args[n], "%lf", &value) == 1 && !std::isfinite(value) ? 1 : 0;
}

// Lets NaN and infinities through with success, unlike COM_iGetArgument, so the caller must be
// ready for them.
int COM_iGetRangeArgument(COM_CommandBuffer* command, int n, double* value, int report) {
    if (COM_iArgumentNotFinite(command, n)) {
        std::sscanf(command->args[n], "%lf", value);
        return 0;
    }
    return COM_iGetArgument(command, n, 2, nullptr, value, nullptr, report);
}

// Kind 0 reads a character, 1 an int, 2 a double, 3 a string needing up to 128 bytes. Returns 0 on
// success and 1 on failure, leaving the destination untouched; report silences only the
// missing-argument message. Trailing text is ignored: "1.5" read as an int gives 1.
int COM_iGetArgument(COM_CommandBuffer* command, int n, int kind, int* int_value,
                     double* double_value, char* text, int report) {
    if (!command || n < 0 || n >= 64) return 1;
    const char* slot = command->args[n];
    if (slot[0] == '\0' || slot[0] == ';' || slot[0] == '\\') {
        if (report) UTL_iPrintMessage("Premature end of command.\n");
        return 1;
    }
    int converted = 0;
    switch (kind) {
        case 0:
            if (!text) break;
            converted = std::sscanf(slot, "%c", text);
            break;
        case 1: {
            if (!int_value) break;
            int v;
            converted = std::sscanf(slot, "%d", &v);
            if (converted == 1) *int_value = v;
            break;
        }
        case 2: {
            if (!double_value) break;
            double v;
            converted = std::sscanf(slot, "%lf", &v);
            // NaN, an infinity and a value past the double range (read as an
            // infinity) are no numbers a device can take.
            if (converted == 1 && !std::isfinite(v)) {
                UTL_iPrintError("Invalid command arguments.\n");
                UTL_iPrintError("Argument %d (%s) is not a finite number.\n", n + 1, slot);
                return 1;
            }
            if (converted == 1) *double_value = v;
            break;
        }
        case 3: {
            if (!text) break;
            char buf[128];
            converted = std::sscanf(slot, "%127s", buf);
            if (converted == 1) std::strcpy(text, buf);
            break;
        }
        default:
            break;
    }
    bool destination = (kind == 0 || kind == 3) ? text != nullptr
                       : kind == 1              ? int_value != nullptr
                       : kind == 2              ? double_value != nullptr
                                                : false;
    if (!destination) {
        UTL_iPrintError("Internal error getting command arguments.\n");
        return 1;
    }
    if (converted != 1) {
        UTL_iPrintError("Invalid command arguments.\n");
        // EOF means the slot held only white space, such as a tab.
        if (converted == EOF) UTL_iPrintError("Unexpected termination of command.\n");
        return 1;
    }
    return 0;
}

int COM_iSendResponse(int port_type) {
    // Status -2 suppresses the answer and also skips the reset below.
    if (COM_Reply.status == -2) return 0;
    if (port_type == COM_PORT_NETWORK)
        NET_iRespondToClient(COM_Reply.status, COM_Reply.msgClass, COM_Reply.text,
                             COM_Reply.afterReply);
    if (g_controller.verbosity != 0) {
        bool quiet_poll =
            std::strcmp(COM_Command.word, "?") == 0 && std::strlen(COM_Reply.text) < 2;
        if (!quiet_poll) UTL_iPrintMessage("Response to client: %s\n", COM_Reply.text);
    }
    COM_vResetReply();
    return 0;
}

int COM_iPollAndParse(int port_type, int* received) {
    if (port_type != COM_PORT_NETWORK && port_type != COM_PORT_CONSOLE) {
        UTL_iPrintError("COM_iPollAndParse: unrecognized port type.\n");
        return 1;
    }
    int got = 0;
    // If the console read fails, the empty buffer leads to a blank answer instead of a rerun of
    // the old command.
    COM_Command.raw[0] = '\0';
    if (COM_ConsoleCommandRequested) {
        port_type = COM_PORT_CONSOLE;
        COM_ConsoleCommandRequested = 0;
        UTL_iPrintMessage("Command: ");
        char line[1022];  // 1021 characters, then ";" in place of the line end and "\"
        if (ct::console::read_line(line, sizeof line)) {
            size_t n = std::strlen(line);
            if (n > 0) line[n - 1] = ';';
            std::snprintf(COM_Command.raw, sizeof COM_Command.raw, "%s\\", line);
        }
        got = 1;
    } else if (port_type == COM_PORT_NETWORK) {
        NET_iPoll(&got);
    }
    if (received) *received = got;
    if (!got) return 0;
    COM_vResetReply();
    if (COM_Command.raw[0] == '\0') {
        // COM_iSendResponse compares the word with "?", so a stale one could hide this answer from
        // the log.
        COM_Command.word[0] = '\0';
        COM_iSendResponse(port_type);
        return 0;
    }
    COM_iParseCommand(COM_Command.raw);
    if (g_controller.verbosity != 0 && std::strcmp(COM_Command.word, "?") != 0) {
        char line[1024];
        int len = std::snprintf(line, sizeof line, "Client command: %s", COM_Command.word);
        // snprintf returns the untruncated length, so len can pass the buffer size: 999 plus a
        // comma and 127 characters is 1127. The bound ends the loop before the remaining size
        // could go negative.
        for (int i = 0; i < COM_Command.argCount && len < 1000; ++i)
            len += std::snprintf(line + len, sizeof line - len, ",%s", COM_Command.args[i]);
        UTL_iPrintMessage("%s\n", line);
    }
    COM_InNetworkCommand = port_type == COM_PORT_NETWORK;
    int result = COM_iDispatchCommand(&COM_Command, port_type);
    COM_InNetworkCommand = 0;
    // Result 9999 leaves the reply unsent and COM_Reply as the dispatcher left it.
    if (result != 9999) COM_iSendResponse(port_type);
    return result;
}

}  // extern "C"
