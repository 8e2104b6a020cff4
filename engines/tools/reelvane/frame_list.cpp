// The list of JPEG frames.
#include "frame_list.hpp"

#include <cstring>

namespace reelvane {

// Cuts each line's tail after dropping comments and empty lines; a line of white space alone
// shrinks to nothing and is dropped too, while leading blanks stay in the name.
std::vector<std::string> readFrameList(std::FILE* list) {
    std::vector<std::string> names;
    char line[1025];
    while (std::fgets(line, sizeof line, list)) {
        if (line[0] == '\n' || line[0] == '#' || line[0] == '\0') continue;
        size_t n = std::strlen(line);
        while (n > 0 && std::strchr(" \t\r\n\v\f", line[n - 1])) line[--n] = '\0';
        if (n > 0) names.push_back(line);
    }
    return names;
}

}  // namespace reelvane
