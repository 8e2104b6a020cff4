// Reading lens records from the custom and the standard lens table.

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imwin/session.h"
#include "lvlens/lvlens.h"

namespace {

// A carriage return is not a separator, so it stays on the last piece of a line with a DOS ending;
// number parsing simply stops in front of it.
constexpr const char* kValueSeparators = "= \t\n";
constexpr size_t kMaxLineLength = 126;

// Taking the array by reference keeps its size known, so longer text is cut to 127 characters and
// terminated. The "%s" keeps a percent sign in the table from acting as a format.
void copy_text(char (&field)[128], const char* text) {
    std::snprintf(field, sizeof field, "%s", text);
}

// Runs at the start of each table read, so nothing from an earlier read or from the custom table
// carries over, except the coverslip thickness. That field is read here and must be set by the
// caller beforehand.
void set_start_values(LVL_LensStruct* lens) {
    lens->id = 0;
    copy_text(lens->name, "Unknown");
    copy_text(lens->type, "Unknown");
    copy_text(lens->manufacturer, "Unknown");
    copy_text(lens->part_number, "Unknown");
    copy_text(lens->catalogue_number, "Unknown");
    lens->magnification = 0.0f;
    lens->numerical_aperture = 0.0f;
    lens->focal_length = 0.0f;
    lens->working_distance = 0.0f;
    lens->design_rfi = 1.515f;
    lens->coverslip_rfi = 1.515f;
    lens->lens_rfi = 1.515f;
    lens->immersion_rfi = 1.515f;
    lens->lens_to_coverslip = 0.0f;
    // Zero is a valid choice and is kept. After the custom table has been tried the field is no
    // longer negative, so the second read leaves it alone.
    if (lens->coverslip_thickness < 0.0f) lens->coverslip_thickness = 170.0f;
    lens->coverslip_type = 2;
}

// Reads the next table line into `line` (newline dropped). A line longer
// than kMaxLineLength characters is handed out in pieces of that length.
bool next_line(FILE* file, std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        // An empty line still returns true; false is left for the end of the file.
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
        if (line.size() == kMaxLineLength) {
            // A newline right after a full piece belongs to it.
            int next = std::fgetc(file);
            // One character of push-back is what the C library guarantees, and one is enough here.
            // Had the newline been left in the file, the next call would hand out an empty line.
            if (next != '\n' && next != EOF) std::ungetc(next, file);
            return true;
        }
    }
    // A last line without a newline is still handed out.
    return !line.empty();
}

// The first piece of `text` (separators "=", blank, tab, newline) and the
// position just past the separator that ended it.
std::string first_piece(const std::string& text, size_t from, size_t* after) {
    // For "id=10612" a call from 0 gives "id" and sets the position to 3; a call from there gives
    // "10612". Leading separators are skipped, so "na = 1.4" works as well.
    size_t begin = text.find_first_not_of(kValueSeparators, from);
    if (begin == std::string::npos) {
        *after = text.size();
        return {};
    }
    size_t end = text.find_first_of(kValueSeparators, begin);
    if (end == std::string::npos) end = text.size();
    *after = end < text.size() ? end + 1 : end;
    return text.substr(begin, end - begin);
}

// A text value: the rest of the line with leading "=" and tabs skipped.
std::string text_value(const std::string& line, size_t from) {
    // Blanks are not skipped or split on, so "name=PlanApo N 60X Oil" keeps its whole name.
    size_t begin = line.find_first_not_of("=\t\n", from);
    if (begin == std::string::npos) return {};
    std::string value = line.substr(begin);
    // Drops the carriage return of a DOS line ending, which would otherwise become part of the
    // text.
    if (!value.empty() && value.back() == '\r') value.pop_back();
    return value;
}

bool parse_float(const std::string& piece, float* value) {
    if (piece.empty()) return false;
    char* end = nullptr;
    float v = std::strtof(piece.c_str(), &end);
    // No digits were consumed, so the caller's value stays untouched. Text after a number is
    // ignored.
    if (end == piece.c_str()) return false;
    *value = v;
    return true;
}

int record_id(const std::string& line, size_t from) {
    size_t after;
    std::string piece = first_piece(line, from, &after);
    // A piece that is no number reads as 0.
    return static_cast<int>(std::strtol(piece.c_str(), nullptr, 10));
}

// Applies one line of the matching record to `lens`.
void apply_key(LVL_LensStruct* lens, const std::string& key, const std::string& line,
               size_t after_key) {
    // Keys match by the letters they contain, so the order counts: "name" also contains "na" and
    // must be tested before the aperture.
    if (key.find("name") != std::string::npos) {
        copy_text(lens->name, text_value(line, after_key).c_str());
    } else if (key.find("type") != std::string::npos) {
        copy_text(lens->type, text_value(line, after_key).c_str());
    } else if (key.find("man") != std::string::npos) {
        copy_text(lens->manufacturer, text_value(line, after_key).c_str());
    } else if (key.find("pn") != std::string::npos) {
        copy_text(lens->part_number, text_value(line, after_key).c_str());
    } else if (key.find("tbk#") != std::string::npos) {
        copy_text(lens->catalogue_number, text_value(line, after_key).c_str());
    } else {
        size_t after;
        float value;
        // A bad number leaves the field as it was, so an earlier or later good line for the same
        // key still holds.
        if (!parse_float(first_piece(line, after_key, &after), &value)) return;
        // The table gives focal length and working distance in mm; the factor 1000 stores um, so
        // 3.0 becomes 3000.
        if (key.find("na") != std::string::npos)
            lens->numerical_aperture = value;
        else if (key.find("magn") != std::string::npos)
            lens->magnification = value;
        else if (key.find("fl") != std::string::npos)
            lens->focal_length = value * 1000.0f;
        else if (key.find("wd") != std::string::npos)
            lens->working_distance = value * 1000.0f;
    }
}

