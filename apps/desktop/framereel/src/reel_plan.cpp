/*
 * Plans a movie run and handles its files, keeping no state between calls. The stepping settings
 * give a frame count and duration, and step() walks the same settings, handing each (z, t) pair to
 * a callback. Frames go into a temporary folder under numbered names, a playlist lists them in
 * order, and movie_command() builds the encoder arguments around that playlist. The folder must
 * outlive the encoder's reading of it; remove_frame_folder() then clears it.
 */
#include "reel_plan.hpp"

#include "framesave/framesave.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace framereel {

namespace {
constexpr const char* kPrefix = "image";
}

// A range that is not looped, or has no positive increment, counts as 0, so the sum for a single
// loop is just that loop's count. Z 1 to 10 by 2 gives 5; with time 1 to 3 by 1 as well, 5 * 3 =
// 15, and forward-and-back makes 30.
int frame_count(const Stepping& s) {
    auto passes = [](bool on, const Range& r) {
        return on && r.increment > 0 ? (r.end - r.start + 1) / r.increment : 0;
    };
    const int nz = passes(s.loop_z, s.z), nt = passes(s.loop_time, s.time);
    int count = s.loop_z && s.loop_time ? nz * nt : nz + nt;
    if (s.mode == kForwardAndBack) count *= 2;
    return count;
}

std::string duration_text(int count, float rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f sec", rate > 0 ? count / rate : 0.0);
    return text;
}

// Calls show once per frame until the ranges are done or show returns false, which ends the whole
// run. With both loops on, each time point gets a full Z sweep, and time itself advances only
// upward, whatever the mode.
void step(const Stepping& s, int shown_t, const std::function<int()>& shown_z,
          const std::function<bool(int z, int t)>& show) {
    const bool forward = s.mode == kForward || s.mode == kForwardAndBack;
    const bool backward = s.mode == kBackward || s.mode == kForwardAndBack;
    // An increment of zero or less would never reach the limit, so it becomes 1.
    const int zinc = s.z.increment > 0 ? s.z.increment : 1;
    const int tinc = s.time.increment > 0 ? s.time.increment : 1;
    // Settings count from 1 with an inclusive end, while show gets indices from 0 and the limit is
    // exclusive: 1 to 10 with no reduction visits 0 to 9.
    const int zfirst = s.z.start - 1, zlimit = s.z.end - s.z_reduction;
    const int tfirst = s.time.start - 1, tlimit = s.time.end - s.time_reduction;
    if (s.loop_z) {
        int t = s.loop_time ? tfirst : shown_t;
        for (;;) {
            if (forward)
                for (int z = zfirst; z < zlimit; z += zinc)
                    if (!show(z, t)) return;
            if (backward)
                for (int z = zlimit - 1; z >= zfirst; z -= zinc)
                    if (!show(z, t)) return;
            if (!s.loop_time) return;
            t += tinc;
            if (t >= tlimit) return;
        }
    }
    if (!s.loop_time) return;
    // shown_z is asked again for every frame, so a change of Z during the run is followed.
    if (forward)
        for (int t = tfirst; t < tlimit; t += tinc)
            if (!show(shown_z(), t)) return;
    if (backward)
        for (int t = tlimit - 1; t >= tfirst; t -= tinc)
            if (!show(shown_z(), t)) return;
}

const char* extension(int format) {
    return format == kAVI ? ".avi" : format == kMPEG ? ".mpg" : ".mov";
}

const char* format_flag(int format) {
    return format == kAVI ? "-AVI" : format == kMPEG ? "-MPEG" : "-Quicktime";
}

void split_path(const std::string& name, std::string& folder, std::string& base) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        base = name;
    } else {
        folder = slash == 0 ? "/" : name.substr(0, slash);
        base = name.substr(slash + 1);
    }
}

