// Output names after inputs, stems, the session's tag and extension lists,
// database image URIs and the verified data folder.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "toolutils/talvanutils.h"

namespace {

// Used by load_list when the config file cannot be opened, holds no accepted line, or gets no
// shared memory for its slots. Longer tags such as "FRAP" can come only from here, since a line of
// the file must give exactly three characters. The closing nullptr ends the search in in_list.
const char* const kBuiltinTags[] = {
    "k3d", "d3d", "vol",        "cor",        "rot", "cal", "bln", "prj",     "stc",  "K3D", "D3D",
    "VOL", "COR", "ROT",        "CAL",        "BLN", "PRJ", "STC", "SIR",     "ALX",  "RSP", "FUS",
    "CRP", "NND", "TRL",        "RAT",        "CAC", "CLC", "MSK", "FRAP",    "FRET", "RTH", "FUS",
    "LOC", "LDC", "LOCTracked", "LDCTracked", "LDF", "SRR", "ROI", "SRR_ROI", nullptr};

const char* const kBuiltinExtensions[] = {"lv",  "gm",  "otf", "dat",  "stc",
                                          "pnl", "dat", "txt", nullptr};

// Describes one list for load_list; `tags` selects the strict three-character rule, the entry size
// and the messages.
struct ListSource {
    const char* block;  // named block
    const char* file;   // under <base>/config/
    const char* const* builtin;
    bool tags;
};

const ListSource kTags = {"LV_PROC_TAGS", "LVProcessTags", kBuiltinTags, true};
const ListSource kExtensions = {"LV_IMAGE_FILE_EXTS", "LVFileNameExtensions", kBuiltinExtensions,
                                false};

// The entry of an accepted line, or an empty text.
std::string accepted_token(const char* line, bool tags) {
    size_t length = std::strlen(line);
    if (length < (tags ? 3u : 2u)) return {};
    // A line starting with a blank or punctuation, "#" for example, is skipped. The cast keeps
    // negative char values out of isalnum, which is undefined for them.
    if (!std::isalnum(static_cast<unsigned char>(line[0]))) return {};
    // The entry ends at the first separator, so the rest of the line is free text: "K3D, note"
    // gives "K3D". As a tag "FRAP" is refused because n is 4; as an extension it would pass.
    size_t n = std::strcspn(line, " \t:,;\r\n");
    if (tags && n != 3) return {};
    return std::string(line, n);
}

// Reads the file twice: once to count the accepted lines and size the block, then again to fill
// it. Both passes must use the same line limit and the same accepted_token rule, or the count and
// the entries disagree.
const char* const* load_list(const ListSource& source) {
    // An existing block wins without a look at the file, so edits to the file have no effect while
    // the block is there.
    if (void* block = IWRtNamedSHMAdd(source.block)) return static_cast<const char* const*>(block);
    char base[256];
    IWRetBaseDirectory(base);
    std::string path = std::string(base) + "/config/" + source.file;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return source.builtin;
    char line[256];
    int count = 0;
    while (std::fgets(line, 255, f))
        if (!accepted_token(line, source.tags).empty()) count++;
    if (count == 0) {
        std::fclose(f);
        std::fprintf(stderr,
                     source.tags ? "No valid process tags found in %s\n"
                                 : "No valid file extensions found in %s\n",
                     path.c_str());
        return source.builtin;
    }
    // One slot more than there are entries, for the null that ends the list; the loop below fills
    // only the entries.
    auto* slots = static_cast<char**>(IWAlcNamedSHM(count + 1, 8, source.block));
    if (!slots) {
        std::fclose(f);
        if (!source.tags)
            std::fprintf(stderr, "No shared memory available for file name extensions\n");
        return source.builtin;
    }
    std::rewind(f);
    int i = 0;
    // The bound on i protects the block should the file have gained lines since the count.
    while (i < count && std::fgets(line, 255, f)) {
        std::string token = accepted_token(line, source.tags);
        if (token.empty()) continue;
        // Three characters and the terminator for a tag; an extension takes its own length plus
        // one, so "gm" takes 3 bytes.
        size_t size = source.tags ? 4 : token.size() + 1;
        auto* text = static_cast<char*>(IWAlcSHM(1, size));
        if (!text) break;
        std::memcpy(text, token.c_str(), std::min(size - 1, token.size()));
        slots[i++] = text;
    }
    std::fclose(f);
    return slots;
}

// The search ends at a null pointer or an empty string and is case-sensitive, which is why the
// built-in tags hold both "k3d" and "K3D".
bool in_list(const char* const* list, const char* text) {
    for (; *list && **list; ++list)
        if (std::strcmp(*list, text) == 0) return true;
    return false;
}

// Cuts a known extension off the name.
void drop_extension(std::string& name, const char* const* extensions) {
    // Only the last dot counts and only one extension goes: "a.dat.gm" becomes "a.dat", while
    // "cell.v2" stays whole because "v2" is not listed.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return;
    if (in_list(extensions, name.c_str() + dot + 1)) name.erase(dot);
}

// An empty value counts as unset, so callers test for null alone.
const char* setting(const char* key) {
    const char* value = IWGetConfig(key);
    return value && *value ? value : nullptr;
}

// The order is fixed and does not depend on the application, unlike the key TalvanDataFolderKey
// returns.
const char* first_data_setting() {
    for (const char* key : {"LV_DATA", "GM_DATA", "CT_DATA"})
        if (const char* value = setting(key)) return value;
    return nullptr;
}

// "/a/b.dat" gives "/a", "/b.dat" gives "/" and "b.dat" gives ".", so the result can go straight
// to access().
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string last_element(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty text instead of null, because a std::string is built from the result.
const char* home() {
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

const char kInvalidFolder[] =
    "The current Data Folder assignment is invalid.\nDefaulting to your home directory.\n\n"
    "Use Utilities->User Parameters to\nspecify a valid folder.";

// Changes the setting without calling IWSaveUserConfig, unlike the change to a parent folder in
// TalvanGetVerifyDataDirectory.
const char* default_to_home(const char* key) {
    WMShowWarning(kInvalidFolder);
    IWSetConfig(key, home());
    return IWGetConfig(key);
}

}  // namespace

extern "C" {

const char* const* TalvanRtProcessTags(void) {
    return load_list(kTags);
}
const char* const* TalvanRtFileExtensions(void) {
    return load_list(kExtensions);
}

int TalvanIsADatabaseURI(const char* name) {
    return name && strncasecmp(name, "vaultex:", 8) == 0 ? 1 : 0;
}

// The result lives in one static string shared by all callers, so copy it before the next call.
// "vaultex:img5" and "vaultex:7/img5" both give "img5"; a URI ending in "/" gives an empty text,
// not null.
const char* TalvanRtDatabaseURIBasename(const char* uri) {
    static std::string result;
    if (!uri || !*uri) return nullptr;
    const char* slash = std::strrchr(uri, '/');
    if (slash)
        result = slash + 1;
    else
        result = TalvanIsADatabaseURI(uri) ? uri + 8 : uri;
    return result.c_str();
}

const char* TalvanDataFolderKey(void) {
    // Chosen on the first call and kept for the process; a later change of CT_APPLICATION is not
    // seen.
    static const char* key = [] {
        const char* app = IWGetConfig("CT_APPLICATION");
        return app && strcasecmp(app, "gridmora") == 0 ? "GM_DATA" : "LV_DATA";
    }();
    return key;
}

int TalvanCheckDirectoryPermissions(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return errno == ENOTDIR ? 2 : 1;
    if (access(path, R_OK | W_OK | X_OK) != 0) return 3;
    return 0;
}

const char* TalvanGetVerifyDataDirectory(void) {
    const char* key = TalvanDataFolderKey();
    const char* value = setting(key);
    if (!value) return default_to_home(key);
    struct stat st;
    if (stat(value, &st) == 0) {
        // "/data/run//" is stored and saved as "/data/run". The setting is then read again so that
        // the checks below work on the stored text.
        std::string trimmed = value;
        while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
        if (trimmed.size() != std::strlen(value)) {
            IWSetConfig(key, trimmed.c_str());
            IWSaveUserConfig();
            value = setting(key);
            if (!value) return default_to_home(key);
        }
    }
    // A folder that cannot be found goes straight to the home directory; the climb below serves
    // one that exists but fails the permission check.
    if (stat(value, &st) != 0) return default_to_home(key);
    int first = TalvanCheckDirectoryPermissions(value);
    if (first == 0) return IWGetConfig(key);
    std::string old = value;
    std::string path = old;
    bool found = false;
    // Climbs to the nearest usable parent: "/data/a/b" tries "/data/a", then "/data". The next cut
    // leaves an empty path and ends the loop, so "/" itself is not tried and home is used.
    for (;;) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) break;
        path.erase(slash);
        if (path.empty()) break;
        if (TalvanCheckDirectoryPermissions(path.c_str()) == 0) {
            found = true;
            break;
        }
    }
    const char* reason = first == 2   ? "is not a directory."
                         : first == 3 ? "has insufficient file permissions."
                         : first == 1 ? "does not exist."
                                      : "is invalid.";
    std::string now = found ? path : std::string(home());
    WMShowWarning(
        "Data Directory (Folder) path:\n\n          %s\n\n%s\n\nIt has been changed to:\n\n"
        "          %s\n\nUse Utilities->User Parameters\nto specify a different directory.",
        old.c_str(), reason, now.c_str());
    IWSetConfig(key, now.c_str());
    IWSaveUserConfig();
    return IWGetConfig(key);
}

// Drops a known extension, adds tag and extension, settles the folder and then cleans the file
// name. With a writable /d, "/d/cell.dat", "K3D" and "gm" give "/d/cell_K3D.gm".
int TalvanGenerateFileName(const char* input, const char* tag, const char* extension, char* out) {
    if (!out) return 0;
    out[0] = '\0';
    if (!input) return 0;
    const char* const* extensions = TalvanRtFileExtensions();
    std::string name;
    if (TalvanIsADatabaseURI(input)) {
        char joined[TALVAN_NAME_SIZE];
        const char* base = TalvanRtDatabaseURIBasename(input);
        std::snprintf(joined, sizeof joined, "%s/%s", TalvanGetVerifyDataDirectory(),
                      base ? base : "");
        name = joined;
    } else {
        name = input;
    }
    drop_extension(name, extensions);
    // Only a name that does not start at the root gets the data folder put in front.
    const char* prefix = name.empty() || name[0] != '/' ? first_data_setting() : nullptr;
    std::string tag_part;
    if (tag && *tag) {
        // A tag that already ends the name is not repeated: "cell_K3D" stays with "K3D", but
        // "cell_K3D_COR" becomes "cell_K3D_COR_K3D".
        size_t us = name.rfind('_');
        if (us == std::string::npos || name.compare(us + 1, std::string::npos, tag) != 0)
            tag_part = std::string("_") + tag;
    }
    std::string result;
    if (prefix) result = std::string(prefix) + "/";
    result += name + tag_part;
    if (extension) result += std::string(".") + extension;

    // When the target folder is not writable the file name moves to the data folder, which is not
    // checked here. With no data setting the path stays as it is.
    if (access(directory_of(result).c_str(), W_OK) != 0)
        if (const char* data = first_data_setting())
            result = std::string(data) + "/" + last_element(result);

    size_t slash = result.rfind('/');
    size_t lowest = slash == std::string::npos ? 1 : slash + 1;
    for (size_t i = result.size(); i > lowest;) {
        --i;
        if (std::isspace(static_cast<unsigned char>(result[i]))) result[i] = '_';
    }
    // Only the file name is cleaned: the folder must stay the one that exists.
    for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < result.size(); ++i) {
        // "a(1)#2.gm" becomes "a_1__2.gm". The cast keeps bytes above 127 valid for the character
        // tests.
        auto u = static_cast<unsigned char>(result[i]);
        if ((std::iscntrl(u) || std::ispunct(u)) && u != '-' && u != '_' && u != '.')
            result[i] = '_';
    }
    // The longest name accepted is 255 characters, as the terminator needs the last byte.
    if (result.size() >= TALVAN_NAME_SIZE) {
        std::fprintf(stderr, "TalvanGenerateFileName: the name for %s is too long\n", input);
        return 0;
    }
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 1;
}

