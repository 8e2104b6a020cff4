#pragma once
// Shared by the image-file table, the section writer and the file sets and
// logs of the modules above: messages through the replaceable dialogs, the
// command status and refresh keywords.

#include <stddef.h>

namespace k3d_files {

void set_status(int value);
// Dispatches a refresh line ("KEYWORD [argument]") when its keyword is
// registered, keeping cmd_status.
void refresh(const char* line);
int confirm(const char* format, ...) __attribute__((format(printf, 1, 2)));
// WMQuestion with two buttons: 1, 2, or 0 for Cancel.
int question(const char* text, const char* first, const char* second);
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void info(int seconds, const char* text);
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool verbose_on();
void set_experiment_start(double seconds);
// Makes way for a file of a set (OPF2, OPF_DORVIN) at `path`: when one is
// there, asks "Overwrite existing file (%s)?" with "Yes" and "Yes to All"
// (unless `*overwrite_all`), refuses one the user cannot write, and removes
// it. False when the set must not be opened.
bool replace_existing(const char* path, bool* overwrite_all);
// The base name of a file set (OPF2, OPF_DORVIN): the next name, else the
// name dialog's until it passes the name check; ".lv" and "_K3D" cut. False
// when the dialog was cancelled.
bool file_set_name(char* name, size_t size, char* title, size_t title_size);
// Keeps the name a file set (OPF2, OPF_DORVIN) was opened with, which
// cGetOpenedImageFileName returns.
void set_opened_name(const char* name);
// OPF2 moved the data folder into `plate_folder` below `parent`; the end of
// the run puts back `parent` and the override setting `override_before`.
void note_plate_folder(const char* parent, int override_before);
// Forgets when the section code last showed its rate-limited notices.
void reset_section_notices();

}  // namespace k3d_files
