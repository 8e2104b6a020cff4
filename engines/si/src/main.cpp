// Moirex3D: structured-illumination reconstruction from the command line.
#include <cstdio>
#include <exception>
#include <new>

#include "si/run.hpp"

// Runs the engine and returns its status; an exception instead prints a message, removes
// unfinished output and gives exit status 255.
int main(int argc, char** argv) {
    try {
        return si::runMoirex3D(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Error: Not enough memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
    }
    si::removeUnfinishedOutput();
    return 255;
}
