#pragma once
// Whole-word number readers for command-line values and text fields.

namespace frame {

// The whole of `text` as a decimal int; false (value untouched) when it is
// empty, holds anything else, or lies outside the int range.
bool read_int(const char* text, int* value);

// The whole of `text` as a finite decimal number; false (value untouched)
// when it is empty, holds anything else, overflows, or is NaN or infinite.
bool read_double(const char* text, double* value);

// As read_double, and also false for a number beyond the float range.
bool read_float(const char* text, float* value);

}  // namespace frame
