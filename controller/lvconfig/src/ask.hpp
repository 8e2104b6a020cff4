#pragma once
// The list-question loop shared by the question groups.

#include <cstdio>
#include <functional>
#include <string>

#include "lvconfig/wizard.hpp"

namespace lvconfig {

// Shows the list, reads an answer, and repeats until `allowed` takes it.
// `invalid` (may be null) is printed after an answer that is not allowed.
inline int ask_list(const std::function<void()>& show, int def,
                    const std::function<bool(int)>& allowed, const char* invalid,
                    int show_selection = 1) {
    char answer[WIZ_ANSWER_SIZE];
    for (;;) {
        show();
        int value = def;
        if (WIZ_iAskInteger(answer, show_selection, 1, def, &value) != 1) continue;
        if (allowed(value)) return value;
        if (invalid) std::fputs(invalid, stdout);
    }
}

// A yes/no question with its own prompt.
inline bool ask_yes_no(const char* prompt) {
    std::fputs(prompt, stdout);
    char answer[WIZ_ANSWER_SIZE];
    return WIZ_bAskYesNo(answer);
}

// "%s %d" of a section base name and a number.
inline std::string numbered(const char* base, int n) {
    return std::string(base) + " " + std::to_string(n);
}

}  // namespace lvconfig
