// The settings store: one key space looked up in the session (named blocks),
// the process's table, the environment, the user's file and the site's file.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "imwin/session.h"
#include "imwin/session_core.h"
#include "internal.hpp"

namespace imwin::detail {
namespace {

// The last resort for CT_BASE, used by both site_base and get_config.
constexpr const char* kDefaultBase = "/usr/local/Celestor";

struct Entry {
    std::string key;    // emptied when retired
    std::string value;  // "" records a key found nowhere
};

// Entries never move (a deque keeps element addresses on push_back), so the
// values handed out stay valid until the key is set again. The table and the
// change list are shared by the program's threads under g_table_mutex, which
// is never held while the session's hold is taken.
std::mutex g_table_mutex;
// Retired entries stay as emptied slots, because g_live refers to entries by index and erasing one
// would shift those behind it.
std::deque<Entry> g_table;
std::unordered_map<std::string, size_t> g_live;  // key -> index of its live entry
// Keys set through IWSetConfig, in the order first set, with their latest values. IWSaveUserConfig
// writes these into the user's file.
std::vector<std::pair<std::string, std::string>> g_changed;

// The flag made records that the directory was found or created, so IWGetUserConfigDirectory
// checks the disk once for each HOME.
struct UserPaths {
    std::string home;  // HOME the paths were worked out for
    std::string directory;
    bool made = false;
};
UserPaths g_user;

std::string home_directory() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (struct passwd* pw = getpwuid(getuid())) return pw->pw_dir;
    return "";
}

// Worked out once per process (again only when HOME changes).
const std::string& user_directory_path() {
    std::string home = home_directory();
    if (g_user.directory.empty() || g_user.home != home) {
        g_user = UserPaths{};
        g_user.home = home;
        // Passing one byte less than the buffer keeps the last byte zero, so the name is
        // terminated even if gethostname cuts it. With HOME /home/u and host lab1 the directory is
        // /home/u/.celestor_lab1.
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0 && host[0])
            g_user.directory = home + "/.celestor_" + host;
        else
            g_user.directory = home + "/.celestor";
    }
    return g_user.directory;
}

// The key's live value: true with *value null for a key found nowhere.
bool live_value(const std::string& key, char** value) {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    auto it = g_live.find(key);
    if (it == g_live.end()) return false;
    Entry& e = g_table[it->second];
    *value = e.value.empty() ? nullptr : e.value.data();
    return true;
}

// Returns the address of the text inside the stored entry. A short string keeps its text within
// the string object itself, so the address survives only because the entry never moves. An earlier
// entry of the same key is not cleared here; replace does that first.
char* remember_locked(const std::string& key, const std::string& value) {
    g_table.push_back(Entry{key, value});
    g_live[key] = g_table.size() - 1;
    return g_table.back().value.data();
}

char* remember(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    return remember_locked(key, value);
}

// Ends the life of pointers handed out for this key: the text is cleared and its memory may be
// released.
void retire_locked(const std::string& key) {
    auto it = g_live.find(key);
    if (it == g_live.end()) return;
    Entry& e = g_table[it->second];
    e.key.clear();
    e.value.clear();
    e.value.shrink_to_fit();
    g_live.erase(it);
}

