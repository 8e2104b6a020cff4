// Arguments, prompts and switches.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "imwin/imfile.h"
#include "yqp/yqp.hpp"

namespace yqp {
namespace {

// Answers a program's questions from its command line: positional arguments are found by counting,
// switches by searching the options, and a missing positional can be asked for at a prompt. The
// get_ routines locate the option in the stored arguments and hand it to the matching parse_
// routine, which also works on any text a caller supplies. Results are plain return codes and
// caller-owned buffers, with text padded by blanks instead of ended by a terminator. The argument
// list and the two streams are shared by all of this, so set_args must run first; until then every
// lookup finds nothing.
int g_argc = 0;
char** g_argv = nullptr;
std::FILE* g_in = nullptr;
std::FILE* g_out = nullptr;

constexpr int kArgBytes = 256;
constexpr int kValueBytes = 50;
// Bounds the count parse_numbers can return, so an array of this size holds every number of a
// switch.
constexpr int kMaxNumbers = 25;

std::FILE* in() {
    return g_in ? g_in : stdin;
}
std::FILE* out() {
    return g_out ? g_out : stdout;
}

// Argument i (1-based) as fetched into a 256-character buffer.
std::string_view arg(int i) {
    // The view points into the argument itself, so it stays valid only as long as the argv strings
    // do.
    std::string_view a = g_argv[i] ? g_argv[i] : "";
    return a.substr(0, std::min<size_t>(a.size(), kArgBytes));
}

// Length without trailing blanks and control characters. The cast keeps bytes above 127 from
// turning negative where char is signed, which would strip them too.
int trimmed(std::string_view s) {
    int n = int(s.size());
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= 32) --n;
    return n;
}

// Cuts text to capacity and pads the rest with blanks. No terminator is written, so readers of the
// field must know its capacity.
void fill(char* field, int capacity, std::string_view text) {
    if (capacity <= 0) return;
    int n = std::min<int>(int(text.size()), capacity);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, ' ', capacity - n);
}

std::string_view field_text(const char* text, int capacity) {
    return std::string_view(text, lenstring(text, capacity));
}

// The value text after the switch in arg, or nullopt-like -1 result.
int value_text(const char* a, int arg_capacity, const char* sw, int switch_len,
               std::string_view& value) {
    std::string_view s = field_text(a, arg_capacity);
    std::string_view key(sw, lenstring(sw, switch_len));
    size_t at = s.find(key);
    // An empty key would be found at position 0 of any text, so it counts as absent. With key
    // "-x=", the text "-x=10:20" yields "10:20" and returns 5; a switch with nothing after it
    // returns 0.
    if (key.empty() || at == std::string_view::npos) return -1;
    value = s.substr(at + key.size());
    return int(value.size());
}

void format_error(std::string_view text) {
    std::fprintf(out(), "\n ***** Format error in switch= %.*s\n\n", int(text.size()), text.data());
}

