// Warnings of the post-processing modules: the form library's dialog, or an
// installed sink.

#include "messages.hpp"

#include <cstdarg>
#include <cstdio>

#include "formkit/formkit.h"

namespace postprocess {

namespace {
WarningSink sink = nullptr;
}

void set_warning_sink(WarningSink s) {
    sink = s;
}

bool has_warning_sink() {
    return sink != nullptr;
}

void warn(const char* format, ...) {
    char text[500];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (sink)
        sink(text);
    else
        WMShowWarning("%s", text);
}

}  // namespace postprocess