// The key's new value, replacing the old in one step.
void replace(const std::string& key, const std::string& value) {
    // One lock spans both steps, so no other thread finds the key missing between them.
    std::lock_guard<std::mutex> lock(g_table_mutex);
    retire_locked(key);
    remember_locked(key, value);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The value of the key in a settings file (keys without regard to case, the
// first line wins); false when the file or the key is missing.
bool read_settings_file(const std::string& path, const char* key, std::string* value,
                        bool* opened) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (opened) *opened = f != nullptr;
    if (!f) return false;
    char line[256];
    bool found = false;
    // A line "  CT_BASE  /opt/a b " gives the key CT_BASE and the value "/opt/a b": blanks inside
    // the value stay, those around it go.
    while (!found && std::fgets(line, sizeof line, f)) {
        char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        char* k = p;
        while (*p && !is_blank(*p)) ++p;
        if (p == k) continue;
        std::string line_key(k, p);
        if (strcasecmp(line_key.c_str(), key) != 0) continue;
        while (*p && is_blank(*p) && *p != '\n') ++p;
        std::string v(p);
        while (!v.empty() && is_blank(v.back())) v.pop_back();
        // A key without a value does not count as found, so a later line with the same key can
        // still supply one.
        if (v.empty()) continue;
        *value = v;
        found = true;
    }
    std::fclose(f);
    return found;
}

// Finds the base for the site file's path. It cannot use get_config, which calls this function,
// nor read the files, since the site file is what it is locating. An empty CT_BASE in the session
// or the table is passed over and the next source is tried.
std::string site_base() {
    if (imwin::attached()) {
        ConfigHold hold("IWRtNamedSHMAdd");
        // The result is copied into a string while the hold is still in force, so another process
        // freeing the block afterwards does no harm to it.
        if (hold.held())
            if (auto* v = static_cast<char*>(find_named("CT_BASE")); v && *v) return v;
    }
    if (char* v = nullptr; live_value("CT_BASE", &v) && v) return v;
    if (const char* env = std::getenv("CT_BASE"); env && *env) return env;
    return kDefaultBase;
}

}  // namespace

// Asks the session, this process's table, the environment, the user's file and the site's file in
// that order, and stops at the first answer. A hit in the environment or a file is remembered in
// the table only, not shared with the session. An empty session block or table entry is an answer
// too: it means unset and gives NULL without reading any file.
char* get_config(const char* key, bool* defaulted) {
    if (defaulted) *defaulted = false;
    if (!key) return nullptr;
    std::string k = key;
    // The hold ends with this block. It must, because site_base and the later lookup take the
    // guard again and it is not recursive.
    if (imwin::attached()) {
        ConfigHold hold("IWRtNamedSHMAdd");
        if (hold.held())
            if (auto* v = static_cast<char*>(find_named(key))) return *v ? v : nullptr;
    }
    if (char* v = nullptr; live_value(k, &v)) return v;
    // The value is copied at first use, so later changes to the environment variable are not seen
    // for this key.
    if (const char* env = std::getenv(key); env && *env) return remember(k, env);

    std::string value;
    if (read_settings_file(user_directory_path() + "/user.ctrc", key, &value, nullptr))
        return remember(k, value);
    std::string site = site_base() + "/config/system.ctrc";
    bool opened = false;
    if (read_settings_file(site, key, &value, &opened)) return remember(k, value);
    if (!opened) std::fprintf(stderr, "Unable to find CT configuration file: %s\n", site.c_str());

    // The default is remembered like any other value, so the next call answers from the table and
    // leaves defaulted false.
    if (k == "CT_BASE") {
        if (defaulted) *defaulted = true;
        return remember(k, kDefaultBase);
    }
    if (imwin::attached()) {
        // Looked up again under the same hold as the unset block is made, so
        // a value set meanwhile is never shadowed.
        ConfigHold hold("IWRtNamedSHMAdd");
        if (hold.held()) {
            if (auto* v = static_cast<char*>(find_named(key))) return *v ? v : nullptr;
            // The one-byte block marks the key as unset for the whole session, so other attached
            // processes stop at their first step. If it cannot be made the answer is still NULL.
            alloc_named(1, 1, key);
        }
    }
    // An empty entry makes the next lookup in this process end at live_value instead of reading
    // both files again.
    remember(k, "");
    return nullptr;
}

}  // namespace imwin::detail

namespace imwin {

// Drops the index and the change list but leaves g_table alone, so values handed out earlier
// remain readable.
void forget_settings() {
    std::lock_guard<std::mutex> lock(detail::g_table_mutex);
    detail::g_live.clear();
    detail::g_changed.clear();
}

}  // namespace imwin

using namespace imwin::detail;

