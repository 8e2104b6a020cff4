// The formatter of the results file's rows.

#include "report_format.hpp"

#include <cstring>

namespace pkengine {

std::string format_line(const char* format, char separator, std::initializer_list<Value> values) {
    std::string out;
    const Value* next = values.begin();
    // Bounds one converted value to 511 characters, and a longer text is cut there; literal text
    // is not limited.
    char piece[512];
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char* start = p++;
        while (*p && !std::strchr("diouxXeEfgGsc%", *p)) ++p;
        // A conversion with no closing letter ends the line at what has been built so far.
        if (!*p) break;
        const std::string spec(start, size_t(p - start + 1));
        const char conversion = *p;
        if (conversion == '%') {
            out += '%';
            continue;
        }
        // Takes the separator and uses up no value, so a log and a delimited format can share one
        // list despite different numbers of %c.
        if (conversion == 'c') {
            out += separator;
            continue;
        }
        // With the values used up, further conversions print nothing.
        if (next == values.end()) continue;
        const Value& v = *next++;
        if (conversion == 's') {
            std::snprintf(piece, sizeof piece, spec.c_str(), v.text ? v.text : "");
        } else if (std::strchr("diouxX", conversion)) {
            const long i = v.kind == Value::kNumber ? long(v.number) : v.integer;
            // The argument's type must match the length modifier, so long is passed only when the
            // format has an l.
            if (spec.find('l') != std::string::npos)
                std::snprintf(piece, sizeof piece, spec.c_str(), i);
            else
                std::snprintf(piece, sizeof piece, spec.c_str(), int(i));
        } else {
            const double d = v.kind == Value::kNumber ? v.number : double(v.integer);
            std::snprintf(piece, sizeof piece, spec.c_str(), d);
        }
        out += piece;
    }
    return out;
}

void write_rows(const PKAnalysisOptions* o, std::initializer_list<Row> rows) {
    if (!o->resultsFile) return;
    // Type 0 selects the log form; other types take the delimited one.
    const bool log = o->ResultType == 0;
    for (const Row& row : rows) {
        if (!row.when) continue;
        const std::string line =
            format_line(log ? row.log : row.delimited, o->delimiter, row.values);
        // The result is not checked here; finish_results finds a failed write through the stream's
        // error flag.
        std::fwrite(line.data(), 1, line.size(), o->resultsFile);
    }
}

void write_line(const PKAnalysisOptions* o, const char* format,
                std::initializer_list<Value> values) {
    if (!o->resultsFile) return;
    const std::string line = format_line(format, o->delimiter, values);
    std::fwrite(line.data(), 1, line.size(), o->resultsFile);
}

}  // namespace pkengine
