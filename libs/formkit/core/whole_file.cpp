#include "whole_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace formkit {

bool write_whole_file(const std::string& path, const std::function<bool(FILE*)>& fill) {
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    FILE* out = fdopen(fd, "w");
    if (!out) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    bool ok = fill(out);
    ok = !std::ferror(out) && ok;
    ok = std::fclose(out) == 0 && ok;
    if (ok) {
        // The file's usual permissions rather than mkstemp's 0600.
        mode_t mask = umask(0);
        umask(mask);
        ok = chmod(temp.c_str(), 0666 & ~mask) == 0;
    }
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

}  // namespace formkit
