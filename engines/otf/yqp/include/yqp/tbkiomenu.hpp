#pragma once
// The menu framework of the numeric programs: a dialog with file fields, a
// sub-region and wavelength selection read from the input image and the
// program's own options; a csh job script that runs the program with them
// and sends its output to a log; and the start of that script, at once or
// through the queue command, beside a terminal that follows the log.

#include <string>
#include <vector>

namespace tbk {

constexpr int kMaxOptions = 19;
constexpr int kMaxSlots = 10;
constexpr int kText = 181;  // text fields: 180 characters and the terminator
constexpr int kFieldMask = 1;  // the group of every bound field (refreshed together)

enum OptionKind { kToggle = 3, kInvertedToggle = -3, kInteger = 1, kReal = 2, kTextOption = 4 };
enum SlotKind { kInputImage = 1, kInputFile = 2, kOutputImage = 3, kOutputFile = 4 };
// Region rows.
enum { kRowX = 0, kRowY, kRowZ, kRowT, kRowW1 };

struct MenuOption {
    int count = 0;  // values; 0 ends the table
    int kind = 0;
    char word[81] = {};
};

struct FileSlot {
    int kind = 0;  // 0 ends the list
    char label[kText] = {};
    char name[kText] = {};
    char pattern[kText] = {};  // chooser folder/filter, or the output suffix
};

struct ImageFacts {
    bool read = false;  // a header was read
    int nx = 0, ny = 0, nz = 0, nt = 0, nw = 0, mode = 0;
    float waves[5] = {}, wave_min[5] = {}, wave_max[5] = {};
    float min = 0, max = 0, mean = 0;
    float spacing[3] = {};
    int type = 0, lens = 0, data1 = 0, data2 = 0;
    float value1 = 0, value2 = 0;
};

struct MenuDescriptor;

// The program's hooks; a null hook does nothing.
struct MenuHooks {
    void (*personal)(MenuDescriptor*) = nullptr;
    void (*personal_extra)(MenuDescriptor*) = nullptr;
    void (*personal_newinput)(MenuDescriptor*) = nullptr;
    void (*personal_newregion)(MenuDescriptor*) = nullptr;
};

struct MenuDescriptor {
    MenuOption options[kMaxOptions + 1];
    // Value stores, drawn in table order: toggles and integer options from
    // ints, real options from reals, text options from texts.
    int ints[40] = {};
    float reals[40] = {};
    char texts[10][kText] = {};
    FileSlot slots[kMaxSlots + 1];
    ImageFacts image;
    int region[9][3] = {};  // X, Y, Z, T: start, end, increment; W1-5: nm, selected, 1
    char range_labels[9][21] = {};
    int last_changed = 0;
    char comfile[kText] = {};
    char logfile[kText] = {};
    char program[21] = {};
    char program_path[512] = {};
    int nice = 1;
    char qcommand[81] = "NULL";
    MenuHooks hooks;
    void* user = nullptr;  // the program's own state
};

// The value stores of option i (0-based): pointers into ints, reals, texts.
int* option_ints(MenuDescriptor& d, int option);
float* option_reals(MenuDescriptor& d, int option);
char* option_text(MenuDescriptor& d, int option);
// Appends an option; returns its index.
int add_option(MenuDescriptor& d, int kind, const char* word, int count = 1);
// Sets slot k (1-based).
void set_slot(MenuDescriptor& d, int k, int kind, const char* label, const char* name,
              const char* pattern);
void set_text(char* field, const std::string& text, size_t capacity = kText);
// The text without trailing blanks and control characters.
std::string trimmed_text(const char* text);

// Start-up values: increments 1, the program path and the default command
// and log files in the LV_DATA folder (the working directory when unset).
void menu_init(MenuDescriptor& d, const char* program);

// Builds and shows the dialog and runs the event loop; never returns.
[[noreturn]] void tbkiomenu(const char* title, const char* extra_title, const char* help_topic,
                            const char* program, MenuDescriptor& d);

// The queues of QUE1 ... QUE10 (at most 20 characters of each); `error` set
// when one is found and QCOMMAND is unset (no queues then).
struct Queue {
    std::string name, command;
};
std::vector<Queue> get_ques(std::string& error);

// Dialog actions, also run by tests without a display (messages then go
// through the form library's dialog hook).
void call_fileio(MenuDescriptor& d, int k);
void call_regionedit(MenuDescriptor& d, int row);
// Writes the job script; 0, or -1 when a check failed (nothing written).
int call_writecomfile(MenuDescriptor& d, int validate);
// 3 writable; -1 no name, -2 no write access, -3 not readable, -4 no space.
int check_output_path(long sx, long sy, long sz, int mode, const char* path, int check_space);
// The job's command text (without the script's two header lines); empty
// with `error` set when it cannot be built.
std::string job_command(const MenuDescriptor& d, std::string& error);
// A file name as one csh word: single-quoted, ' written as '\'' (a leading
// "~/" left outside the quotes).
std::string csh_quote(const std::string& text);
// The line the form library's Do It runs: the queue command, a blank and the
// script path, or the script path alone.
const char* run_line(MenuDescriptor& d);

}  // namespace tbk
