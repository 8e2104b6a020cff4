// SI utilities: the microscope description, imaging modes, OTF groups,
// alignment-parameter files and the copy of parameter files.

#include "postprocess/vorta_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "imwin/imfile.h"
#include "imwin/output_file.hpp"

namespace {

// Publishes `text` whole at `path` (temporary beside it, then renamed);
// false when it cannot, a link or other non-file at `path` included.
bool publish_text(const std::string& path, const std::string& text, unsigned mode = 0666) {
    imwin::TemporaryFile temporary;
    int fd = -1;
    if (!temporary.create(path, &fd)) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0)
            ok = false;
        else
            done += size_t(w);
    }
    if (close(fd) != 0) ok = false;
    return ok && temporary.commit(mode).empty();
}

}  // namespace

namespace {

const char* const kPositionNames[5] = {" --- ", "East", "West", "Northeast", "Northwest"};
const char* const kModeNames[7] = {"Unknown",    "Conventional", "2D 2Beam SI", "3D 2Beam SI",
                                   "2D TIRF SI", "2D 3Beam SI",  "3D 3Beam SI"};

struct Entry {
    std::string position;
    int wavelength = 0;
    bool has_name = false;
    std::string name;
};

struct Drawer {
    std::string name;
    std::vector<Entry> entries;
};

struct NamedValue {
    int number;
    std::string name;
};

struct Spacing {
    int channel;
    float spacing;
};

struct Config {
    std::vector<Drawer> drawers;
    std::vector<NamedValue> emission;  // at most 20
    std::vector<NamedValue> lenses;    // at most 10
    std::vector<Spacing> linespacing;  // at most 10
    std::vector<Spacing> tirf;         // at most 10
    float k0[3] = {0, 0, 0};
    float base_linespacing = 0;
    bool has_system_id = false;
    std::string system_id;
    int version = 1;
    bool read = false;
};

Config cfg;

void ensure_read() {
    if (!cfg.read) VortaUtilsReadConfig();
}

char* dup(const std::string& s) {
    return strdup(s.c_str());
}

std::string ltrim(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

std::string rtrim(const std::string& s) {
    size_t n = s.size();
    while (n > 0 && std::isspace(static_cast<unsigned char>(s[n - 1]))) --n;
    return s.substr(0, n);
}

std::string chomp(const std::string& s) {
    size_t n = s.size();
    while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r')) --n;
    return s.substr(0, n);
}

// Splits off the next word (up to a blank or the line end); false when none.
bool next_word(std::string& rest, std::string& word) {
    rest = ltrim(rest);
    if (rest.empty()) return false;
    size_t end = 0;
    while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) ++end;
    word = rest.substr(0, end);
    rest = rest.substr(end);
    return true;
}

bool read_line(FILE* f, std::string& line, size_t limit) {
    std::vector<char> buf(limit + 2);
    if (!std::fgets(buf.data(), static_cast<int>(buf.size()), f)) return false;
    line = buf.data();
    // Drop the remainder of an overlong line.
    if (!line.empty() && line.back() != '\n') {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    return true;
}

// Lines without their leading white space, skipping empty, "#" and "!" lines.
bool next_content_line(FILE* f, std::string& line, size_t limit) {
    std::string raw;
    while (read_line(f, raw, limit)) {
        line = chomp(ltrim(raw));
        if (line.empty() || line[0] == '#' || line[0] == '!') continue;
        return true;
    }
    return false;
}

std::string today() {
    char text[32];
    time_t now = time(nullptr);
    struct tm tm_now;
    localtime_r(&now, &tm_now);
    strftime(text, sizeof text, "%d%b%Y", &tm_now);
    return text;
}

std::string limit(const std::string& s, size_t n) {
    return s.size() > n ? s.substr(0, n) : s;
}

std::string group_path(const char* group) {
    const char* folder = cGetUserConfigFolder();
    if (!folder || !group) return "";
    return std::string(folder) + "/VortaOTFGroup_" + group + ".txt";
}

}  // namespace

extern "C" {

int VortaUtilsReadConfig(void) {
    const char* env = std::getenv("CT_BASE");
    std::string base = env ? limit(env, 256) : "/usr/local/Celestor";
    std::string path = base + "/config/VortaDrawerSetup.ini";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 1;

    enum { NONE, CONFIGURATION, DRAWER, MICROSCOPE } section = NONE;
    bool had_emission = false;
    std::string line;
    while (next_content_line(f, line, 2047)) {
        if (line[0] == '[') {
            if (line.find("onfiguration") != std::string::npos) {
                section = CONFIGURATION;
                continue;
            }
            if (line.find("rawer") != std::string::npos ||
                line.find("RAWER") != std::string::npos) {
                cfg.drawers.push_back(Drawer{});
                section = DRAWER;
                continue;
            }
            if (line.find("icroscope") != std::string::npos ||
                line.find("ICROSCOPE") != std::string::npos) {
                section = MICROSCOPE;
                continue;
            }
        }
        if (line.size() < 2 || section == NONE) continue;
        // The key is all before the colon: "k0 :" is another key than "k0".
        size_t colon = line.find(':');
        std::string key = line.substr(0, colon);
        std::string rest = colon == std::string::npos ? "" : line.substr(colon + 1);
        auto is = [&](const char* k) { return strcasecmp(key.c_str(), k) == 0; };
        std::string w1, w2;
        if (section == CONFIGURATION) {
            if (is("file_format") && next_word(rest, w1)) cfg.version = std::atoi(w1.c_str());
        } else if (section == DRAWER) {
            Drawer& d = cfg.drawers.back();
            if (is("name")) {
                std::string value = rtrim(ltrim(rest));
                if (!value.empty()) d.name = value;
            } else {
                Entry e;
                e.position = key;
                if (next_word(rest, w1)) {
                    e.wavelength = std::atoi(w1.c_str());
                    std::string name = rtrim(ltrim(rest));
                    if (!name.empty()) {
                        e.has_name = true;
                        e.name = name;
                    }
                }
                d.entries.push_back(e);
            }
        } else {
            if (is("k0")) {
                for (int i = 0; i < 3 && next_word(rest, w1); ++i)
                    cfg.k0[i] = std::strtof(w1.c_str(), nullptr);
            } else if (is("imaging_system_id")) {
                if (next_word(rest, w1)) {
                    cfg.has_system_id = true;
                    cfg.system_id = w1;
                }
            } else if (is("linespacing")) {
                if (next_word(rest, w1)) cfg.base_linespacing = std::strtof(w1.c_str(), nullptr);
            } else if (is("linespacing_ex") || is("tirf_linespacing_ex")) {
                auto& table = is("linespacing_ex") ? cfg.linespacing : cfg.tirf;
                if (table.size() < 10 && next_word(rest, w1) && next_word(rest, w2))
                    table.push_back({std::atoi(w1.c_str()), std::strtof(w2.c_str(), nullptr)});
            } else if (is("emission")) {
                had_emission = true;
                if (cfg.emission.size() < 20 && next_word(rest, w1) && next_word(rest, w2))
                    cfg.emission.push_back({std::atoi(w1.c_str()), w2});
            } else if (is("lens")) {
                if (cfg.lenses.size() < 10 && next_word(rest, w1)) {
                    std::string name = rtrim(ltrim(rest));
                    if (!name.empty()) cfg.lenses.push_back({std::atoi(w1.c_str()), name});
                }
            }
        }
    }
    std::fclose(f);
    cfg.read = true;

    if (!had_emission && cfg.emission.empty()) {
        for (const Drawer& d : cfg.drawers) {
            for (const Entry& e : d.entries) {
                if (cfg.emission.size() >= 20) break;
                std::string name = e.has_name ? e.name : "";
                bool seen = false;
                for (const NamedValue& v : cfg.emission)
                    if (v.number == e.wavelength && v.name == name) seen = true;
                if (!seen) cfg.emission.push_back({e.wavelength, name});
            }
        }
    }
    return 0;
}

const char* cGetVortaImagingSystemId(void) {
    return cfg.has_system_id ? cfg.system_id.c_str() : nullptr;
}

int iGetVortaConfigVersion(void) {
    return cfg.version;
}

int iGetVortaChannelList(int** wavelengths, char*** names) {
    ensure_read();
    size_t n = cfg.emission.size();
    int* w = static_cast<int*>(calloc(n + 1, sizeof(int)));
    char** s = static_cast<char**>(calloc(n + 1, sizeof(char*)));
    for (size_t i = 0; i < n; ++i) {
        w[i] = cfg.emission[i].number;
        s[i] = dup(cfg.emission[i].name);
    }
    if (wavelengths)
        *wavelengths = w;
    else
        free(w);
    if (names) {
        *names = s;
    } else {
        for (size_t i = 0; i < n; ++i) free(s[i]);
        free(s);
    }
    return static_cast<int>(n);
}

int iGetVortaLensList(int** ids, char*** names) {
    ensure_read();
    size_t n = cfg.lenses.size();
    if (n == 0) return 0;
    if (ids) {
        *ids = static_cast<int*>(calloc(n + 1, sizeof(int)));
        for (size_t i = 0; i < n; ++i) (*ids)[i] = cfg.lenses[i].number;
    }
    if (names) {
        *names = static_cast<char**>(calloc(n + 1, sizeof(char*)));
        for (size_t i = 0; i < n; ++i) (*names)[i] = dup(cfg.lenses[i].name);
    }
    return static_cast<int>(n);
}

int iGetDrawerNames(char*** names) {
    ensure_read();
    size_t n = cfg.drawers.size();
    if (names) {
        *names = static_cast<char**>(calloc(n + 1, sizeof(char*)));
        for (size_t i = 0; i < n; ++i) (*names)[i] = dup(cfg.drawers[i].name);
    }
    return static_cast<int>(n);
}

int iGetModalityChannels(int drawer, DrawerChannel** entries) {
    ensure_read();
    if (drawer < 0 || drawer >= static_cast<int>(cfg.drawers.size())) return -1;
    const Drawer& d = cfg.drawers[drawer];
    size_t n = d.entries.size();
    if (entries) {
        *entries = static_cast<DrawerChannel*>(calloc(n + 1, sizeof(DrawerChannel)));
        for (size_t i = 0; i < n; ++i) {
            (*entries)[i].position = dup(d.entries[i].position);
            (*entries)[i].wavelength = d.entries[i].wavelength;
            (*entries)[i].name = d.entries[i].has_name ? dup(d.entries[i].name) : nullptr;
        }
    }
    return static_cast<int>(n);
}

const char* cGetDrawerChannelName(int drawer, int wavelength) {
    ensure_read();
    if (drawer < 0 || drawer >= static_cast<int>(cfg.drawers.size())) return "";
    for (const Entry& e : cfg.drawers[drawer].entries)
        if (e.wavelength == wavelength) return e.has_name ? e.name.c_str() : "";
    return "";
}

int iGetCameraPosition(int drawer, int wavelength) {
    ensure_read();
    if (drawer < 0 || drawer >= static_cast<int>(cfg.drawers.size())) return 0;
    const Entry* found = nullptr;
    int matches = 0;
    for (const Entry& e : cfg.drawers[drawer].entries) {
        if (e.wavelength != wavelength) continue;
        if (!found) found = &e;
        ++matches;
    }
    if (matches != 1) return 0;
    for (int code = 0; code < 5; ++code)
        if (strcasecmp(found->position.c_str(), kPositionNames[code]) == 0) return code;
    return 0;
}

int iFindDrawerForWavelengths(int count, const int* wavelengths) {
    ensure_read();
    if (count < 1 || !wavelengths) return -1;
    int result = -1;
    for (size_t d = 0; d < cfg.drawers.size(); ++d) {
        bool all = true;
        for (int i = 0; i < count && all; ++i) {
            all = std::any_of(cfg.drawers[d].entries.begin(), cfg.drawers[d].entries.end(),
                              [&](const Entry& e) { return e.wavelength == wavelengths[i]; });
        }
        if (all) result = static_cast<int>(d);
    }
    return result;
}

void vGetDefaultK0Angles(float* angles) {
    ensure_read();
    for (int i = 0; i < 3; ++i) angles[i] = cfg.k0[i];
}

float fGetChannelLineSpacing(int channel) {
    ensure_read();
    for (const Spacing& s : cfg.linespacing)
        if (s.channel == channel) return s.spacing;
    return 0;
}

float fGetTIRFLineSpacing(int channel) {
    ensure_read();
    for (const Spacing& s : cfg.tirf)
        if (s.channel == channel) return s.spacing;
    return 0;
}

float fGetBaseLineSpacing(void) {
    ensure_read();
    return cfg.base_linespacing;
}

int iGetCameraPositionNames(char*** names) {
    ensure_read();
    if (names) {
        *names = static_cast<char**>(calloc(6, sizeof(char*)));
        for (int i = 0; i < 5; ++i) (*names)[i] = strdup(kPositionNames[i]);
    }
    return 5;
}

const char* cGetSIModeName(int mode) {
    return mode >= 0 && mode <= 6 ? kModeNames[mode] : kModeNames[0];
}

int VortaGetImagingMode(int stream) {
    if (IMCheckStream(stream, "VortaGetImagingMode") != 0) return 0;
    int count = 0;
    if (IMRtNumLab(stream, &count) == 0) {
        for (int i = 0; i < count; ++i) {
            char title[81] = {0};
            if (IMRtLab2(stream, title, i, 1) != 0) continue;
            title[80] = '\0';
            for (int mode = 1; mode <= 6; ++mode)
                if (std::strstr(title, kModeNames[mode])) return mode;
        }
    }
    int nz = 1, nw = 1, nt = 1;
    IMRtZWT2(stream, &nz, &nw, &nt);
    if (nz == 1 || nz % 5 != 0) return SI_MODE_CONVENTIONAL;
    if (nz / 5 <= 7) return SI_MODE_2D_3BEAM;
    float del[3] = {0, 0, 0};
    IMRtDel(stream, del);
    if (del[2] >= 0.05f && del[2] <= 0.2f) return SI_MODE_3D_3BEAM;
    return SI_MODE_2D_3BEAM;
}

const char* cGetSIOTFGroupKey(int mode) {
    static char key[32];
    const char* k = "VORTA_3BEAM_OTF_GROUP";
    if (mode == 2 || mode == 3) k = "VORTA_2BEAM_OTF_GROUP";
    if (mode == 4) k = "VORTA_TIRF_OTF_GROUP";
    std::snprintf(key, sizeof key, "%s", k);
    return key;
}

int iCheckImageOTFMatch(const char* image, const char* otf, char* message, int size) {
    auto say = [&](const std::string& text) {
        if (message && size > 0)
            std::snprintf(message, static_cast<size_t>(size), "%s", text.c_str());
    };
    int is = 0, os = 0;
    if (!image || IMOpen2(&is, image, "ro") != 0) {
        say(std::string("Could not open image file:\n\n  ") + (image ? image : ""));
        return -1;
    }
    if (!otf || IMOpen2(&os, otf, "ro") != 0) {
        IMClose(is);
        say(std::string("Could not open OTF file:\n\n  ") + (otf ? otf : ""));
        return -1;
    }
    int image_mode = VortaGetImagingMode(is);
    int otf_mode = VortaGetImagingMode(os);
    IMClose(is);
    IMClose(os);
    if (otf_mode == 0 || otf_mode == 1) {
        const char* dot = std::strrchr(otf, '.');
        if (dot && strcasecmp(dot, ".otf") == 0) otf_mode = 6;
    }
    const char* fmt = nullptr;
    bool ok = false;
    switch (image_mode) {
        case 0:
        case 5:
        case 6:
            ok = otf_mode == 0 || otf_mode == 5 || otf_mode == 6;
            fmt = "The 3-Beam image file:\n\n    %s\n\nrequires a 3-Beam OTF.";
            break;
        case 2:
        case 3:
            ok = otf_mode == 2 || otf_mode == 3;
            fmt = "The 2-Beam image file:\n\n    %s\n\nrequires a 2-Beam OTF.";
            break;
        case 4:
            ok = otf_mode == 4;
            fmt = "The 2-Beam TIRF image file:\n\n    %s\n\nrequires a 2-Beam TIRF OTF.";
            break;
        default:
            fmt = "Unable to determine file type of image:\n\n    %s";
            break;
    }
    if (ok) return 0;
    if (message && size > 0) std::snprintf(message, static_cast<size_t>(size), fmt, image);
    return 1;
}

namespace {
std::string user_config_folder;
}  // namespace

const char* cGetUserConfigFolder(void) {
    std::string& folder = user_config_folder;
    if (!folder.empty()) return folder.c_str();
    const char* home = std::getenv("HOME");
    std::string path = std::string(home ? home : "") + "/CelestorConfig";
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && mkdir(path.c_str(), 0755) != 0) {
        std::printf("Could not create directory %s\n", path.c_str());
        return nullptr;
    }
    folder = path;
    return folder.c_str();
}

void vResetUserConfigFolder(void) {
    user_config_folder.clear();
}

int iWriteOTFGroup(const char* group, int n, char** paths, const int* wavelengths) {
    std::string path = group_path(group);
    if (path.empty()) return 1;
    std::string text = std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i)
        text += std::to_string(wavelengths[i]) + ";" + (paths[i] ? paths[i] : "") + "\n";
    return publish_text(path, text) ? 0 : 1;
}

