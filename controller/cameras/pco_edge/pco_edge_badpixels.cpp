// PCOEdgeDriver: the camera's two defect lists (top and bottom half), their
// working, client, converted, backup and factory files, and the camera's
// hot-pixel correction mode. Every file is written under a temporary name
// and renamed into place, so a failed write leaves the previous file.

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "pco_edge_driver.h"

using namespace pco_edge;

namespace {

constexpr int kWorkingCapacity = 4096;
// The entry with the image size that ends the client list takes one of these places, which leaves
// 99 for pixels.
constexpr int kClientCapacity = 100;
// These are the tags in the third column of a file line. kTop and kBottom also index the
// two-element list arrays below, so they have to stay 1 and 0.
constexpr int kTop = 1, kBottom = 0, kClient = 10;

std::string file_path(const char* name) {
    return data_path(name);
}

const std::string& working_file() {
    static const std::string path = "bad_pixel_list.txt";
    return path;
}

using List = std::vector<BadPixelEntry>;

// Sizes the vector to the full capacity so the reader can fill it in place, then cuts it to the
// number found. A file without lines for this list gives an empty vector and true; false means the
// file could not be opened.
bool read_list(int list, const char* name, List* out, int capacity) {
    out->assign(static_cast<std::size_t>(capacity), BadPixelEntry{});
    int count = 0;
    if (iReadBadPixelListFromFile(list, file_path(name), out->data(), &count, capacity) != 0)
        return false;
    out->resize(static_cast<std::size_t>(count));
    return true;
}

std::string entry_lines(int list, const List& entries) {
    std::string text;
    char line[64];
    for (const BadPixelEntry& e : entries) {
        // Entry (12, 7) of list 1 becomes "   12;    7;    1". The padding has to be blanks:
        // parse_bad_pixel_line reads with base 0, where a leading zero would turn a number into
        // octal.
        std::snprintf(line, sizeof line, "%5d;%5d;%5d\n", e.x, e.y, list);
        text += line;
    }
    return text;
}

// Writes `text` to `path` through a temporary file in the same folder.
bool replace_file(const std::string& path, const std::string& text) {
    // The temporary file sits beside its target because rename cannot move a file across file
    // systems.
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    FILE* file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Buffered data may reach the disk only at the close, so its result counts too. fclose stands
    // first in the expression so that the file is closed even after a short write.
    ok = (std::fclose(file) == 0) && ok;
    // mkstemp creates the file readable by its owner alone; this opens it for reading by others
    // before it takes the final name.
    if (ok) ::chmod(temporary.c_str(), 0644);
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// An unreadable file and an empty one both give an empty string, so callers have to look at *ok
// before they write the text back.
std::string read_whole(const std::string& path, bool* ok) {
    FILE* file = std::fopen(path.c_str(), "r");
    *ok = file != nullptr;
    std::string text;
    if (!file) return text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

// The leading # makes parse_bad_pixel_line skip this line.
const char* kHeader = "#pco.edge defective pixel list\n";

// Rewrites a file as list 1 (new file) then list 0 (appended), in one piece.
bool rewrite_lists(const char* name, const List& top, const List& bottom) {
    // Both lists go out in a single replacement, so a reader never finds a file with just one of
    // them updated. The blank line between them is skipped on reading.
    return replace_file(file_path(name),
                        kHeader + entry_lines(kTop, top) + "\n" + entry_lines(kBottom, bottom));
}

bool file_exists(const char* name) {
    return ::access(file_path(name).c_str(), F_OK) == 0;
}

int sensor_width(int index) {
    return camera_state(index).edge42 ? 2040 : 2560;
}
int sensor_height(int index) {
    return camera_state(index).edge42 ? 2048 : 2160;
}

// Puts equal entries side by side, which iRemoveDuplicateBadPixelsFromFile depends on. The loop
// bounds add 1 on the left instead of subtracting on the right, since size() - 1 would wrap around
// for an empty list. A full list of 4096 entries costs about 8.4 million comparisons.
void sort_list(List* list) {
    // Adjacent-pair exchange sort by y, then x.
    for (std::size_t pass = 0; pass + 1 < list->size(); ++pass)
        for (std::size_t i = 0; i + 1 < list->size() - pass; ++i) {
            BadPixelEntry& a = (*list)[i];
            BadPixelEntry& b = (*list)[i + 1];
            if (a.y > b.y || (a.y == b.y && a.x > b.x)) std::swap(a, b);
        }
}

// Reads both halves before writing anything, because the rewrite replaces the whole file. Lines
// with another tag and comments other than the header are not carried over.
int iSortBadPixelListFile() {
    List lists[2];
    for (int l : {kTop, kBottom})
        if (!read_list(l, working_file().c_str(), &lists[l], kWorkingCapacity)) {
            std::printf("iSortBadPixelListFile: Failed to read bad pixel list %d from file!\n", l);
            return 1;
        }
    sort_list(&lists[kTop]);
    sort_list(&lists[kBottom]);
    if (!rewrite_lists(working_file().c_str(), lists[kTop], lists[kBottom])) {
        std::printf("iSortBadPixelListFile: Failed to write camera bad pixel list %d to file!\n",
                    kTop);
        return 1;
    }
    return 0;
}

// Expects the file to be sorted already, since an entry is compared only with the last one kept.
int iRemoveDuplicateBadPixelsFromFile() {
    List lists[2];
    int result = 0;
    for (int l : {kTop, kBottom}) {
        if (!read_list(l, working_file().c_str(), &lists[l], kWorkingCapacity)) {
            std::printf(
                "iRemoveDuplicateBadPixelsFromFile: Failed to read bad pixel list %d from file!\n",
                l);
            result = 1;
            break;
        }
    }
    if (result) return 1;
    // (5,3), (5,3), (6,3) shrinks to (5,3), (6,3), whereas (5,3), (6,3), (5,3) would stay as it
    // is.
    for (List& list : lists) {
        List kept;
        for (const BadPixelEntry& e : list)
            if (kept.empty() || kept.back().x != e.x || kept.back().y != e.y) kept.push_back(e);
        list = kept;
    }
    if (!rewrite_lists(working_file().c_str(), lists[kTop], lists[kBottom])) {
        std::printf(
            "iRemoveDuplicateBadPixelsFromFile: Failed to write camera bad pixel list %d to "
            "file!\n",
            kTop);
        return 1;
    }
    return 0;
}

// Adds the converted client pixels at the end of the working file without checking whether they
// are there already; the sort and duplicate steps that UpdateBadPixelList runs next take care of
// that.
int iAppendBadListToFile() {
    List converted[2];
    for (int l : {kTop, kBottom})
        if (!read_list(l, "bad_pixel_converted_list.txt", &converted[l], kClientCapacity)) {
            std::printf("iAppendBadListToFile: Failed to read bad pixel list %d from list!\n", l);
            return 1;
        }
    if (!file_exists(working_file().c_str())) {
        std::printf("iAppendBadListToFile: Working %s file does not exist!\n",
                    working_file().c_str());
        return 1;
    }
    bool ok = false;
    std::string text = read_whole(file_path(working_file().c_str()), &ok);
    // Each line carries its own list tag, so a second block for the top half may follow the bottom
    // half's lines and is still read correctly.
    for (int l : {kTop, kBottom}) text += "\n" + entry_lines(l, converted[l]);
    // A failed read stops here before the replacement; otherwise the working file would be cut
    // down to the new entries.
    if (!ok || !replace_file(file_path(working_file().c_str()), text)) {
        std::printf("iAppendBadListToFile: Failed to append bad pixel list %d to file!\n", kTop);
        return 1;
    }
    return 0;
}

// The counterpart of iAppendBadListToFile: drops from each half the pixels that the converted list
// names for the same half. A pixel not in the working list is ignored, and repeated copies of a
// named pixel all go.
int iRemoveBadListFromFile() {
    List converted[2], working[2];
    for (int l : {kTop, kBottom})
        if (!read_list(l, "bad_pixel_converted_list.txt", &converted[l], kClientCapacity) ||
            !read_list(l, working_file().c_str(), &working[l], kWorkingCapacity)) {
            std::printf("iRemoveBadListFromFile: Failed to read bad pixel list %d from list!\n", l);
            return 1;
        }
    // Filters the working list once per pixel to remove, at most 100 passes per half.
    for (int l : {kTop, kBottom})
        for (const BadPixelEntry& gone : converted[l]) {
            List kept;
            for (const BadPixelEntry& e : working[l])
                if (e.x != gone.x || e.y != gone.y) kept.push_back(e);
            working[l] = kept;
        }
    if (!file_exists(working_file().c_str())) {
        std::printf("iRemoveBadListFromFile: Working %s file does not exist!\n",
                    working_file().c_str());
        return 1;
    }
    if (!rewrite_lists(working_file().c_str(), working[kTop], working[kBottom])) {
        std::printf("iRemoveBadListFromFile: Failed to rewrite bad pixel list %d to file!\n", kTop);
        return 1;
    }
    return 0;
}

// The camera takes 16-bit coordinates, so values outside 0 to 65535 would wrap in the cast.
std::vector<PcoBadPixel> to_camera(const List& list) {
    std::vector<PcoBadPixel> out;
    for (const BadPixelEntry& e : list)
        out.push_back({static_cast<std::uint16_t>(e.x), static_cast<std::uint16_t>(e.y)});
    return out;
}

// Uploads the working file. The callers stop recording beforehand and re-arm the camera
// afterwards. An empty top list is an error and ends the call with the camera's lists untouched,
// while an empty bottom list is only reported.
int iWriteBadPixelListToCamera(int index) {
    CPco_cl_com& cam = camera(index);
    int count = 0, maximum = 0;
    // The limit is queried for the top list and applied to both halves.
    std::uint32_t err = cam.PCO_GetBadPixelNum(kTop, &count, &maximum);
    vPrintPcoError("iWriteBadPixelListToCamera", "camera.PCO_GetBadPixelNum", err);
    if (err) return 1;
    List top, bottom;
    if (!read_list(kTop, working_file().c_str(), &top, kWorkingCapacity)) {
        std::printf("iWriteBadPixelListToCamera: Failed to read bad pixel list %d from list!\n",
                    kTop);
        return 1;
    }
    if (top.empty()) {
        std::printf("iWriteBadPixelListToCamera: No bad pixels found on the list!\n");
        return 1;
    }
    if (static_cast<int>(top.size()) > maximum) {
        std::printf(
            "iWriteBadPixelListToCamera: Number of bad pixels on the list (%d)exceeds the maximum "
            "allowed(%d)!\n",
            static_cast<int>(top.size()), maximum);
        return 1;
    }
    if (!read_list(kBottom, working_file().c_str(), &bottom, kWorkingCapacity)) {
        std::printf("iWriteBadPixelListToCamera: Failed to read bad pixel list %d from list!\n",
                    kBottom);
        return 1;
    }
    if (!bottom.empty()) {
        if (static_cast<int>(bottom.size()) > maximum) {
            std::printf(
                "iWriteBadPixelListToCamera: Number of bad pixels on the list (%d) exceeds the "
                "maximum allowed (%d)!\n",
                static_cast<int>(bottom.size()), maximum);
            return 1;
        }
        // Clearing comes after both lists were read and measured, so an unreadable or oversized
        // file does not cost the camera the lists it holds.
        for (int l : {kTop, kBottom}) {
            err = cam.PCO_ClearBadPixelList(l);
            vPrintPcoError("iClearCameraBadPixelList", "camera.PCO_ClearBadPixelList", err);
            if (err) {
                std::printf("iWriteBadPixelListToCamera: Failed to clear camera bad pixel list!\n");
                return 1;
            }
        }
    } else {
        std::printf("iWriteBadPixelListToCamera: No bad pixels found on the list!\n");
    }
    auto t = to_camera(top), b = to_camera(bottom);
    err = cam.PCO_WriteBadPixelList(kTop, t.data(), static_cast<int>(t.size()));
    // Skipped when the top half failed, so err keeps the first error.
    if (!err) err = cam.PCO_WriteBadPixelList(kBottom, b.data(), static_cast<int>(b.size()));
    vPrintPcoError("iWriteBadPixelListToCamera", "camera.PCO_WriteBadPixelList", err);
    return err ? 1 : 0;
}

// Saves both camera lists under a name made from the current UTC time, so earlier backups stay in
// place, and creates the factory list if there is none yet.
int iReadAndSaveBadPixelList(int index) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char name[96];
    // tm_mon counts from 0 and tm_year from 1900, hence the additions. Seconds are not padded:
    // 09:07:03 ends the name in 09073.
    std::snprintf(name, sizeof name, "bad_pixel_list_%02d%02d%d_%02d%02d%d.txt", utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    int result = 0;
    List lists[2];
    for (int l : {kTop, kBottom}) {
        // The 64 spare places let a camera list longer than the working capacity show up as a
        // count above 4096, which is rejected below instead of being cut short.
        std::vector<PcoBadPixel> entries(kWorkingCapacity + 64);
        int count = 0;
        std::uint32_t err = camera(index).PCO_ReadBadPixelList(l, entries.data(), &count,
                                                               static_cast<int>(entries.size()));
        vPrintPcoError("iReadBadPixelListFromCamera", "camera.PCO_ReadBadPixelList", err);
        if (err || count > kWorkingCapacity) {
            std::printf("iReadAndSaveBadPixelList: Failed to read camera bad pixel list %d!\n", l);
            result = 1;
            break;
        }
        for (int i = 0; i < count; ++i) lists[l].push_back({entries[i].x, entries[i].y});
    }
    if (result == 0 && !rewrite_lists(name, lists[kTop], lists[kBottom])) {
        std::printf("iReadAndSaveBadPixelList: Failed to write camera bad pixel list %d!\n", kTop);
        result = 1;
    }
    // The first backup becomes the factory list; it is copied in process.
    const std::string factory = file_path("bad_pixel_factory_list.txt");
    // An existing factory list is left alone, whatever the new backup contains.
    if (FILE* probe = std::fopen(factory.c_str(), "r")) {
        std::fclose(probe);
    } else {
        bool ok = false;
        std::string text = read_whole(file_path(name), &ok);
        // After a failed backup the file under the new name was not written, so ok is false and no
        // factory list is made from it.
        if (ok) replace_file(factory, text);
    }
    return result;
}

}  // namespace

namespace pco_edge {

// Accepts three numbers separated by semicolons and reports false for anything else, which the
// reader takes as a line to skip. It trims the end of `line` in place, and on false `fields` may
// be partly filled.
bool parse_bad_pixel_line(char* line, long fields[3]) {
    std::size_t n = std::strlen(line);
    while (n > 0 && std::isspace(static_cast<unsigned char>(line[n - 1]))) line[--n] = 0;
    // Covers blank lines, comments and lines that start with a word, such as column titles.
    if (n == 0 || line[0] == '#' || std::isalpha(static_cast<unsigned char>(line[0]))) return false;
    char* cursor = line;
    for (int found = 0; found < 3; ++found) {
        char* end = nullptr;
        // Base 0 also takes hexadecimal with 0x and octal with a leading 0. strtol skips the
        // blanks that entry_lines puts in front of a number.
        fields[found] = std::strtol(cursor, &end, 0);
        if (end == cursor) return false;
        while (*end == ' ' || *end == '\t') ++end;
        if (found < 2) {
            // "12;7" fails here, because the line ends where the second semicolon should be. Text
            // after the third number is not examined.
            if (*end != ';') return false;
            ++end;
        }
        cursor = end;
    }
    return true;
}

// Picks out the lines tagged `list`, wherever they stand in the file. Finding none is not an
// error: the result is 0 with *count at 0.
int iReadBadPixelListFromFile(int list, const std::string& path, BadPixelEntry* entries, int* count,
                              int capacity) {
    *count = 0;
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        std::printf("Unable to open %s file!\n", path.c_str());
        return 1;
    }
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        long fields[3];
        if (!parse_bad_pixel_line(line, fields)) continue;
        if (fields[2] != list) continue;
        // Once the array is full, further matches are read but not stored, so *count never exceeds
        // capacity.
        if (*count < capacity) {
            entries[*count].x = static_cast<int>(fields[0]);
            entries[*count].y = static_cast<int>(fields[1]);
            ++*count;
        }
    }
    std::fclose(file);
    return 0;
}

// Takes a complete path, unlike rewrite_lists, which adds the data folder itself. With new_file
// set the old content is replaced; otherwise the lines are added after it, and a file that does
// not exist is an error.
int iWriteBadPixelListToFile(int list, const std::string& path, const BadPixelEntry* entries,
                             int count, int new_file) {
    std::string text;
    bool ok = true;
    if (new_file) {
        text = kHeader;
    } else {
        // Appending also goes through a full rewrite, so a failure midway cannot leave half a list
        // behind.
        text = read_whole(path, &ok) + "\n";
    }
    text += entry_lines(list, List(entries, entries + count));
    if (!ok || !replace_file(path, text)) {
        std::printf("iWriteBadPixelListToFile: Unable to open %s file!\n", path.c_str());
        return 1;
    }
    return 0;
}

// Turns client pixels, counted from 1 within a possibly smaller image, into positions in the two
// sensor halves. The last client entry is not a pixel but the image width and height, so its place
// in the file matters. The result goes to the converted file that the append and remove steps
// read.
int iConvertFromImageToCcdCoordinate(int index) {
    List client;
    if (!read_list(kClient, "bad_pixel_client_list.txt", &client, kClientCapacity)) {
        std::printf(
            "iConvertFromImageToCcdCoordinate: Failed to read bad pixel list %d from file!\n",
            kClient);
        return 1;
    }
    const int W = sensor_width(index), H = sensor_height(index);
    // An empty list has to be caught first, as back() on an empty vector is undefined. The size
    // must lie between 1 and the sensor's own.
    if (client.empty() || client.back().x < 1 || client.back().x > W || client.back().y < 1 ||
        client.back().y > H) {
        std::printf("iConvertFromImageToCcdCoordinate: Invalid image size read from file.\n");
        return 1;
    }
    const int w = client.back().x, h = client.back().y;
    client.pop_back();
    List top, bottom;
    const int shift = camera_state(index).edge42 ? 16 : 0;
    for (const BadPixelEntry& e : client) {
        // Mirrors both axes, makes them count from 0 and centres the image on the sensor. On 2560
        // x 2160 with a 2000 x 1000 image, pixel (1,1) gives x = 1999 + 280 = 2279 and y = 999 +
        // 580 = 1579.
        const int x = (w - e.x) + (W / 2 - w / 2);
        const int y = (h - e.y) + (H / 2 - h / 2);
        // Each half has its own row count starting at 0. The pixel above has y = 1579, so it goes
        // to the top list as row 2160 - 1579 - 1 = 580; pixel (2000,1000) has y = 580 and becomes
        // bottom row 1080 - 580 - 1 = 499.
        if (y < H / 2)
            bottom.push_back({x + shift, H / 2 - y - 1});
        else
            top.push_back({x + shift, H - y - 1});
    }
    if (!rewrite_lists("bad_pixel_converted_list.txt", top, bottom)) {
        std::printf(
            "iConvertFromImageToCcdCoordinate: Failed to write camera bad pixel list %d to file!\n",
            kTop);
        return 1;
    }
    return 0;
}

}  // namespace pco_edge

