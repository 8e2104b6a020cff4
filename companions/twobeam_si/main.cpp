// Pairlume and Trilume: two-beam and 2D three-beam SI reconstruction, one
// program under two names, over the SI engine's library.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "imwin/imfile.h"
#include "si/run.hpp"
#include "twobeam.hpp"

namespace {

// Returns the input's channel wavelengths as whole numbers, rounded to the nearest, or an empty
// list when the file cannot be opened or read. At most 32 are returned, the size of the buffer.
std::vector<int> wavelengths_of(const std::string& input) {
    const int stream = 31;
    std::vector<int> out;
    if (IMOpen(stream, input.c_str(), "ro") != 0) return out;
    int count = 0;
    float values[32] = {};
    if (IMRtWav(stream, &count, values) == 0)
        for (int i = 0; i < count && i < 32; ++i) out.push_back(int(std::lround(values[i])));
    IMClose(stream);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string self = argc > 0 ? argv[0] : "Pairlume";
        // Without a slash rfind gives npos, and adding 1 wraps to 0, so a bare name is kept whole.
        self = self.substr(self.rfind('/') + 1);
        const auto kind = self == "Trilume" ? twobeam::Kind::kTrilume : twobeam::Kind::kPairlume;
        std::vector<std::string> words(argv + 1, argv + argc);
        std::vector<std::string> engine;
        std::string error;
        if (!twobeam::Translate(kind, words, wavelengths_of, &engine, &error)) {
            std::fprintf(stderr, "%s: %s\n", self.c_str(), error.c_str());
            return 1;
        }
        std::vector<char*> engine_argv;
        // These pointers refer into the strings of `engine`, which must stay unchanged until the
        // run returns.
        for (std::string& w : engine) engine_argv.push_back(w.data());
        // The closing null follows the argv convention and is not part of the count passed on.
        engine_argv.push_back(nullptr);
        return si::runMoirex3D(int(engine.size()), engine_argv.data());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
    }
    // Reached after a caught exception; a normal run has already returned its own status.
    si::removeUnfinishedOutput();
    return 255;
}