int iListOTFGroups(char*** names) {
    const char* folder = cGetUserConfigFolder();
    std::vector<std::string> found;
    if (folder) {
        if (DIR* d = opendir(folder)) {
            const std::string prefix = "VortaOTFGroup_", suffix = ".txt";
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n.size() >= prefix.size() + suffix.size() &&
                    n.compare(0, prefix.size(), prefix) == 0 &&
                    n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                    found.push_back(
                        n.substr(prefix.size(), n.size() - prefix.size() - suffix.size()));
            }
            closedir(d);
        }
    }
    std::sort(found.begin(), found.end());
    if (names) {
        if (found.empty()) {
            *names = nullptr;
        } else {
            *names = static_cast<char**>(calloc(found.size() + 1, sizeof(char*)));
            for (size_t i = 0; i < found.size(); ++i) (*names)[i] = dup(found[i]);
        }
    }
    return static_cast<int>(found.size());
}

int iReadOTFGroup(const char* group, char*** paths, int** wavelengths) {
    std::string path = group_path(group);
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    if (!f) return 0;
    std::string line;
    int n = 0;
    // A group holds one entry per emission channel: a count far beyond any
    // channel list sizes nothing and reads as no group.
    constexpr int kMaxGroupEntries = 1000;
    if (!read_line(f, line, 4096) || std::sscanf(line.c_str(), "%d", &n) != 1 || n < 1 ||
        n > kMaxGroupEntries) {
        std::fclose(f);
        return 0;
    }
    char** p = static_cast<char**>(calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
    int* w = static_cast<int*>(calloc(static_cast<size_t>(n), sizeof(int)));
    if (!p || !w) {
        free(p);
        free(w);
        std::fclose(f);
        return 0;
    }
    for (int i = 0; i < n && read_line(f, line, 4096); ++i) {
        line = chomp(line);
        size_t sep = line.find_first_of(";:");
        w[i] = std::atoi(line.substr(0, sep).c_str());
        if (sep != std::string::npos && sep + 1 < line.size()) p[i] = dup(line.substr(sep + 1));
    }
    std::fclose(f);
    if (paths) {
        *paths = p;
    } else {
        for (int i = 0; i < n; ++i) free(p[i]);
        free(p);
    }
    if (wavelengths)
        *wavelengths = w;
    else
        free(w);
    return n;
}

int iWriteAlignParams(const char* path, int n, int drawer, int lens, const int* positions,
                      const int* wavelengths, const float* v1, const float* v2, const float* v3,
                      const float* v4) {
    ensure_read();
    std::string drawer_name;
    if (drawer >= 0 && drawer < static_cast<int>(cfg.drawers.size()))
        drawer_name = cfg.drawers[drawer].name;
    std::string target;
    if (path) {
        target = path;
    } else {
        const char* built = cBuildParamFileName(drawer_name.c_str(), lens, 0);
        if (!built) return 1;
        target = built;
    }
    time_t now = time(nullptr);
    char when[64];
    ctime_r(&now, when);
    std::string text = "# Alignment Parameters for drawer " + drawer_name + ", lens " +
                       std::to_string(lens) + ", created " + when;
    for (int i = 0; i < n; ++i) {
        int code = positions ? positions[i] : 0;
        const char* name = code >= 0 && code < 5 ? kPositionNames[code] : kPositionNames[0];
        char line[160];
        std::snprintf(line, sizeof line, "%s\t%d\t%f\t%f\t%f\t%f\n", name, wavelengths[i], v1[i],
                      v2[i], v3[i], v4[i]);
        text += line;
    }
    return publish_text(target, text) ? 0 : 2;
}

namespace {

struct AlignLine {
    int wavelength;
    float values[4];
};

// The parameter lines of an alignment file; false when it cannot be read.
bool read_align_lines(const char* path, std::vector<AlignLine>& out) {
    if (!path) return false;
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    std::string line;
    while (next_content_line(f, line, 4096)) {
        char word[256];
        AlignLine a;
        if (std::sscanf(line.c_str(), "%255s %d %f %f %f %f", word, &a.wavelength, &a.values[0],
                        &a.values[1], &a.values[2], &a.values[3]) == 6)
            out.push_back(a);
    }
    std::fclose(f);
    return true;
}

}  // namespace

int iListAlignParamWavelengths(const char* path, int* wavelengths, int* count, int capacity) {
    std::vector<AlignLine> lines;
    if (count) *count = 0;
    if (!read_align_lines(path, lines)) return 1;
    int n = 0;
    for (const AlignLine& a : lines) {
        if (n >= capacity - 1) break;
        wavelengths[n++] = a.wavelength;
    }
    if (count) *count = n;
    return n > 0 ? 0 : 1;
}

int iReadAlignParamsForWavelength(const char* path, int wavelength, float* values) {
    std::vector<AlignLine> lines;
    if (!read_align_lines(path, lines)) return 1;
    for (const AlignLine& a : lines) {
        if (std::abs(a.wavelength - wavelength) <= 2) {
            for (int i = 0; i < 4; ++i) values[i] = a.values[i];
            return 0;
        }
    }
    return 1;
}

char* cBuildParamFileName(const char* drawer, int lens, int kind) {
    static char name[1100];
    const char* folder = cGetUserConfigFolder();
    if (!folder) return nullptr;
    ensure_read();
    std::string lens_part = std::to_string(lens);
    for (const NamedValue& l : cfg.lenses) {
        if (l.number != lens) continue;
        lens_part = rtrim(l.name);
        for (char& c : lens_part)
            if (c == '.' || c == '/' || std::isspace(static_cast<unsigned char>(c))) c = '_';
        break;
    }
    const char* kind_name = kind == 1 ? "RegParams" : kind == 2 ? "AlignParams" : "SandRParams";
    const char* ext = kind == 1 || kind == 2 ? ".dat" : ".ini";
    std::string s = limit(folder, 200) + "/" + kind_name + "_" + limit(drawer ? drawer : "", 200) +
                    "_" + limit(lens_part, 200) + "_" + today() + ext;
    std::snprintf(name, sizeof name, "%s", s.c_str());
    return name;
}

char* cGetParamFileName(const char* drawer, int lens, int kind) {
    static char copy[4096];
    const char* built = cBuildParamFileName(drawer, lens, kind);
    if (!built) return nullptr;
    std::snprintf(copy, sizeof copy, "%s", built);
    return copy;
}

char* cGetUserAlignParamPath(const char* name, int warp) {
    static char path[4096];
    const char* home = std::getenv("HOME");
    char host[256];
    std::string folder = std::string(home ? home : "");
    if (gethostname(host, sizeof host) == 0) {
        host[sizeof host - 1] = '\0';
        folder += std::string("/.celestor_") + host;
    } else {
        folder += "/.celestor";
    }
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    std::string n = limit(name ? name : "", 200);
    std::string s = warp ? folder + "/WarpAlignParameters_" + n + ".dat"
                         : folder + "/VortaAlignParameters_" + n + ".ini";
    std::snprintf(path, sizeof path, "%s", s.c_str());
    return path;
}

int iReadWarpMapInfo(const char* path, int* map_size, float* map_pixel_size) {
    FILE* f = path ? std::fopen(path, "r") : nullptr;
    if (!f) return 2;
    bool have_size = false, have_pixel = false;
    std::string line;
    while (!(have_size && have_pixel) && next_content_line(f, line, 4096)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = rtrim(line.substr(0, eq));
        std::string rest = line.substr(eq + 1), word;
        if (!next_word(rest, word)) continue;
        if (strcasecmp(key.c_str(), "mapSize") == 0) {
            if (map_size) *map_size = std::atoi(word.c_str());
            have_size = true;
        } else if (strcasecmp(key.c_str(), "mapPixelSize") == 0) {
            if (map_pixel_size) *map_pixel_size = std::strtof(word.c_str(), nullptr);
            have_pixel = true;
        }
    }
    std::fclose(f);
    return have_size && have_pixel ? 0 : 2;
}

}  // extern "C"

