// The per-channel files of the localization scans.

#include "camera/dorvin_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/image_logs.h"
#include "core/image_file_support.hpp"
#include "imwin/imfile.h"
#include "controller_client/laser_module.h"
#include "toolutils/talvanutils.h"

namespace {

void set_status(int value) {
    if (cmd_status) *cmd_status = value;
}

// Spaces are dropped wherever they stand and empty tags are skipped, so "GFP, ,R ed" gives "GFP"
// and "Red", and ",," gives no tags at all. The text must not be null.
std::vector<std::string> tags_of(const char* text) {
    std::vector<std::string> out;
    std::string current;
    for (const char* p = text; *p; ++p) {
        if (*p == ',') {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else if (*p != ' ') {
            current += *p;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

// The name check of a tag, which becomes part of a file name in the
// image's folder: no path separators either. 0 or the refusal text.
const char* tag_refusal(const std::string& tag) {
    const int check = iCheckFileNameChars(tag.c_str());
    if (check == 2 || tag.find('/') != std::string::npos)
        return "The file name can't contain any strange characters.\nPlease try again.";
    if (check == 3) return "The name must have at least one character.\nPlease try again.";
    if (check == 1) return "The file name must not contain spaces.\nPlease try again.";
    return nullptr;
}

// The index is checked against the lens count before use; 0 is returned when there is no valid
// active lens.
int active_lens_id() {
    if (giLensIDs && giActiveLens && giNumLenses && *giActiveLens >= 0 &&
        *giActiveLens < *giNumLenses)
        return giLensIDs[*giActiveLens];
    return 0;
}

}  // namespace

extern "C" {

void vOPF_DORVIN_com(void* args) {
    const char* text = static_cast<const char*>(args);
    if (!text || !*text) {
        k3d_files::error("Invalid file ID. Syntax: OPF_DORVIN FILE_TAG1,FILE_TAG2...FILE_TAGn");
        set_status(-1);
        return;
    }
    const std::vector<std::string> tags = tags_of(text);
    if (tags.empty()) {
        k3d_files::error("Invalid file ID. Syntax: OPF_DORVIN FILE_TAG1,FILE_TAG2...FILE_TAGn");
        set_status(-1);
        return;
    }
    // All tags are checked before anything is made on disk, so a bad last tag leaves no folder or
    // files behind.
    for (const std::string& tag : tags) {
        if (const char* refusal = tag_refusal(tag)) {
            k3d_files::error("%s", refusal);
            set_status(-1);
            return;
        }
    }
    char name[FILE_NAME_SIZE], title[FILE_TITLE_MAX + 2];
    if (!k3d_files::file_set_name(name, sizeof name, title, sizeof title)) {
        set_status(-1);
        return;
    }
    const char* data = cGetValidDataDirectory();
    std::string folder = std::string(data ? data : ".") + "/" + name;
    struct stat st {};
    // If the folder can't be made, the files go straight into the data directory; the command only
    // warns and carries on.
    if (stat(folder.c_str(), &st) != 0 && mkdir(folder.c_str(), 0755) != 0) {
        k3d_files::warning("Could not create folder %s", folder.c_str());
        folder = data ? data : ".";
    }
    const int times = giNumTimes && *giNumTimes > 0 ? *giNumTimes : 1;
    const float pixel = fGetPixelSizeUm() > 0 ? fGetPixelSizeUm() : 1.0f;
    // Declared outside the loop and passed by address, so that a choice made for one file can hold
    // for the following ones.
    bool overwrite_all = false;
    for (size_t k = 0; k < tags.size(); ++k) {
        const std::string base = folder + "/" + name + "_" + tags[k];
        char path[TALVAN_NAME_SIZE];
        if (!TalvanGenerateFileName(base.c_str(), "K3D", "lv", path) || !path[0]) {
            k3d_files::error("Could not create DORVIN image file\n%s\n", base.c_str());
            set_status(-1);
            return;
        }
        if (!k3d_files::replace_existing(path, &overwrite_all)) {
            set_status(-1);
            return;
        }
        // An old log beside the same path would otherwise remain and describe the replaced image.
        unlink((std::string(path) + ".log").c_str());
        // The record is created with counts of 1; the real number of times is set below, before
        // the header is written.
        FileInfo* record =
            psCreateFileInfo(giNumOpenFiles + int(k) + 1, path, "new", 1, 1, 1, FILE_SEQUENCE_WZT);
        if (!record) {
            k3d_files::error("Could not create DORVIN image file\n%s\n", path);
            set_status(-1);
            return;
        }
        // The precision cuts the title at FILE_TITLE_MAX characters, and snprintf keeps it within
        // the record's own array.
        std::snprintf(record->title, sizeof record->title, "%.*s", FILE_TITLE_MAX, title);
        record->nt = times;
        const float spacing[3] = {pixel, pixel, 1.0f};
        IMAlDel(record->stream, spacing);
        IMAlDat(record->stream, 100, active_lens_id(), 0, 0, 0.0f, 0.0f);
        // This size uses nt, so it must come after nt is set.
        IMAlExHdrType(record->stream, 4, 1, record->nw * record->nz * record->nt);
        // The header is written after the spacing, lens and extended header settings so that it
        // includes them.
        IMWrHdr2(record->stream, 1);
        if (iSaveLogFile && *iSaveLogFile) iStartImageLog(record, IMAGE_LOG_DORVIN);
    }
    // The localization scan finds its pre-sequence ("GSD") file by this name.
    k3d_files::set_opened_name(name);
    // Status 1 is reached only when every tag has its file; each earlier return on an error sets
    // -1.
    set_status(1);
}

// Rebuilds the tag part of a file name and looks for it among the open files. a and r count from 0
// but are written from 1, so a 0, wavelength 488, r 0 and filter "Em1" look for "A1_488_R1_Em1".
FileInfo* psFindScanFileByChannel(int a, int channel, int r, int emIndex) {
    std::string tag;
    // Channels below the excitation filter count are named by wavelength, the rest by laser: with
    // 4 filters, channel 5 is laser 1.
    if (nexfilter && channel < *nexfilter) {
        const int wavelength = exwavelength && channel >= 0 ? exwavelength[channel] : 0;
        tag = std::to_string(wavelength);
    } else {
        const char* laser = PKLaserShortName(channel - (nexfilter ? *nexfilter : 0));
        tag = laser ? laser : "";
    }
    // An emission index out of range gives an empty last part, and the search then accepts any
    // ending.
    const char* em =
        emfiltername && nemfilter && emIndex >= 0 && emIndex < *nemfilter && emfiltername[emIndex]
            ? emfiltername[emIndex]
            : "";
    char wanted[256];
    std::snprintf(wanted, sizeof wanted, "A%d_%s_R%d_%s", a + 1, tag.c_str(), r + 1, em);
    // The lowest matching slot wins; null means no open file has the wanted text in its name.
    for (int slot = FILE_FIRST_SLOT; slot < FILE_TABLE_SIZE; ++slot) {
        FileInfo* record = gsFileInfo[slot];
        if (record && record->isOpen && record->name && std::strstr(record->name, wanted))
            return record;
    }
    return nullptr;
}

}  // extern "C"
