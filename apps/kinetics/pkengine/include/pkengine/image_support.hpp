#pragma once
// The image, buffer and text-file helpers both engines use.

#include <cstdio>
#include <string>

namespace pkengine {

// Reads plane (z, wave, t) of a stream as floats, z 0 when not given, and
// writes plane (0, wave, t); the library's status.
int read_plane(int stream, int z, int wave, int t, float* plane);
int read_plane(int stream, int wave, int t, float* plane);
int write_plane(int stream, int wave, int t, const float* plane);

// The stream is an image window.
bool is_window(int stream);
// A name of digits names an image window.
bool names_window(const char* name);
// The display scale of a window's wavelength.
void scale_window(int stream, int wave, float min, float max);
// The minimum, maximum and mean of section (0, wave, t) in its extended
// header.
void set_section_stats(int stream, int wave, int t, double min, double max, double mean);

// A fresh array of `count` doubles set to `value` in *field (the old one
// freed); false when it cannot be allocated.
bool fresh_doubles(double** field, int count, double value);
// A fresh zeroed array of `count` floats in *field (the old one freed).
bool fresh_floats(float** field, long long count);

// A text file published whole: written under a private temporary beside
// `path` and put in place by close_text_file, so that a run that stops early
// leaves an earlier file at the path as it was. A symbolic link or anything
// but a regular file at the path is refused, never followed. NULL when the
// file cannot be made, with the reason in *reason.
FILE* open_text_file(const char* path, std::string* reason);
// Closes a file of open_text_file. With `publish`, and when every write
// reached the file, it replaces the path: true. Otherwise the temporary is
// removed (the path stays as it was) and the result is false, with the
// reason in *reason when it was a failure.
bool close_text_file(FILE* file, bool publish, std::string* reason);

}  // namespace pkengine
