// The image, buffer and text-file helpers both engines use.

#include "pkengine/image_support.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "imwin/imfile.h"
#include "imwin/output_file.hpp"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"

namespace pkengine {

// A nonzero result from positioning is returned as it stands and the read is skipped, so a caller
// must test the result before using the plane.
int read_plane(int stream, int z, int wave, int t, float* plane) {
    if (int rc = IMPosnZWT(stream, z, wave, t)) return rc;
    return IMRdSec(stream, plane);
}

int read_plane(int stream, int wave, int t, float* plane) {
    return read_plane(stream, 0, wave, t, plane);
}

int write_plane(int stream, int wave, int t, const float* plane) {
    if (int rc = IMPosnZWT(stream, 0, wave, t)) return rc;
    return IMWrSec(stream, plane);
}

bool is_window(int stream) {
    return IMRtWID(stream) > 0;
}

// True only for a non-empty run of decimal digits: "12" passes, while "12a", "-3", an empty name
// and null do not.
bool names_window(const char* name) {
    if (!name || !*name) return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

void scale_window(int stream, int wave, float min, float max) {
    const float scale[4] = {min, max, 1.0f, 0.0f};
    IWAlScl(stream, wave, scale);
}

void set_section_stats(int stream, int wave, int t, double min, double max, double mean) {
    IMAlExHdrValueZWT(stream, 0, wave, t, 5, min);
    IMAlExHdrValueZWT(stream, 0, wave, t, 6, max);
    IMAlExHdrValueZWT(stream, 0, wave, t, 7, mean);
}

// The old block is freed first, so the field must be null or hold a malloc block. A count of zero
// or less still allocates one element, so a null field afterwards means only that memory ran out.
bool fresh_doubles(double** field, int count, double value) {
    std::free(*field);
    *field = static_cast<double*>(std::malloc(sizeof(double) * size_t(count > 0 ? count : 1)));
    if (!*field) return false;
    for (int i = 0; i < count; ++i) (*field)[i] = value;
    return true;
}

// Same ownership rule as fresh_doubles, but calloc supplies zeroed elements.
bool fresh_floats(float** field, long long count) {
    std::free(*field);
    *field = static_cast<float*>(std::calloc(size_t(count > 0 ? count : 1), sizeof(float)));
    return *field != nullptr;
}

namespace {

// The temporaries behind the open text files. Left at exit, they are
// removed with the map.
std::mutex text_files_lock;
// Callers hold text_files_lock for as long as they use the returned map.
std::map<FILE*, std::unique_ptr<imwin::TemporaryFile>>& text_files() {
    static std::map<FILE*, std::unique_ptr<imwin::TemporaryFile>> files;
    return files;
}

}  // namespace

FILE* open_text_file(const char* path, std::string* reason) {
    if (std::string refusal = imwin::outputPathRefusal(path); !refusal.empty()) {
        *reason = refusal;
        return nullptr;
    }
    auto temporary = std::make_unique<imwin::TemporaryFile>();
    int fd = -1;
    if (!temporary->create(path, &fd)) {
        *reason = std::strerror(errno);
        return nullptr;
    }
    FILE* file = fdopen(fd, "w");
    if (!file) {
        *reason = std::strerror(errno);
        // No stream took over the descriptor, so it is closed here. The reason was read beforehand
        // because close may change errno.
        close(fd);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(text_files_lock);
    text_files()[file] = std::move(temporary);
    return file;
}

// The stream is closed on every path, but true comes back only for a published file. With publish
// false the result is false and the reason is left alone.
bool close_text_file(FILE* file, bool publish, std::string* reason) {
    std::unique_ptr<imwin::TemporaryFile> temporary;
    {
        // The entry leaves the map before fclose, since a later open may get the same FILE address
        // and would register under the same key.
        std::lock_guard<std::mutex> hold(text_files_lock);
        auto at = text_files().find(file);
        if (at != text_files().end()) {
            temporary = std::move(at->second);
            text_files().erase(at);
        }
    }
    // Cleared so that an old errno is not reported as this flush's error. An earlier failed write
    // can leave ferror set with errno still 0, hence the general wording below.
    errno = 0;
    const bool written = std::fflush(file) == 0 && !std::ferror(file);
    const int write_error = errno;
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    const int close_error = errno;
    if (!temporary || !publish) return false;
    if (!written || !closed) {
        const int error = !written ? write_error : close_error;
        *reason = error ? std::strerror(error) : "not every line could be written";
        return false;
    }
    *reason = temporary->commit();
    return reason->empty();
}

}  // namespace pkengine
