#pragma once
// Per-user settings files of the form library: note files (named lists of
// integers, floats or text lines), the resource defaults file and the
// scale-record file the chooser preview reads. Every function is extern "C"
// and works on one process-wide state per file kind.
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Longest key, text value or resource line the setters take.
#define WM_NOTE_TEXT_MAX 255

typedef enum WMNoteKind {
    WM_NOTE_NONE = 0,
    WM_NOTE_INT = 1,
    WM_NOTE_FLOAT = 2,
    WM_NOTE_TEXT = 3
} WMNoteKind;

// One note in memory; records are kept in the order their keys were first
// read or set.
typedef struct WMNoteRecord {
    struct WMNoteRecord* next;
    char key[WM_NOTE_TEXT_MAX + 1];
    int kind;  // WMNoteKind; WM_NOTE_NONE is neither returned nor written
    int count;
    int* ints;
    float* floats;
    char** texts;
} WMNoteRecord;

// ---- note files ----
// Reads the whole file into the list (records already there stay; equal
// keys take this file's values). 0 when it cannot be read.
int WMOpenNoteFile(const char* path);
// WMUpdateNoteFile, then empties the list; 1.
int WMCloseNoteFile(const char* path);
// Writes every record to path; 0 when it cannot be created.
int WMUpdateNoteFile(const char* path);
// 1; 0 for a key that is empty, holds a blank or is longer than 255
// characters, a negative count, and (texts) a value longer than 255
// characters or holding a line end.
int WMSetIntNote(const char* key, int count, const int* values);
int WMSetFloatNote(const char* key, int count, const float* values);
int WMSetStringNote(const char* key, int count, const char* const* texts);
// 1, or 0 (outputs untouched) when the key is absent or of another kind. The
// caller's arrays hold the record's count; text buffers 256 bytes each.
int WMGetIntNote(const char* key, int* count, int* values);
int WMGetFloatNote(const char* key, int* count, float* values);
int WMGetStringNote(const char* key, int* count, char** texts);
// 1, or 0 when absent.
int WMRemoveNote(const char* key);

// Helpers of the reader: the record of a key (appended when create is set),
// or NULL; arrays read from a file (malloc'd, NULL for count 0; free()).
WMNoteRecord* get_rec(const char* key, int create);
int* get_int(FILE* file, int count);
float* get_float(FILE* file, int count);
// Each text a line of at most 255 characters without its line end; a longer
// line is cut and its rest skipped. Free each text, then the array.
char** get_text(FILE* file, int count);

// ---- resource defaults ----
// Value types of resources.
#define WM_RES_TEXT 0
#define WM_RES_FLOAT 2
#define WM_RES_LONG 7

// Sets the resource file (path, or $HOME/.qendefault) and the program prefix
// ("name.N." for instance N above 0, else "name*"); 1, or -1 when HOME is
// not set.
int QENSetResEnv(const char* program, int instance, const char* path);
// 1 when at least one line matched (the last one wins), else 0. Text values
// are read into one buffer of 256 bytes.
int QENGetResource(const char* name, void* values, int type, int count);
// Replaces the resource's line (it goes to the end of the file); 1, or 0
// when the file cannot be rewritten.
int QENSaveResource(const char* name, const void* values, int type, int count);
int get_qen_def(FILE* file, const char* name, void* values, int type, int count);
// Copies `in` (may be NULL) to `out` without the resource's lines and
// appends the new line.
int save_qen_def(FILE* in, FILE* out, const char* name, const void* values, int type, int count);
int wr_res(FILE* file, const char* key, const void* values, int type, int count);
void put_float_attr(FILE* file, const float* values, int count);
void put_long_attr(FILE* file, const long* values, int count);
void put_char_attr(FILE* file, const char* value, int count);
void get_float_attr(FILE* file, float* values, int count);
void get_long_attr(FILE* file, long* values, int count);
// Reads count blank-delimited words into the same 256-byte buffer.
void get_char_attr(FILE* file, char* value, int count);
void skip_line(FILE* file);
// 1 when the file can be opened for reading and writing.
int IsFile(const char* path);
// Index of the first 48-byte entry (name pointer first) whose name equals
// name, or -1; the table ends at the entry whose 64-bit word at byte 32 is -1.
int get_parm(const char* name, const void* table);

// ---- scale records ----
// Record size and layout: base name (220 bytes, zero-terminated), then per
// wavelength w 16 bytes at 220 + 16 w: minimum, maximum, gamma (floats) and
// 4 bytes of the storing program.
#define WM_SCALE_RECORD_SIZE 340
#define WM_SCALE_NAME_SIZE 220
#define WM_SCALE_RECORDS 100

// Opens (creating) scale_db in the settings folder and reads it; 1 or 0.
int WMOpenSclFile(void);
// The first record whose name is the path's base name, alone or followed by
// an extension ("img" finds "img.tif", not "img10.tif"); 1, or 0.
int WMGetSclRec(const char* image_path, void* record);
// Stores the record under the path's base name (the newest); 0 without an
// open file, for a path without "/" or a base name of 220 bytes or more.
int WMSaveSclRec(const char* image_path, const void* record);
// Writes the records back and closes; 0, or -1 when writing failed or no
// file was open.
int WMCloseSclFile(void);

// ---- remembered chooser defaults ----
// The remembered directory and pattern of the current note keys (HOME and
// "*" at first); 1, or 0 when the settings folder cannot be made.
int WMGetDefDirPat(char* directory, char* pattern);
// 1, or 0 when the settings folder cannot be made or no keys are set.
int WMSaveDefDirPat(const char* directory, const char* pattern);
// One value under a key of the start-up notes file $HOME/.qenstartup; 1.
int WMSaveDefDirec(const char* key, const char* value);
int WMSaveDefPat(const char* key, const char* value);

#ifdef __cplusplus
}
#endif
