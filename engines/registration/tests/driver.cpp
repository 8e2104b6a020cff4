// Runs the dewarping or the map assessment run of the calibration library
// with the arguments given:
//   registration_driver align4c <input> <output|-> <map> <column> <row> <status|-> [-verbose]
//   [-diag] registration_driver diagnose4c <input> <map> <status|-> [-verbose]
// Exits 0 when the run returned 1, 2 when it returned anything else, 64 for
// a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "registration/calibration.hpp"

namespace {

const char* optional(const char* arg) {
    return std::strcmp(arg, "-") == 0 ? nullptr : arg;
}

int usage() {
    std::fprintf(stderr,
                 "usage: registration_driver align4c input output|- map column row status|- "
                 "[-verbose] [-diag]\n"
                 "       registration_driver diagnose4c input map status|- [-verbose]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string run = argv[1];
    const int fixed = run == "align4c" ? 8 : run == "diagnose4c" ? 5 : 0;
    if (fixed == 0 || argc < fixed) return usage();
    for (int i = fixed; i < argc; ++i) {
        if (std::strcmp(argv[i], "-verbose") == 0)
            g_verboseFlg = true;
        else if (std::strcmp(argv[i], "-diag") == 0)
            g_diagnosticFlg = true;
        else
            return usage();
    }
    int result;
    if (run == "align4c")
        result = align4c(argv[2], optional(argv[3]), argv[4],
                         unsigned(std::strtoul(argv[5], nullptr, 10)),
                         unsigned(std::strtoul(argv[6], nullptr, 10)), optional(argv[7]));
    else
        result = diagnose4c(argv[2], argv[3], optional(argv[4]));
    std::fflush(stdout);
    return result == 1 ? 0 : 2;
}
