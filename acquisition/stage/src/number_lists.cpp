// The list specifications of conditionals and point lists: "1-3,7", "all",
// "every 3", "2 then every 4".

#include "stage/number_lists.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/text_scan.hpp"
#include "stage/stage_points.h"
#include "stage_internal.hpp"

namespace {

using k3dtext::skip_lead;

// Reads a leading number and reports through end where it stopped, so trailing text is the
// caller's concern. On failure value and end keep what they held.
bool read_long(const char* text, long* value, const char** end) {
    char* stop = nullptr;
    const long v = strtol(text, &stop, 10);
    if (stop == text) {
        return false;
    }
    *value = v;
    if (end) {
        *end = stop;
    }
    return true;
}

// Runs of white space count as one separator and no empty word comes out, so "2  then every 4"
// gives four words however it is spaced.
std::vector<std::string> split_blanks(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) {
            ++i;
        }
        size_t j = i;
        while (j < s.size() && !isspace(static_cast<unsigned char>(s[j]))) {
            ++j;
        }
        if (j > i) {
            out.push_back(s.substr(i, j - i));
        }
        i = j;
    }
    return out;
}

// Stricter than read_long: "3x" is refused here, while read_long alone would take the 3.
bool whole_number(const std::string& s, long* value) {
    const char* end = nullptr;
    return read_long(s.c_str(), value, &end) && *end == '\0';
}

// Hands each number of the list to `take`, in order and at most `max` of
// them; `take` returning false ends the list. 1 for a malformed "every"
// item (the numbers before it were handed on), else 0.
template <typename Take>
int expand_list(const char* spec, int max, int use_stage_points, Take take) {
    if (!spec || max <= 0) {
        return 0;
    }
    std::string all = spec;
    size_t start = 0;
    bool done = false;
    int n = 0;
    // All numbers pass through here, which keeps the limit in one place. It sets done when the
    // limit is reached, when take wants no more or when a number does not fit an int, and the
    // loops around it stop on done.
    auto add = [&](long v) {
        if (v < INT_MIN || v > INT_MAX) {
            done = true;  // no list holds such a number: the list ends
            return;
        }
        if (n < max) {
            ++n;
            if (!take(static_cast<int>(v))) {
                done = true;
            }
        }
        if (n >= max) {
            done = true;
        }
    };
    // An item that starts right at the end of the text is still read, so an empty spec or a
    // trailing comma yields an empty item. That holds no number and ends the list without an
    // error.
    while (!done && start <= all.size()) {
        size_t comma = all.find(',', start);
        std::string item =
            all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? all.size() + 1 : comma + 1;
        for (char& c : item) {
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        // Any item with a dash is taken as a range, so this test comes first. An item such as "-5"
        // lacks the second dash and ends the list, while "7-5" is turned round and gives 5, 6, 7.
        // Numbers handed on earlier remain.
        if (item.find('-') != std::string::npos) {
            long a = 0;
            long b = 0;
            const char* end = nullptr;
            if (!read_long(item.c_str(), &a, &end) || *skip_lead(end) != '-' ||
                !read_long(skip_lead(end) + 1, &b, nullptr)) {
                break;
            }
            const long low = a < b ? a : b;
            const long high = a < b ? b : a;
            for (long v = low; !done; ++v) {
                add(v);
                if (v == high) {
                    break;  // a range up to the largest number ends there
                }
            }
        } else if (item.find("all") != std::string::npos) {
            if (use_stage_points) {
                for (int i = 0; i < giNumberStagePoints && gsStagePoint && !done; ++i) {
                    add(gsStagePoint[i].number);
                }
            } else {
                for (long v = 1; v <= max && !done; ++v) {
                    add(v);
                }
            }
        } else if (item.find("every") != std::string::npos) {
            const std::vector<std::string> words = split_blanks(item);
            // "every 3" starts at 1, so a limit of 10 gives 1, 4, 7, 10. "2 then every 4" with a
            // limit of 12 gives 2, 6, 10.
            long first = 1;
            long step = 0;
            if (words.size() == 2 && words[0] == "every") {
                if (!whole_number(words[1], &step)) {
                    return 1;
                }
            } else if (words.size() == 4 && words[1] == "then" && words[2] == "every") {
                if (!whole_number(words[0], &first) || !whole_number(words[3], &step)) {
                    return 1;
                }
            } else {
                return 1;
            }
            if (step < 1) {
                return 1;  // a step below 1 never reaches the end
            }
            // With stage points the limit is how many points there are, not the highest point
            // number.
            const long limit = use_stage_points ? giNumberStagePoints : max;
            for (long v = first; v <= limit && !done; v += step) {
                add(v);
                if (v > limit - step) {
                    break;  // the next value is past the limit (or past any number)
                }
            }
        } else {
            long v = 0;
            if (!read_long(item.c_str(), &v, nullptr)) {
                break;
            }
            add(v);
        }
    }
    return 0;
}

}  // namespace

// The table must have room for max numbers. count is updated with each number, so after a return
// of 1 for a malformed "every" item it still tells how many entries were written before it.
int iExpandListSpec(const char* spec, int max, int* table, int* count, int use_stage_points) {
    int n = 0;
    if (count) {
        *count = 0;
    }
    if (!spec || !table || max <= 0) {
        return 0;
    }
    const int result = expand_list(spec, max, use_stage_points, [&](int v) {
        table[n++] = v;
        if (count) {
            *count = n;
        }
        return true;
    });
    if (result != 0) {
        return result;
    }
    if (stage::debug_on()) {
        printf("Expanded list spec \"%s\" to the table:\n", spec);
        for (int i = 0; i < n; ++i) {
            printf("   %d\n", table[i]);
        }
    }
    return 0;
}

// Fills the visit list from the stage points and numbers the files in visiting order: "3,7" gives
// visits 3 and 7 with files 1 and 2. A malformed spec returns -1 and leaves both counts untouched,
// though visit_table may already hold the earlier numbers.
int iExpandPointVisitSpec(const char* spec, int* file_table, int* visit_table, int* file_count,
                          int* point_count) {
    int n = 0;
    if (iExpandListSpec(spec, MACRO_MAX_VISIT_POINTS, visit_table, &n, 1) != 0) {
        return -1;
    }
    for (int i = 0; file_table && i < n; ++i) {
        file_table[i] = i + 1;
    }
    if (file_count) {
        *file_count = n;
    }
    if (point_count) {
        *point_count = n;
    }
    return 0;
}

int iTimeConditionalIsTrue(const char* range, int t) {
    if (!range) return 0;
    // The time points of a macro may be as many as an int counts: the list
    // is searched as it expands, never held.
    const int times = giNumTimes && *giNumTimes > 0 ? *giNumTimes : 1;
    bool found = false;
    // The callback returns false on a match, which stops the expansion there. A malformed item
    // makes the condition false only if it is reached: "5,every x" is true for time 5 and false
    // for time 6.
    if (expand_list(range, times, 0, [&](int v) { return !(found = v == t); }) != 0) return 0;
    return found ? 1 : 0;
}