void guess_manufacturer(LVL_LensStruct* lens) {
    // A manufacturer given by the table wins over the guess.
    if (!std::strstr(lens->manufacturer, "Unknown")) return;
    char digits[16];
    int n = std::snprintf(digits, sizeof digits, "%d", lens->id);
    if (n != 5) return;
    static const char* const kMakers[] = {"Olympus", "Nikon", "Zeiss", "Leica", "TBK"};
    // Two neighbouring second digits share a maker: 10612 has 0 and gives Olympus, 12060 has 2 and
    // gives Nikon, and 9 gives index 4, the last entry.
    copy_text(lens->manufacturer, kMakers[(digits[1] - '0') / 2]);
}

void guess_focal_length(LVL_LensStruct* lens) {
    // Acts only when the table gave no focal length, and needs a magnification above 0 for the
    // division.
    if (!(lens->focal_length < 1e-5f) || !(lens->magnification > 1e-10f)) return;
    struct TubeLength {
        const char* maker;
        float length_mm;
    };
    static const TubeLength kTubes[] = {{"Olympus", 180.0f},
                                        {"Nikon", 200.0f},
                                        {"Zeiss", 160.0f},
                                        {"Leica", 180.0f},
                                        {"TBK", 200.0f}};
    for (const TubeLength& tube : kTubes)
        if (strcasecmp(lens->manufacturer, tube.maker) == 0) {
            // Nikon at 60X gives 1000 * (200 / 60), about 3333.33 um. A maker not in the list
            // leaves the focal length as it was.
            lens->focal_length = 1000.0f * (tube.length_mm / lens->magnification);
            return;
        }
}

// Reads the record of `id` from one table into `lens`: 0 found, 1 not found,
// 2 the table cannot be opened.
int read_table(const char* path, int id, LVL_LensStruct* lens) {
    // Done before opening the file, so the record is well defined for results 1 and 2 too.
    set_start_values(lens);
    FILE* file = std::fopen(path, "r");
    if (!file) return 2;
    const int sought = id >= LVL_CONFOCAL_ID_BASE ? id - LVL_CONFOCAL_OFFSET : id;

    bool found = false;
    std::string line;
    while (next_line(file, line)) {
        // An empty line is harmless here: its first character reads as the terminator, and the
        // empty key skips it below.
        if (line[0] == '#') continue;
        size_t after_key;
        std::string key = first_piece(line, 0, &after_key);
        if (key.empty()) continue;
        // A key that merely contains "id" counts as the start of a record, so a field key with
        // those letters would end the record being read.
        bool starts_record = key.find("id") != std::string::npos;
        if (found) {
            // Stopping at the next record makes the first one win when an identifier occurs twice.
            if (starts_record) break;
            apply_key(lens, key, line, after_key);
        } else if (starts_record && record_id(line, after_key) == sought) {
            found = true;
            lens->id = sought;
        }
    }
    std::fclose(file);

    if (!found) {
        copy_text(lens->name, "Unknown");
        return 1;
    }
    // The maker must be settled first, because the focal length guess picks its tube length by
    // maker.
    guess_manufacturer(lens);
    guess_focal_length(lens);
    // A record found without a type gets 1.0 here; the starting 1.515 survives only when no record
    // is found.
    LVL_iGetStandardRFI_FromObjType(lens->type, &lens->design_rfi);
    lens->immersion_rfi = lens->design_rfi;
    lens->lens_to_coverslip = lens->working_distance;
    return 0;
}

// "<base>/config/" + "/" + table, or "" when it does not fit in 256 bytes.
std::string table_path(const char* table) {
    char base[256] = "";
    IWRetBaseDirectory(base);
    char path[256];
    // The doubled slash names the same file and also shows up in the error message, which a test
    // compares word for word.
    int n = std::snprintf(path, sizeof path, "%s/config//%s", base, table);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return {};
    return path;
}

}  // namespace

extern "C" int LVL_iGetLensStruct(int id, LVL_LensStruct* lens) {
    if (!lens) return 1;
    // Results 1 and 2 are treated alike, so a missing custom table silently leads on to the
    // standard one.
    if (read_table(table_path(LVL_CUSTOM_LENS_TABLE).c_str(), id, lens) == 0) {
        size_t length = std::strlen(lens->name);
        // The mark needs room for itself and the terminator; a name of 127 characters stays
        // unmarked.
        if (length + 1 < sizeof lens->name) {
            lens->name[length] = '*';
            lens->name[length + 1] = '\0';
        }
        return 0;
    }
    std::string path = table_path(LVL_STANDARD_LENS_TABLE);
    int result = read_table(path.c_str(), id, lens);
    // Reported for the standard table alone, since an installation may do without the custom one.
    if (result == 2) {
        std::fprintf(stderr, "Error: unable to open the Lumenvale lens table:\n");
        std::fprintf(stderr, "       %s\n", path.c_str());
    }
    return result;
}
