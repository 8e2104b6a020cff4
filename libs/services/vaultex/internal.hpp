#pragma once
// Pieces shared by the client's sources: the process-wide state, the message
// discipline, the last-error text and the context assertion.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "vaultex/vaultex_access.h"

namespace vaultex {

constexpr int kDefaultTimeout = 20;

// Process-wide state of the client (one copy per process).
struct State {
    int queue = -1;                 // queue identifier; negative: not known
    long key = 0;                   // queue key
    pid_t connector = 0;            // connector's process id; 0: unknown
    pid_t starter = 0;              // the process that started the connector
    bool started() const;           // this process started it (not a forked copy)
    int verbose = -1;               // -1 unknown, then 0 or 1
    int timeout = kDefaultTimeout;  // reply wait in seconds
};
State& state();

bool verbose();
// printf-style trace on standard output when verbose, flushed at once.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Replaces the last-error text (at most 1999 characters).
void set_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when the process lives (a reaped or zombie child counts as gone).
bool process_alive(pid_t pid);
bool connector_alive();

// True when [address, address + bytes) lies inside the session arena.
bool in_arena(const void* address, size_t bytes);

// The message discipline; 0 or -1 with the last-error text set.
int send_request(int code, const char* text);
int send_oob(int code, const char* text);
int receive_reply(int* code, std::string* text);

// Sets the text of an unexpected reply: `prefix` (summary line, two line
// feeds and the operation's name with ": "), then what was expected and got.
void unexpected(const std::string& prefix, int expected, int got, const std::string& text);
std::string prefix_of(const char* summary, const char* operation);
// Sends a request and takes its one reply, which must be `expected`; the
// reply text goes to `reply` when given.
int transact(int code, const char* text, int expected, const char* summary, const char* operation,
             std::string* reply = nullptr);

// Makes the connector's selection match the context (before dependent
// requests); 0 or -1.
int assert_context(VAULTEX_AccessContext* context);

// Entry and exit banners of the public operations when verbose.
void banner_in(const char* operation, const char* name = nullptr);
void banner_out(const char* operation, const char* name = nullptr);

// Forgets this process's log-in and its credential (its connector ended).
void forget_login();

// The session key helpers.
long read_long_key(const char* key, long fallback);
bool multipart_held_by_other();
void set_multipart(bool held);

}  // namespace vaultex

namespace vaultex {
// The download's reply wait in seconds for a file of `bytes`.
int download_timeout(int64_t bytes);
}  // namespace vaultex
