// The command line of DorvinView.
#pragma once

#include <string>

namespace dorvinview {

struct Options {
    enum Result { Run, Help, Unrecognized } result = Run;
    std::string window, table;
    int style = 0;  // 0 frame, 1 cumulative, 2 all
};

// `[window] [-viewStyle Frame|Cumulative|All] [-localizationData name]
// [-help]`; option words in any case. A value-taking option as the last
// word is ignored.
Options parseOptions(int argc, const char* const* argv);

// The usage text with the program's base name.
std::string usage(const char* program);

}  // namespace dorvinview
