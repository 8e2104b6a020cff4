#pragma once
// Private helpers shared by the registry, the signal handling and the usage
// records. Everything here that the fatal-signal handler reaches is
// async-signal-safe: plain system calls and fixed buffers.

#include <cstddef>

namespace runutils {

// Appends the decimal text of `value` at `out + *at`, within `size` bytes.
void append_number(char* out, size_t size, size_t* at, long long value, int min_digits = 1);
// Appends a text.
void append_text(char* out, size_t size, size_t* at, const char* text);
// Writes the whole buffer to the descriptor, retrying short writes.
bool write_all(int fd, const char* data, size_t size);

// Resolves the usage-record paths from CT_BASE (once per process).
void resolve_accounting_paths();
// One usage record of `kind` with its checksum test and validation; the
// result codes of CTAcctAccountingEntry. With `quiet` no error text is set,
// which makes it safe in a signal handler.
int accounting_entry(int kind, bool quiet);

}  // namespace runutils
