#pragma once
// Command-line and console routines shared by the numeric programs. Texts are
// fixed-capacity fields: a routine that fills one writes its text and blanks
// the rest of the field; longer text is cut. Switches are searched only in
// arguments whose first character is "-", by substring within them.

#include <cstdio>
#include <string>

namespace yqp {

// The arguments the routines walk (argv[1] ... argv[argc-1]); a program calls
// this first. The strings must outlive the calls.
void set_args(int argc, char** argv);
// Console streams (stdin and stdout by default).
void set_io(std::FILE* in, std::FILE* out);

// The index-th positional argument (1-based; options do not count) into
// answer, else the console's answer to prompt (none for a blank prompt).
// Returns the trimmed length, at most capacity.
int getline(char* answer, int capacity, const char* prompt, int index);
// Trimmed length of the index-th positional argument before any cut, or -1
// when there is none (lets a program refuse a name too long for its field).
int positional_length(int index);

// The first matching option's value, parsed. switch_len leading characters
// of sw count. -1 when no option holds the switch.
int get_charswitch(const char* sw, int switch_len, char* value, int capacity);
int get_intswitch(const char* sw, int switch_len, int* values, int capacity);
int get_realswitch(const char* sw, int switch_len, float* values, int capacity);

// The same on one argument of arg_capacity characters. The integer and real
// forms return the number of values read (at most 25, of which `capacity`
// are stored), 0 for no value text or a format error, -1 for no switch.
int parse_charswitch(const char* arg, int arg_capacity, const char* sw, int switch_len, char* value,
                     int capacity);
int parse_intswitch(const char* arg, int arg_capacity, const char* sw, int switch_len, int* values,
                    int capacity);
int parse_realswitch(const char* arg, int arg_capacity, const char* sw, int switch_len,
                     float* values, int capacity);

// Region from "-x=", "-y=", "-z=" (0-based, clamped into size = nx, ny, nz);
// prints the three selected regions.
void get_xyzswitch(int& x0, int& x1, int& y0, int& y1, int& z0, int& z1, const int size[3]);
// Wavelengths ("-w=", whole nm, up to 5) and time range ("-t=") of the image
// open on stream; waves receives up to 5 0-based wavelength indices.
void get_wtswitch(int stream, int& count, int waves[5], int& t0, int& t1, int& tstep);

// Length up to the first NUL (or capacity) without trailing codes <= 32.
int lenstring(const char* text, int capacity);
// Upper-cased trimmed source into destination; NUL then blanks after it.
void str_upcase(char* destination, int dest_capacity, const char* source, int source_capacity);
// 1-based position of pattern's trimmed text in text, ignoring case; 0 if absent.
int index_ci(const char* text, int text_capacity, const char* pattern, int pattern_capacity);
// The index-th field of line once its "-" words are removed; 0 when absent.
int parse_line(const char* line, int line_capacity, char* field, int field_capacity, int index);

// Number text for job command lines: up to 7 significant digits in fixed
// point, trailing zeros and the "0" before the point dropped (".5", "2.5",
// ".0645", "1.004"), "0" for zero, padded with blanks to width. Prints its
// three diagnostic lines for every non-zero value.
std::string dtc(double value, int width);

// Blank line, " <message>  <local date and time>", blank line.
void timed(const char* message);
// Elapsed process time: remember the clock; print " elapsed time= " and the
// seconds since; print a label and the seconds since, then restart.
void lib_init_timer();
void lib_elapsed_time();
void lib_label_time(const char* label);

}  // namespace yqp
