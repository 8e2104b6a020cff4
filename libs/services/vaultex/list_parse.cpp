/*
 * Cuts list text into a malloc'ed item array by running strtok_r over a scratch copy, turns the
 * time fields into local-time text, and frees such an array by walking it to the first item whose
 * three pointers are all NULL.
 */
#include "list_parse.hpp"

#include <string.h>
#include <time.h>

#include <cstdlib>
#include <string>

namespace vaultex {

namespace {

char* date_text(const char* seconds) {
    time_t t = time_t(std::strtoll(seconds, nullptr, 10));
    char buffer[64] = "";
    if (!ctime_r(&t, buffer)) return strdup("Unknown");
    if (char* lf = strchr(buffer, '\n')) *lf = 0;
    return strdup(buffer);
}

}  // namespace

VAULTEX_AccessItem* parse_item_list(const char* text, int* count) {
    int n = 0;
    for (const char* p = text; *p; ++p) n += *p == '\n';
    if (count) *count = n;
    // calloc leaves unfilled items all NULL, so an early break below still ends the array for
    // free_item_list.
    auto* items =
        static_cast<VAULTEX_AccessItem*>(std::calloc(size_t(n) + 1, sizeof(VAULTEX_AccessItem)));
    if (!items || n == 0) return items;
    std::string copy = text;
    char* save = nullptr;
    char* cursor = copy.data();
    for (int i = 0; i < n; ++i) {
        char* name = strtok_r(cursor, "^", &save);
        cursor = nullptr;
        if (!name) break;
        items[i].name = strdup(name);
        char* detail = strtok_r(nullptr, "^", &save);
        if (!detail) {
            items[i].detail = strdup("Unknown");
            break;
        }
        items[i].detail = strdup(detail);
        // Stopping at the line feed as well lets the next name start cleanly on the next line.
        char* seconds = strtok_r(nullptr, "^\n", &save);
        items[i].date = seconds ? date_text(seconds) : strdup("Unknown");
        if (!seconds) break;
    }
    return items;
}

void free_item_list(VAULTEX_AccessItem* items) {
    if (!items) return;
    for (VAULTEX_AccessItem* i = items; i->name || i->date || i->detail; ++i) {
        std::free(i->name);
        std::free(i->date);
        std::free(i->detail);
    }
    std::free(items);
}

}  // namespace vaultex
