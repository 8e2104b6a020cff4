#pragma once
// The engines' status file: a percentage and a message, rewritten whole at
// every update, and the reader a starter polls it with.

#include <string>

namespace frame {

// How a status write lays out its file.
struct StatusWriteOptions {
    int decimals = 2;            // digits after the point of the percentage
    bool final_newline = false;  // a line break after the message too
};

// Opens a file the run rewrites in place (the status file, a table that grows
// as the run goes) for writing, created (0644) or emptied; a symbolic link at
// `path` is refused and left as it is. The descriptor, or -1 with errno set.
// Async-signal-safe.
int openForRewrite(const char* path);

// Replaces the file at `path` with "<percent>\n<message>" (and a final
// newline when asked), the percentage with `decimals` digits ("%.2f" by
// default). Nothing happens when `path` is null or empty. Returns false when the file could not be
// opened or written; callers that must stay silent ignore it.
bool updateStatus(const char* path, const std::string& message, double percent,
                  const StatusWriteOptions& how = {});

// What a starter reads from a status file.
struct StatusReading {
    double percent = 0;
    std::string message;
};

// Reads the first line (up to 19 characters) and takes its leading decimal
// number as the percentage, then the second line (up to 99 characters) as
// the message. False when the file does not exist or holds no number yet.
bool readStatus(const std::string& path, StatusReading& reading);
// The same from an open descriptor, read from its current offset; the
// descriptor stays open.
bool readStatus(int fd, StatusReading& reading);

}  // namespace frame
