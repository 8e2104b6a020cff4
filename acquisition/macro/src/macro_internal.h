#pragma once
// Helpers shared by the macro loader, checker and counts.

#include <string>

#include "macro/macro_program.h"

// Longest line the dispatcher accepts (characters).
#define MACRO_DISPATCH_MAX 198

// Shows a loader message (printf-style) through the load-message sink.
void vMacroLoadMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style text.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The command word: the text up to the first space, comma or newline.
std::string sMacroCommandWord(const char* line);
// The text after the command word and its separators.
const char* sMacroCommandArgs(const char* line);
// Whether the line's command word equals `word`, ignoring case.
bool bMacroWordIs(const char* line, const char* word);
// Whether the line's command word is one the runner interprets itself.
bool bMacroIsControlWord(const char* line);

// Whether the last sReadMacroCommandList refused an over-long line.
bool bMacroReadRefusedLine();

void vFreeCommandList(MacroCommandNode* head);
void vFreeLoopList(MacroLoop* head);
