// A velquor command line from outside: the words after the three file names
// are the input's lines (at most 32, 128 bytes each), the first line also
// names a Z size. The options are read as velquor reads them (no input file
// is opened: its name is empty), then the ranges of that size. Standard
// output goes to /dev/null while an input runs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.hpp"

namespace {

// Standard output sent to /dev/null for one input.
class QuietOutput {
  public:
    QuietOutput() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ < 0 || null < 0) std::abort();
        ::dup2(null, 1);
        ::close(null);
    }
    ~QuietOutput() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

  private:
    int saved_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words = {"velquor", "", "out.img", "lens.otf"};
    std::string line;
    for (size_t i = 0; i <= size && words.size() < 36; ++i) {
        if (i == size || data[i] == '\n' || data[i] == 0) {
            if (!line.empty()) words.push_back(line);
            line.clear();
        } else if (line.size() < 128) {
            line += char(data[i]);
        }
    }
    const int nz = words.size() > 4 ? std::atoi(words[4].c_str()) : 1;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = int(words.size());

    QuietOutput quiet;
    velquor::DeconOptions o;
    velquor::vInitDeconOptions(o);
    velquor::ParseOutcome parsed = velquor::iParseDeconOptions(o, argc, argv.data());
    if (parsed.stop) return 0;
    int range[2];
    for (const char* word : {"-x=", "-y=", "-z="}) {
        velquor::iGetRangeOptions(argc, argv.data(), word, nz, range);
        // Within the size whenever the size has an index.
        if (nz > 0 && (range[0] < 0 || range[1] < range[0] || range[1] > nz - 1)) __builtin_trap();
    }
    return 0;
}
