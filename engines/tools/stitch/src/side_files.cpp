// The engine's side files (background images and tables, the default log)
// live in the temporary folder: LV_TMP when set, else /tmp. They, and a log
// the user names, are opened without following links and only when absent
// or a regular file of the user's own; the tables are written whole.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "imwin/imwin.h"
#include "imwin/output_file.hpp"
#include "internal.hpp"

namespace stitch {

std::string sideFilePath(const char* name) {
    const char* configured = IWGetConfig("LV_TMP");
    std::string folder = configured ? configured : "";
    while (!folder.empty() && (folder.back() == ' ' || folder.back() == '/')) folder.pop_back();
    if (folder.empty()) folder = "/tmp";
    return folder + "/" + name;
}

FILE* openSideFile(const char* name) {
    return openPlainFile(sideFilePath(name));
}

FILE* openPlainFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "w");
    if (!f) ::close(fd);
    return f;
}

bool writeSideFile(const char* name, const std::function<bool(FILE*)>& fill) {
    const std::string path = sideFilePath(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()))
        return false;
    // The commit refuses a link put at the name meanwhile.
    return imwin::writeWholeFile(path, fill, 0644);
}

}  // namespace stitch
