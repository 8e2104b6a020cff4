// velquor / velquor-sp: the command-line deconvolution engine.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "run.hpp"

// Hands the whole run to run_velquor and returns its status; an escaping exception becomes one
// line on stderr and a return value of -1.
int main(int argc, char** argv) {
    try {
        return velquor::run_velquor(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "velquor: unable to allocate memory. Quitting...\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velquor: %s. Quitting...\n", e.what());
    }
    return -1;
}
