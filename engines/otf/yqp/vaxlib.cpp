// Text and time helpers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "yqp/yqp.hpp"

namespace yqp {
namespace {

// Processor time at the last lib_init_timer or lib_label_time call, shared by the three timer
// routines. It is not wall-clock time, so waiting hardly counts.
std::clock_t g_timer = 0;

// index_ci looks at no more than this many leading characters of the text and the pattern, so a
// match that reaches beyond them is not found.
constexpr int kIndexBytes = 200;

// Copies the text without its trailing blanks and raises ASCII letters only, whatever the locale.
std::string upper(const char* text, int capacity) {
    std::string s(text, std::max(lenstring(text, capacity), 0));
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// The cast matters where char is signed: bytes above 127 would be negative there and count as
// control characters.
bool separator(char c) {
    return c == ',' || static_cast<unsigned char>(c) <= 32;
}

}  // namespace

// The text ends at the first NUL or at the capacity, whichever comes first, and then loses
// trailing blanks and control characters. A null pointer or a capacity of 0 or less gives 0.
int lenstring(const char* text, int capacity) {
    if (!text || capacity <= 0) return 0;
    const void* nul = std::memchr(text, '\0', capacity);
    int n = nul ? int(static_cast<const char*>(nul) - text) : capacity;
    while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= 32) --n;
    return n;
}

void str_upcase(char* destination, int dest_capacity, const char* source, int source_capacity) {
    if (dest_capacity <= 0) return;
    // The result is built in a separate string first, so source and destination may overlap.
    std::string s = upper(source, source_capacity);
    int n = std::min<int>(int(s.size()), dest_capacity);
    std::memcpy(destination, s.data(), n);
    // A shorter text is closed with one NUL and padded with blanks; one that fills the field gets
    // neither, so the result is not always terminated.
    if (n < dest_capacity) {
        destination[n] = '\0';
        std::memset(destination + n + 1, ' ', dest_capacity - n - 1);
    }
}

int index_ci(const char* text, int text_capacity, const char* pattern, int pattern_capacity) {
    std::string t = upper(text, std::min(text_capacity, kIndexBytes));
    std::string p = upper(pattern, std::min(pattern_capacity, kIndexBytes));
    if (p.empty()) return 0;
    size_t at = t.find(p);
    return at == std::string::npos ? 0 : int(at) + 1;
}

int parse_line(const char* line, int line_capacity, char* field, int field_capacity, int index) {
    std::string s(line, std::max(lenstring(line, line_capacity), 0));
    // Drop the option words: from a "-" that starts a word to the next blank
    // outside double quotes.
    std::string kept;
    bool quoted = false;
    for (size_t i = 0; i < s.size();) {
        // Judged by what was kept, not by the previous input character, so after a dropped option
        // the next word still counts as a word start.
        bool word_start = kept.empty() || separator(kept.back());
        if (!quoted && s[i] == '-' && word_start) {
            bool q = false;
            // Only a blank outside quotes ends an option. Commas and tabs go with it, so "-w=1,2
            // out" leaves " out".
            while (i < s.size() && (q || s[i] != ' ')) {
                if (s[i] == '"') q = !q;
                ++i;
            }
            continue;
        }
        if (s[i] == '"') quoted = !quoted;
        kept += s[i++];
    }
    // Split on blanks, control characters and commas outside quotes; the
    // quotes themselves are not part of a field.
    std::string current;
    // Set once a field has begun. A run of separators such as ", " therefore makes no empty field,
    // while a pair of quotes with nothing inside does count as one.
    bool have = false;
    int number = 0;
    quoted = false;
    // Closes the field in progress and returns true only if it is the wanted one, counted from 1,
    // in which case its text stays in current.
    auto finish = [&]() -> bool {
        if (!have) return false;
        have = false;
        if (++number != index) {
            current.clear();
            return false;
        }
        return true;
    };
    bool found = false;
    // Runs one step past the end so that a last field without a separator after it is closed too.
    for (size_t i = 0; i <= kept.size() && !found; ++i) {
        if (i == kept.size()) {
            found = finish();
            break;
        }
        char c = kept[i];
        if (c == '"') {
            quoted = !quoted;
            have = true;
            continue;
        }
        if (!quoted && separator(c)) {
            found = finish();
            continue;
        }
        current += c;
        have = true;
    }
    // The whole field is blanked before the outcome is known, so a missing field gives blanks and
    // 0.
    int n = field_capacity > 0 ? field_capacity : 0;
    std::memset(field, ' ', n);
    if (!found) return 0;
    int len = std::min<int>(int(current.size()), n);
    std::memcpy(field, current.data(), len);
    return lenstring(field, n);
}

std::string dtc(double value, int width) {
    std::string text = "0";
    if (value != 0 && std::isfinite(value)) {
        const bool negative = value < 0;
        const double a = std::fabs(value);
        const int exponent = int(std::floor(std::log10(a)));
        // Keeps seven significant digits. For 0.0645 the exponent is -2, so 8 decimals give
        // "0.06450000", later cut to ".0645". For 12345678 the exponent is 7 and the limit of 0
        // leaves a whole number.
        const int decimals = std::clamp(6 - exponent, 0, 20);
        char digits[400];
        std::snprintf(digits, sizeof digits, "%.*f", decimals, a);
        std::string d = digits;
        const size_t point = d.find('.');
        // Zeros are stripped only behind a point; in a whole number such as 12345670 they carry
        // value.
        if (point != std::string::npos) {
            while (!d.empty() && d.back() == '0') d.pop_back();
            if (!d.empty() && d.back() == '.') d.pop_back();
        }
        // Rounding to the decimals kept can leave nothing but zeros.
        if (d.find_first_not_of("0.") == std::string::npos) d.assign(1, '0');
        const size_t int_digits = d.find('.') == std::string::npos ? d.size() : d.find('.');
        if (d.size() > 1 && d[0] == '0' && d[1] == '.') d.erase(0, 1);
        // A tiny negative value that rounds away, such as -1e-30, gives "0" without a sign.
        const std::string written = (negative && d != "0" ? "-" : "") + d;
        text = written;
        if (int(text.size()) < width) text.append(size_t(width) - text.size(), ' ');
        // These three lines go to standard output on each call with a finite nonzero value, and so
        // become part of the calling program's output.
        std::printf(" dtc: log length = %d\n", int(int_digits) - 1);
        std::printf(" dtc: string after write = %s\n", written.c_str());
        std::printf(" dtc: string before return = %s\n", text.c_str());
        return text;
    }
    if (int(text.size()) < width) text.append(size_t(width) - text.size(), ' ');
    return text;
}

void timed(const char* message) {
    std::time_t now = std::time(nullptr);
    char stamp[32] = {};
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &local);
    int n = message ? int(std::strlen(message)) : 0;
    while (n > 0 && static_cast<unsigned char>(message[n - 1]) <= 32) --n;
    // The date has exactly 24 characters, because %e pads the day with a blank. The message is cut
    // by its length n, which leaves out trailing blanks.
    std::printf("\n %.*s  %.24s\n\n", n, message ? message : "", stamp);
    std::fflush(stdout);
}

void lib_init_timer() {
    g_timer = std::clock();
}

void lib_elapsed_time() {
    std::printf(" elapsed time= %10.3f\n", double(std::clock() - g_timer) / CLOCKS_PER_SEC);
}

void lib_label_time(const char* label) {
    // One clock reading serves both the report and the new start, so consecutive labels leave no
    // gap between them. lib_elapsed_time, in contrast, does not restart the timer.
    std::clock_t now = std::clock();
    std::printf(" %s %10.3f\n", label ? label : "", double(now - g_timer) / CLOCKS_PER_SEC);
    g_timer = now;
}

}  // namespace yqp
