// Experiment macro lines: reading the file into the command list and
// command words.

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "core/text_scan.hpp"
#include "macro/macro_program.h"
#include "macro_internal.h"
#include "stage/stage_view.h"

// Turns a macro text file into a doubly linked list of instruction nodes and supplies the
// command-word helpers used to classify them. sReadMacroCommandList gathers finished instructions
// in a vector first and makes nodes only after the file was read without a refusal, so a refused
// macro leaves no partial list. The list ends in an empty node whose text is null, which is where
// walkers stop. The reader returns the head through its argument and does not set the global
// itself.
MacroCommandNode* gCommListStart = nullptr;

namespace {
bool last_read_refused = false;  // the last read refused a line (message shown)
}  // namespace

bool bMacroReadRefusedLine() {
    return last_read_refused;
}

namespace {

using k3dtext::skip_lead;

// Trailing spaces and line feeds go; tabs and carriage returns stay.
void trim_tail(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) {
        s.pop_back();
    }
}

// Reads one piece of at most `max` characters; false at the end of file.
// *whole tells whether the piece ended its physical line.
bool read_piece(FILE* f, size_t max, std::string& out, bool* whole) {
    // fgets counts the terminator in its size, so the extra byte lets a piece hold `max`
    // characters, line feed included.
    std::vector<char> buf(max + 1);
    if (!fgets(buf.data(), static_cast<int>(buf.size()), f)) {
        return false;
    }
    out = buf.data();
    *whole = !out.empty() && out.back() == '\n';
    if (!*whole) {
        // Peeking one character tells a last line without a line feed from one cut at `max`. The
        // character is pushed back so that the next piece starts with it.
        const int c = fgetc(f);
        if (c == EOF) {
            *whole = true;
        } else {
            ungetc(c, f);
        }
    }
    return true;
}

void skip_rest_of_line(FILE* f) {
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') {
    }
}

// calloc leaves text and next null, so a new node already serves as the end of the list until it
// is filled.
MacroCommandNode* new_node(MacroCommandNode* prev) {
    auto* n = static_cast<MacroCommandNode*>(calloc(1, sizeof(MacroCommandNode)));
    n->prev = prev;
    if (prev) {
        prev->next = n;
    }
    return n;
}

}  // namespace

void vFreeCommandList(MacroCommandNode* head) {
    while (head) {
        MacroCommandNode* next = head->next;
        free(head->text);
        free(head);
        head = next;
    }
}

std::string sMacroCommandWord(const char* line) {
    std::string word;
    if (!line) {
        return word;
    }
    for (const char* p = line; *p && *p != ' ' && *p != ',' && *p != '\n'; ++p) {
        word += *p;
    }
    return word;
}

// The result points into `line` and lives only as long as it does. "FILTERS A, B" gives "A, B".
const char* sMacroCommandArgs(const char* line) {
    if (!line) {
        return "";
    }
    const char* p = line;
    while (*p && *p != ' ' && *p != ',' && *p != '\n') {
        ++p;
    }
    while (*p == ' ' || *p == ',') {
        ++p;
    }
    return p;
}

bool bMacroWordIs(const char* line, const char* word) {
    return strcasecmp(sMacroCommandWord(line).c_str(), word) == 0;
}

MacroCommandNode* sReadMacroCommandList(const char* path, MacroCommandNode** head, int* count) {
    if (head) {
        *head = nullptr;
    }
    if (count) {
        *count = 0;
    }
    last_read_refused = false;
    std::string name = path ? path : "";
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    FILE* f = fopen(name.c_str(), "r");
    if (!f) {
        vMacroLoadMessage("Could not open macro file %s.", name.c_str());
        return nullptr;
    }

    std::vector<std::string> lines;
    std::string piece;
    bool whole = true;
    bool refused = false;
    while (!refused && read_piece(f, MACRO_LINE_MAX, piece, &whole)) {
        const char* p = skip_lead(piece.c_str());
        std::string text = p;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        // Dropped lines get no number, so the numbers in messages count kept instructions, not
        // lines of the file.
        if (text.size() <= 1) {
            continue;
        }
        if (text[0] == '#' || text[0] == '!') {
            if (!whole) {
                skip_rest_of_line(f);  // a comment is skipped whole
            }
            continue;
        }
        trim_tail(text);
        // A joined line may itself end in a hyphen, hence the loop. No space is put in at the
        // join, but one before the hyphen stays: "DO -" followed by "5" gives "DO 5".
        while (!text.empty() && text.back() == '-') {
            text.pop_back();
            std::string more;
            bool more_whole = true;
            if (!read_piece(f, MACRO_CONTINUATION_MAX, more, &more_whole)) {
                break;  // a hyphen on the last line joins nothing
            }
            std::string tail = skip_lead(more.c_str());
            trim_tail(tail);
            text += tail;
        }
        const int number = static_cast<int>(lines.size()) + 1;
        if (text.size() > MACRO_LINE_MAX) {
            vMacroLoadMessage(
                "Instruction %d is longer than %d characters after joining\n"
                "its continuation lines. Revise the macro and try again.",
                number, MACRO_LINE_MAX);
            refused = true;
            break;
        }
        if (text.size() > MACRO_DISPATCH_MAX && !bMacroIsControlWord(text.c_str())) {
            vMacroLoadMessage(
                "Instruction %d is longer than %d characters.\n"
                "Revise the macro and try again.",
                number, MACRO_DISPATCH_MAX);
            refused = true;
            break;
        }
        lines.push_back(text);
    }
    // Stored before the read-error test, so the flag stands for an over-long instruction only.
    last_read_refused = refused;
    if (ferror(f) && !refused) {
        vMacroLoadMessage("Unable to read macro file %s.", name.c_str());
        refused = true;
    }
    fclose(f);
    if (refused || lines.empty()) {
        return nullptr;
    }

    MacroCommandNode* first = new_node(nullptr);
    MacroCommandNode* node = first;
    MacroCommandNode* last = nullptr;
    // Each round fills the current node and appends an empty one, so three instructions make four
    // nodes. `last` stays on the final filled one.
    for (size_t i = 0; i < lines.size(); ++i) {
        node->text = strdup(lines[i].c_str());
        node->index = static_cast<int32_t>(i);
        last = node;
        node = new_node(node);
    }
    if (head) {
        *head = first;
    }
    if (count) {
        *count = static_cast<int>(lines.size());
    }
    return last;
}