namespace {

// 1 equal, 0 different, -1 when either cannot be read.
int same_contents(const char* a, const char* b) {
    FILE* fa = std::fopen(a, "rb");
    FILE* fb = std::fopen(b, "rb");
    int result = -1;
    if (fa && fb) {
        result = 1;
        char ba[8192], bb[8192];
        for (;;) {
            size_t na = std::fread(ba, 1, sizeof ba, fa);
            size_t nb = std::fread(bb, 1, sizeof bb, fb);
            if (std::ferror(fa) || std::ferror(fb)) {
                result = -1;
                break;
            }
            if (na != nb || std::memcmp(ba, bb, na) != 0) {
                result = 0;
                break;
            }
            if (na == 0) break;
        }
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return result;
}

// The copy is published whole and never written through a link at `target`.
bool copy_file(const char* source, const char* target) {
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    imwin::TemporaryFile temporary;
    int out = -1;
    if (!temporary.create(target, &out)) {
        close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    close(in);
    if (close(out) != 0) ok = false;
    return ok && temporary.commit(0644).empty();
}

}  // namespace

extern "C" int VortaUtilCheckCopyParamFile(const char* source, const char* folder) {
    struct stat st;
    if (!folder || (stat(folder, &st) != 0 && mkdir(folder, 0755) != 0)) {
        std::fprintf(stderr, "VortaUtilCheckCopyParamFile: can not create destination folder\n%s\n",
                     folder ? folder : "");
        return -1;
    }
    if (access(folder, W_OK) != 0) {
        std::fprintf(stderr,
                     "VortaUtilCheckCopyParamFile: can not write to destination folder\n%s\n",
                     folder);
        return -1;
    }
    if (!source || access(source, R_OK) != 0) {
        std::fprintf(stderr, "VortaUtilCheckCopyParamFile: can not read input file\n%s\n",
                     source ? source : "");
        return -1;
    }
    std::string src = limit(source, 4096);
    size_t slash = src.rfind('/');
    std::string target =
        std::string(folder) + "/" + (slash == std::string::npos ? src : src.substr(slash + 1));
    int result = 0;
    if (access(target.c_str(), F_OK) == 0) {
        int same = same_contents(src.c_str(), target.c_str());
        if (same < 0) {
            std::fprintf(stderr, "VortaUtilCheckCopyParamFile: system() command failed\n");
            return -1;
        }
        if (same == 1) return 1;
        target += "_" + today();
        result = 2;
    }
    if (!copy_file(src.c_str(), target.c_str())) {
        std::fprintf(stderr, "VortaUtilCheckCopyParamFile: cp command failed\n");
        return -1;
    }
    return result;
}
