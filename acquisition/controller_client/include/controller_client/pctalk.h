#pragma once
// The controller link of Scanora3D: one framed command exchange at a time
// with mc770_lv over TCP, a serial line or the emulator, the raw reads that
// follow some commands, and the fatal ends of a broken link. Every function
// is extern "C" and runs on the X thread.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Transport modes of the link.
enum PCTransportMode {
    PC_MODE_NONE = 0,
    PC_MODE_EMULATOR = 1,
    PC_MODE_SERIAL = 2,
    PC_MODE_NETWORK = 3
};

// Longest reply text kept (the caller's buffer holds PC_REPLY_SIZE bytes).
#define PC_REPLY_MAX 2047
#define PC_REPLY_SIZE 2048
// Port used when the system description gives none.
#define PC_DEFAULT_PORT 19299

// Set by a module that owns the link for a longer operation (exposures,
// scans, bleach events); the state poll skips its turn while it is set.
extern int giWaitingLock;
// Exchange time-out in seconds: > 0 hard limit, < 0 soft limit of |value|.
extern double dPCTimeout;

// ---- link start and the one exchange ----

// Opens the link with the transport word ("network", "serial"/"real",
// "emulator"), registers the controller keyword table and runs the INIT
// handshake (INIT, the "Initialize?" question, INIT,XYZ, SYNC,1, VERSION).
// 0 when started; -1 after a failed handshake (the shutdown has run). A
// transport that cannot be opened ends the program (status 255).
int iPCInit(const char* transport);

// Sends one command line (";" and "\" added) and reads the reply up to "\".
// NULL or "" sends nothing and waits for the next reply (a ping). The reply
// text (without "!" marks, at most 2047 characters) goes to `reply` (2048
// bytes) when given. Returns the reply length, or -1 for an error reply, a
// reply over 2047 characters, a busy link (nothing sent) or an expired soft
// time-out. Emulator: 1 at once with an empty reply. Link failures and
// fatal/severe error replies end the program with status 255.
int iPCCommand(const char* command, char* reply, int show_errors);

// 1 when the transport is the emulator (before the link is set up: when the
// system description's transport word is "emulator", any case), else 0.
int iPCIsEmulator(void);

// 1 while an exchange runs.
int iPCIsBusy(void);
// Marks the link in the middle of an exchange its caller runs on it itself
// (1) or free again (0); iPCCommand refuses meanwhile, as during its own.
void vPCSetBusy(int busy);
// 1 once the start-up exchange finished, 0 after PCEXIT.
int iPCIsConnected(void);
// PCTransportMode of the open link.
int iPCGetTransportMode(void);
// Descriptor of the socket or serial line (0 when none is open).
int iPCGetDescriptor(void);
// Port in use (0 when none).
int iPCGetPort(void);
// Polling interval in ms ("CONTROLLER_POLLING_INTERVAL", default 100).
long lPCGetPollingInterval(void);

void vSetWaitingLock(int value);

// ---- raw helpers ----

// Sends `text` as it stands on the link's socket; bytes sent.
int iPCSendString(const char* text, double timeout);
// 0 when the next byte from the controller is `c`, 1 otherwise.
int iPCExpectChar(char c);
// iRecvData on the link's socket.
int iPCRecvData(void* buffer, int count, double timeout);
// Reads exactly `count` bytes (a negative count peeks). timeout > 0 hard (a
// failure ends the program), < 0 soft (-1 when it expires), 0 none.
int iRecvData(int fd, void* buffer, int count, double timeout);
// Sends all `length` bytes within `timeout` seconds; bytes sent. A broken
// pipe reconnects (network) and sends the rest on the new connection.
int iPCSend(int fd, const void* bytes, int length, double timeout);
// Discards incoming bytes up to and including `pattern`; 1 when the whole
// pattern was seen, else 0.
int dwClear_RX_Net_Port(const unsigned char* pattern, long length, double timeout);
// Receives a file of `count` bytes (and the final "\") into `path`; 0 or -1.
int iGetFile(const char* path, long count);
// Serial only: discards pending input; bytes discarded.
int iClearSerialInput(void);
// Network only: discards what is waiting on the socket; bytes discarded.
int iDrainNetworkInput(int chunk);

// Opens the TCP connection to "LV_CONTROLLER_HOST" (or the prompt) on
// giPCPort or 19299; 0 or -1 (-1 at once when the transport is not network).
int iPCConnectNetwork(int show_errors);
// The broken-pipe reconnection sequence (also run by iPCSend on EPIPE).
void vPCReconnectOnBrokenPipe(int signal_number);

// Closes the descriptor without any exchange (descriptor and port 0, no
// transport mode).
void vPCCloseLink(void);

// ---- seams for tests and tools ----

// Message sinks of the link; NULL entries fall back to the form library.
typedef struct PCLinkUi {
    void (*error)(const char* text);    // modal error dialog
    void (*warning)(const char* text);  // modeless warning
    void (*post_info)(const char* text, int seconds);
    void (*show_info)(const char* text);  // information window up
    void (*remove_info)(void);            // and down again
    // The start-up question; returns 1 for "Initialize?".
    int (*question)(const char* text, const char* button);
    void (*process_events)(int rounds);  // let the display update
    // Host prompt "Microscope Name": fills `host` (256 bytes); 1 when given.
    int (*ask_host)(char* host, const char* initial);
    void (*status)(const char* text);  // main status line
    void (*log)(const char* text);     // the session log
} PCLinkUi;
void vPCSetLinkUi(const PCLinkUi* ui);

// A fatal link error runs the shutdown and then ends the process with
// status 255: exit(255), or `fatal_exit`(255) when one is installed (it
// must not return). NULL restores exit.
void vPCSetFatalExit(void (*fatal_exit)(int status));
// The shutdown sequence run by fatal ends and a failed handshake (NULL:
// none). The program installs its own at start-up.
void vPCSetShutdown(int (*shutdown)(void));

// Answers every exchange from `source` instead of the transport (NULL: the
// transport again): it writes the reply text for the command (without its
// frame marks) into `reply`, PC_REPLY_SIZE bytes. For fuzz targets and
// tests of the reply readers.
typedef void (*PCReplySource)(const char* command, char* reply);
void vPCSetReplySource(PCReplySource source);

// Clock in seconds used by the status-line repeat check (default: day clock).
void vPCSetClock(double (*clock)(void));

// Transport word, port and speed used while no program record is published
// (tools that talk to the controller without the program).
void vPCConfigureTransport(const char* word, int port, int speed);

// Sleep between reconnection tries in seconds (default 2).
void vPCSetReconnectPause(double seconds);

#ifdef __cplusplus
}
#endif
