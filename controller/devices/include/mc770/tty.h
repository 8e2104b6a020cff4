#pragma once
// Serial port layer: COM1-COM6 as ports 0-5. Open with line settings, send
// a byte string, read a reply up to a device terminator within a time-out.
// Every message goes to the error output.

extern "C" {

// Result codes.
enum {
    TTY_OK = 0,
    TTY_FAILED = 1,
    TTY_TIMEOUT = 102,
    TTY_WRITE_FAILURE = 104,
    TTY_NO_TERMINATION = 107,
    TTY_OVERRUN = 111,
    TTY_INVALID_PORT = 200,
    TTY_OPEN_FAILURE = 201,
    TTY_SET_FAILURE = 202,
    TTY_GET_FAILURE = 203,
    TTY_BAD_PARITY = 206,
    TTY_BAD_STOP_BITS = 207,
    TTY_NO_STRING = 208,
};

// Parity flags of TTY_iOpenPort.
enum {
    TTY_PARITY_ODD = 4,
    TTY_PARITY_NONE = 5,
    TTY_PARITY_EVEN = 6,
    TTY_PARITY_MARK = 7,
    TTY_PARITY_SPACE = 8
};

int TTY_iInitPortTable();
// Bit 0 of `flow` turns XON/XOFF on in both directions; baud 0 keeps the rate.
int TTY_iOpenPort(int port, long baud, int byte_size, int parity, int stop_bits, int flow);
int TTY_iClosePort(int port);
int TTY_iSetPortRXTerminator(int port, const unsigned char* bytes, int length);
int TTY_iSend(int port, const unsigned char* bytes, int length, int echo);
int TTY_iRead(int port, unsigned char* buffer, int maximum, int timeout_ms);
int TTY_iPurgePort(int port, int what);

}  // extern "C"

// The descriptor of an open port, or -1 (tests).
int TTY_iPortDescriptor(int port);