// On failure only the warning is set here and valid is not switched on; the folder is checked
// before the name.
OutputPath derive_output(std::string folder, std::string base, int format) {
    OutputPath out;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        out.warning = "Error: Output directory is invalid.";
        return out;
    }
    if (base.empty()) {
        out.warning = "Error: Invalid path specified.";
        return out;
    }
    // The typed extension gives way to the one for the format: "clip.mov" saved as AVI becomes
    // "clip.avi".
    const size_t dot = base.find('.');
    if (dot != std::string::npos) base.resize(dot);
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    out.valid = true;
    out.folder = folder;
    out.file = base + extension(format);
    // The root folder already ends in a slash, so it is dropped here to avoid "//clip.avi".
    out.path = (folder == "/" ? "" : folder) + "/" + out.file;
    return out;
}

// Returns an empty string on failure. Otherwise the folder exists and the caller must remove it.
std::string make_frame_folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/movie_XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, terminated copy.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return "";
    return buffer.data();
}

// Writing, listing and removing must agree on this name; index 7 gives "image000007.jpg".
std::string frame_path(const std::string& folder, int k) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%.6d.jpg", kPrefix, k);
    return folder + "/" + name;
}

std::string playlist_path(const std::string& folder) {
    return folder + "/" + kPrefix + "_playlist.txt";
}

bool write_playlist(const std::string& folder, int n) {
    std::FILE* file = std::fopen(playlist_path(folder).c_str(), "w");
    if (!file) return false;
    bool ok = true;
    for (int k = 0; k < n && ok; ++k)
        ok = std::fprintf(file, "%s\n", frame_path(folder, k).c_str()) > 0;
    // fclose comes first in the expression so the file is closed even after a failed write; it
    // also reports errors from the final flush.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

// n must cover every frame written, because rmdir leaves a folder that still holds files.
void remove_frame_folder(const std::string& folder, int n) {
    if (folder.empty()) return;
    for (int k = 0; k < n; ++k) unlink(frame_path(folder, k).c_str());
    unlink(playlist_path(folder).c_str());
    rmdir(folder.c_str());
}

// The program comes first, then one element per argument, so paths with spaces need no quoting if
// the list is passed on unjoined. Quality is a percentage: 75 becomes "0.75".
std::vector<std::string> movie_command(const std::string& base_dir, const std::string& folder,
                                       const std::string& movie, int format, float rate,
                                       int quality) {
    char rate_text[32], quality_text[32];
    std::snprintf(rate_text, sizeof rate_text, "%.2f", rate);
    std::snprintf(quality_text, sizeof quality_text, "%.2f", quality * 0.01);
    return {base_dir + "/bin/x86_64/reelvane",
            playlist_path(folder),
            movie,
            format_flag(format),
            "-Verbose",
            "-InputJPEGList",
            "-FrameRate",
            rate_text,
            "-JPEGQuality",
            quality_text};
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string list = path;
    size_t begin = 0;
    // The <= lets an empty entry after a trailing colon be examined too; an empty entry means the
    // current directory.
    while (begin <= list.size()) {
        size_t end = list.find(':', begin);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(begin, end - begin);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return true;
        begin = end + 1;
    }
    return false;
}

bool write_frame(const std::string& path, const unsigned char* red, const unsigned char* green,
                 const unsigned char* blue, int width, int height, int quality) {
    if (width <= 0 || height <= 0) return false;
    // The writer stores the last row first: the buffer holds the rows bottom
    // to top so that the frame is upright.
    const size_t plane = size_t(width) * size_t(height);
    // Red, green and blue follow one another as whole planes, not interleaved by pixel. With
    // height 4, source row 0 lands in row 3 of its plane.
    std::vector<float> buffer(plane * 3);
    const unsigned char* planes[3] = {red, green, blue};
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < height; ++row) {
            const unsigned char* from = planes[c] + size_t(row) * size_t(width);
            float* to =
                buffer.data() + size_t(c) * plane + size_t(height - 1 - row) * size_t(width);
            for (int col = 0; col < width; ++col) to[col] = from[col];
        }
    const int order[3] = {0, 1, 2};
    const ScaleSpec ranges[3] = {{0, 255, 0}, {0, 255, 0}, {0, 255, 0}};
    return TBKJPEGSaveFile(path.c_str(), buffer.data(), 0, order, width, height, 0, 1, TBK_RGB24,
                           quality, ranges, nullptr, 0, 100) == 1;
}

}  // namespace framereel
