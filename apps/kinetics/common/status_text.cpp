/*
 * Formats messages into a buffer that the window owns and redraws its field through a stored
 * pointer. The setter does nothing until a buffer is registered, so vSetStatusTextField has to
 * come first.
 */
#include "status_text.h"

#include <cstdarg>
#include <cstdio>

#include "formkit/formkit.h"

namespace {

Widget* g_field = nullptr;
char* g_buffer = nullptr;
int g_capacity = 0;

}  // namespace

void vSetStatusTextField(Widget* field, char* buffer, int capacity) {
    g_field = field;
    g_buffer = buffer;
    g_capacity = capacity;
}

void vSetStatusText(const char* format, ...) {
    if (!g_buffer || g_capacity < 1 || !format) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(g_buffer, size_t(g_capacity), format, ap);
    va_end(ap);
    if (g_field && *g_field) {
        WMUpdateField(*g_field);
        WMForceUpdate();
    }
}
