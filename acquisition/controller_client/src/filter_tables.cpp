// Loading the filter tables of the four wheels from the controller into the
// program record.
#include "controller_client/filter_tables.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/shutters.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "imwin/window_pixels.h"

namespace {

// Fills the per-wheel filter arrays of the program record, either from controller replies or from
// built-in lists. Loading and installing both go through fields_of, which gives one view of a
// wheel's record fields, so the same code serves four wheels whose extra arrays differ. A table is
// replaced by freeing the old arrays, allocating zeroed ones and filling them entry by entry. The
// exported list pointers are plain copies of the record's pointers, so publish_pointers has to
// follow any change of the arrays before other code reads them.
enum Wheel { kEx, kEm, kEp, kNd };

// Indexed by Wheel, so the order must stay that of the enum; the names also form the "IC GET_"
// commands and the error texts.
const char* const kWheelNames[] = {"EX", "EM", "EP", "ND"};

// The reply split at commas (empty fields kept), without the closing ";".
std::vector<std::string> split_reply(const char* reply) {
    // A null reply becomes an empty text and so gives no tokens, which load_wheel reports as a
    // failure.
    std::string text(reply ? reply : "");
    while (!text.empty() &&
           (text.back() == ';' || text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    std::vector<std::string> tokens;
    if (text.empty()) return tokens;
    size_t start = 0;
    for (;;) {
        // The piece after the last comma is stored before the loop ends, even when it is empty:
        // "1,DAPI,,18" gives "1", "DAPI", "" and "18". Keeping the empty field holds later fields
        // at their positions, on which the index arithmetic in load_wheel depends.
        size_t comma = text.find(',', start);
        std::string token = text.substr(start, comma == std::string::npos ? comma : comma - start);
        size_t first = token.find_first_not_of(" \t\r\n");
        size_t last = token.find_last_not_of(" \t\r\n");
        tokens.push_back(first == std::string::npos ? "" : token.substr(first, last - first + 1));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return tokens;
}

// Needs digits at the start but ignores what follows them, so "12x" reads as 12. On failure the
// output keeps its earlier value.
bool read_int(const std::string& token, int32_t* out) {
    if (token.empty()) return false;
    char* end = nullptr;
    long value = std::strtol(token.c_str(), &end, 10);
    if (end == token.c_str()) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

bool read_float(const std::string& token, float* out) {
    if (token.empty()) return false;
    char* end = nullptr;
    double value = std::strtod(token.c_str(), &end);
    if (end == token.c_str()) return false;
    *out = static_cast<float>(value);
    return true;
}

// Allocated with malloc because free_names releases the entries with free. The result is null when
// memory runs out.
char* copy_text(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The count must not exceed the allocated entries. Null entries do no harm, since free ignores
// them.
void free_names(char** names, int count) {
    if (!names) return;
    for (int i = 0; i < count; i++) std::free(names[i]);
    std::free(names);
}

// The special wavelength that replaces a non-fluorescence filter's, or 0.
int special_wavelength(Wheel wheel, const char* name) {
    // EP and ND names get no special value, so EP keeps the wavelength that the controller sent.
    if (wheel != kEx && wheel != kEm) return 0;
    bool dic = !strcasecmp(name, "DIC") || !strcasecmp(name, "POL");
    // The analyzer names count for emission only: "ANALYZER" matches through its first four
    // letters, while "ANA" must match in full. All of them share the DIC value.
    if (wheel == kEm) dic = dic || !strcasecmp(name, "ANA") || !strncasecmp(name, "ANAL", 4);
    if (dic) return IWRtSpecialWavelengthValue("DIC");
    if (!strcasecmp(name, "PHASE") || !strcasecmp(name, "PHA"))
        return IWRtSpecialWavelengthValue("phase");
    return 0;
}

// The fields of one wheel in the record.
struct WheelFields {
    // Holds addresses of record fields, not copies, so an array assigned through it lands in the
    // record at once and stays visible after free_wheel has reset the same fields.
    int32_t* have;
    int32_t* count;
    char*** names;
    int32_t** wavelengths;  // NULL for ND
    int32_t** bandwidths;   // NULL for ND
    int32_t** ids;
};

WheelFields fields_of(CCDStruct* r, Wheel wheel) {
    switch (wheel) {
        case kEx:
            return {&r->haveexfilter, &r->nexfilter,   &r->exfiltername,
                    &r->exwavelength, &r->exbandwidth, &r->exfilterloc};
        case kEm:
            return {&r->haveemfilter, &r->nemfilter,   &r->emfiltername,
                    &r->emwavelength, &r->embandwidth, &r->emfilterloc};
        case kEp:
            return {&r->haveepfilter, &r->nepfilter,   &r->epfiltername,
                    &r->epwavelength, &r->epbandwidth, &r->epfilterloc};
        // ND leaves the switch for the final return, whose null wavelength and bandwidth addresses
        // tell the callers to use ndindex instead.
        case kNd:
            break;
    }
    return {&r->havendfilter, &r->nndfilter, &r->ndfiltername, nullptr, nullptr, &r->ndfilterloc};
}

// Points the exported list pointers at the record's current arrays.
void publish_pointers(CCDStruct* r) {
    // Copies pointers only; the record keeps ownership. After a free without this call the
    // exported names would still point at released memory.
    exfiltername = r->exfiltername;
    emfiltername = r->emfiltername;
    epfiltername = r->epfiltername;
    ndfiltername = r->ndfiltername;
    exwavelength = r->exwavelength;
    emwavelength = r->emwavelength;
    epwavelength = r->epwavelength;
    exbandwidth = r->exbandwidth;
    embandwidth = r->embandwidth;
    epbandwidth = r->epbandwidth;
    exfilterloc = r->exfilterloc;
    emfilterloc = r->emfilterloc;
    epfilterloc = r->epfilterloc;
    ndfilterloc = r->ndfilterloc;
    ndindex = r->ndindex;
    epfilterstatus = r->epfilterstatus;
    epfilterselect = r->epfilterselect;
}

// Also works on a partly allocated wheel, and a second call finds nulls and does nothing more. The
// "have" flag is left alone, and the caller must publish afterwards.
void free_wheel(CCDStruct* r, Wheel wheel) {
    WheelFields f = fields_of(r, wheel);
    // Runs while the count still holds the old number of entries; with the count cleared first,
    // the name strings would leak.
    free_names(*f.names, *f.count);
    *f.names = nullptr;
    if (f.wavelengths) {
        std::free(*f.wavelengths);
        *f.wavelengths = nullptr;
        std::free(*f.bandwidths);
        *f.bandwidths = nullptr;
    }
    std::free(*f.ids);
    *f.ids = nullptr;
    if (wheel == kNd) {
        std::free(r->ndindex);
        r->ndindex = nullptr;
    }
    if (wheel == kEp) {
        std::free(r->epfilterstatus);
        r->epfilterstatus = nullptr;
        std::free(r->epfilterselect);
        r->epfilterselect = nullptr;
    }
    *f.count = 0;
}

// The format must contain exactly one %s. It returns false so that a caller can report and leave
// in one statement.
bool fail(const char* format, const char* wheel) {
    std::fprintf(stderr, format, wheel);
    return false;
}

// Loads one wheel's table from "IC GET_<wheel>".
bool load_wheel(CCDStruct* r, Wheel wheel) {
    const char* name = kWheelNames[wheel];
    // Kept across the query and put back afterwards, so loading a table does not change the status
    // that the caller sees.
    const int32_t saved_status = *cmd_status;
    const std::string line = std::string("IC GET_") + name;
    const bool sent = CCDSendCommand(line.c_str(), 1) == 1;
    *cmd_status = saved_status;
    std::vector<std::string> tokens =
        sent ? split_reply(r->gcPCResponse) : std::vector<std::string>{};
    // The first token is the number of entries. When it cannot be read the function leaves before
    // free_wheel, and the wheel's previous table survives.
    int32_t n = 0;
    if (tokens.empty() || !read_int(tokens[0], &n))
        return fail("Failed to get %s filter info from Instrument Controller\n", name);
    if (n < 0) n = 0;

    free_wheel(r, wheel);
    WheelFields f = fields_of(r, wheel);
    // No more entries than the reply carries (a partial group included); the
    // reading stops at the first missing field.
    const size_t groups = (tokens.size() - 1) / 4 + 1;
    // With 13 tokens there are (13 - 1) / 4 + 1 = 4 groups, so a claimed count of 1000 allocates 4
    // slots and a count of 3 allocates 3. At least one slot is requested because calloc may return
    // null for zero elements, which would look like a lack of memory below.
    const size_t slots = std::max<size_t>(1, std::min(static_cast<size_t>(n), groups));
    *f.names = static_cast<char**>(std::calloc(slots, sizeof(char*)));
    *f.ids = static_cast<int32_t*>(std::calloc(slots, sizeof(int32_t)));
    if (f.wavelengths) {
        *f.wavelengths = static_cast<int32_t*>(std::calloc(slots, sizeof(int32_t)));
        *f.bandwidths = static_cast<int32_t*>(std::calloc(slots, sizeof(int32_t)));
    } else {
        r->ndindex = static_cast<float*>(std::calloc(slots, sizeof(float)));
    }
    if (wheel == kEp) {
        r->epfilterstatus = static_cast<void**>(std::calloc(slots, sizeof(void*)));
        r->epfilterselect = static_cast<int32_t*>(std::calloc(slots, sizeof(int32_t)));
    }
    // All allocations are checked together, so that filling never starts on a partial set; the
    // arrays that did succeed are released by free_wheel.
    if (!*f.names || !*f.ids || (f.wavelengths && (!*f.wavelengths || !*f.bandwidths)) ||
        (!f.wavelengths && !r->ndindex) ||
        (wheel == kEp && (!r->epfilterstatus || !r->epfilterselect))) {
        free_wheel(r, wheel);
        return fail("Failed to get %s filter info from Instrument Controller\n", name);
    }
    // An empty EP reply clears the flag, whereas an empty reply for another wheel leaves its flag
    // as it was. The value 2 is what the filter handlers test for before they use a wheel.
    if (wheel == kEp)
        *f.have = n < 1 ? 0 : 2;
    else if (n > 0)
        *f.have = 2;

    static const char* const kFilterFields[] = {"name", "wavelength", "bandwidth", "ID"};
    static const char* const kNdFields[] = {"name", "value", "blank field", "ID"};
    const char* const* fields = wheel == kNd ? kNdFields : kFilterFields;
    for (int32_t i = 0; i < n; i++) {
        // Token 0 is the count, so entry i starts at 1 + 4i: entry 2 covers tokens 9 to 12.
        const size_t base = 1 + 4 * static_cast<size_t>(i);
        int32_t values[3] = {0, 0, 0};
        float density = 0.0f;
        // Fields are checked in reply order and nothing of an entry is stored until all four pass.
        // For ND the third field must be present, but its content is not read.
        for (int k = 0; k < 4; k++) {
            const bool present = base + k < tokens.size();
            bool ok = present;
            if (ok && k == 0) ok = !tokens[base].empty();
            if (ok && k == 1)
                ok = wheel == kNd ? read_float(tokens[base + 1], &density)
                                  : read_int(tokens[base + 1], &values[0]);
            if (ok && k == 2 && wheel != kNd) ok = read_int(tokens[base + 2], &values[1]);
            if (ok && k == 3) ok = read_int(tokens[base + 3], &values[2]);
            if (!ok) {
                // The entries before this one stay in the table, and the count already equals
                // their number.
                std::fprintf(stderr, "Failed to parse %s filter %s\n", name, fields[k]);
                return false;
            }
        }
        (*f.names)[i] = copy_text(tokens[base]);
        if (f.wavelengths) {
            // The name decides here: a nonzero special value replaces the wavelength from the
            // reply, and 0 keeps it.
            int special = special_wavelength(wheel, tokens[base].c_str());
            (*f.wavelengths)[i] = special ? special : values[0];
            (*f.bandwidths)[i] = values[1];
        } else {
            r->ndindex[i] = density;
        }
        (*f.ids)[i] = values[2];
        *f.count = i + 1;
        // Publishing after each entry keeps the exported pointers on the new arrays even if a
        // later entry fails to parse.
        publish_pointers(r);
    }
    *f.count = n;
    // Also covers a count of zero, where the loop never ran but the arrays were still replaced.
    publish_pointers(r);
    return true;
}

}  // namespace

// Loads the wheels in turn and stops at the first failure with 0; wheels loaded before it keep
// their new tables and those after it their old ones. On success the result is that of
// iLoadMTFilters.
extern "C" int iLoadFilterTables(void) {
    CCDStruct* r = ccdstruct;
    if (!r) return 0;
    for (Wheel wheel : {kEx, kEm, kEp, kNd}) {
        if (!load_wheel(r, wheel)) {
            // The failed wheel may have lost its arrays without a publish, for instance when an
            // allocation failed.
            publish_pointers(r);
            return 0;
        }
    }
    publish_pointers(r);
    return iLoadMTFilters(0);
}

// Once the record's arrays are null, publishing makes the exported pointers null as well.
extern "C" void vFreeFilterTables(void) {
    CCDStruct* r = ccdstruct;
    if (!r) return;
    for (Wheel wheel : {kEx, kEm, kEp, kNd}) free_wheel(r, wheel);
    publish_pointers(r);
}

namespace {

struct EmulatedFilter {
    const char* name;
    float wavelength;  // optical density for ND
    int bandwidth;
};

// Installs one wheel's emulated table; IDs are the index (EX: 0).
void install_wheel(CCDStruct* r, Wheel wheel, const std::vector<EmulatedFilter>& filters) {
    free_wheel(r, wheel);
    WheelFields f = fields_of(r, wheel);
    const size_t n = filters.size();
    *f.names = static_cast<char**>(std::calloc(n, sizeof(char*)));
    *f.ids = static_cast<int32_t*>(std::calloc(n, sizeof(int32_t)));
    if (f.wavelengths) {
        *f.wavelengths = static_cast<int32_t*>(std::calloc(n, sizeof(int32_t)));
        *f.bandwidths = static_cast<int32_t*>(std::calloc(n, sizeof(int32_t)));
    } else {
        r->ndindex = static_cast<float*>(std::calloc(n, sizeof(float)));
    }
    if (wheel == kEp) {
        r->epfilterstatus = static_cast<void**>(std::calloc(n, sizeof(void*)));
        r->epfilterselect = static_cast<int32_t*>(std::calloc(n, sizeof(int32_t)));
    }
    // On a failed allocation the wheel is left empty and its flag unchanged, without a message.
    if (!*f.names || !*f.ids || (f.wavelengths && (!*f.wavelengths || !*f.bandwidths)) ||
        (!f.wavelengths && !r->ndindex) ||
        (wheel == kEp && (!r->epfilterstatus || !r->epfilterselect))) {
        free_wheel(r, wheel);
        return;
    }
    for (size_t i = 0; i < n; i++) {
        (*f.names)[i] = copy_text(filters[i].name);
        if (f.wavelengths) {
            (*f.wavelengths)[i] = static_cast<int32_t>(filters[i].wavelength);
            (*f.bandwidths)[i] = filters[i].bandwidth;
        } else {
            // For ND the wavelength member carries the density, which stays a float; for other
            // wheels it is cut to a whole number.
            r->ndindex[i] = filters[i].wavelength;
        }
        (*f.ids)[i] = wheel == kEx ? 0 : static_cast<int32_t>(i);
    }
    *f.count = static_cast<int32_t>(n);
    *f.have = 2;
}

// Its parity chooses the filter set, so calls alternate between the two.
int emulated_calls = 0;

}  // namespace

extern "C" int iLoadEmulatedFilters(void) {
    CCDStruct* r = ccdstruct;
    if (!r) return 0;
    // The increment comes after the test: the first call sees 0 and takes the first set, the
    // second sees 1 and takes the other.
    const bool a = emulated_calls++ % 2 == 0;
    if (a) {
        install_wheel(r, kEx,
                      {{"DAPI", 390, 18},
                       {"FITC", 475, 28},
                       {"TRITC", 542, 27},
                       {"CY-5", 632, 22},
                       {"POL", -50, 0}});
        install_wheel(r, kEm,
                      {{"mCherry", 632, 60},
                       {"DAPI", 435, 48},
                       {"FITC", 523, 36},
                       {"TRITC", 594, 45},
                       {"CY-5", 676, 34},
                       {"POL", -50, 0}});
        install_wheel(r, kEp,
                      {{"POL", 0, 0},
                       {"DAPI", 435, 48},
                       {"FITC", 523, 36},
                       {"TRITC", 594, 45},
                       {"mCherry", 632, 60},
                       {"BLANK5", 0, 0}});
    } else {
        install_wheel(r, kEx,
                      {{"CFP", 430, 10}, {"YFP", 501, 20}, {"EGFP", 575, 40}, {"mCherry", 500, 0}});
        install_wheel(
            r, kEm, {{"CFP", 470, 30}, {"YFP", 535, 30}, {"EGFP", 525, 50}, {"mCherry", 640, 40}});
        install_wheel(r, kEp,
                      {{"POL", 500, 20}, {"CFP", 457, 50}, {"YFP", 528, 38}, {"BLANK5", 0, 0}});
    }
    // Names and densities agree through transmission = 10^-density: 0.3 passes about 50%, 1.0
    // passes 10% and 1.7 about 2%.
    install_wheel(r, kNd,
                  {{"100%", 0.0f, 0},
                   {"50%", 0.3f, 0},
                   {"32%", 0.5f, 0},
                   {"10%", 1.0f, 0},
                   {"5%", 1.3f, 0},
                   {"2%", 1.7f, 0},
                   {"BLOCK", 4.0f, 0}});
    // Position 2 exists in both EP lists: FITC in the first, YFP in the second.
    r->actepfilter = 2;
    // install_wheel does not publish, so this one call covers all four wheels.
    publish_pointers(r);
    iLoadMTFilters(1);
    vSetMultiplexedSetupPresent(1);
    return 1;
}

// The next iLoadEmulatedFilters call then takes the first set again; the tables already installed
// are untouched.
extern "C" void vResetEmulatedFilters(void) {
    emulated_calls = 0;
}
