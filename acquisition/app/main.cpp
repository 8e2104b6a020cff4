// Scanora3D: the acquisition program.

#include <cstdio>

#include "app/program.h"

int main(int argc, char** argv) {
    // Diagnostics keep their order with the error output, also in a log file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return iScanoraMain(argc, argv);
}
