// Note files: named lists of integers, floats or text lines, read whole into
// a list, changed by key and written back whole.
#include "core/notes.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "imwin/output_file.hpp"

namespace formkit {
namespace {

// Holds notes in a singly linked list in which a record owns one value array, chosen by its kind.
// In the file a note is a header line of key, kind word and count, followed by one value per line.
// Reading merges a file into the list, replacing the values of keys already there, and writing
// puts out the whole list in order. The setters and the reader look up or append a record, release
// its old values and then store copies. The C functions work on a single process-wide list, so
// files opened one after another accumulate until it is cleared.
void free_values(WMNoteRecord* r) {
    std::free(r->ints);
    std::free(r->floats);
    // Needs the old count, which is why count is reset last.
    if (r->texts)
        for (int i = 0; i < r->count; i++) std::free(r->texts[i]);
    std::free(r->texts);
    r->ints = nullptr;
    r->floats = nullptr;
    r->texts = nullptr;
    r->count = 0;
}

// The next blank-delimited word; false at the end of the file.
bool read_word(FILE* f, std::string* word) {
    // Skips line ends as well as blanks, so a key is found after empty lines.
    word->clear();
    int c;
    while ((c = std::fgetc(f)) != EOF && std::isspace(c)) {
    }
    if (c == EOF) return false;
    do word->push_back(char(c));
    while ((c = std::fgetc(f)) != EOF && !std::isspace(c));
    // The blank that ends the word is put back, so a line end after it is still there for
    // read_line.
    if (c != EOF) std::ungetc(c, f);
    return true;
}

// A line without its end, cut to `limit` characters (the rest is skipped);
// false at the end of the file.
bool read_line(FILE* f, std::string* line, size_t limit) {
    line->clear();
    int c;
    // Tells an empty last read from a last line that lacks its line end; the latter still counts
    // as a line.
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') return true;
        if (line->size() < limit) line->push_back(char(c));
    }
    return any;
}

// Copies bytes, so T has to be trivially copyable. Gives null for an empty vector or a failed
// allocation.
template <class T>
T* copy_array(const std::vector<T>& v) {
    if (v.empty()) return nullptr;
    T* out = static_cast<T*>(std::malloc(v.size() * sizeof(T)));
    if (out) std::memcpy(out, v.data(), v.size() * sizeof(T));
    return out;
}

}  // namespace

// Blanks are refused because the key is a single word of the file's header line: "my key" would
// come back as key "my" with kind "key". The bounded strnlen detects a long key without walking to
// its end.
bool valid_note_key(const char* key) {
    if (!key || !*key) return false;
    size_t n = strnlen(key, WM_NOTE_TEXT_MAX + 1);
    if (n > WM_NOTE_TEXT_MAX) return false;
    for (size_t i = 0; i < n; i++)
        if (std::isspace((unsigned char)key[i])) return false;
    return true;
}

NoteList::~NoteList() {
    clear();
}

// Leaves head null, so the list can be filled again afterwards.
void NoteList::clear() {
    while (head) {
        // Saved before the record that holds it is freed.
        WMNoteRecord* next = head->next;
        free_values(head);
        std::free(head);
        head = next;
    }
}

// With create set, a missing key is appended at the tail, which keeps records in the order they
// were added. The new record is zeroed and has no values. Null means not found, an invalid key or
// no memory.
WMNoteRecord* NoteList::find(const char* key, bool create) {
    WMNoteRecord* last = nullptr;
    for (WMNoteRecord* r = head; r; r = r->next) {
        if (std::strcmp(r->key, key) == 0) return r;
        last = r;
    }
    if (!create || !valid_note_key(key)) return nullptr;
    auto* r = static_cast<WMNoteRecord*>(std::calloc(1, sizeof(WMNoteRecord)));
    if (!r) return nullptr;
    // valid_note_key has just limited the length to WM_NOTE_TEXT_MAX.
    std::strcpy(r->key, key);
    (last ? last->next : head) = r;
    return r;
}

// Walks the links rather than the records, so removing the first record needs no special case: p
// then points at head itself.
bool NoteList::remove(const char* key) {
    for (WMNoteRecord** p = &head; *p; p = &(*p)->next) {
        if (std::strcmp((*p)->key, key) != 0) continue;
        WMNoteRecord* r = *p;
        *p = r->next;
        free_values(r);
        std::free(r);
        return true;
    }
    return false;
}

// False means the file could not be opened; malformed content does not change the result.
bool NoteList::read(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    read(f);
    std::fclose(f);
    return true;
}