// Recording is stopped before the lists are read, and the camera is re-armed after the backup has
// been written.
int PCOEdgeDriver::BackupBadPixelList(int index) {
    std::uint32_t err = camera(index).PCO_SetRecordingState(0);
    vPrintPcoError("BackupBadPixelList", "camera.PCO_SetRecordingState(0)", err);
    if (err) return 1;
    if (iReadAndSaveBadPixelList(index) != 0) {
        std::printf("BackupBadPixelList: Failed to read and save camera bad pixel list!\n");
        return 1;
    }
    if (iRearmCamera(index, "BackupBadPixelList") != 0) {
        std::printf("BackupBadPixelList: Failed re-enable camera!\n");
        return 1;
    }
    return 0;
}

// The steps hand their results on through files, so their order is fixed. Mode 1 adds the client's
// pixels to the working list, mode 2 removes them, and mode 0 leaves the client file aside and
// uploads the working list after tidying it.
int PCOEdgeDriver::UpdateBadPixelList(int index, int mode) {
    std::uint32_t err = camera(index).PCO_SetRecordingState(0);
    vPrintPcoError("UpdateBadPixelList", "camera.PCO_SetRecordingState(0)", err);
    if (err) return 1;
    // Has to come before the append or remove step, which would otherwise work on the converted
    // file of an earlier call.
    if (mode != 0 && iConvertFromImageToCcdCoordinate(index) != 0) {
        std::printf(
            "UpdateBadPixelList: Failed to convert image coordinates to ccd coordinates!\n");
        return 1;
    }
    if (mode == 1 && iAppendBadListToFile() != 0) {
        std::printf(
            "UpdateBadPixelList: Failed to append additional bad pixels to existing pixel list!\n");
        return 1;
    }
    if (mode == 2 && iRemoveBadListFromFile() != 0) {
        std::printf(
            "UpdateBadPixelList: Failed to remove additional bad pixels to existing pixel list!\n");
        return 1;
    }
    // Sorting precedes the duplicate step because that one finds only neighbouring repeats.
    if (iSortBadPixelListFile() != 0) {
        std::printf("UpdateBadPixelList: Failed to sort bad pixel list!\n");
        return 1;
    }
    if (iRemoveDuplicateBadPixelsFromFile() != 0) {
        std::printf(
            "UpdateBadPixelList: Failed to remove duplicate pixels from bad pixel list file!\n");
        return 1;
    }
    // Reads the working file again, so the camera receives the sorted list without repeats.
    if (iWriteBadPixelListToCamera(index) != 0) {
        std::printf("UpdateBadPixelList: Failed to write new bad pixel list to camera!\n");
        return 1;
    }
    if (iRearmCamera(index, "UpdateBadPixelList") != 0) {
        std::printf("UpdateBadPixelList: Failed re-enable camera!\n");
        return 1;
    }
    return 0;
}