extern "C" {

char* IWGetConfig(const char* key) {
    return get_config(key, nullptr);
}

char* iwgetconfig_(const char* key, char* buffer) {
    char* v = IWGetConfig(key);
    if (!v || !buffer) return nullptr;
    std::strcpy(buffer, v);
    return buffer;
}

// Stores the value in the process's table, then in the change list, then in the session. -1 means
// the session part failed; the table already has the new value by then. A null value is stored as
// "" and reads back as unset.
int IWSetConfig(const char* key, const char* value) {
    if (!key) return 1;
    std::string k = key;
    // Copied before replace clears the old entry, so a pointer that IWGetConfig returned for this
    // very key may be passed as the value.
    std::string v = value ? value : "";
    replace(k, v);
    // Keys that begin with '^' are set but never listed, so IWSaveUserConfig does not write them.
    if (!k.empty() && k[0] != '^') {
        std::lock_guard<std::mutex> lock(g_table_mutex);
        bool listed = false;
        for (auto& [ck, cv] : g_changed)
            if (ck == k) {
                cv = v;
                listed = true;
            }
        if (!listed) g_changed.emplace_back(k, v);
    }
    if (!imwin::attached()) return 1;
    // Free and make under one hold: no lookup sees the key missing.
    ConfigHold hold("IWAlcNamedSHM");
    if (!hold.held()) return -1;
    if (void* old = find_named(key)) free_named(old);
    auto* block = static_cast<char*>(alloc_named(1, v.size() + 1, key));
    if (!block) return -1;
    std::memcpy(block, v.c_str(), v.size() + 1);
    return 1;
}

// Checks and sets under one hold, so of several processes competing for a key only one sees it
// free. Returns 1 when set, 0 when is_free declined and -1 on failure. The key is not added to the
// change list, so it is not saved to the user's file.
int IWConfigTestAndSet(const char* key, int (*is_free)(const char* current), const char* value) {
    if (!key || !is_free || !value || !imwin::attached()) return -1;
    ConfigHold hold("IWAlcNamedSHM");
    if (!hold.held()) return -1;
    void* old = find_named(key);
    const char* current = static_cast<const char*>(old);
    // A missing key and an empty one look the same to is_free: both arrive as null.
    if (current && !*current) current = nullptr;
    // The callback runs with the guard held and must not call IWGetConfig or anything else that
    // takes it; that would wait 5 s and fail.
    if (!is_free(current)) return 0;
    if (old) free_named(old);
    size_t n = std::strlen(value);
    auto* block = static_cast<char*>(alloc_named(1, n + 1, key));
    if (!block) return -1;
    std::memcpy(block, value, n + 1);
    // Takes the table mutex inside the session's hold. The reverse order is never used, so the two
    // cannot deadlock.
    replace(key, value);
    return 1;
}

int IWSetConfigInt(const char* key, int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    return IWSetConfig(key, text);
}

// Builds the format first: decimals 2 gives "%.2f", and 0.5 is then stored as "0.50".
int IWSetConfigFloat(const char* key, int decimals, float value) {
    char format[16];
    std::snprintf(format, sizeof format, "%%.%df", decimals);
    char text[30];
    std::snprintf(text, sizeof text, format, static_cast<double>(value));
    return IWSetConfig(key, text);
}

int IWSetConfigBoolean(const char* key, int flag) {
    return IWSetConfig(key, flag ? "True" : "False");
}

// Returns 1 only if the value starts with a number, and text after it is ignored: "12abc" gives
// 12. On 0 the output is left alone, which IWGetConfigInt2 relies on before storing its fallback.
// A null out just tests the key.
int IWGetConfigInt(const char* key, int* out) {
    const char* v = IWGetConfig(key);
    int x;
    if (!v || std::sscanf(v, "%d", &x) != 1) return 0;
    if (out) *out = x;
    return 1;
}

int IWGetConfigFloat(const char* key, float* out) {
    const char* v = IWGetConfig(key);
    float x;
    if (!v || std::sscanf(v, "%f", &x) != 1) return 0;
    if (out) *out = x;
    return 1;
}

namespace {
// 1 or 0 for a boolean word, -1 for any other.
int boolean_word(const char* v) {
    for (const char* w : {"true", "yes", "t", "y", "1"})
        if (strcasecmp(v, w) == 0) return 1;
    for (const char* w : {"false", "no", "f", "n", "0"})
        if (strcasecmp(v, w) == 0) return 0;
    return -1;
}
}  // namespace

// A missing key and a word outside both lists, such as "on", give 0 and leave the output
// untouched.
int IWGetConfigBoolean(const char* key, int* out) {
    const char* v = IWGetConfig(key);
    if (!v) return 0;
    int b = boolean_word(v);
    if (b < 0) return 0;
    if (out) *out = b;
    return 1;
}

// 0 here means that the fallback was used; the fallback is not stored as a setting.
int IWGetConfigInt2(const char* key, int* out, int fallback) {
    if (IWGetConfigInt(key, out)) return 1;
    if (out) *out = fallback;
    return 0;
}

int IWGetConfigFloat2(const char* key, float* out, float fallback) {
    if (IWGetConfigFloat(key, out)) return 1;
    if (out) *out = fallback;
    return 0;
}

// Scans the text itself instead of going through IWGetConfigFloat, which would round the value to
// float precision.
int IWGetConfigDouble2(const char* key, double* out, double fallback) {
    const char* v = IWGetConfig(key);
    double x;
    if (v && std::sscanf(v, "%lf", &x) == 1) {
        if (out) *out = x;
        return 1;
    }
    if (out) *out = fallback;
    return 0;
}

int IWGetConfigBoolean2(const char* key, int* out, int fallback) {
    const char* v = IWGetConfig(key);
    if (!v) {
        if (out) *out = fallback;
        return 0;
    }
    int b = boolean_word(v);
    if (b < 0) return 0;
    if (out) *out = b;
    return 1;
}

// Returns a pointer into g_user, good until a later call finds that HOME has changed. NULL means
// the directory could not be made.
char* IWGetUserConfigDirectory(void) {
    const std::string& dir = user_directory_path();
    if (!g_user.made) {
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0755) != 0) {
            std::printf("Could not create user config directory\n");
            std::fflush(stdout);
            return nullptr;
        }
        g_user.made = true;
    }
    return g_user.directory.data();
}

