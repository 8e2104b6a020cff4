/*
 * Holds the rules and the child process behind the dialog, free of window code. FullImage and
 * CheckSubImage produce the bounds stored in a Command; CommandLine turns that into text to print
 * and CommandWords into arguments for Run. Both spell out the options themselves, so a change to
 * one has to be made in the other.
 */
#include "otf_run.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace otfforge {

SubImage FullImage(int nx, int ny) {
    SubImage s;
    s.sx = nx;
    s.sy = ny;
    // Bounds are inclusive: a width of 64 ends at 63.
    s.x1 = nx - 1;
    s.y1 = ny - 1;
    s.cx = nx / 2;
    s.cy = ny / 2;
    return s;
}

// A value out of range is replaced by the middle or the full size, not moved to the nearest limit.
// With r = 8 on 64 pixels, centres from 8 to 55 and sizes from 16 to 64 are kept.
void CheckSubImage(SubImage& s, int r, int nx, int ny) {
    if (s.cx < r || s.cx > nx - r - 1) s.cx = nx / 2;
    if (s.cy < r || s.cy > ny - r - 1) s.cy = ny / 2;
    if (s.sx < 2 * r || s.sx > nx) s.sx = nx;
    if (s.sy < 2 * r || s.sy > ny) s.sy = ny;
    // The end is counted from the corrected start. Centre 10 with size 40 would begin at -10, so
    // x0 becomes 0 and x1 becomes 40.
    s.x0 = std::max(s.cx - s.sx / 2, 0);
    s.x1 = std::min(s.sx + s.x0, nx - 1);
    s.y0 = std::max(s.cy - s.sy / 2, 0);
    s.y1 = std::min(s.sy + s.y0, ny - 1);
}

int CheckRolloff(int rolloff, int nx) {
    return rolloff < 0 || rolloff > nx / 4 ? 8 : rolloff;
}

namespace {

std::string program(const Command& c) {
    return c.base + "/bin/x86_64/tramblex";
}
std::string format(const char* f, int a, int b) {
    char text[64];
    std::snprintf(text, sizeof text, f, a, b);
    return text;
}
std::string lens(const Command& c) {
    return c.lens > 0 ? "-lens=" + std::to_string(c.lens) : std::string();
}

}  // namespace

std::string CommandLine(const Command& c) {
    return program(c) + " " + c.psf + " " + c.otf +
           " -sym -ratio=0. -rolloff=" + std::to_string(c.rolloff) + " " +
           (c.confocal ? "-cf" : "") + " " + (c.pixelFilter ? "-smz" : "") + "  " +
           format("-x=%d:%d", c.sub.x0, c.sub.x1) + " " + format("-y=%d:%d", c.sub.y0, c.sub.y1) +
           " " + lens(c);
}

std::vector<std::string> CommandWords(const Command& c) {
    std::vector<std::string> words{program(c),
                                   c.psf,
                                   c.otf,
                                   "-sym",
                                   "-ratio=0.",
                                   "-rolloff=" + std::to_string(c.rolloff),
                                   c.confocal ? "-cf" : "",
                                   c.pixelFilter ? "-smz" : "",
                                   format("-x=%d:%d", c.sub.x0, c.sub.x1),
                                   format("-y=%d:%d", c.sub.y0, c.sub.y1),
                                   lens(c)};
    // The shell drops empty words; a name stays one word whatever it holds.
    std::vector<std::string> kept;
    // Words 1 and 2 are the PSF and OTF names. They are kept even when empty, or an option would
    // slide into a name's position.
    for (size_t i = 0; i < words.size(); ++i)
        if (!words[i].empty() || i == 1 || i == 2) kept.push_back(words[i]);
    return kept;
}

int Run(const std::vector<std::string>& words) {
    if (words.empty()) return -1;
    std::vector<char*> argv;
    // The pointers refer to the caller's strings, which must stay unchanged until Run returns.
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and buffers inherited from the parent.
        _exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait while the child still runs, so EINTR means wait again.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

}  // namespace otfforge
