#pragma once
// Operations on the controller INI file mc770_lv.ini: locations, the field
// reader with its section cache, writers, section repairs, dated backups and
// the older I/O-controller/shutter layout conversion. Shared by mc770_lv and
// lvconfig. Every change is a complete new copy written to a temporary file
// in the INI's folder and renamed over it; a change that fails leaves the
// file as it was.

#include <string>

// Result codes shared by the readers and writers.
enum {
    CFG_OK = 0,
    CFG_NO_FILE_NAME = 1,
    CFG_CANNOT_OPEN = 11,
    CFG_CANNOT_WRITE = 12,
    CFG_NO_SECTION = 13,
    CFG_NO_KEY = 14,
    CFG_BAD_VALUE = 15,
    CFG_EMPTY_VALUE = 16,
    CFG_OUT_OF_RANGE = 17,  // the range-checked readers: a value outside its range
};

// Value types of CFG_iReadField.
enum { CFG_TEXT = 0, CFG_INT = 1, CFG_DOUBLE = 2, CFG_TEXT2 = 3, CFG_FLOAT = 4, CFG_LONG = 5 };

// Where the operations' messages go. The controller points these at its
// console and log; the defaults write to stderr/stdout and never pause.
struct CFG_Output {
    void (*error)(const char* text);  // error line (console and log)
    void (*log)(const char* text);    // log line, echoed on the console
    void (*pause)();                  // "Press any key to continue.\n" and a key wait
    int (*verbosity)();               // 0 where there is no verbosity level
};
void CFG_vSetOutput(const CFG_Output& output);

extern "C" {

// The root folder: the environment variable mc770_lv when set, else
// "/mc770_lv".
const char* CFG_GetSwRoot();
// "<root>/config/mc770_lv.ini", built on the first call and kept.
const char* CFG_GetConfigFileName();
// Forgets the kept name: the next call builds it from the root of then.
void CFG_vResetConfigFileName();
// Copies the INI path into `buffer` (at least 256 bytes); 1 (buffer emptied)
// when the file does not exist, else 0.
int CFG_iCheckConfigFile(char* buffer);

// Reads `key` of `section`. `text` (254 bytes or more) always receives the
// value text, empty after a failure; only the destination of `type` is
// written, and only on success. 0, 1 (no file: the cache is dropped), 11, 13,
// 14, 15 or 16.
int CFG_iReadField(const char* file, const char* section, const char* key, char* text, int type,
                   int* int_value, long* long_value, float* float_value, double* double_value,
                   int warn);
// Replaces (or with `del` removes) the key's line; with `create` adds a
// missing key or section. 0, 11, 12 or 13 (section missing without create).
int CFG_iWriteField(const char* file, const char* section, const char* key, const char* value,
                    int warn, int create, int del, int backup);
// Removes every line of `key` in `section` (both compared without case).
// 0 when a line was removed, 1 when none was, 11, 12.
int CFG_iDeleteField(const char* file, const char* section, const char* key);
// Writes `line` after each header of `section` (*result 1), or with `append`
// at the end when there is none (*result 2). 0, 1 (no section), 11 or 12.
int CFG_iInsertLineAfterSection(const char* file, const char* section, const char* line,
                                int* result, int append);
// Removes the section's header and lines. 0 when found and removed, else 1.
int CFG_iRemoveEntireSection(const char* file, const char* section, int backup);
// Renames every header of `old_name`; *found 1 when one was renamed. 0 or 1.
int CFG_iRenameSection(const char* file, const char* old_name, int* found, const char* new_name);
// Searches two texts (without case) line by line. 0, or 1 when the file
// cannot be opened.
int CFG_iFindStrings(const char* file, const char* first, int* first_found, const char* second,
                     int* second_found);
// Copies `file` to "mc770_lv_YYYY-MM-DD-HHMM_<tag>.ini" in the folder that
// holds `file` (for the controller's INI, <root>/config).
// 0, or 1 when the copy could not be made.
int CFG_iBackupConfigFile(const char* file, const char* tag);
// Converts the older shutter/I-O controller layout. 0 or the OR of the
// failing operations' codes.
int CFG_iApplyMicShutterUpdates(const char* file, int port_address);
// Range-checked reads of an integer (CFG_INT) and a double (CFG_DOUBLE) key:
// a number outside [low, high] (for an integer also one past the int range,
// for a double also NaN or an infinity) prints "CONFIG ERROR: [section]
// "key" = value is out of range (low to high).\n" through the error output,
// whatever `warn` says, leaves the destination as it was and gives 17; any
// other result is that of CFG_iReadField.
int CFG_iReadIntInRange(const char* file, const char* section, const char* key, int* value, int low,
                        int high, int warn);
int CFG_iReadDoubleInRange(const char* file, const char* section, const char* key, double* value,
                           double low, double high, int warn);
// Splits `text` at blanks, tabs and newlines into at most `n` doubles;
// returns the count read.
int CFG_iParseDoubles(char* text, int n, double* values);

}  // extern "C"

// The dated backup name of `file` for `tag` at the current time (for callers
// and tests): beside `file`.
std::string CFG_sBackupName(const char* file, const char* tag);

// One section of one INI file, for modules that read and write a section.
class CFG_Section {
  public:
    CFG_Section(std::string file, std::string section)
        : file_(std::move(file)), section_(std::move(section)) {}
    bool exists() const;
    int read_int(const char* key, int fallback) const;
    double read_double(const char* key, double fallback) const;
    // The same, through the range-checked readers: the fallback also for a
    // value outside [low, high], which is reported.
    int read_int_in(const char* key, int fallback, int low, int high) const;
    double read_double_in(const char* key, double fallback, double low, double high) const;
    void write_text(const char* key, const char* value) const;
    void write_int(const char* key, int value) const;
    // True when no line was removed.
    bool remove_key(const char* key) const;
    const std::string& file() const { return file_; }
    const std::string& section() const { return section_; }

  private:
    std::string file_;
    std::string section_;
};
