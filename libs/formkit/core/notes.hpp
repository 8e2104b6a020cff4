#pragma once
// Note lists and the per-user settings folder, shared by the settings files,
// the chooser defaults and the file choosers.
#include <cstdio>
#include <string>

#include "formkit/notes.h"

namespace formkit {

// A list of note records; the C functions use one process-wide list, the
// choosers private ones so that they never disturb a caller's open list.
struct NoteList {
    WMNoteRecord* head = nullptr;
    NoteList() = default;
    NoteList(const NoteList&) = delete;
    NoteList& operator=(const NoteList&) = delete;
    ~NoteList();
    void clear();
    WMNoteRecord* find(const char* key, bool create);
    bool remove(const char* key);
    // Adds the file's records (equal keys take its values); false when it
    // cannot be read.
    bool read(const char* path);
    void read(FILE* file);
    bool write(const char* path) const;
    // kind WM_NOTE_INT/FLOAT/TEXT; values an int, float or text array.
    bool set(const char* key, int kind, int count, const void* values);
    // The first text of a TEXT note.
    bool get_text(const char* key, std::string* value);
};

NoteList& process_notes();
// No blanks, not empty, at most 255 characters.
bool valid_note_key(const char* key);

// "$HOME/.celestor_<host>" (".celestor" without a host name), made with
// mode 0755 when missing; false (with the message on standard output) when
// it cannot be made.
bool settings_folder(std::string* folder);

// The remembered directory and pattern under two note keys, from the
// settings folder's note file; false when neither is stored.
bool remembered_dir_pat(const std::string& dir_key, const std::string& pat_key, std::string* dir,
                        std::string* pat);
bool remember_dir_pat(const std::string& dir_key, const std::string& pat_key,
                      const std::string& dir, const std::string& pat);

}  // namespace formkit
