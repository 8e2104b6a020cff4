// Choosing an output file and writing it whole (a temporary renamed over it).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "formkit/menus.h"
#include "imwin/window_interface.h"
#include "shape_app.hpp"
#include "toolutils/talvanutils.h"

namespace shapeassembler::ui {

namespace {

// For a window the name of the file behind it is used; if none is reported, the window's own name
// serves.
std::string input_base_name() {
    App& a = app();
    if (is_window_name(a.input)) {
        char name[256] = "";
        IWRtFilenameFromWin(std::atoi(a.input), 0, name);
        if (name[0]) return name;
    }
    return a.input;
}

}  // namespace

// Writes text to a temporary beside path and renames it over path.
bool write_file_atomically(const std::string& path, const std::string& text) {
    // The temporary lies in the same directory, so the rename stays within one file system and
    // replaces the target in one step. mkstemp() fills in the six X characters.
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    // umask() can be read only by setting it, so it is set to 0 and put back at once. mkstemp()
    // makes the file private to its owner; with a mask of 022 the mode becomes 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* f = fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        std::remove(temp.c_str());
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may fail to reach the file only at this point, so the result counts as much as
    // that of fwrite(). The close is done even after a short write.
    if (std::fclose(f) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

void save_text(const std::string& path, const std::string& text) {
    if (!write_file_atomically(path, text)) {
        WMShowWarning("Unable To Save To File %s", path.c_str());
        return;
    }
    add_status("Saved To File " + path);
    WMPostInfo(("Saved To File " + path).c_str(), 2);
}

// Chooses an output path; false after Cancel or a refused overwrite.
bool choose_output(const char* title, const char* extension) {
    App& a = app();
    char name[TALVAN_NAME_SIZE] = "";
    TalvanGenerateFileName(input_base_name().c_str(), "", extension, name);
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "*%s", extension);
    WMSetGetFileSrc("QEN_DEF_DIR:", "MODEL_FILE_EXT:");
    WMSetGetFileTitle(title);
    char out[256] = "";
    std::snprintf(out, sizeof out, "%s", name);
    if (WMGetFile(out, a.directory, pattern) != 1 || !out[0]) return false;
    // a.output holds the new path even if the overwrite is then refused, so callers must go by the
    // return value.
    std::snprintf(a.output, sizeof a.output, "%s", out);
    if (access(a.output, F_OK) == 0 && !WMConfirm("%s Exists. Overwrite?", a.output)) return false;
    return true;
}

}  // namespace shapeassembler::ui
