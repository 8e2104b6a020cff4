#pragma once
// The command protocol: command buffer, parser, argument reader, reply
// state and frames, dispatcher, status poll, event queues, operation marks
// and abort checks.

#include <cstddef>
#include <initializer_list>

enum { COM_PORT_NETWORK = 2, COM_PORT_CONSOLE = 3 };

struct COM_CommandBuffer {
    char raw[1024];      // received text, NUL-terminated
    char word[128];      // command word
    char args[64][128];  // argument n in slot n
    int argCount;
};

struct COM_ReplyState {
    int status;    // -1 message, 0 success, -2 no reply, other: error code
    int msgClass;  // class carried with an error code
    char text[1024];
    int afterReply;  // run the settle step after the reply is out
};

// A change notice record (three instances: console, second port, network).
struct COM_StatusRecord {
    int reset;
    int limitsChanged;
    int filtersChanged;
    int turretMoved;
    int pointListReplaced;
    int pointChangeNumber;
    char pointChangeKind;
    int acquireRequest;
    int saveRequest;
    int blankRequest;
    int startNotice;  // 0 none, 1 to send, 2 sent
    int lampsSwitched;
    int eventsPending;
    int cameraTemperature;
    int lampHoursChanged;
    int clearTrails;
    int laserChanged;
    int filterSetsChanged;
    int shutterToggle;  // 0 none, 1 or 2
    int z1Pending;
    int z2Pending;
    double z1Value;
    double z2Value;
};

struct COM_EventQueue {
    int count;  // 0-4
    int codes[4];
    int classes[4];
    char texts[4][80];
};

enum { COM_STATUS_CONSOLE = 0, COM_STATUS_SECOND = 1, COM_STATUS_NETWORK = 2 };

extern COM_CommandBuffer COM_Command;
extern COM_ReplyState COM_Reply;
extern COM_StatusRecord COM_Status[3];
extern COM_EventQueue COM_Events[3];
// Last stage position sent by the poll (-1e35: none yet).
extern double COM_LastSent[3][3];
// Set by the keyboard poll: take the next command from the console.
extern int COM_ConsoleCommandRequested;
// 1 while a network command is being handled (key waits then give up).
extern int COM_InNetworkCommand;

// For handlers whose number arguments fall back to a default when they are
// unreadable: true unless an argument of `indices` holds a number that is
// not finite; then false, with "<word>: argument <n> (<text>) is not a finite
// number.\n" as the reply (status -1) and on the error output.
bool COM_bNumbersFinite(const char* word, std::initializer_list<int> indices);

extern "C" {

int COM_iPollAndParse(int port_type, int* received);
int COM_iParseCommand(const char* raw);
int COM_iGetArgument(COM_CommandBuffer* command, int n, int kind, int* int_value,
                     double* double_value, char* text, int report);
// 1 when argument n holds text (is not absent or empty), so that a handler
// can tell an unreadable argument from an omitted one.
int COM_iArgumentGiven(const COM_CommandBuffer* command, int n);
// Argument n as a double, as COM_iGetArgument reads it, but a value that is
// not finite is handed out too: for handlers whose own range check then
// refuses it by name. 0 when one value was read, else 1 (nothing stored).
int COM_iGetRangeArgument(COM_CommandBuffer* command, int n, double* value, int report);
// 1 when argument n reads as a number that is not finite (NaN, an infinity,
// or past the double range).
int COM_iArgumentNotFinite(const COM_CommandBuffer* command, int n);
int COM_iSendResponse(int port_type);
void COM_vResetReply();
int COM_iDispatchCommand(COM_CommandBuffer* command, int port_type);

int COM_iStatusPoll(int reset, int port_type);
int COM_iQueueEvent(int code, int msg_class, const char* text, int send_now);
int COM_iResetEvents(int all, int queue_index);
int COM_iSendStartMarks();
int COM_iSendProgress(int number, const char* text);
int COM_iSendEndMark();
int COM_iCheckAbort();
int COM_iClientAbortRequested();
int COM_iCheckAbortOrAdjust(char* letter, int* first, int* second);
int COM_iSendAbortMarker();

int COM_iGetIniCommand(int port_type);

// Core command handlers: RS1/AS1 (motion type 2 relative, 1 absolute), SYNC,
// RESYNC, QUIETSTEP (raw text without its ";\") and the stop lists (a
// filter wheel or the lens table; format 1 decimal, 2 integer values).
int UTL_iSetSystemState(int motion_type);
int COM_iSyncCommand();
int COM_vResyncCommand();
int COM_iQuietstepCommand(const char* raw);
int COM_iReplyStopList(int list, int format);
int COM_iGetBackupCommand(int port_type);

}  // extern "C"

// Raises a notice field in all three status records.
void COM_vRaiseNotice(int COM_StatusRecord::*field);
// The number of words the dispatcher knows (two characters or more).
int COM_iVocabularySize();
// Fills `words` with up to `max` known words; returns the count.
int COM_iListVocabulary(const char** words, int max);
// The handler a command word reaches ("" for an unknown word).
const char* COM_sHandlerOf(const char* word);