// Reads until the words run out. The values are gathered in vectors first, so a record is touched
// only after its section has been parsed.
void NoteList::read(FILE* f) {
    std::string key, kind, rest;
    while (read_word(f, &key)) {
        if (!read_word(f, &kind)) break;
        int count = 0;
        // A missing or negative count is taken as 0, which keeps the section's record but without
        // values.
        if (std::fscanf(f, "%d", &count) != 1 || count < 0) count = 0;
        // Consumes the remainder of the header line. Without it, the first text of a TEXT note
        // would be the empty tail of its own header.
        read_line(f, &rest, WM_NOTE_TEXT_MAX);
        std::vector<int> ints;
        std::vector<float> floats;
        std::vector<std::string> texts;
        int got = 0;
        // got counts the values really read. For "a INT 3" followed by 1, 2 and "b INT 1", the
        // third scan fails at "b": note a keeps two values and reading goes on with b as the next
        // key.
        for (; got < count; got++) {
            if (kind == "INT") {
                long v;
                if (std::fscanf(f, "%ld", &v) != 1) break;
                ints.push_back(int(v));
            } else if (kind == "FLOAT") {
                float v;
                if (std::fscanf(f, "%f", &v) != 1) break;
                floats.push_back(v);
            } else if (kind == "TEXT") {
                if (!read_line(f, &rest, WM_NOTE_TEXT_MAX)) break;
                texts.push_back(rest);
            } else {
                break;
            }
        }
        // A key the setters would refuse is read past but not kept.
        WMNoteRecord* r = valid_note_key(key.c_str()) ? find(key.c_str(), true) : nullptr;
        if (!r) continue;
        // A key already in the list gets the new values in place of the old and keeps its
        // position.
        free_values(r);
        r->kind = kind == "INT"     ? WM_NOTE_INT
                  : kind == "FLOAT" ? WM_NOTE_FLOAT
                  : kind == "TEXT"  ? WM_NOTE_TEXT
                                    : WM_NOTE_NONE;
        // An unknown kind leaves a record without values, which write passes over.
        if (r->kind == WM_NOTE_NONE) continue;
        r->count = got;
        r->ints = copy_array(ints);
        r->floats = copy_array(floats);
        if (r->kind == WM_NOTE_TEXT && got > 0) {
            r->texts = static_cast<char**>(std::calloc(size_t(got), sizeof(char*)));
            for (int i = 0; r->texts && i < got; i++)
                r->texts[i] = strdup(texts[size_t(i)].c_str());
        }
    }
}

// Ints 3 and 4 under the key "size" are written as the lines "size INT 2", "3" and "4". The
// callback only reads the list, so writing leaves it as it was.
bool NoteList::write(const char* path) const {
    return imwin::writeWholeFile(path, [this](FILE* f) {
        for (const WMNoteRecord* r = head; r; r = r->next) {
            const char* word = r->kind == WM_NOTE_INT     ? "INT"
                               : r->kind == WM_NOTE_FLOAT ? "FLOAT"
                               : r->kind == WM_NOTE_TEXT  ? "TEXT"
                                                          : nullptr;
            if (!word) continue;
            std::fprintf(f, "%s %s %d\n", r->key, word, r->count);
            for (int i = 0; i < r->count; i++) {
                if (r->kind == WM_NOTE_INT) std::fprintf(f, "%ld\n", long(r->ints[i]));
                if (r->kind == WM_NOTE_FLOAT) std::fprintf(f, "%f\n", double(r->floats[i]));
                // A null text becomes an empty line, so that the number of lines still equals the
                // count in the header.
                if (r->kind == WM_NOTE_TEXT)
                    std::fprintf(f, "%s\n", r->texts[i] ? r->texts[i] : "");
            }
        }
        return true;
    });
}

// Copies the caller's values into the record. All checks come before find, because find would
// otherwise append a record for a call that is then refused. The values must not point into the
// record being set, since its old arrays are freed before the copy.
bool NoteList::set(const char* key, int kind, int count, const void* values) {
    if (!valid_note_key(key) || count < 0 || (count > 0 && !values)) return false;
    if (kind == WM_NOTE_TEXT) {
        auto texts = static_cast<const char* const*>(values);
        for (int i = 0; i < count; i++) {
            // A text takes exactly one line in the file, so a line break inside it would shift the
            // values that follow.
            if (!texts[i] || strnlen(texts[i], WM_NOTE_TEXT_MAX + 1) > WM_NOTE_TEXT_MAX ||
                std::strpbrk(texts[i], "\n\r"))
                return false;
        }
    }
    WMNoteRecord* r = find(key, true);
    if (!r) return false;
    free_values(r);
    r->kind = kind;
    r->count = count;
    // A count of 0 is valid and stores an empty note of this kind.
    if (count == 0) return true;
    if (kind == WM_NOTE_INT) {
        r->ints = static_cast<int*>(std::malloc(size_t(count) * sizeof(int)));
        std::memcpy(r->ints, values, size_t(count) * sizeof(int));
    } else if (kind == WM_NOTE_FLOAT) {
        r->floats = static_cast<float*>(std::malloc(size_t(count) * sizeof(float)));
        std::memcpy(r->floats, values, size_t(count) * sizeof(float));
    } else {
        auto texts = static_cast<const char* const*>(values);
        r->texts = static_cast<char**>(std::calloc(size_t(count), sizeof(char*)));
        for (int i = 0; i < count; i++) r->texts[i] = strdup(texts[i]);
    }
    return true;
}

