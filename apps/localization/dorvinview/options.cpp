// DorvinView's command line.
#include "options.hpp"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace dorvinview {

// Turns the argument words into an Options value and supplies the usage text. Parsing first looks
// for -help in every position, so it wins even over an unknown option that precedes it. The first
// word then becomes the window and the rest are read as options, an unknown one ending the parse
// at once.
Options parseOptions(int argc, const char* const* argv) {
    Options o;
    for (int k = 1; k < argc; ++k)
        if (strcasecmp(argv[k], "-help") == 0) {
            o.result = Options::Help;
            return o;
        }
    int i = 1;
    if (argc > 1 && strcasecmp(argv[1], "-help") != 0) {
        o.window = std::string(argv[1]).substr(0, 256);
        i = 2;
    }
    for (; i < argc; ++i) {
        const char* w = argv[i];
        if (w[0] != '-') continue;
        if (strcasecmp(w + 1, "localizationData") == 0) {
            // The ++i consumes the value, so a file name beginning with '-' is not taken for an
            // option.
            if (i + 1 < argc) o.table = std::string(argv[++i]).substr(0, 256);
        } else if (strcasecmp(w + 1, "viewStyle") == 0) {
            if (i + 1 < argc) {
                const char* v = argv[++i];
                // A word outside these three leaves the style at its default of 0.
                if (strcasecmp(v, "frame") == 0)
                    o.style = 0;
                else if (strcasecmp(v, "cumulative") == 0)
                    o.style = 1;
                else if (strcasecmp(v, "all") == 0)
                    o.style = 2;
            }
        } else {
            o.result = Options::Unrecognized;
            return o;
        }
    }
    return o;
}

std::string usage(const char* program) {
    // Keeps what follows the last slash: "/opt/bin/DorvinView" gives "DorvinView". A null program
    // falls back to the fixed name.
    const char* slash = program ? std::strrchr(program, '/') : nullptr;
    const char* name = slash ? slash + 1 : (program ? program : "DorvinView");
    char text[512];
    std::snprintf(text, sizeof text,
                  "usage: %s [ WindowNumber ] \n   Optional Arguments:\n     [ -viewStyle { Frame "
                  "| Cumulative | All } ]\n     [ -localizationData filename ]\n     [ -help]\n",
                  name);
    return text;
}

}  // namespace dorvinview