// Accepts 0, 1 and 0x100. Another value is refused before recording is stopped, though the camera
// is still re-armed.
int PCOEdgeDriver::SetBadPixelCorrectionMode(int index, int mode) {
    CPco_cl_com& cam = camera(index);
    if (mode != 0 && mode != 1 && mode != 0x100) {
        std::printf("SetBadPixelCorrectionMode: Invalid entry!\n");
        iRearmCamera(index, "SetBadPixelCorrectionMode");
        return 1;
    }
    std::uint32_t err = cam.PCO_SetRecordingState(0);
    vPrintPcoError("SetBadPixelCorrectionMode", "camera.PCO_SetRecordingState(0)", err);
    if (err) return 1;
    // For this mode the general correction is switched off before the hot-pixel mode is set; modes
    // 0 and 1 leave it as it is.
    if (mode == 0x100) {
        err = cam.PCO_SetCorrectionMode(0);
        vPrintPcoError("SetBadPixelCorrectionMode", "camera.PCO_SetCorrectionMode(0)", err);
        if (err) return 1;
    }
    err = cam.PCO_SetHotPixelMode(mode);
    vPrintPcoError("SetBadPixelCorrectionMode", "PCO_SetHotPixelMode()", err);
    if (err) return 1;
    // Reads both settings back, so the printout shows what the camera reports and not what was
    // requested.
    int correction = 0, hot = 0;
    cam.PCO_GetCorrectionMode(&correction);
    err = cam.PCO_GetHotPixelMode(&hot);
    std::printf("Correction mode: %d\n", correction);
    std::printf("Hot pixel  mode: %d\n", hot);
    if (mode == 0x100)
        std::printf(
            "Warning: Please restart IC when finished to resume normal camera operation!\n");
    // Kept aside so that the camera is re-armed even when reading the mode back failed, and that
    // failure is still returned.
    int result = err ? 1 : 0;
    if (iRearmCamera(index, "SetBadPixelCorrectionMode") != 0) {
        std::printf("SetBadPixelCorrectionMode: Failed to re-enable camera!\n");
        return 1;
    }
    return result;
}

// Queries and prints without stopping the recording, so no re-arming is needed.
int PCOEdgeDriver::GetBadPixelListInfo(int index) {
    CPco_cl_com& cam = camera(index);
    int top = 0, top_max = 0, bottom = 0, bottom_max = 0;
    std::uint32_t err = cam.PCO_GetBadPixelNum(kTop, &top, &top_max);
    // Asked only if the first query succeeded, so the error printed belongs to the query that
    // failed.
    if (!err) err = cam.PCO_GetBadPixelNum(kBottom, &bottom, &bottom_max);
    if (err) {
        vPrintPcoError("GetBadPixelListInfo", "PCO_GetBadPixelNum()", err);
        return 1;
    }
    std::printf("     Number of pixels Top: %d    Max allowed: %d\n", top, top_max);
    std::printf("  Number of pixels Bottom: %d    Max allowed: %d\n", bottom, bottom_max);
    std::printf("   Total number of pixels: %d\n", top + bottom);
    int mode = 0;
    err = cam.PCO_GetHotPixelMode(&mode);
    vPrintPcoError("GetBadPixelListInfo", "PCO_GetHotPixelMode()", err);
    std::printf("Hot pixel correction mode: %d\n", mode);
    return err ? 1 : 0;
}