// Returns -1 for an absent switch, 0 for an empty value or a format error, otherwise how many
// numbers were found. Any character that cannot belong to a number separates two of them, so
// "10:20" and "10,20" both give 10 and 20. An exponent letter separates as well: "1e5" reads as 1
// and 5.
template <typename T>
int parse_numbers(const char* a, int arg_capacity, const char* sw, int switch_len, T* values,
                  int capacity, bool reals) {
    std::string_view v;
    int n = value_text(a, arg_capacity, sw, switch_len, v);
    if (n <= 0) return n;
    v = v.substr(0, std::min<size_t>(v.size(), kValueBytes));
    auto member = [&](char c) {
        return c == '+' || c == '-' || (c >= '0' && c <= '9') || (reals && c == '.');
    };
    int count = 0;
    size_t i = 0;
    while (i < v.size() && count < kMaxNumbers) {
        if (!member(v[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < v.size() && member(v[j])) ++j;
        std::string run(v.substr(i, j - i));
        i = j;
        char* end = nullptr;
        // The conversions set errno on overflow but never clear it, so an old ERANGE would reject
        // a good number.
        errno = 0;
        double value;
        // Only a run with a point goes through strtod; a real written without one must fit the
        // 32-bit integer range.
        if (run.find('.') != std::string::npos) {
            value = std::strtod(run.c_str(), &end);
        } else {
            long l = std::strtol(run.c_str(), &end, 10);
            // Where long has 64 bits, strtol accepts values an int cannot hold, so the range is
            // checked here.
            if (l < INT32_MIN || l > INT32_MAX) errno = ERANGE;
            value = double(l);
        }
        // The whole run must convert: "5-3" is a single run, strtol stops at the minus, and the
        // switch is refused. Numbers stored before the bad one stay in values although 0 is
        // returned.
        if (end == run.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
            format_error(v.substr(0, trimmed(v)));
            return 0;
        }
        // Numbers beyond capacity are counted but not stored, so the result can exceed capacity.
        if (count < capacity) values[count] = T(value);
        ++count;
    }
    return count;
}

// First option (argument beginning with "-") that holds the switch, or 0.
int find_switch(const char* sw, int switch_len) {
    std::string_view key(sw, lenstring(sw, switch_len));
    if (key.empty()) return 0;
    for (int i = 1; i < g_argc; ++i) {
        std::string_view a = arg(i);
        // The key may stand anywhere in the option, not just at its start, and the first option
        // holding it wins.
        if (!a.empty() && a[0] == '-' && a.find(key) != std::string_view::npos) return i;
    }
    return 0;
}

// Finds the argv position of the index-th argument that is not an option, or 0. With arguments
// "a", "-x=1", "b", index 2 gives 3. An empty argument counts; one such as "-5" is taken for an
// option.
int positional(int index) {
    int seen = 0;
    for (int i = 1; i < g_argc; ++i) {
        std::string_view a = arg(i);
        if (!a.empty() && a[0] == '-') continue;
        if (++seen == index) return i;
    }
    return 0;
}

}  // namespace

// Keeps the pointer without copying, so the array and its strings must outlive all later lookups.
void set_args(int argc, char** argv) {
    g_argc = argv ? argc : 0;
    g_argv = argv;
}

// A null stream selects stdin or stdout again. Streams replaced here are not closed.
void set_io(std::FILE* input, std::FILE* output) {
    g_in = input;
    g_out = output;
}

// The positional argument wins and suppresses the prompt; an index of 0 or less goes straight to
// prompting. A 0 result covers a blank prompt, end of input and an empty reply alike, with answer
// left blank.
int getline(char* answer, int capacity, const char* prompt, int index) {
    fill(answer, capacity, "");
    if (int i = index > 0 ? positional(index) : 0) {
        std::string_view a = arg(i);
        fill(answer, capacity, a);
        return lenstring(answer, capacity);
    }
    std::string_view p = prompt ? std::string_view(prompt) : std::string_view();
    if (trimmed(p) == 0) return 0;
    std::fprintf(out(), " %.*s", int(p.size()), p.data());
    std::fflush(out());
    // Room for 256 characters, the newline and the terminator.
    char line[kArgBytes + 2];
    if (!std::fgets(line, sizeof line, in())) return 0;
    size_t n = std::strcspn(line, "\n");
    // No newline was stored, so the remainder is read away; otherwise it would answer the next
    // prompt.
    if (n == std::strlen(line)) {  // longer line: drop the rest of it
        int c;
        while ((c = std::fgetc(in())) != EOF && c != '\n') {
        }
    }
    fill(answer, capacity, std::string_view(line, std::min<size_t>(n, kArgBytes)));
    return lenstring(answer, capacity);
}

int positional_length(int index) {
    int i = index > 0 ? positional(index) : 0;
    if (!i) return -1;
    // Reads the argument directly because arg() would cut it at 256 characters; a caller can thus
    // detect an overlong one.
    std::string_view a = g_argv[i] ? g_argv[i] : "";
    return trimmed(a);
}

// Returns the full length of the value, which may exceed capacity even though the stored text is
// cut. The field is blanked first, so it is defined for an absent or empty switch as well.
int parse_charswitch(const char* a, int arg_capacity, const char* sw, int switch_len, char* value,
                     int capacity) {
    fill(value, capacity, "");
    std::string_view v;
    int n = value_text(a, arg_capacity, sw, switch_len, v);
    if (n <= 0) return n;
    fill(value, capacity, v);
    return n;
}

int parse_intswitch(const char* a, int arg_capacity, const char* sw, int switch_len, int* values,
                    int capacity) {
    return parse_numbers(a, arg_capacity, sw, switch_len, values, capacity, false);
}

int parse_realswitch(const char* a, int arg_capacity, const char* sw, int switch_len, float* values,
                     int capacity) {
    return parse_numbers(a, arg_capacity, sw, switch_len, values, capacity, true);
}

int get_charswitch(const char* sw, int switch_len, char* value, int capacity) {
    int i = find_switch(sw, switch_len);
    if (!i) {
        fill(value, capacity, "");
        return -1;
    }
    std::string_view a = arg(i);
    return parse_charswitch(a.data(), int(a.size()), sw, switch_len, value, capacity);
}

// An absent switch leaves values untouched, so a caller can preset defaults.
int get_intswitch(const char* sw, int switch_len, int* values, int capacity) {
    int i = find_switch(sw, switch_len);
    if (!i) return -1;
    std::string_view a = arg(i);
    return parse_intswitch(a.data(), int(a.size()), sw, switch_len, values, capacity);
}

int get_realswitch(const char* sw, int switch_len, float* values, int capacity) {
    int i = find_switch(sw, switch_len);
    if (!i) return -1;
    std::string_view a = arg(i);
    return parse_realswitch(a.data(), int(a.size()), sw, switch_len, values, capacity);
}

// Limits are zero-based and inclusive, and always lie inside the image. For a size of 100, "-x=7"
// gives 7 to 7, "-x=10:500" gives 10 to 99, and "-x=50:20" gives 50 to 50 because the end is
// raised to the start. Any other count of numbers, including an absent or malformed switch,
// selects the whole axis.
void get_xyzswitch(int& x0, int& x1, int& y0, int& y1, int& z0, int& z1, const int size[3]) {
    static const char* const keys[3] = {"-x=", "-y=", "-z="};
    static const char* const labels[3] = {" X region selected......... ",
                                          " Y region selected......... ",
                                          " Z region selected......... "};
    int* first[3] = {&x0, &y0, &z0};
    int* last[3] = {&x1, &y1, &z1};
    for (int axis = 0; axis < 3; ++axis) {
        // Treating an empty axis as size 1 keeps n - 1 from going negative.
        int n = std::max(size[axis], 1);
        int v[kMaxNumbers];
        int count = get_intswitch(keys[axis], 3, v, kMaxNumbers);
        if (count == 1) {
            *first[axis] = *last[axis] = std::min(std::max(v[0], 0), n - 1);
        } else if (count == 2) {
            *first[axis] = std::min(std::max(v[0], 0), n - 1);
            *last[axis] = std::min(std::max(v[1], *first[axis]), n - 1);
        } else {
            *first[axis] = 0;
            *last[axis] = n - 1;
        }
    }
    for (int axis = 0; axis < 3; ++axis)
        std::fprintf(out(), "     %s%7d%7d\n", labels[axis], *first[axis], *last[axis]);
}

// waves receives positions in the file's wavelength list, not wavelengths: with 525 and 605 in the
// file, "-w=605" stores 1. At least one position is always returned.
void get_wtswitch(int stream, int& count, int waves[5], int& t0, int& t1, int& tstep) {
    int nz = 1, nw = 1, nt = 1;
    IMRtZWT2(stream, &nz, &nw, &nt);
    float file_waves[IM_MAX_WAVES] = {};
    int file_count = 0;
    IMRtWav(stream, &file_count, file_waves);
    // waves has five entries, and the loops below index by this count.
    file_count = std::clamp(file_count, 0, 5);

    float request[kMaxNumbers];
    int requested = get_realswitch("-w=", 3, request, kMaxNumbers);
    if (requested <= 0) {
        // With no wavelengths in the file, one zero request remains; it matches nothing and
        // position 0 is used.
        requested = std::max(file_count, 1);
        for (int i = 0; i < requested; ++i) request[i] = std::trunc(file_waves[i]);
    }
    // The switch may supply up to 25 numbers; this keeps count within waves.
    requested = std::min(requested, 5);
    // Requests are matched exactly and in the order given, which becomes the order of waves.
    // Unmatched ones are dropped, and a repeated one is stored again.
    count = 0;
    for (int r = 0; r < requested; ++r)
        for (int i = 0; i < file_count; ++i)
            if (file_waves[i] == request[r]) {
                waves[count++] = i;
                break;
            }
    if (count == 0) {
        count = 1;
        waves[0] = 0;
    }

    int n = std::max(nt, 1);
    // Both ends are limited to the file's time points independently, so unlike the X, Y and Z
    // limits the end is not raised to the start.
    auto clamp = [n](int a) { return std::min(std::max(a, 0), n - 1); };
    int v[kMaxNumbers];
    int tc = get_intswitch("-t=", 3, v, kMaxNumbers);
    t0 = 0;
    t1 = n - 1;
    tstep = 1;
    if (tc == 1) {
        t0 = t1 = clamp(v[0]);
    } else if (tc == 2 || tc == 3) {
        t0 = clamp(v[0]);
        t1 = clamp(v[1]);
        if (tc == 3) tstep = std::max(v[2], 0);
    }
    std::fprintf(out(), "      Time region selected...... %7d%7d%7d\n", t0, t1, tstep);
    std::fprintf(out(), "      Wavelengths selected...... ");
    for (int i = 0; i < count; ++i) std::fprintf(out(), "%7d", int(file_waves[waves[i]]));
    std::fprintf(out(), "\n\n");
}

}  // namespace yqp
