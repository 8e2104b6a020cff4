// The resource defaults file: one line per program resource, matched on the
// program name and instance number with "*" wildcards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formkit/notes.h"
#include "imwin/output_file.hpp"

namespace {

// Looks up and saves program resources in a text file whose lines hold a key and its values.
// QENSetResEnv has to run first: it sets the file path and the key prefix that lookups and saves
// share, and without a path both return 0. A lookup reads the file to its end and accepts exact
// and wildcard keys. A save copies the file without the lines of its own key and adds the new line
// at the end, where a lookup sees it last.
std::string g_resource_file;
// Either "app.2." for a numbered instance or "app*" for none.
std::string g_prefix;

// The next blank-delimited word (skipping line ends too); false at the end.
bool next_word(FILE* f, std::string* word) {
    word->clear();
    int c;
    while ((c = std::fgetc(f)) != EOF && std::isspace(c)) {
    }
    if (c == EOF) return false;
    do word->push_back(char(c));
    while ((c = std::fgetc(f)) != EOF && !std::isspace(c));
    // Puts the line end back after a key that stands alone, so that skip_line ends on this line
    // instead of swallowing the next.
    if (c != EOF) std::ungetc(c, f);
    return true;
}

// The resource name a key carries for this program, or false: the key is
// the whole prefix followed by the name, or agrees with the prefix up to a
// "*" that stands in for the rest of it.
bool resource_of(const std::string& word, std::string* name) {
    // With the prefix "app.2.", both "app.2.width" and "app*width" give "width": the second agrees
    // for three characters and then has its "*". With the prefix "app*", the key "app.2.width" is
    // rejected at its dot.
    size_t i = 0;
    while (i < g_prefix.size() && i < word.size() && word[i] == g_prefix[i]) i++;
    if (i == g_prefix.size()) {
        *name = word.substr(i);
        return true;
    }
    if (i < word.size() && word[i] == '*') {
        *name = word.substr(i + 1);
        return true;
    }
    return false;
}

// A line of the file is the resource's when it starts with the key and a
// blank (or is the key alone).
bool line_has_key(const std::string& line, const std::string& key) {
    // The test of the following character keeps "app*width" from claiming the line of
    // "app*width2".
    if (line.compare(0, key.size(), key) != 0) return false;
    return line.size() == key.size() || std::isspace((unsigned char)line[key.size()]);
}

}  // namespace

extern "C" {

// Needs HOME even when a path is given, and returns -1 without it, leaving the earlier settings in
// place. Program "/usr/bin/app" with instance 2 gives the prefix "app.2."; with instance 0 it
// gives "app*".
int QENSetResEnv(const char* program, int instance, const char* path) {
    const char* home = std::getenv("HOME");
    if (!home) {
        std::printf("Error in WMOpenQENDefault \n");
        std::fflush(stdout);
        return -1;
    }
    g_resource_file = path ? path : std::string(home) + "/.qendefault";
    if (g_resource_file.size() > WM_NOTE_TEXT_MAX) g_resource_file.resize(WM_NOTE_TEXT_MAX);
    std::string name = program ? program : "";
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.size() > WM_NOTE_TEXT_MAX) name.resize(WM_NOTE_TEXT_MAX);
    if (instance > 0) {
        // At most three digits are kept, so instance 1234 uses "123".
        std::string number = std::to_string(instance).substr(0, 3);
        g_prefix = name + "." + number + ".";
    } else {
        g_prefix = name + "*";
    }
    return 1;
}

void skip_line(FILE* file) {
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
    }
}

// Stops at the first word that is not a number and leaves the remaining values as the caller set
// them, so defaults can be filled in beforehand.
void get_float_attr(FILE* file, float* values, int count) {
    for (int i = 0; i < count; i++)
        if (std::fscanf(file, "%f", &values[i]) != 1) break;
}

void get_long_attr(FILE* file, long* values, int count) {
    for (int i = 0; i < count; i++)
        if (std::fscanf(file, "%ld", &values[i]) != 1) break;
}

// The buffer needs WM_NOTE_TEXT_MAX + 1 bytes. Each word read overwrites the one before, and a
// line without words leaves the buffer unchanged.
void get_char_attr(FILE* file, char* value, int count) {
    std::string word;
    for (int i = 0; i < count; i++) {
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n' && std::isspace(c)) {
        }
        if (c == EOF || c == '\n') {
            // get_qen_def calls skip_line next, which must find this line's end and not the
            // following one's.
            if (c == '\n') std::ungetc(c, file);
            break;
        }
        std::ungetc(c, file);
        next_word(file, &word);
        std::snprintf(value, WM_NOTE_TEXT_MAX + 1, "%s", word.c_str());
    }
}

