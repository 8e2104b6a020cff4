// The settings folder and the chooser defaults remembered in its note file
// "directory_key_db" (directory and pattern per pair of note keys).
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/notes.hpp"
#include "core/state.hpp"
#include "imwin/session.h"

namespace formkit {
namespace {

std::string home() {
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

bool is_directory(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string notes_path(const std::string& folder) {
    return folder + "/directory_key_db";
}

}  // namespace

bool settings_folder(std::string* folder) {
    char host[256] = {};
    std::string path = home();
    if (gethostname(host, sizeof host - 1) == 0 && host[0])
        path += std::string("/.celestor_") + host;
    else
        path += "/.celestor";
    if (!is_directory(path) && mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::printf("Could not create user config directory\n");
        std::fflush(stdout);
        return false;
    }
    *folder = path;
    return true;
}

bool remembered_dir_pat(const std::string& dir_key, const std::string& pat_key, std::string* dir,
                        std::string* pat) {
    std::string folder;
    if (dir_key.empty() || pat_key.empty() || !settings_folder(&folder)) return false;
    NoteList notes;
    if (!notes.read(notes_path(folder).c_str())) return false;
    std::string d, p;
    if (!notes.get_text(dir_key.c_str(), &d) || !notes.get_text(pat_key.c_str(), &p)) return false;
    *dir = d;
    *pat = p;
    return true;
}

bool remember_dir_pat(const std::string& dir_key, const std::string& pat_key,
                      const std::string& dir, const std::string& pat) {
    std::string folder;
    if (dir_key.empty() || pat_key.empty() || !settings_folder(&folder)) return false;
    NoteList notes;
    std::string path = notes_path(folder);
    notes.read(path.c_str());
    const char* d = dir.c_str();
    const char* p = pat.c_str();
    if (!notes.set(dir_key.c_str(), WM_NOTE_TEXT, 1, &d) ||
        !notes.set(pat_key.c_str(), WM_NOTE_TEXT, 1, &p))
        return false;
    return notes.write(path.c_str());
}

// The chooser's defaults: the remembered ones, or the program's data folder
// and "*"; a directory that is gone becomes HOME.
bool get_def_dir_pat(const std::string& dir_key, const std::string& pat_key, std::string* dir,
                     std::string* pat) {
    *dir = home();
    *pat = "*";
    std::string folder;
    if (!settings_folder(&folder)) return false;
    if (dir_key == "QEN_DEF_DIR:") {
        const char* app = IWGetConfig("CT_APPLICATION");
        const char* key = nullptr;
        if (app && strcasecmp(app, "lumenvale") == 0) key = "LV_DATA";
        if (app && strcasecmp(app, "gridmora") == 0) key = "GM_DATA";
        if (app && strcasecmp(app, "quillon") == 0) key = "QU_DATA";
        const char* data = key ? IWGetConfig(key) : nullptr;
        if (data && *data) *dir = data;
    }
    std::string d, p;
    if (remembered_dir_pat(dir_key, pat_key, &d, &p)) {
        *dir = d;
        *pat = p;
    }
    if (!is_directory(*dir)) *dir = home();
    return true;
}

void save_def_dir_pat(const std::string& dir_key, const std::string& pat_key,
                      const std::string& dir, const std::string& pat) {
    remember_dir_pat(dir_key, pat_key, dir, pat);
}

}  // namespace formkit

using namespace formkit;

namespace {

void copy_out(char* out, const std::string& text) {
    if (out) std::snprintf(out, 256, "%s", text.c_str());
}

int save_startup_note(const char* key, const char* value) {
    if (!key || !value) return 0;
    std::string path = home() + "/.qenstartup";
    NoteList notes;
    notes.read(path.c_str());
    if (!notes.set(key, WM_NOTE_TEXT, 1, &value)) return 0;
    notes.write(path.c_str());
    return 1;
}

}  // namespace

extern "C" {

int WMGetDefDirPat(char* directory, char* pattern) {
    std::string d, p;
    bool ok = get_def_dir_pat(state().dir_key, state().pat_key, &d, &p);
    copy_out(directory, d);
    copy_out(pattern, p);
    return ok ? 1 : 0;
}

int WMSaveDefDirPat(const char* directory, const char* pattern) {
    State& s = state();
    if (!directory || !pattern || s.dir_key.empty() || s.pat_key.empty()) return 0;
    return remember_dir_pat(s.dir_key, s.pat_key, directory, pattern) ? 1 : 0;
}

int WMSaveDefDirec(const char* key, const char* value) {
    return save_startup_note(key, value);
}

int WMSaveDefPat(const char* key, const char* value) {
    return save_startup_note(key, value);
}

}  // extern "C"
