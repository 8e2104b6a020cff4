// Pairlume and Trilume option pieces mapped onto the SI engine's options.
#include "twobeam.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace twobeam {

namespace {

// Splits "a:b:c" at colons; the last field keeps any colons after the
// first `fields - 1`.
std::vector<std::string> fields_of(const std::string& text, size_t fields) {
    // The loop stops one field short and the rest goes in after it: with `fields` 3, "1:2:3:4"
    // gives "1", "2" and "3:4". An empty text still gives one empty field, so the result is never
    // empty.
    std::vector<std::string> out;
    size_t start = 0;
    while (out.size() + 1 < fields) {
        size_t colon = text.find(':', start);
        if (colon == std::string::npos) break;
        out.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

// strtod must use up the whole text, so "1e-3" passes and "1.5x" does not. The empty text needs
// its own test: strtod stops at its terminator, which would look like success.
bool is_number(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end && *end == '\0';
}

// Same method as is_number in base 10: "528" passes, while "528.0" stops at the point and is
// refused.
bool is_integer(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    std::strtol(text.c_str(), &end, 10);
    return end && *end == '\0';
}

}  // namespace

// Works on a local list and hands it to `engine` only at the end, so a refused command line leaves
// `engine` as it was. Options may come in any order after the three files.
bool Translate(Kind kind, const std::vector<std::string>& words, const Wavelengths& wavelengths,
               std::vector<std::string>* engine, std::string* error) {
    const char* self = kind == Kind::kPairlume ? "Pairlume" : "Trilume";
    if (words.size() < 3) {
        *error = "input, OTF and output files are needed";
        return false;
    }
    const std::string input = words[0], otf = words[1], output = words[2];
    // The engine wants the output before the OTF, so the second and third words change places
    // here.
    std::vector<std::string> out{self, input, output, otf};
    // Two-beam data has three phases per direction.
    if (kind == Kind::kPairlume) out.insert(out.end(), {"-nphases", "3"});
    bool search = false;
    bool have_selection = false;
    std::set<int> selected;
    for (size_t i = 3; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Captures `i` by reference: taking a value also moves the loop past it. `w` stays bound
        // to the option word, so the message of `refuse` names the option and not its value.
        auto value = [&](std::string* v) {
            if (i + 1 >= words.size()) return false;
            *v = words[++i];
            return true;
        };
        auto refuse = [&](const std::string& why) {
            *error = why + ": \"" + w + "\"";
            return false;
        };
        std::string v;
        // For Trilume the conditions that use this flag fail, and -forceAmp, -baseBackground and
        // -channelBackground end as unknown options.
        const bool two_beam = kind == Kind::kPairlume;
        if (w == "-doK0Search") {
            // Only noted here. The engine's word has the opposite sense and is added after the
            // loop when this option was absent.
            search = true;
        } else if (w == "-discardNegativeIntensities") {
            out.push_back(w);
        } else if (two_beam && w == "-forceAmp") {
            out.insert(out.end(), {"-forcemodamp", "1", "1"});
        } else if (w == "-statusFile") {
            if (!value(&v) || v.empty()) return refuse("missing status file after");
            out.insert(out.end(), {"-status_file", v});
        } else if (w == "-channelSelected") {
            if (!value(&v)) return refuse("missing wavelengths after");
            have_selection = true;
            // size_t(-1) means no limit on the fields: "488:528" selects both. Repeated options
            // add to the set and duplicates fall together.
            for (const std::string& f : fields_of(v, size_t(-1))) {
                if (!is_integer(f)) return refuse("bad wavelength in " + v + " after");
                selected.insert(std::atoi(f.c_str()));
            }
        } else if (w == "-baseLinespacing" || w == "-baseWienerSNR" ||
                   (two_beam && w == "-baseBackground")) {
            if (!value(&v) || !is_number(v)) return refuse("missing or bad number after");
            const char* to = w == "-baseLinespacing" ? "-linespacing"
                             : w == "-baseWienerSNR" ? "-wiener"
                                                     : "-background";
            out.insert(out.end(), {to, v});
        } else if (w == "-NA") {
            // The OTF carries the aperture; the value is only checked.
            if (!value(&v) || !is_number(v) || std::strtod(v.c_str(), nullptr) <= 0 ||
                std::strtod(v.c_str(), nullptr) >= 2)
                return refuse("missing or bad numerical aperture after");
        } else if (w == "-baseK0Angle") {
            if (!value(&v)) return refuse("missing angles after");
            // A fourth angle stays in the last field, as "3:4", and is then refused by is_number.
            auto a = fields_of(v, 3);
            if (a.size() != 3 || !std::all_of(a.begin(), a.end(), is_number))
                return refuse("bad angles " + v + " after");
            out.insert(out.end(), {"-basek0guesses", a[0], a[1], a[2]});
        } else if (w == "-channelOTF") {
            if (!value(&v)) return refuse("missing wavelength:file after");
            // Two fields at most, so a file name may hold colons itself: "528:/a:b" gives "528"
            // and "/a:b".
            auto f = fields_of(v, 2);
            if (f.size() != 2 || !is_integer(f[0]) || f[1].empty())
                return refuse("bad wavelength:file " + v + " after");
            out.insert(out.end(), {"-channel_otf", f[0], f[1]});
        } else if (w == "-channelK0Angle") {
            if (!value(&v)) return refuse("missing wavelength:angles after");
            auto f = fields_of(v, 4);
            if (f.size() != 4 || !is_integer(f[0]) ||
                !std::all_of(f.begin() + 1, f.end(), is_number))
                return refuse("bad wavelength:angles " + v + " after");
            out.insert(out.end(), {"-channel_k0", f[0], f[1], f[2], f[3]});
        } else if (w == "-channelWienerSNR" || w == "-channelLinespacing" ||
                   (two_beam && w == "-channelBackground")) {
            if (!value(&v)) return refuse("missing wavelength:value after");
            auto f = fields_of(v, 2);
            if (f.size() != 2 || !is_integer(f[0]) || !is_number(f[1]))
                return refuse("bad wavelength:value " + v + " after");
            const char* to = w == "-channelWienerSNR"     ? "-channel_wfilter"
                             : w == "-channelLinespacing" ? "-channel_ex_linespacing"
                                                          : "-channel_bkg";
            out.insert(out.end(), {to, f[0], f[1]});
        } else {
            *error = std::string("unknown option \"") + w + "\"";
            return false;
        }
    }
    if (!search) out.push_back("-nok0search");
    // The engine skips by channel index, not by wavelength: with channels 488 and 528 and only 528
    // selected, "-skipchannel 0" is added. Without a lookup function, or with an empty list from
    // it, no channel is skipped.
    if (have_selection) {
        std::vector<int> channels = wavelengths ? wavelengths(input) : std::vector<int>{};
        for (size_t c = 0; c < channels.size(); ++c)
            if (!selected.count(channels[c]))
                out.insert(out.end(), {"-skipchannel", std::to_string(c)});
    }
    *engine = std::move(out);
    return true;
}

}  // namespace twobeam
