#pragma once
// Table-driven lines of the results file: each row holds the log-form and
// the delimited-form format of one line and the values both print. Every
// %c of a format takes the separator; the other conversions take the
// values in order.

#include <cstdio>
#include <initializer_list>
#include <string>

#include "pkengine/pk_options.h"

namespace pkengine {

struct Value {
    enum Kind { kNumber, kInteger, kText } kind;
    double number = 0;
    long integer = 0;
    const char* text = nullptr;
    Value(double v) : kind(kNumber), number(v) {}
    Value(int v) : kind(kInteger), integer(v) {}
    Value(const char* v) : kind(kText), text(v) {}
};

// `format` with each %c replaced by `separator` and the other conversions
// filled from `values`.
std::string format_line(const char* format, char separator, std::initializer_list<Value> values);

struct Row {
    const char* log;
    const char* delimited;
    std::initializer_list<Value> values;
    bool when = true;
};

// Writes each row whose `when` holds in the record's form.
void write_rows(const PKAnalysisOptions* options, std::initializer_list<Row> rows);
// One line in both forms.
void write_line(const PKAnalysisOptions* options, const char* format,
                std::initializer_list<Value> values = {});

}  // namespace pkengine
