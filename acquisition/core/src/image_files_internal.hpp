#pragma once
// Shared between the image-file table and the section writer: messages
// through the replaceable dialogs, the command status and refresh keywords.

namespace k3d_files {

void set_status(int value);
// Dispatches a refresh line ("KEYWORD [argument]") when its keyword is
// registered, keeping cmd_status.
void refresh(const char* line);
int confirm(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void info(int seconds, const char* text);
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool verbose_on();
void set_experiment_start(double seconds);

}  // namespace k3d_files
