// LVview: shows an image file in a new image window of the running session.
// "LVview <file>" returns 0 once the window shows the file, 1 with a message
// when it cannot.

#include <cstdio>
#include <string>
#include <vector>

#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window.h"

namespace {

constexpr int kFile = 1, kWindow = 2;

// Gives back 1 so that a caller can report and return in one statement; format must hold exactly
// one %s, which what fills.
int fail(const char* format, const char* what) {
    std::fprintf(stderr, format, what);
    std::fputc('\n', stderr);
    return 1;
}

// The lowest window number that is free, or 0.
int free_window() {
    int slots = IWRtMaxWin();
    for (int w = 1; w < slots; ++w)
        if (IWIsWinExist(w) == 0) return w;
    return 0;
}

int show(const char* path) {
    if (IWAttach() != 1) return fail("LVview: no session is running to show %s", path);
    if (IMOpen(kFile, path, "ro") != 0) return fail("LVview: could not open %s", path);
    if (IMCheckDataSize(kFile) != 0) return fail("LVview: %s is shorter than its header", path);
    int window = free_window();
    if (window <= 0) return fail("LVview: no free image window for %s", path);
    // The window is opened through IMOpen like a file, with its number as the name: window 3 is
    // "3".
    const std::string name = std::to_string(window);
    if (IMOpen(kWindow, name.c_str(), "new") != 0)
        return fail("LVview: could not make a window for %s", path);
    int nx = 0, ny = 0, nz = 1, nw = 1, nt = 1, np = 1, sequence = 0, mode = 0;
    IMRtXY(kFile, &nx, &ny);
    IMRtZWTP(kFile, &nz, &nw, &nt, &np, &sequence);
    IMRtMode(kFile, &mode);
    if (IMCrHdr3(kWindow, nx, ny, nz, nw, nt, np, sequence, mode) != 0 ||
        IMTrHdr(kWindow, kFile) != 0)
        return fail("LVview: could not take the header of %s", path);
    int bytes = 0;
    IMRtBytesPerPixel(kFile, &bytes);
    // Both streams take the same setting, since one untyped buffer passes between them, sized by
    // the file's own pixel type.
    IMAlCon(kFile, 0);
    IMAlCon(kWindow, 0);
    // The casts make the product size_t before it can overflow int: 12 x 9 pixels of 4 bytes take
    // 432. A byte count of 0 or less is taken as 4.
    std::vector<unsigned char> section(size_t(nx) * size_t(ny) * size_t(bytes > 0 ? bytes : 4));
    // 2 planes, 2 wavelengths and 1 time with np 0 or 1 make 4 sections, numbered 0 to 3 in both
    // streams.
    const long sections = long(nz) * nw * nt * (np > 0 ? np : 1);
    for (long s = 0; s < sections; ++s) {
        if (IMPosn(kFile, int(s), 0) != 0 || IMRdSec(kFile, section.data()) != 0)
            return fail("LVview: could not read %s", path);
        if (IMPosn(kWindow, int(s), 0) != 0 || IMWrSec(kWindow, section.data()) != 0)
            return fail("LVview: could not fill the window for %s", path);
    }
    if (IMWrHdr2(kWindow, 1) != 0) return fail("LVview: could not take the header of %s", path);
    IKAlFilename(window, 0, path);
    IMClose(kFile);
    IMClose(kWindow);
    IKMapWin(window);
    // Success here is 1, whereas the IM calls above give 0.
    if (IKDisplay(window) != 1) return fail("LVview: the window does not show %s", path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: LVview <image file>\n");
        return 1;
    }
    try {
        // Kept in rc so that the session is detached after a failed show as well as a good one.
        int rc = show(argv[1]);
        IWDetach();
        return rc;
    } catch (...) {
        std::fprintf(stderr, "LVview: could not show %s\n", argv[1]);
        return 1;
    }
}
