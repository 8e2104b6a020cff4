// A photo-kinetic command line from outside: the input's lines (at most 64,
// 128 bytes each) are the words after the program name. The words are parsed
// into a fresh record, whose clamped fields must then hold their ranges.
// Standard output and error go to /dev/null while an input runs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pkengine/pk_options.h"

namespace {

// Standard output and error sent to /dev/null for one input.
class Quiet {
  public:
    Quiet() {
        std::fflush(nullptr);
        for (int i = 0; i < 2; ++i) saved_[i] = ::dup(i + 1);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_[0] < 0 || saved_[1] < 0 || null < 0) std::abort();
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close(null);
    }
    ~Quiet() {
        std::fflush(nullptr);
        for (int i = 0; i < 2; ++i) {
            ::dup2(saved_[i], i + 1);
            ::close(saved_[i]);
        }
    }

  private:
    int saved_[2] = {-1, -1};
};

bool holds(const PKAnalysisOptions& o) {
    if (o.NumSites < 0 || o.NumSites > PK_MAX_FOUND_SITES) return false;
    if (o.NumExtraSites < 0 || o.NumExtraSites > PK_MAX_EXTRA_SITES) return false;
    if (o.totalSites != o.NumSites + o.NumExtraSites) return false;
    if (o.SiteType < 0 || o.SiteType > 2 || o.siteKind[PK_MAX_SITES - 1] != o.SiteType)
        return false;
    if (o.siteModel[0] < 0 || o.siteModel[0] > 8) return false;
    if (o.siteComponents[0] < 1 || o.siteComponents[0] > 2) return false;
    if (o.VelSmoothing < 0 || (o.VelSmoothing > 0 && o.VelSmoothing % 2 == 0)) return false;
    if (o.Type < 0 || o.lastIndex < 0 || o.ROISampling < 0) return false;
    if (o.ResultType < 0 || o.ResultType > 2) return false;
    if (o.delimiter != " \t,"[o.ResultType]) return false;
    const int modes[] = {2, 8, 1, 7, 0, 6, -1};
    bool mode = false;
    for (int m : modes) mode = mode || o.DataType == m;
    return mode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words = {"pkfit"};
    std::string line;
    for (size_t i = 0; i <= size && words.size() < 65; ++i) {
        if (i == size || data[i] == '\n' || data[i] == 0) {
            if (!line.empty()) words.push_back(line);
            line.clear();
        } else if (line.size() < 128) {
            line += char(data[i]);
        }
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    const int argc = int(argv.size());

    PKAnalysisOptions o{};
    PK_InitOptions(&o);
    int menu = 1;
    {
        Quiet quiet;
        PK_ParseArguments(&o, argc, argv.data(), &menu);
    }
    if (!holds(o)) __builtin_trap();
    std::free(o.Input);
    std::free(o.Output);
    std::free(o.Log);
    std::free(o.inputFileName);
    return 0;
}