void TalvanReduceFileNameToStem(const char* input, char* out) {
    if (!out) return;
    std::string name = input ? input : "";
    const char* const* tags = TalvanRtProcessTags();
    drop_extension(name, TalvanRtFileExtensions());
    // Strips tags from the end until one is unknown: "cell_K3D_PRJ" becomes "cell", while
    // "cell_K3D_x" is left whole.
    for (;;) {
        size_t us = name.rfind('_');
        if (us == std::string::npos || !in_list(tags, name.c_str() + us + 1)) break;
        name.erase(us);
    }
    // Copied without a length limit: `out` must have room for the whole input and its terminator.
    std::memcpy(out, name.c_str(), name.size() + 1);
}

// Splits the first blank-separated word only: " /d/a.dat x" gives "/d" and "a.dat". A file
// directly under the root gives an empty directory, just like a bare name. Either buffer may be
// null; one that is given must have room for its part.
int SplitName(const char* text, char* file, char* directory) {
    const char* p = text ? text : "";
    while (*p == ' ') p++;
    std::string word(p, std::strcspn(p, " "));
    size_t slash = word.rfind('/');
    std::string dir = slash == std::string::npos || slash == 0 ? "" : word.substr(0, slash);
    std::string name = slash == std::string::npos ? word : word.substr(slash + 1);
    if (directory) std::strcpy(directory, dir.c_str());
    if (file) std::strcpy(file, name.c_str());
    return 1;
}

int MergeName(char* out, const char* file, const char* directory) {
    if (!out) return 1;
    // Without a directory the file name stands alone, with no leading "/".
    if (directory && *directory)
        std::sprintf(out, "%s/%s", directory, file ? file : "");
    else
        std::strcpy(out, file ? file : "");
    return 1;
}

}  // extern "C"
