// A stand-in reconstruction program that writes its output into an image
// window: "window_engine <input> <output window> <otf> [options...]". The
// window gets two wavelengths of known ranges (10-73 and 1000-1063), a
// display scaling of 0-1 for each and the one-wavelength colour mode, so a
// caller can see what it changes afterwards. Exit 0, or 1 with a message.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window.h"

namespace {

constexpr int kStream = 3;

int fail(const char* what) {
    std::fprintf(stderr, "window_engine: %s\n", what);
    return 1;
}

int run(const char* output) {
    if (IWAttach() != 1) return fail("no session");
    const int window = std::atoi(output);
    if (window <= 0) return fail("the output is not a window");
    if (IMOpen(kStream, output, "new") != 0) return fail("cannot open the window");
    if (IMCrHdr3(kStream, 8, 8, 1, 2, 1, 1, 0, 6) != 0) return fail("cannot make the header");
    const float waves[2] = {525, 605};
    IMAlWav(kStream, 2, waves);
    const int low[2] = {10, 1000};
    std::vector<uint16_t> plane(64);
    for (int w = 0; w < 2; ++w) {
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint16_t(low[w] + int(i));
        if (IMPosnZWT(kStream, 0, w, 0) != 0 || IMWrSec(kStream, plane.data()) != 0)
            return fail("cannot write a section");
        IMAlWavMM(kStream, w, float(low[w]), float(low[w] + 63));
    }
    if (IMWrHdr2(kStream, 1) != 0) return fail("cannot write the header");
    IMClose(kStream);
    const float scale[4] = {0, 1, 1, 0};
    for (int w = 0; w < 2; ++w)
        if (IKAlScl(window, w, scale) != 1) return fail("cannot set the scaling");
    if (IKAlColorMode(window, 1) != 1) return fail("cannot set the colour mode");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return fail("usage: window_engine <input> <output window> <otf> [options]");
    int rc = run(argv[2]);
    IWDetach();
    return rc;
}