// Does not stop at the first match, so the last matching line decides, whether its key is exact or
// a wildcard. The type must fit the array behind values, which is cast without a check.
int get_qen_def(FILE* file, const char* name, void* values, int type, int count) {
    if (!file || !name) return 0;
    std::rewind(file);
    int matched = 0;
    std::string word, resource;
    while (next_word(file, &word)) {
        if (!resource_of(word, &resource) || resource != name) {
            skip_line(file);
            continue;
        }
        if (type == WM_RES_FLOAT) get_float_attr(file, static_cast<float*>(values), count);
        if (type == WM_RES_LONG) get_long_attr(file, static_cast<long*>(values), count);
        if (type == WM_RES_TEXT) get_char_attr(file, static_cast<char*>(values), count);
        matched = 1;
        skip_line(file);
    }
    return matched;
}

void put_float_attr(FILE* file, const float* values, int count) {
    for (int i = 0; i < count; i++) std::fprintf(file, "%f ", double(values[i]));
}

void put_long_attr(FILE* file, const long* values, int count) {
    for (int i = 0; i < count; i++) std::fprintf(file, "%ld ", values[i]);
}

void put_char_attr(FILE* file, const char* value, int count) {
    for (int i = 0; i < count; i++) std::fprintf(file, "%s ", value);
}

// The blank after the key is what next_word and line_has_key rely on to see where the key ends.
int wr_res(FILE* file, const char* key, const void* values, int type, int count) {
    std::fprintf(file, "%s \t", key);
    if (type == WM_RES_FLOAT) put_float_attr(file, static_cast<const float*>(values), count);
    if (type == WM_RES_LONG) put_long_attr(file, static_cast<const long*>(values), count);
    if (type == WM_RES_TEXT) put_char_attr(file, static_cast<const char*>(values), count);
    std::fprintf(file, "\n");
    return 1;
}

// Writes the full new content to out; a null `in` stands for no earlier file and gives just the
// one line. Wildcard lines for the same resource are copied like others, since only this exact key
// is replaced.
int save_qen_def(FILE* in, FILE* out, const char* name, const void* values, int type, int count) {
    std::string key = g_prefix + name;
    if (in) {
        std::rewind(in);
        std::string line;
        int c;
        bool more = true;
        while (more) {
            line.clear();
            while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(char(c));
            more = c != EOF;
            // After a final line end there is nothing left to copy, so no empty line is added; a
            // last line without its end is still copied.
            if (!more && line.empty()) break;
            if (!line_has_key(line, key)) std::fprintf(out, "%s\n", line.c_str());
        }
    }
    return wr_res(out, key.c_str(), values, type, count);
}

int QENGetResource(const char* name, void* values, int type, int count) {
    if (g_resource_file.empty() || !name || !values) return 0;
    FILE* f = std::fopen(g_resource_file.c_str(), "r");
    if (!f) return 0;
    int matched = get_qen_def(f, name, values, type, count);
    std::fclose(f);
    return matched;
}

// Refuses a key or text that is too long, and text with line breaks, which would split the entry
// over several lines.
int QENSaveResource(const char* name, const void* values, int type, int count) {
    if (g_resource_file.empty() || !name || !values) return 0;
    std::string key = g_prefix + name;
    if (key.size() > WM_NOTE_TEXT_MAX) return 0;
    if (type == WM_RES_TEXT) {
        const char* text = static_cast<const char*>(values);
        if (strnlen(text, WM_NOTE_TEXT_MAX + 1) > WM_NOTE_TEXT_MAX || std::strpbrk(text, "\n\r"))
            return 0;
    }
    // Opened before the write and closed after it, because the callback copies the old lines from
    // it. It may be null when the file does not exist yet.
    FILE* in = std::fopen(g_resource_file.c_str(), "r");
    bool ok = imwin::writeWholeFile(g_resource_file, [&](FILE* out) {
        save_qen_def(in, out, name, values, type, count);
        return true;
    });
    if (in) std::fclose(in);
    return ok ? 1 : 0;
}

// Mode "r+" asks for reading and writing without creating the file, so one the process may not
// write gives 0.
int IsFile(const char* path) {
    if (!path) return 0;
    FILE* f = std::fopen(path, "r+");
    if (!f) return 0;
    std::fclose(f);
    return 1;
}

// Returns the index of the named entry, or -1. Entries are 48 bytes apart, with the name pointer
// at offset 0 and a 64-bit field at offset 32 whose value -1 ends the table; the table must have
// such an end. A name in the third entry, 96 bytes in, returns 2.
int get_parm(const char* name, const void* table) {
    if (!name || !table) return -1;
    const unsigned char* entry = static_cast<const unsigned char*>(table);
    for (int i = 0;; i++, entry += 48) {
        long long end;
        // Copied out with memcpy, since the table comes as untyped bytes.
        std::memcpy(&end, entry + 32, sizeof end);
        if (end == -1) return -1;
        const char* entry_name;
        std::memcpy(&entry_name, entry, sizeof entry_name);
        // An entry with a null name is passed over but still counts in the index.
        if (entry_name && std::strcmp(entry_name, name) == 0) return i;
    }
}

}  // extern "C"
