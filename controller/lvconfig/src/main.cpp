// lvconfig: updates the controller's mc770_lv.ini at the console.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lvconfig/wizard.hpp"
#include "mc770/cfg.h"

namespace {

void to_stderr(const char* text) {
    std::fputs(text, stderr);
}
void no_pause() {}
int no_verbosity() {
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir = nullptr;
    std::string dir_word;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0) {
            std::printf("\nLumenvale IC %4.2f (build %s) Configuration Options:\n\n", 5.40,
                        "28310");
            std::printf("  -d X    Configure the software in directory X (default=/)\n");
            return 0;
        }
        if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc) {
            dir_word = argv[++i];
            // Only the text before the first blank or tab is kept; with neither present,
            // find_first_of yields npos and the whole argument is taken. "/lv -x" given as one
            // argument becomes "/lv".
            dir_word = dir_word.substr(0, dir_word.find_first_of(" \t"));
            // The pointer borrows the string's buffer, so dir_word is declared outside the loop
            // and must not change again before compute_locations has read dir.
            dir = dir_word.c_str();
        }
    }
    CFG_vSetOutput(CFG_Output{to_stderr, to_stderr, no_pause, no_verbosity});
    try {
        lvconfig::Wizard wizard(lvconfig::compute_locations(dir, std::getenv("mc770_lv")));
        return wizard.run();
    } catch (const lvconfig::InputEnded&) {
        // Pushes out a prompt still waiting in stdout before the message goes to stderr.
        std::fflush(stdout);
        std::fputs("\nEnd of input: the answers given so far are applied.\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lvconfig: %s\n", e.what());
        return 1;
    }
}
