#pragma once
// The link under the stage-motor protocol: one build links the USB link,
// the other the serial one.

#include <cstddef>

// Opens the link for qs_init; 0 when it is open.
int QST_iOpen();
// Sends one command line (with its carriage return) and receives one reply
// into `reply`. Returns 0 when a reply came that starts with "~" (serial: was
// good), 1 when another reply came, -1 when the exchange failed.
int QST_iExchange(const char* command, char* reply, size_t size, int echo);
// Receives one further line of the real-time log; 0 when one came.
int QST_iReadLogLine(char* reply, size_t size, int echo);
// Discards pending bytes both ways (serial only).
void QST_vPurge();
// Closes the link.
void QST_vClose();
// The port settings of qs_setcomm (serial only).
void QST_vSetComm(int port, int baud);
