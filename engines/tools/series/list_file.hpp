#pragma once
// The time-lapse list file: one image-file path per line, in time order.

#include <cstdio>
#include <string>
#include <vector>

// The longest line a list may hold, without its line break.
constexpr size_t kListLineCharacters = 511;
// The most lines (time points) a list may hold.
constexpr size_t kListMaxLines = size_t(1) << 20;

// Reads every line of `list`, each without its one trailing line break (a
// last line without one counts too). False, with `error` saying which line,
// when a line is longer than kListLineCharacters or holds a NUL byte, or
// when the list has more than kListMaxLines lines; `name` is the list's
// name for that message.
bool readTimeLapseList(std::FILE* list, const std::string& name, std::vector<std::string>& lines,
                       std::string& error);
