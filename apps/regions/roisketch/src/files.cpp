// Polygon files of the bound window's set: saving, opening and loading the
// named file, and the unsaved-changes question at quit.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "editor.hpp"
#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "regions/polygon.h"
#include "toolutils/talvanutils.h"

namespace roisketch {

namespace {

void update_data_field() {
    Editor& e = ed();
    if (e.dataField) WMUpdateField(e.dataField);
}

void after_read() {
    Editor& e = ed();
    // A replacing read freed the set's records: the undo copy no longer has
    // a source to stand in for (its place may hold a loaded polygon now).
    e.undoSource = nullptr;
    // The selection goes for the same reason: current could point at a freed record, and a section
    // or point index would no longer match the new lists.
    e.current = nullptr;
    e.currentSection = -1;
    e.selectedPoint = -1;
    e.polygonSelected = 0;
    bool empty = true;
    for (int i = 0; i < e.list.sections && empty; ++i) empty = !e.list.heads[i];
    // Numbering goes on after the highest number read: with 7 as the highest, the next polygon
    // gets 8. With every section empty it restarts at 0.
    e.nextNumber = empty ? 0 : point_list_max_number(&e.list) + 1;
}

// Reads the named file into the set under the set lock.
void read_into_set(const char* path, bool clear_drawing) {
    Editor& e = ed();
    if (!e.bound || !e.list.heads) return;
    SetLock lock;
    if (!lock) return;
    // This happens under the lock and before the read, so no section still counts as having a
    // half-drawn polygon once its list is replaced.
    if (clear_drawing) std::fill(e.drawing.begin(), e.drawing.end(), 0);
    polygon_read_file(e.list.heads, path, e.list.sections);
    after_read();
}

}  // namespace

std::string proposed_polygon_file_name() {
    char image[1024] = "";
    if (IWRtFilename(1, 0, image) < 0) image[0] = '\0';
    char out[TALVAN_NAME_SIZE] = "";
    TalvanGenerateFileName(image, "", "POL", out);
    return out;
}

bool save_polygons_to(const char* path) {
    Editor& e = ed();
    struct stat st {};
    if (stat(path, &st) == 0) {
        if (WMConfirm("File %s Exists.\nDo you want to overwrite it?", path) != 1) return false;
        if (S_ISDIR(st.st_mode)) {
            WMConfirmError("%s", "Incomplete Filename");
            return false;
        }
        // The rename below depends on the directory's permissions, not on the file's, so without
        // this test a write-protected file would be replaced.
        if (access(path, W_OK) != 0) {
            WMConfirmError("Unable To Save File %s", path);
            return false;
        }
    }
    // Written beside the target and renamed, so a failed write leaves the old file.
    std::string tmp = std::string(path) + ".tmpXXXXXX";
    // mkstemp puts the chosen name into its argument, so it needs a writable, null-terminated
    // buffer. That buffer is the name used for the rename and for clean-up.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    std::FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        if (fd >= 0) {
            close(fd);
            ::unlink(name.data());
        }
        WMConfirmError("Unable To Save File %s", path);
        return false;
    }
    // The mask can be read only by setting it, so it is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    // mkstemp creates the file private to its owner. An existing target passes on its permission
    // bits, a new one starts from 0666, and both lose the mask bits: 0666 with mask 022 gives
    // 0644.
    fchmod(fd, (stat(path, &st) == 0 ? st.st_mode : 0666) & 0777 & ~mask);
    bool ok = false;
    {
        SetLock lock;
        if (lock)
            ok = polygon_write_file(f, e.list.heads) == 0;
        else
            std::fclose(f);
    }
    if (ok) ok = std::rename(name.data(), path) == 0;
    if (!ok) {
        ::unlink(name.data());
        WMConfirmError("Unable To Save File %s", path);
        return false;
    }
    char shown[1100];
    std::snprintf(shown, sizeof shown, "Saved To File %s", path);
    WMPostInfo(shown, 5);
    e.saved = 1;
    return true;
}

void save_polygons() {
    Editor& e = ed();
    if (!e.bound) return;
    if (!e.dataText[0]) {
        std::snprintf(e.dataText, sizeof e.dataText, "%s", proposed_polygon_file_name().c_str());
        update_data_field();
    }
    WMSetGetFileTitle("Save Polygon File");
    if (polygon_choose_file(e.dataText) != 1) return;
    update_data_field();
    save_polygons_to(e.dataText);
}

void open_polygons() {
    Editor& e = ed();
    if (!e.bound) return;
    WMSetGetFileTitle("Select Polygon File");
    if (polygon_choose_file(e.dataText) != 1) return;
    update_data_field();
    open_polygons_from(e.dataText);
}

void open_polygons_from(const char* path) {
    read_into_set(path, true);
    update_data_field();
}

// Unlike opening, this leaves the drawing flags alone and asks for no file; an empty name does
// nothing.
void load_named_polygons() {
    Editor& e = ed();
    if (!e.dataText[0]) return;
    std::string path = e.dataText;
    read_into_set(path.c_str(), false);
}

// The question is skipped only when saved is exactly 1, which save_polygons_to sets after a
// successful rename. A press in the image with a tool active sets it back to 0.
void quit_with_check() {
    if (ed().saved != 1 &&
        WMConfirm("%s", "There are unsaved changes.\nDo you still want to Quit?") != 1)
        return;
    quit_now();
}

}  // namespace roisketch
