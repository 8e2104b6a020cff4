// Running macro files of command lines.

#include "core/startup_macro.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "formkit/formkit.h"

namespace {

// Builds the startup macro's path and runs a macro file by sending its lines one by one to
// CCDSendCommand.
bool debug_on() {
    return iDebugFlag && *iDebugFlag > 0;
}

}  // namespace

extern "C" {

void vGetStartupMacroName(char* buffer, int size) {
    if (!buffer || size <= 0) return;
    const char* home = std::getenv("HOME");
    // An unset HOME gives "/Scanora3D_Startup.exp"; a longer path is cut to fit the buffer.
    std::snprintf(buffer, static_cast<size_t>(size), "%s/Scanora3D_Startup.exp", home ? home : "");
}

int ReadK3DDef(int, const char* path) {
    if (!path) return 0;
    if (debug_on()) std::printf("\nReadK3DDef: Reading and executing startup macro %s.\n", path);
    FILE* file = std::fopen(path, "r");
    if (!file) return 0;
    WMLogMessage("Scanora3D: Reading startup file %s", path);
    char line[512];
    while (std::fgets(line, 511, file)) {
        // A '#' marks a comment only in the first column, since this test comes before leading
        // spaces are skipped.
        if (line[0] == '\n' || line[0] == '#') continue;
        line[std::strcspn(line, "\n")] = '\0';
        const char* command = line;
        while (*command == ' ') ++command;
        // The result is not looked at, so a failing command does not stop the lines after it.
        if (*command) CCDSendCommand(command, 1);
    }
    std::fclose(file);
    if (debug_on()) std::printf("ReadK3DDef: Finished reading startup macro %s.\n\n", path);
    return 1;
}

}  // extern "C"
