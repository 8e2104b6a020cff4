/*
 * Streams the caller's contents into a temporary file and commits it only when the fill, the
 * stream's error flag and the final close have all succeeded.
 */
#include "whole_file.hpp"

#include <unistd.h>

#include "imwin/output_file.hpp"

namespace formkit {

bool write_whole_file(const std::string& path, const std::function<bool(FILE*)>& fill) {
    imwin::TemporaryFile temporary;
    int fd = -1;
    if (!temporary.create(path, &fd)) return false;
    FILE* out = fdopen(fd, "w");
    if (!out) {
        close(fd);
        return false;
    }
    bool ok = fill(out);
    ok = !std::ferror(out) && ok;
    ok = std::fclose(out) == 0 && ok;
    return ok && temporary.commit().empty();
}

}  // namespace formkit
