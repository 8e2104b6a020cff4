// Reading the time-lapse list file.
#include "list_file.hpp"

#include <cstring>

bool readTimeLapseList(std::FILE* list, const std::string& name, std::vector<std::string>& lines,
                       std::string& error) {
    char buffer[kListLineCharacters + 1];
    lines.clear();
    while (std::fgets(buffer, sizeof buffer, list)) {
        size_t length = std::strlen(buffer);
        const bool ended = length > 0 && buffer[length - 1] == '\n';
        // A full buffer without the line break: the line goes on, unless the
        // file ends right there.
        if (!ended && length == kListLineCharacters) {
            const int next = std::fgetc(list);
            if (next != EOF && next != '\n') {
                error = "Line " + std::to_string(lines.size() + 1) + " of list file " + name +
                        " is longer than " + std::to_string(kListLineCharacters) + " characters";
                return false;
            }
        }
        if (ended) buffer[length - 1] = 0;
        lines.emplace_back(buffer);
    }
    return true;
}
