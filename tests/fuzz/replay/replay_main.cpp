// Replay driver for fuzz targets built without libFuzzer: runs every seed,
// then a fixed count of inputs mutated from them, with a per-input time
// bound. Takes the libFuzzer options the fuzz tests pass (-runs, -timeout,
// -seed, -max_len, -max_total_time, -artifact_prefix); the first folder is
// libFuzzer's output corpus and is only read here.
//
// A crash or hang leaves the input in <artifact_prefix>crash-input and exits
// non-zero, so a CTest run fails the same way under either build.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// Seeds are loaded in a fixed order and run unchanged, then copies of randomly picked seeds, each
// changed one to eight times, fill up the run count. Before each call to the target the input is
// published in file-level variables, where the handler for fatal signals and the alarm finds it
// and saves it with plain system calls. Every random choice comes from one generator, so the same
// options and seeds give the same sequence of inputs; a total time limit can only cut it short.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Weak, so a target that does not define it still links; the address is then null, which main
// tests before calling.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Bytes = std::vector<uint8_t>;

struct Options {
    long runs = 1000;
    int timeoutSeconds = 10;
    uint64_t seed = 1;
    size_t maxLength = 0;  // 0: twice the largest seed, at least 4096
    // 0 means no limit on the whole run.
    long maxTotalSeconds = 0;
    std::string artifactPrefix = "./";
    std::vector<std::string> inputs;
};

// The input being run, kept where the signal handlers can write it out.
const uint8_t* gCurrentData = nullptr;
size_t gCurrentSize = 0;
// Formed in main before the handlers are installed, because formatting a string inside a signal
// handler is not allowed.
char gArtifactPath[4096];
int gTimeoutSeconds = 10;

