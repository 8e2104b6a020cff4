// Reading the time-lapse list file.
#include "list_file.hpp"

// Takes the list byte by byte, so a NUL byte is noticed and a line is refused before it can
// outgrow the limit. Any refusal empties `lines`, so a caller never gets half a list.
bool readTimeLapseList(std::FILE* list, const std::string& name, std::vector<std::string>& lines,
                       std::string& error) {
    lines.clear();
    std::string line;
    auto refuse = [&](const std::string& why) {
        error = "Line " + std::to_string(lines.size() + 1) + " of list file " + name + " " + why;
        lines.clear();
        return false;
    };
    for (int c = std::fgetc(list); c != EOF; c = std::fgetc(list)) {
        // Reached only when a further byte has arrived, so exactly kListMaxLines lines with
        // nothing after them still pass.
        if (lines.size() == kListMaxLines) {
            error = "List file " + name + " holds more than " + std::to_string(kListMaxLines) +
                    " lines";
            lines.clear();
            return false;
        }
        line.clear();
        for (; c != EOF && c != '\n'; c = std::fgetc(list)) {
            if (c == 0) return refuse("holds a NUL byte");
            if (line.size() == kListLineCharacters)
                return refuse("is longer than " + std::to_string(kListLineCharacters) +
                              " characters");
            line.push_back(char(c));
        }
        lines.push_back(line);
        if (c == EOF) break;
    }
    return true;
}
