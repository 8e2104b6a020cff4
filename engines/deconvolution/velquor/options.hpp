#pragma once
// velquor's command line: prefix-matched option words with values after
// "=", the syntax text, the range, wavelength and time selection, and the
// filling of DeconOptions.

#include "velquor/decon_options.hpp"

namespace velquor {

// The first argument after the program name that begins with `word`, or
// null. "-h" is special: only the whole words "-h" and "-help" match it.
const char* find_option(int argc, char** argv, const char* word);

// Values of a valued option: the rest of its argument split at "," and ":"
// (later pieces also at blanks), at most `max` of them. At the first piece
// that does not read, "Failed while parsing option ..." goes to the error
// stream and only the values before it count. Returns the count read, or
// -1 when the option is absent.
int read_float_values(int argc, char** argv, const char* word, float* values, int max);
int read_int_values(int argc, char** argv, const char* word, int* values, int max);

// Sets every field of `options` to its default.
void vInitDeconOptions(DeconOptions& options);

// Prints the syntax with `program` as the program's name.
void vPrintDeconUsage(const DeconOptions& options, const char* program);

// Reads "-x=", "-y=" or "-z=" (`word`) against a size n into range[0..1]:
// one value sets both ends, two set first and last; the ends are clamped
// into 0 .. n - 1 with a message naming the last rule applied. Without the
// option the range is 0 .. n - 1. Returns the code of the last rule (0 when
// none applied).
int iGetRangeOptions(int argc, char** argv, const char* word, int n, int range[2]);

// The wavelength and time selection of the open input `stream`: without
// "-w=" every wavelength, with it the requested ones found in the file in
// file order; "-t=" first[:last[:step]] clamped to the file's time points.
// Returns 0, or 1 after its message (bad stream, unreadable counts, no
// wavelength, more than 12 wavelengths).
int get_wtswitch(int stream, int argc, char** argv, int* wave_count, int* wave_list,
                 int* first_time, int* last_time, int* time_step);

// The outcome of option parsing: go on, or end with `status`.
struct ParseOutcome {
    bool stop = false;
    int status = 0;
};

// Writes "velquor: unknown option \"<argument>\"" to the error stream for
// each argument after the three names that no option word of velquor (nor
// one that `also_known` accepts) begins; such arguments are ignored.
void report_unknown_options(int argc, char** argv, bool (*also_known)(const char*) = nullptr);

// Reads the three names and every option into `options` (its temporary
// folder set before), opening the input to read its sizes for the ranges
// and the wavelength and time selection.
ParseOutcome iParseDeconOptions(DeconOptions& options, int argc, char** argv);

}  // namespace velquor
