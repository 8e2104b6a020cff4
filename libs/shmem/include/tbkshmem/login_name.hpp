#pragma once
// The user's name as it goes into the session's file and object names
// (the arena id file, the backing and swap files, the semaphore, the
// program registry). Header-only: libraries that link nothing of the arena
// use it too.

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tbk {

// The value of `variable` (LOGNAME, USER) made safe for a file or object
// name: a character other than a letter, a digit or one of "._-@+" becomes
// '_' (a '/' would lead the name into another folder), and the name is cut
// to 64 characters. Unset or empty, the numeric user id stands in. Ordinary
// user names come through unchanged, so every program of a session forms
// the same names.
inline std::string login_name(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return std::to_string(getuid());
    std::string name(value);
    if (name.size() > 64) name.resize(64);
    for (char& c : name) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-' || c == '@' || c == '+';
        if (!safe) c = '_';
    }
    return name;
}

}  // namespace tbk
