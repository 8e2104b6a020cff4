#pragma once
// The user's name as it goes into the session's file and object names
// (the arena id file, the backing and swap files, the semaphore, the
// program registry). Header-only: libraries that link nothing of the arena
// use it too.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace tbk {

// The user's entry in the password database, else the numeric uid.
inline std::string account_name() {
    struct passwd entry, *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_name && *found->pw_name && !std::strchr(found->pw_name, '/'))
        return found->pw_name;
    return std::to_string(getuid());
}

// The environment variable `variable` (LOGNAME, USER) when it is set;
// nothing when it is not. A value holding a '/' would lead a name into
// another folder, so the account's name stands in for it.
inline std::optional<std::string> environment_login(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value) return std::nullopt;
    if (std::strchr(value, '/')) return account_name();
    return std::string(value);
}

// `variable` when set and not empty, else the account's name.
inline std::string login_name(const char* variable) {
    std::optional<std::string> name = environment_login(variable);
    return name && !name->empty() ? *name : account_name();
}

}  // namespace tbk
