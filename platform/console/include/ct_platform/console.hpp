#pragma once
// Console keyboard and control events in place of the Windows console
// functions. A key is its character code; an extended key is 256 plus its
// scan code (F1 = 315, Up = 328, Alt+B = 304), decoded from the terminal's
// escape sequences. When standard input is not a terminal there is no
// operator: no key is ever waiting and a key wait answers ESC at once.

#include <functional>
#include <string>

namespace ct::console {

constexpr int kEsc = 27;

// Control events, numbered as the console events they stand for.
enum : int { kCloseEvent = 2, kLogoffEvent = 5, kShutdownEvent = 6 };

// True when standard input is a terminal (an operator can type).
bool has_operator();

// 1 when a key press is waiting (never without an operator).
int key_waiting();

// Waits for one key and returns its code. Without an operator, or when
// `timeout_ms` (>= 0) passes without a key, returns ESC. With `echo` the
// character is written back.
int get_key(bool echo = false, int timeout_ms = -1);

// Discards every waiting key press.
void flush_keys();

// Reads one line of at most `size - 1` characters including its line end;
// returns false (and an empty buffer) at end of input or without an operator.
bool read_line(char* buffer, int size);

// Clears the console window (ANSI sequence on a terminal, nothing otherwise).
void clear_screen();

// Installs the control handler: SIGHUP delivers kCloseEvent and SIGTERM
// kShutdownEvent; the handler runs on a thread of its own, as the system's
// console handler does. Returns false when it cannot be installed.
bool install_control_handler(std::function<bool(int)> handler);

// Restores the terminal modes changed for key reads (also done at exit).
void restore_terminal();

// Decodes one key from the bytes of a terminal sequence; returns the code
// and the number of bytes used (0 when the bytes are an incomplete prefix).
int decode_key(const std::string& bytes, int* used);

}  // namespace ct::console