// Merges the change list into the user's file. Returns 0 when saved, -1 when the old file could
// not be renamed to .bak, and -2 for other failures. With lines "A 1" and "B 2" and the changes
// B=3 and C="", the new file holds "A 1" and "B 3".
int IWSaveUserConfig(void) {
    const char* dir = IWGetUserConfigDirectory();
    if (!dir) return -2;
    std::string path = std::string(dir) + "/user.ctrc";
    std::string backup = path + ".bak";
    std::vector<std::pair<std::string, std::string>> changes;
    {
        // The list is copied so that the mutex is not held during the file work.
        std::lock_guard<std::mutex> lock(g_table_mutex);
        changes = g_changed;
    }

    // The new file is written beside the old one and renamed into place, so
    // the user file is never half-written.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return -2;
    // mkstemp creates the file with mode 0600; this gives the saved file 0644.
    fchmod(fd, 0644);
    FILE* out = fdopen(fd, "w");
    if (!out) {
        close(fd);
        unlink(temp.c_str());
        return -2;
    }
    bool had_file = access(path.c_str(), F_OK) == 0;
    if (had_file) {
        if (FILE* in = std::fopen(path.c_str(), "r")) {
            char* line = nullptr;
            size_t cap = 0;
            ssize_t n;
            while ((n = getline(&line, &cap, in)) > 0) {
                if (n <= 1) continue;
                std::string word(line, std::strcspn(line, " \n"));
                bool changed = false;
                for (auto& [ck, cv] : changes) changed = changed || ck == word;
                // Lines of changed keys are left out here and written with their new values below.
                // A key set to "" is not written again, which removes it from the file.
                if (!changed) std::fputs(line, out);
            }
            std::free(line);
            std::fclose(in);
        }
    }
    for (auto& [ck, cv] : changes)
        if (!ck.empty() && !cv.empty()) std::fprintf(out, "%s %s\n", ck.c_str(), cv.c_str());
    bool written = std::fflush(out) == 0 && !std::ferror(out);
    // fclose stands first so that the stream is closed even when an earlier write failed. It can
    // also report an error of its own.
    written = std::fclose(out) == 0 && written;
    if (!written) {
        unlink(temp.c_str());
        return -2;
    }
    if (had_file && rename(path.c_str(), backup.c_str()) != 0) {
        unlink(temp.c_str());
        return -1;
    }
    // If this rename fails, the previous contents are still to be found in the .bak file.
    if (rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return -2;
    }
    return 0;
}

}  // extern "C"