// Called from a signal handler, so it keeps to open, write and close and allocates nothing. The
// loop is needed because write may take fewer bytes than asked; on an error it gives up quietly
// and the signal is still reported.
void writeCurrentInput() {
    int fd = ::open(gArtifactPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < gCurrentSize) {
        ssize_t n = ::write(fd, gCurrentData + done, gCurrentSize - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

// Writes to descriptor 2 directly: stdio is not usable in a signal handler, and a target may have
// pointed stderr elsewhere.
void writeMessage(const char* text) {
    [[maybe_unused]] auto n = ::write(2, text, strlen(text));
}

void onFatalSignal(int sig) {
    writeMessage(sig == SIGALRM ? "fuzz replay: input ran past the time bound\n"
                                : "fuzz replay: input crashed the target\n");
    writeCurrentInput();
    writeMessage("fuzz replay: input saved as ");
    writeMessage(gArtifactPath);
    writeMessage("\n");
    // A hang ends with its own exit code, and _exit skips destructors and exit handlers, which
    // could block on whatever the target was holding.
    if (sig == SIGALRM) _exit(70);
    // With the default action restored, raising the signal again kills the process by that same
    // signal, so the caller sees a real crash and not a normal exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Matches name, '=' and at least one character: "-runs=500" yields "500", while "-runs=" is
// refused. Testing for '=' right after the name keeps a longer option such as
// "-timeout_exitcode=77" from being taken for -timeout. The value is a view into arg and owns
// nothing.
bool parseOption(std::string_view arg, std::string_view name, std::string_view& value) {
    if (arg.size() <= name.size() + 1 || arg.substr(0, name.size()) != name ||
        arg[name.size()] != '=')
        return false;
    value = arg.substr(name.size() + 1);
    return true;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        if (parseOption(arg, "-runs", value))
            options.runs = std::strtol(std::string(value).c_str(), nullptr, 10);
        else if (parseOption(arg, "-timeout", value))
            options.timeoutSeconds = std::atoi(std::string(value).c_str());
        else if (parseOption(arg, "-seed", value))
            options.seed = std::strtoull(std::string(value).c_str(), nullptr, 10);
        else if (parseOption(arg, "-max_len", value))
            options.maxLength = std::strtoul(std::string(value).c_str(), nullptr, 10);
        else if (parseOption(arg, "-max_total_time", value))
            options.maxTotalSeconds = std::strtol(std::string(value).c_str(), nullptr, 10);
        else if (parseOption(arg, "-artifact_prefix", value))
            options.artifactPrefix = value;
        else if (!arg.empty() && arg[0] == '-')
            continue;  // other libFuzzer options have no meaning here
        else
            options.inputs.emplace_back(arg);
    }
    return options;
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Bytes> readSeeds(const std::vector<std::string>& inputs) {
    std::vector<Bytes> seeds;
    for (const auto& input : inputs) {
        std::error_code error;
        if (std::filesystem::is_directory(input, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(input))
                if (entry.is_regular_file()) files.push_back(entry.path());
            // Folder iteration order is unspecified. Sorting fixes each seed's index, without
            // which the same random seed would pick different inputs on another machine.
            std::sort(files.begin(), files.end());
            for (const auto& file : files) seeds.push_back(readFile(file));
        } else if (std::filesystem::is_regular_file(input, error)) {
            seeds.push_back(readFile(input));
        } else {
            // A mistyped path ends the run with code 2 instead of passing with no seeds read.
            std::fprintf(stderr, "fuzz replay: %s is neither a folder nor a file\n", input.c_str());
            std::exit(2);
        }
    }
    return seeds;
}

// xorshift64*: a fixed sequence for a fixed seed.
struct Random {
    uint64_t state;
    // State 0 would stay 0 for ever under the shifts, so seed 0 starts from 1. The multiplier is
    // odd, so no other seed can wrap to 0.
    explicit Random(uint64_t seed) : state(seed ? seed * 0x9E3779B97F4A7C15ull : 1) {}
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    // Gives 0 to n - 1, and 0 for n = 0, where the modulo would divide by zero.
    size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
};

constexpr uint8_t kInterestingBytes[] = {0,    1,    0x7f, 0x80, 0xff, '\\', ',', ';',
                                         '\n', '\r', '-',  ' ',  '9',  '"',  '#', '='};
constexpr uint32_t kInterestingWords[] = {0,      1,       0xffffffffu, 0x7fff,      0x8000,
                                          0xffff, 0x10000, 0x7fffffff,  0x80000000u, 0x40000000};
constexpr const char* kInterestingNumbers[] = {"0",           "-1",         "1",
                                               "65535",       "65536",      "2147483647",
                                               "-2147483648", "4294967296", "99999999999999999999",
                                               "1e308",       "nan",        "-0"};

// Replaces the decimal number at or after `at` with an interesting one.
void replaceNumber(Bytes& data, size_t at, Random& random) {
    // With at = 0 in "X,-12.5,7" the scan stops at the 1, steps back over the minus sign and ends
    // before the second comma, so "65536" gives "X,65536,7". When at falls inside a number, only
    // the digits from there on are replaced. Without a digit the data stays as it is.
    size_t begin = at;
    while (begin < data.size() && !(data[begin] >= '0' && data[begin] <= '9')) ++begin;
    if (begin == data.size()) return;
    if (begin > 0 && data[begin - 1] == '-') --begin;
    size_t end = begin + 1;
    while (end < data.size() && ((data[end] >= '0' && data[end] <= '9') || data[end] == '.')) ++end;
    std::string_view number = kInterestingNumbers[random.below(std::size(kInterestingNumbers))];
    data.erase(data.begin() + begin, data.begin() + end);
    data.insert(data.begin() + begin, number.begin(), number.end());
}

void mutateOnce(Bytes& data, const std::vector<Bytes>& seeds, size_t maxLength, Random& random) {
    // The end of the data counts as a position, so insertions can append and also work on empty
    // data.
    size_t at = random.below(data.size() + 1);
    switch (random.below(9)) {
        case 0:
            if (!data.empty())
                data[random.below(data.size())] ^= static_cast<uint8_t>(1u << random.below(8));
            break;
        case 1:
            if (!data.empty())
                data[random.below(data.size())] =
                    kInterestingBytes[random.below(std::size(kInterestingBytes))];
            break;
        case 2:
            data.insert(data.begin() + at, static_cast<uint8_t>(random.next()));
            break;
        case 3:
            if (!data.empty()) {
                size_t begin = random.below(data.size());
                // Bounded by what is left after begin, so the erased range cannot pass the end.
                size_t length = 1 + random.below(std::min<size_t>(16, data.size() - begin));
                data.erase(data.begin() + begin, data.begin() + begin + length);
            }
            break;
        case 4:
            if (!data.empty()) {
                size_t begin = random.below(data.size());
                size_t length = 1 + random.below(std::min<size_t>(64, data.size() - begin));
                // Copied out first, because a vector may not insert a range of its own elements
                // into itself.
                Bytes chunk(data.begin() + begin, data.begin() + begin + length);
                data.insert(data.begin() + at, chunk.begin(), chunk.end());
            }
            break;
        case 5:
            // The width may be 4, so shorter data would make the offset subtraction wrap.
            if (data.size() >= 4) {
                uint32_t word = kInterestingWords[random.below(std::size(kInterestingWords))];
                if (random.below(2)) word = __builtin_bswap32(word);
                size_t width = random.below(2) ? 4 : 2;
                size_t offset = random.below(data.size() - width + 1);
                // Rounds down to a multiple of the width, for example 7 to 4 for width 4, so the
                // write stays inside the data.
                if (random.below(2)) offset &= ~static_cast<size_t>(width - 1);
                std::memcpy(data.data() + offset, &word, width);
            }
            break;
        case 6:
            replaceNumber(data, at, random);
            break;
        case 7: {
            const Bytes& other = seeds[random.below(seeds.size())];
            if (!other.empty()) {
                size_t begin = random.below(other.size());
                size_t length = 1 + random.below(other.size() - begin);
                data.insert(data.begin() + at, other.begin() + begin,
                            other.begin() + begin + length);
            }
            break;
        }
        case 8:
            // The new length is always smaller than the old one and may be 0.
            if (!data.empty()) data.resize(random.below(data.size()));
            break;
    }
    // Insertions can outgrow the limit. Only mutated inputs are cut; seeds run at full length.
    if (data.size() > maxLength) data.resize(maxLength);
}

void runOne(const Bytes& data) {
    // An empty vector's data() may be null; libFuzzer never passes null.
    static const uint8_t empty = 0;
    // Set before the alarm is armed, so the handler saves this input and not the previous one.
    gCurrentData = data.empty() ? &empty : data.data();
    gCurrentSize = data.size();
    alarm(static_cast<unsigned>(gTimeoutSeconds));
    LLVMFuzzerTestOneInput(gCurrentData, gCurrentSize);
    alarm(0);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before option parsing because the target may change argc and argv.
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    Options options = parseOptions(argc, argv);
    std::snprintf(gArtifactPath, sizeof gArtifactPath, "%scrash-input",
                  options.artifactPrefix.c_str());
    // alarm(0) would switch the time bound off, so zero and negative values fall back to 10.
    gTimeoutSeconds = options.timeoutSeconds > 0 ? options.timeoutSeconds : 10;
    // SIGABRT is included because targets report a broken rule with abort.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM}) signal(sig, onFatalSignal);

    std::vector<Bytes> seeds = readSeeds(options.inputs);
    // Mutation picks a seed by index, so there must be at least one, if only an empty one.
    if (seeds.empty()) seeds.emplace_back();
    size_t maxLength = options.maxLength;
    if (maxLength == 0) {
        // A largest seed of 3000 bytes gives 6000; one of 1000 gives 2000, which is raised to
        // 4096.
        for (const auto& seed : seeds) maxLength = std::max(maxLength, 2 * seed.size());
        maxLength = std::max<size_t>(maxLength, 4096);
    }

    auto start = std::chrono::steady_clock::now();
    long ran = 0;
    for (const auto& seed : seeds) {
        runOne(seed);
        ++ran;
    }
    Random random(options.seed);
    // Seeds count towards the total: 10 seeds and 1000 runs leave 990 mutated inputs. The clock is
    // read only on every 64th.
    for (; ran < options.runs; ++ran) {
        if (options.maxTotalSeconds > 0 && (ran & 63) == 0 &&
            std::chrono::steady_clock::now() - start >
                std::chrono::seconds(options.maxTotalSeconds))
            break;
        Bytes input = seeds[random.below(seeds.size())];
        size_t mutations = 1 + random.below(8);
        for (size_t i = 0; i < mutations; ++i) mutateOnce(input, seeds, maxLength, random);
        runOne(input);
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fuzz replay: %zu seeds, %ld inputs in %.1f s\n", seeds.size(), ran, seconds);
    return 0;
}
