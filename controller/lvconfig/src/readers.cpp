// The wizard's answer readers.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ct_platform/console.hpp"
#include "lvconfig/wizard.hpp"
#include "mc770/cfg.h"

namespace {

// Null stands for the standard stream, looked up on each use by in() and out().
FILE* g_in = nullptr;
FILE* g_out = nullptr;

FILE* in() {
    return g_in ? g_in : stdin;
}
FILE* out() {
    return g_out ? g_out : stdout;
}

// Standard input at an operator's terminal: keys typed ahead are waiting.
bool at_terminal() {
    // Input redirected through WIZ_vSetStreams never counts as a terminal, so scripted answers are
    // neither flushed as type-ahead nor held up by a key wait.
    return in() == stdin && ct::console::has_operator();
}

void discard_type_ahead() {
    if (at_terminal()) ct::console::flush_keys();
}

// One whole input line without its line end. Throws InputEnded when the
// input ended before any character.
std::string read_line() {
    // Prompts end without a newline, so they could stay in the buffer while the program waits.
    std::fflush(out());
    std::string line;
    if (at_terminal()) {
        char buf[1024];
        if (!ct::console::read_line(buf, sizeof buf)) throw lvconfig::InputEnded{};
        line = buf;
    } else {
        int c;
        // Tells an empty line from the end of input: a lone newline returns "", while EOF with
        // nothing before it throws. A last line without a newline is still returned.
        bool any = false;
        while ((c = std::fgetc(in())) != EOF) {
            any = true;
            if (c == '\n') break;
            line += static_cast<char>(c);
        }
        if (!any) throw lvconfig::InputEnded{};
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// An answer line cut to the answer buffer: at most its first six
// characters; the rest of the line is dropped with it.
void read_answer(char* answer) {
    std::string line = read_line();
    // The size given includes the terminator, hence one character fewer than the number passed.
    std::snprintf(answer, WIZ_ANSWER_SIZE - 1, "%s", line.c_str());
}

}  // namespace

void WIZ_vSetStreams(FILE* input, FILE* output) {
    g_in = input;
    g_out = output;
}

// Returns 1 with the default for an empty line or with the leading integer, so "4abc" gives 4.
// Other text returns 0 and leaves *result alone. The raw text stays in answer for callers that
// also look for letters.
int WIZ_iAskInteger(char* answer, int showSelection, int warn, int def, int* result) {
    discard_type_ahead();
    if (showSelection) {
        if (def < 0)
            std::fputs("Selection? ", out());
        else
            std::fprintf(out(), "Selection [%d]? ", def);
    }
    read_answer(answer);
    if (answer[0] == '\0') {
        *result = def;
        return 1;
    }
    int value;
    if (std::sscanf(answer, "%d", &value) == 1) {
        *result = value;
        return 1;
    }
    if (warn) std::fputs("Unrecognized answer. Try again.\n", out());
    return 0;
}

// Reuses the integer reader just to fill answer and ignores its verdict. Lower-case y as the first
// character means yes; an empty line, "n" or "Y" means no.
bool WIZ_bAskYesNo(char* answer) {
    int ignored = 0;
    WIZ_iAskInteger(answer, 0, 0, -1, &ignored);
    return answer[0] == 'y';
}

int WIZ_iAskValue(char* answer, double low, double high, double def, double* result) {
    discard_type_ahead();
    read_answer(answer);
    double value = def;
    // Text that is not a number counts as 0.0 and goes through the same range check: with limits
    // 485 to 515, "abc" is refused. An empty line keeps the default, which is checked too.
    if (answer[0] != '\0' && std::sscanf(answer, "%lf", &value) != 1) value = 0.0;
    if (value < low || value > high) {
        std::fprintf(out(), "Invalid entry. Provide a value between %.2f and %.2f.\n", low, high);
        *result = def;
        return 0;
    }
    *result = value;
    return 1;
}

int WIZ_iAskText(const char* prompt, char* answer, int size) {
    if (size > 0) answer[0] = '\0';
    discard_type_ahead();
    std::fputs(prompt, out());
    std::string line = read_line();
    // Repeats until a line has at least one character; InputEnded from read_line is the other way
    // out.
    while (line.empty()) {
        std::fputs("Input was empty, please try again.\n", out());
        std::fputs(prompt, out());
        line = read_line();
    }
    if (size > 0) std::snprintf(answer, static_cast<size_t>(size), "%s", line.c_str());
    return 0;
}

int WIZ_iPressAnyKey(int show) {
    if (show) std::fputs("\nPress any key to continue.", out());
    std::fflush(out());
    if (at_terminal()) ct::console::get_key(false);
    return 0;
}

// Returns 0 when the section is present or was added and 1 when adding failed; *found carries the
// matching flag.
int WIZ_iEnsureSection(const char* section, const char* file, int* found) {
    int first = 0, second = 0;
    CFG_iFindStrings(file, section, &first, section, &second);
    if (first) {
        *found = 1;
        return 0;
    }
    std::fprintf(stderr, "Adding [%s] section to %s.\n", section, file);
    std::string text = std::string("\n\n[") + section + "]";
    int result = 0;
    CFG_iInsertLineAfterSection(file, "BOGUSasdfkljqewr", text.c_str(), &result, 1);
    *found = result;
    if (!result) {
        std::fprintf(stderr, "Unable to add laser section (%s).\n", text.c_str());
        return 1;
    }
    return 0;
}