// Does not create a missing note, and leaves *value untouched when it returns false.
bool NoteList::get_text(const char* key, std::string* value) {
    WMNoteRecord* r = find(key, false);
    if (!r || r->kind != WM_NOTE_TEXT || r->count < 1 || !r->texts[0]) return false;
    *value = r->texts[0];
    return true;
}

// Constructed on the first call and shared by all the C functions below.
NoteList& process_notes() {
    static NoteList list;
    return list;
}

}  // namespace formkit

using formkit::process_notes;

extern "C" {

// Adds to what the list already holds; a second file's values win for equal keys.
int WMOpenNoteFile(const char* path) {
    return path && process_notes().read(path) ? 1 : 0;
}

int WMUpdateNoteFile(const char* path) {
    return path && process_notes().write(path) ? 1 : 0;
}

// A null path discards the notes without writing them.
int WMCloseNoteFile(const char* path) {
    if (path) process_notes().write(path);
    process_notes().clear();
    return 1;
}

int WMSetIntNote(const char* key, int count, const int* values) {
    return process_notes().set(key, WM_NOTE_INT, count, values) ? 1 : 0;
}

int WMSetFloatNote(const char* key, int count, const float* values) {
    return process_notes().set(key, WM_NOTE_FLOAT, count, values) ? 1 : 0;
}

int WMSetStringNote(const char* key, int count, const char* const* texts) {
    return process_notes().set(key, WM_NOTE_TEXT, count, texts) ? 1 : 0;
}

// Passing null for values fetches just the count, so a caller can size its array and call again.
// The array must hold that many ints.
int WMGetIntNote(const char* key, int* count, int* values) {
    WMNoteRecord* r = key ? process_notes().find(key, false) : nullptr;
    if (!r || r->kind != WM_NOTE_INT) return 0;
    if (count) *count = r->count;
    if (values && r->count) std::memcpy(values, r->ints, size_t(r->count) * sizeof(int));
    return 1;
}

int WMGetFloatNote(const char* key, int* count, float* values) {
    WMNoteRecord* r = key ? process_notes().find(key, false) : nullptr;
    if (!r || r->kind != WM_NOTE_FLOAT) return 0;
    if (count) *count = r->count;
    if (values && r->count) std::memcpy(values, r->floats, size_t(r->count) * sizeof(float));
    return 1;
}

// Each non-null slot needs room for WM_NOTE_TEXT_MAX + 1 bytes, and texts itself needs as many
// slots as the count. Null slots are skipped.
int WMGetStringNote(const char* key, int* count, char** texts) {
    WMNoteRecord* r = key ? process_notes().find(key, false) : nullptr;
    if (!r || r->kind != WM_NOTE_TEXT) return 0;
    if (count) *count = r->count;
    for (int i = 0; texts && i < r->count; i++)
        if (texts[i]) std::snprintf(texts[i], WM_NOTE_TEXT_MAX + 1, "%s", r->texts[i]);
    return 1;
}

int WMRemoveNote(const char* key) {
    return key && process_notes().remove(key) ? 1 : 0;
}

// Hands out the list's own record, not a copy; the pointer ends with WMRemoveNote on that key or
// WMCloseNoteFile.
WMNoteRecord* get_rec(const char* key, int create) {
    return key ? process_notes().find(key, create != 0) : nullptr;
}

// The array has full length even when the input runs short: the scan stops and the rest stays 0.
// The caller frees it.
int* get_int(FILE* file, int count) {
    if (!file || count <= 0) return nullptr;
    int* out = static_cast<int*>(std::calloc(size_t(count), sizeof(int)));
    for (int i = 0; out && i < count; i++)
        if (std::fscanf(file, "%d", &out[i]) != 1) break;
    return out;
}

float* get_float(FILE* file, int count) {
    if (!file || count <= 0) return nullptr;
    float* out = static_cast<float*>(std::calloc(size_t(count), sizeof(float)));
    for (int i = 0; out && i < count; i++)
        if (std::fscanf(file, "%f", &out[i]) != 1) break;
    return out;
}

// Past the end of the file the remaining entries become empty strings, because read_line clears
// the line before it reads.
char** get_text(FILE* file, int count) {
    if (!file || count <= 0) return nullptr;
    char** out = static_cast<char**>(std::calloc(size_t(count), sizeof(char*)));
    std::string line;
    for (int i = 0; out && i < count; i++) {
        formkit::read_line(file, &line, WM_NOTE_TEXT_MAX);
        out[i] = strdup(line.c_str());
    }
    return out;
}

}  // extern "C"
