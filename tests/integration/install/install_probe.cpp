// Writes and reads back one image section through libimwin; exits 0 when
// the library was found and works.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imwin/imwin.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string file = std::string(argv[1]) + "/probe.dv";
    unsigned short pixels[4] = {1, 2, 3, 4}, back[4] = {};
    if (IMOpen(1, file.c_str(), "new") || IMCrHdr3(1, 2, 2, 1, 1, 1, 1, 2, 6) || IMWrHdr2(1, 1) ||
        IMWrSec(1, pixels) || IMClose(1))
        return 3;
    if (IMOpen(1, file.c_str(), "ro") || IMRdSec(1, back) || IMClose(1)) return 4;
    std::remove(file.c_str());
    if (back[3] != 4) return 5;
    std::printf("libimwin %.6f\n", IMRtLibVersion());
    return 0;
}
