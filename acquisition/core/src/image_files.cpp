// The image-file table of Scanora3D: records, naming, the data folder, the
// name dialog and the OPF command with the header of a new file.

#include "core/image_files.h"

#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/acq_helpers.h"
#include "core/ccd_record.h"
#include "core/image_logs.h"
#include "core/keywords.h"
#include "formkit/formkit.h"
#include "core/image_file_support.hpp"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "toolutils/talvanutils.h"

// Keeps a fixed table of open image files and takes a requested name through dialog, checks and
// final path to a new file with its header. openfile_OPF and iToggleScratchFile both go through
// iOpenImageFile, which calls psCreateFileInfo to claim a slot and open the stream;
// vReleaseFileInfo gives the slot back. The pending name and title are shared globals that the
// dialog edits and a successful open replaces with the next name. Messages and questions pass
// through a replaceable set of UI functions. The table is prepared on first use, so code that
// walks it must come after ensure_table.
FileInfo gsFileInfoList[FILE_TABLE_SIZE];
// Lookups go through these pointers, which are null until ensure_table pairs each with its record.
FileInfo* gsFileInfo[FILE_TABLE_SIZE];

int32_t giOpenFileTable[FILE_TABLE_SIZE];
int32_t giNumOpenFiles = 0;
int32_t giCurrentFile = 0;
int32_t giPointVisitTable[FILE_TABLE_SIZE];
int32_t giNumOpenPoints = 0;
int32_t giCurrentPoint = 0;

char cNextImageFileName[FILE_NAME_SIZE];
char cNextImageTitle[FILE_TITLE_MAX + 2];
char gcFileNameGlobal[FILE_NAME_SIZE];
// The record of the open scratch file, or null. It must be cleared on close, since the slot can be
// taken by another file.
FileInfo* sGUI_FileInfo = nullptr;

namespace {

// The last opened name as it was asked for, without the folder and tag that final_path adds.
char opened_name[FILE_NAME_SIZE];
// The data folder and override setting before OPF2 chose a plate folder.
std::string plate_parent;
int plate_override_before = 0;
// -1 means that no start time is set.
double experiment_start = -1.0;
bool signed_warning_shown = false;

// A null member means that the toolkit's own dialog is used for that kind of message.
ImageFilesUi ui{};
int (*camera_source)(ImageFileCamera*) = nullptr;

bool table_ready = false;

void ensure_table() {
    if (table_ready) return;
    for (int i = 0; i < FILE_TABLE_SIZE; ++i) {
        gsFileInfoList[i] = FileInfo{};
        // vReleaseFileInfo puts back the same -1 values, so a slot that was used starts like a new
        // one.
        gsFileInfoList[i].stream = -1;
        gsFileInfoList[i].imageNumber = gsFileInfoList[i].z = gsFileInfoList[i].w =
            gsFileInfoList[i].t = -1;
        gsFileInfo[i] = &gsFileInfoList[i];
    }
    table_ready = true;
}

double wall_clock() {
    // Whole seconds and microseconds are joined into one number: 10 s and 250000 us give 10.25.
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

void copy_text(char* out, size_t size, const char* text) {
    if (size == 0) return;
    // At most size - 1 characters are taken, which leaves room for the terminator: with size 4,
    // "scan" becomes "sca". Null text gives an empty string.
    const size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
}

// Data type of a new file: 6, or 1 when signed files are asked for and the
// camera has at most 15 bits. `always_warn` shows the warning on every
// refusal, otherwise only the first time.
int choose_data_type(bool always_warn) {
    int want_signed = 0;
    IWGetConfigBoolean("K3D_SAVE_SIGNED_16BIT", &want_signed);
    if (!want_signed) return 6;
    ImageFileCamera camera{};
    vGetImageFileCamera(&camera);
    // 15 bits reach 32767, the largest signed 16-bit value; a 16-bit camera reaches 65535, which
    // would not fit.
    if (camera.bits <= 15) return 1;
    // With the setting switched off, later calls return 6 above without asking the camera until
    // someone turns it on again.
    IWSetConfigBoolean("K3D_SAVE_SIGNED_16BIT", 0);
    k3d_files::refresh("UPDATESETTINGSGUI");
    if (always_warn || !signed_warning_shown) {
        signed_warning_shown = true;
        k3d_files::warning(
            "2-byte Signed Integer data type cannot\nbe used with a true 16-bit CCD camera.");
    }
    return 6;
}

bool debug_on() {
    return iDebugFlag && *iDebugFlag > 0;
}

// No slot is left for a new file.
bool table_full() {
    // The search starts at the same slot as the one in psCreateFileInfo, so both agree on what
    // counts as room.
    for (int slot = FILE_FIRST_SLOT; slot < FILE_TABLE_SIZE; ++slot)
        if (!gsFileInfo[slot]->isOpen) return false;
    return true;
}

}  // namespace

namespace k3d_files {

void set_status(int value) {
    if (cmd_status) *cmd_status = value;
}

void refresh(const char* line) {
    const std::string text = line;
    // Only the first word is looked up, so "UPDATESCRATCHFILEDIALOG CLOSED" is tested as
    // UPDATESCRATCHFILEDIALOG. A command that isn't registered is skipped quietly, which lets this
    // code run without those windows.
    if (iLookupKeyword(text.substr(0, text.find(' ')).c_str()) < 0) return;
    // The refresh is a command inside another command and may set the status itself. Restoring the
    // value keeps the outer command's result intact.
    const int32_t saved = cmd_status ? *cmd_status : 1;
    CCDSendCommand(line, 1);
    if (cmd_status) *cmd_status = saved;
}

int confirm(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (ui.confirm) return ui.confirm(text);
    return WMConfirm("%s", text);
}

int question(const char* text, const char* first, const char* second) {
    // 1 is the first button, 2 the second, and anything lower counts as Cancel.
    if (ui.question) return ui.question(text, first, second);
    // A seam that only confirms answers with the first button or Cancel.
    if (ui.confirm) return ui.confirm(text) ? 1 : 0;
    return WMQuestion(text, first, second);
}

bool replace_existing(const char* path, bool* overwrite_all) {
    // Nothing at this path means nothing to ask, and *overwrite_all stays as it was.
    if (access(path, F_OK) != 0) return true;
    if (!*overwrite_all) {
        char text[TALVAN_NAME_SIZE + 64];
        std::snprintf(text, sizeof text, "Overwrite existing file (%s)?", path);
        const int answer = question(text, "Yes", "Yes to All");
        // Cancel leaves the file in place. An answer of 2 sets the flag below, so later calls with
        // the same flag skip the question.
        if (answer < 1) return false;
        *overwrite_all = answer == 2;
    }
    // This is tested even after "Yes to All". Removing a file depends on the rights of its folder,
    // so without the test unlink could delete a file that is itself read-only.
    if (access(path, W_OK) != 0) {
        error("You do not have permission to overwrite\nfile %s\nplease choose another name.",
              path);
        return false;
    }
    unlink(path);
    return true;
}

void error(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (ui.error)
        ui.error(text);
    else
        WMConfirmError("%s", text);
}

void warning(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (ui.warning)
        ui.warning(text);
    else
        WMShowWarning("%s", text);
}

void info(int seconds, const char* text) {
    if (ui.info)
        ui.info(text, seconds);
    else
        WMPostInfo(text, seconds);
}

void log(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (ui.log)
        ui.log(text);
    else
        WMLogMessage("%s", text);
}

bool verbose_on() {
    return verbose && *verbose;
}

void set_opened_name(const char* name) {
    copy_text(opened_name, sizeof opened_name, name);
}

void note_plate_folder(const char* parent, int override_before) {
    // Only the first plate folder of a run records what to put back. The flag set below makes
    // later calls skip this, otherwise a plate folder would be stored as the folder to restore.
    if (!iGetRunDataDirFlag()) {
        plate_parent = parent ? parent : "";
        plate_override_before = override_before;
    }
    vSetRunDataDirFlag(1);
}

void set_experiment_start(double seconds) {
    experiment_start = seconds;
}

bool file_set_name(char* name, size_t size, char* title, size_t title_size) {
    // A pending name is tried without a dialog; the user is asked only if it is empty or was
    // refused.
    copy_text(name, size, cNextImageFileName);
    copy_text(title, title_size, cNextImageTitle);
    bool ask = !name[0];
    for (;;) {
        if (ask) {
            char chosen[FILE_NAME_SIZE] = "", chosen_title[FILE_TITLE_MAX + 2] = "";
            copy_text(chosen, sizeof chosen, name);
            if (!get_image_filename_and_title(chosen, chosen_title)) return false;
            copy_text(name, size, chosen);
            copy_text(title, title_size, chosen_title);
        }
        // Every later pass must ask, since trying the refused name again would loop for ever.
        ask = true;
        const int check = iCheckFileNameChars(name);
        if (check == 2) {
            k3d_files::error(
                "The file name can't contain any strange characters.\nPlease try again.");
            continue;
        }
        if (check == 3) {
            k3d_files::error("The name must have at least one character.\nPlease try again.");
            continue;
        }
        if (check == 1) {
            k3d_files::error("The file name must not contain spaces.\nPlease try again.");
            continue;
        }
        break;
    }
    // The suffix and tag are cut off so that they aren't added twice: "cell_K3D.lv" becomes
    // "cell_K3D" and then "cell". The cut is at the first match, so "a_K3D_b" becomes "a".
    if (char* cut = std::strstr(name, ".lv")) *cut = '\0';
    if (char* cut = std::strstr(name, "_K3D")) *cut = '\0';
    return true;
}

}  // namespace k3d_files

extern "C" {

void vSetImageFilesUi(const ImageFilesUi* replacement) {
    // The set is copied; null brings back the toolkit's dialogs.
    ui = replacement ? *replacement : ImageFilesUi{};
}

void vSetImageFileCameraSource(int (*source)(ImageFileCamera* out)) {
    camera_source = source;
}

void vGetImageFileCamera(ImageFileCamera* out) {
    if (!out) return;
    *out = ImageFileCamera{};
    // These defaults describe a plain 16-bit camera and stand wherever the camera source leaves a
    // field alone.
    out->bits = 16;
    out->max_value = 65535.0f;
    out->gain = 1.0f;
    out->binning = giActiveBinning ? *giActiveBinning : 1;
    out->time_stamp = -1.0;
    out->chip_width = nx ? *nx : 0;
    out->chip_height = ny ? *ny : 0;
    out->binning_options = 1;
    // Camera numbers start at 1 and the arrays at 0, so camera 2 uses entry 1. A number outside
    // the range leaves both names empty.
    const int camera = giCamNum ? *giCamNum : 1;
    if (camera >= 1 && camera <= CCD_MAX_CAMERAS) {
        if (gcCamNames && gcCamNames[camera - 1])
            copy_text(out->name, sizeof out->name, gcCamNames[camera - 1]);
        if (gcCCDNames && gcCCDNames[camera - 1])
            copy_text(out->type, sizeof out->type, gcCCDNames[camera - 1]);
    }
    // The source runs last, so what it writes replaces the defaults. Its return value isn't used.
    if (camera_source) camera_source(out);
    // Starting statistics and header ranges are built from this value, so it must end up positive.
    if (out->max_value <= 0) out->max_value = 65535.0f;
}

// ---- the table ----

FileInfo* psFindFileInfo(int fileId) {
    ensure_table();
    // isOpen has to be tested too: a closed slot has ID 0 and would otherwise match a search for
    // 0. If two open files share an ID, the lower slot is returned.
    for (int i = 0; i < FILE_TABLE_SIZE; ++i)
        if (gsFileInfo[i]->isOpen && gsFileInfo[i]->fileId == fileId) return gsFileInfo[i];
    return nullptr;
}

FileInfo* psFindFileInfoByName(const char* name) {
    ensure_table();
    if (!name) return nullptr;
    // The comparison is with the last path component, in exact case: "cell_K3D.lv" is found,
    // "/data/cell_K3D.lv" is not.
    for (int i = 0; i < FILE_TABLE_SIZE; ++i)
        if (gsFileInfo[i]->isOpen && gsFileInfo[i]->name &&
            std::strcmp(gsFileInfo[i]->name, name) == 0)
            return gsFileInfo[i];
    return nullptr;
}

void vReleaseFileInfo(FileInfo* record, int closeStream) {
    if (!record) return;
    // A second release of the same record stops here, before anything is closed or freed twice.
    if (!record->isOpen) {
        std::fprintf(stderr, "K3D: attempt made to close a file that isn't open.\n");
        return;
    }
    // This must come before the stream number is reset below. Pass 0 for closeStream when the
    // stream was never opened or is closed elsewhere.
    if (closeStream && record->streamOpen) IMClose(record->stream);
    if (record->log) {
        std::fclose(record->log);
        record->log = nullptr;
    }
    std::free(record->path);
    std::free(record->name);
    // The pointers are cleared after free() so that the idle slot holds none to released memory.
    record->path = record->name = nullptr;
    record->fileId = 0;
    record->stream = -1;
    record->isOpen = record->streamOpen = 0;
    record->framesSaved = 0;
    record->imageNumber = record->z = record->w = record->t = -1;
    // The scratch file closed by another path (CLF): the dialog must not
    // keep saving into this slot, which the next file may take.
    if (record == sGUI_FileInfo) {
        // Cleared before the refresh, so code run by that command already finds no scratch file.
        sGUI_FileInfo = nullptr;
        k3d_files::refresh("UPDATESCRATCHFILEDIALOG CLOSED");
    }
}

FileInfo* psCreateFileInfo(int fileId, const char* path, const char* mode, int nz, int nw, int nt,
                           int sequence) {
    ensure_table();
    if (fileId < 0) {
        k3d_files::error(
            "Invalid file ID number provided for OPF command.\nUse values greater than 1");
        return nullptr;
    }
    // Null arguments and a full table return null without a message; the other failures report
    // themselves. iOpenImageFile relies on this when it decides whether to ask again.
    if (!path || !mode) return nullptr;
    FileInfo* record = nullptr;
    int slot = FILE_FIRST_SLOT;
    for (; slot < FILE_TABLE_SIZE; ++slot)
        if (!gsFileInfo[slot]->isOpen) {
            record = gsFileInfo[slot];
            break;
        }
    if (!record) return nullptr;

    ImageFileCamera camera{};
    vGetImageFileCamera(&camera);
    // The stream number is the slot index plus one, so each open file has its own: slot 3 uses
    // stream 4.
    record->stream = slot + 1;
    record->fileId = fileId;
    record->isOpen = 1;
    record->streamOpen = 0;
    record->path = strdup(path);
    const char* slash = std::strrchr(path, '/');
    // The part after the last slash is kept as the name, or the whole path if there is none. Both
    // strings are the record's own copies, freed by vReleaseFileInfo.
    record->name = strdup(slash ? slash + 1 : path);
    record->nz = nz;
    record->nw = nw;
    record->nt = nt;
    record->framesSaved = 0;
    record->imageNumber = record->z = record->w = record->t = -1;
    record->sequence = sequence;
    record->startTime = wall_clock();
    record->sectionTime = -1.0;
    record->title[0] = '\0';
    record->log = nullptr;
    for (int c = 0; c < FILE_STAT_WAVES; ++c) {
        // The minimum starts far above and the maximum far below what the camera gives, so the
        // first real values replace both. With a maximum of 65535 they start at 65535000 and
        // -65535000.
        record->waveMin[c] = 1000.0f * camera.max_value;
        record->waveMax[c] = -1000.0f * camera.max_value;
        record->waveMeanSum[c] = 0.0f;
    }
    // Entries past nw or past the wave table become 0, so none keeps a value from the slot's last
    // file.
    for (int c = 0; c < FILE_MAX_WAVES; ++c)
        record->waves[c] = (c < nw && c < CCD_MAX_WAVES && wave) ? float(wave[c]) : 0.0f;

    const int rc = IMOpen(record->stream, path, mode);
    if (rc != 0) {
        k3d_files::error("Unable to open %s (err=%d)", path, rc);
        // The slot was claimed before the open, so it has to be given back here; 0 because there
        // is no stream to close.
        vReleaseFileInfo(record, 0);
        return nullptr;
    }
    record->streamOpen = 1;
    k3d_files::log("Scanora3D: Creating file %s", path);

    // A file opened in these modes already has its header, and the calls below would write over
    // it.
    if (strcasecmp(mode, "ro") == 0 || strcasecmp(mode, "old") == 0) return record;

    const int type = choose_data_type(false);
    const int width = nx ? *nx : 512, height = ny ? *ny : 512;
    const int hrc = IMCrHdr2(record->stream, width, height, nz, nw, nt, sequence, type);
    if (hrc != 0) {
        k3d_files::error("Unable to create header for new image (err=%d)", hrc);
        // This time the stream is open, so it is closed together with the slot.
        vReleaseFileInfo(record, 1);
        return nullptr;
    }
    IMAlTimeStamp(record->stream, wall_clock());
    IMAlCon(record->stream, 0);
    IMAlPrt(0);
    IMAlDis2(record->stream, 0);
    IMCrExHdr(record->stream, 4, 4);
    return record;
}

// ---- names ----

int iCheckFileNameChars(const char* name) {
    // The results are 0 for a usable name, 1 for white space, 2 for another refused character and
    // 3 for an empty or null name.
    if (!name || !*name) return 3;
    // White space is searched for in the whole name first, so "a*b c" gives 1 although the star
    // comes earlier.
    for (const char* p = name; *p; ++p)
        if (std::isspace(static_cast<unsigned char>(*p))) return 1;
    for (const char* p = name; *p; ++p) {
        // The character functions are undefined for negative values, which a plain char can have
        // for bytes above 127.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '/' && c != '_') return 2;
    }
    return 0;
}

const char* cGetValidDataDirectory(void) {
    int may_override = 0;
    IWGetConfigBoolean2("K3D_CAN_OVERRIDE_DATA_DIR", &may_override, 0);
    // Without permission to override, K3D_DATA isn't even looked at.
    if (!may_override) return TalvanGetVerifyDataDirectory();
    const char* folder = IWGetConfig("K3D_DATA");
    if (!folder) return TalvanGetVerifyDataDirectory();
    const int check = TalvanCheckDirectoryPermissions(folder);
    if (check == 0) return folder;
    const char* reason = check == 1   ? "does not exist."
                         : check == 2 ? "is not a directory."
                         : check == 3 ? "has insufficient file permissions."
                                      : "is invalid.";
    // Copied before IWSetConfig changes the setting, because the warning still has to show the old
    // path.
    const std::string old_folder = folder;
    const char* verified = TalvanGetVerifyDataDirectory();
    const std::string fresh = verified ? verified : "";
    IWSetConfig("K3D_DATA", fresh.c_str());
    k3d_files::warning(
        "Data Directory (Folder) path:\n\n          %s\n\n%s\n\nIt has been changed to:\n\n    "
        "      %s\n\nUse Utilities->User Parameters\nto specify a different directory.",
        old_folder.c_str(), reason, fresh.c_str());
    // fresh ends with this function, so the pointer returned comes from the configuration instead.
    return IWGetConfig("K3D_DATA");
}

void vRestoreDataDirAfterRun(void) {
    // Only a run whose OPF2 moved the data folder into a plate folder has
    // anything to put back.
    if (!iMacroHasMatrixScan() || !iGetRunDataDirFlag()) return;
    IWSetConfig("K3D_DATA", plate_parent.c_str());
    IWSetConfigBoolean("K3D_CAN_OVERRIDE_DATA_DIR", plate_override_before);
    // Clearing the flag makes a second call return at once, and lets the next run record its own
    // folder.
    vSetRunDataDirFlag(0);
    k3d_files::refresh("UPDATESETTINGSGUI");
}

const char* cGetHeaderUserLine(void) {
    // The buffer is static: the next call overwrites it, so copy the text if it must last. It
    // holds up to 80 characters and longer lines are cut.
    static char line[81];
    const passwd* user = getpwuid(getuid());
    const char* login = std::getenv("LOGNAME");
    // LOGNAME comes first, then the password entry of the user ID, then an empty name.
    if (!login || !*login) login = user ? user->pw_name : "";
    char host[81] = "";
    // The size passed is one less than the buffer, so the last zero byte still ends a host name
    // that was cut.
    gethostname(host, sizeof host - 1);
    const time_t now = time(nullptr);
    char when[64] = "";
    ctime_r(&now, when);
    // ctime_r ends its text with a newline, which would break the header line in two.
    if (char* nl = std::strchr(when, '\n')) *nl = '\0';
    std::snprintf(line, sizeof line, "User: %s Host: %s Time: %s", login, host, when);
    return line;
}

int iGetMaxDeconPoints(void) {
    return 10;
}

const char* cGetOpenedImageFileName(void) {
    return opened_name;
}

// Counts up the number at the end of the name in place: "cell09" becomes "cell10" and "cell99"
// becomes "cell100". A name that doesn't end in a digit is left alone. The buffer must hold
// FILE_NAME_SIZE characters, as the name can grow by one.
void vIncrementFileNameNumber(char* name) {
    if (!name) return;
    const size_t length = std::strlen(name);
    if (length == 0 || !std::isdigit(static_cast<unsigned char>(name[length - 1]))) return;
    // The carry runs through the last three digits at most.
    size_t i = length;
    int carried = 0;
    while (i > 0 && carried < 3) {
        --i;
        ++carried;
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            ++i;
            break;
        }
        // A digit below 9 takes the carry and ends the work.
        if (name[i] != '9') {
            ++name[i];
            return;
        }
        name[i] = '0';
        if (carried == 3 || i == 0 || !std::isdigit(static_cast<unsigned char>(name[i - 1]))) {
            // The carry leaves the digits it may touch: insert a 1 before them.
            if (length + 1 >= FILE_NAME_SIZE) return;
            // The count includes the terminator. For "cell99" the digits are now "00" and i is 4,
            // so three bytes move right and the 1 goes in at index 4.
            std::memmove(name + i + 1, name + i, length - i + 1);
            name[i] = '1';
            return;
        }
    }
}

void vResetExperimentStartTime(void) {
    experiment_start = -1.0;
}

double dGetExperimentStartTime(void) {
    return experiment_start;
}

// ---- the name dialog ----

namespace {

// One dialog is built on first use and then kept. The answer field links the button callbacks to
// the loop that waits in run_name_dialog.
struct NameDialog {
    Widget form = nullptr;
    Widget name_field = nullptr;
    Widget title_field = nullptr;
    int answer = -1;  // -1 waiting, 1 OK, 0 Cancel
};
NameDialog dialog;

// Prepares the pending name for numbering: "cell" becomes "cell01", a single character such as "a"
// becomes "a_", and "cell07" stays as it is. The strncat limits leave room for the terminator, so
// a name near the full length gets less or nothing added.
void apply_numbering_to_next_name() {
    if (!giAutoVersionNames) return;
    const size_t length = std::strlen(cNextImageFileName);
    if (length == 0) return;
    if (length == 1)
        std::strncat(cNextImageFileName, "_", FILE_NAME_SIZE - length - 1);
    else if (!std::isdigit(static_cast<unsigned char>(cNextImageFileName[length - 1])))
        std::strncat(cNextImageFileName, "01", FILE_NAME_SIZE - length - 1);
}

void name_changed(void*) {
    apply_numbering_to_next_name();
    k3d_files::refresh("UPDATERUNMACROGUI");
    // The numbering may just have changed the text, so the field is redrawn to show the name that
    // will be used.
    if (dialog.name_field) WMUpdateField(dialog.name_field);
    k3d_files::refresh("UPDATESETTINGSGUI");
}

void title_changed(void*) {
    k3d_files::refresh("UPDATESETTINGSGUI");
}

void ok_pressed(void*) {
    if (!cNextImageFileName[0]) {
        k3d_files::error("Please provide a File Name");
        // Returning without an answer leaves it at -1, so the dialog stays open for a correction.
        return;
    }
    if (iCheckFileNameChars(cNextImageFileName) != 0) {
        k3d_files::error("The File Name cannot contain spaces or strange characters");
        return;
    }
    dialog.answer = 1;
    WMUndisplayDialogBox(dialog.form);
}

void cancel_pressed(void*) {
    dialog.answer = 0;
    WMUndisplayDialogBox(dialog.form);
}

int run_name_dialog(char* name_out, char* title_out) {
    // The fields work directly on cNextImageFileName and cNextImageTitle, so what is typed changes
    // the pending name at once and Cancel doesn't undo it.
    if (!dialog.form) {
        dialog.form = WMInitDialogBox("K3DImageFile", 1);
        WMStartTable(2, 2, 0);
        WMAddBoldLabel("Image File Name");
        dialog.name_field =
            WMAddCharField(cNextImageFileName, FILE_NAME_SIZE - 1, 20, name_changed, nullptr, 0, 0);
        WMAddBoldLabel("Image Title (optional)");
        dialog.title_field =
            WMAddCharField(cNextImageTitle, FILE_TITLE_MAX + 1, 20, title_changed, nullptr, 0, 0);
        WMEndTable();
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton("  OK  ", ok_pressed, nullptr, 0, 0);
        WMAddFuncButton("Cancel", cancel_pressed, nullptr, 0, 0);
        WMEndForm();
    } else {
        // Opening a file changes the pending name outside the dialog, so a reused form has to
        // reload both fields.
        WMUpdateField(dialog.name_field);
        WMUpdateField(dialog.title_field);
    }
    // This must be reset before the wait, or the answer from last time would end the loop at once.
    dialog.answer = -1;
    WMPositionMenu(dialog.form);
    WMDisplayDialogBox(dialog.form, 0);
    // Events are handled inside this loop, so other callbacks can run before the function returns.
    // The short sleep keeps the wait from using a whole processor.
    while (dialog.answer < 0) {
        WMProcEvent(0);
        usleep(1500);
    }
    // After Cancel the caller's buffers are untouched.
    if (dialog.answer != 1) return 0;
    copy_text(name_out, FILE_NAME_SIZE, cNextImageFileName);
    if (title_out) copy_text(title_out, FILE_TITLE_MAX + 1, cNextImageTitle);
    k3d_files::refresh("UPDATERUNMACROGUI");
    if (debug_on())
        std::printf("get_image_filename_and_title: cNextImageFileName is %s\n", cNextImageFileName);
    return 1;
}

// The final path of a name: '.' and '/' names keep their place, others go
// into the data folder; then the suite's naming (tag "K3D", ".lv"). A
// relative name is named as an absolute one and given back relative, so the
// naming does not move it into the data folder.
bool final_path(const char* name, char* out) {
    if (name[0] == '/') return TalvanGenerateFileName(name, "K3D", "lv", out) && out[0];
    if (name[0] != '.') {
        const char* folder = cGetValidDataDirectory();
        // With the data folder "/data" the name "cell" is joined to "/data/cell" before naming.
        // The current folder is used if none is known.
        const std::string joined = std::string(folder ? folder : ".") + "/" + name;
        return TalvanGenerateFileName(joined.c_str(), "K3D", "lv", out) && out[0];
    }
    char cwd[FILE_NAME_SIZE];
    if (!getcwd(cwd, sizeof cwd)) return false;
    const std::string absolute = std::string(cwd) + "/" + name;
    if (!TalvanGenerateFileName(absolute.c_str(), "K3D", "lv", out) || !out[0]) return false;
    const std::string prefix = std::string(cwd) + "/";
    const std::string result = out;
    // A result outside the current folder is left absolute.
    if (result.compare(0, prefix.size(), prefix) == 0) {
        const std::string rest = result.substr(prefix.size());
        // If the remainder already starts with "./" or "../" it is kept, otherwise "./" goes in
        // front. Either way it begins with a dot, so passing it through here again would not move
        // it into the data folder.
        const bool dotted = rest.compare(0, 2, "./") == 0 || rest.compare(0, 3, "../") == 0;
        const std::string relative = dotted ? rest : "./" + rest;
        if (relative.size() >= FILE_NAME_SIZE) return false;
        std::memcpy(out, relative.c_str(), relative.size() + 1);
    }
    return true;
}

}  // namespace

int get_image_filename_and_title(char* nameOut, char* titleOut) {
    if (!nameOut) return 0;
    // The replacement works on local copies, so a refusal changes neither the outputs nor the
    // pending name.
    if (ui.ask_name) {
        char name[FILE_NAME_SIZE], title[FILE_TITLE_MAX + 2];
        copy_text(name, sizeof name, cNextImageFileName);
        copy_text(title, sizeof title, cNextImageTitle);
        if (!ui.ask_name(name, title)) return 0;
        copy_text(nameOut, FILE_NAME_SIZE, name);
        if (titleOut) copy_text(titleOut, FILE_TITLE_MAX + 1, title);
        return 1;
    }
    return run_name_dialog(nameOut, titleOut);
}

// ---- opening ----

int iOpenImageFile(int fileId, const char* name, const char* title, int alwaysAsk) {
    char chosen[FILE_NAME_SIZE];
    char chosen_title[FILE_TITLE_MAX + 2];
    copy_text(chosen, sizeof chosen, name);
    copy_text(chosen_title, sizeof chosen_title, title);
    bool ask = alwaysAsk || !chosen[0];
    FileInfo* record = nullptr;
    char path[FILE_NAME_SIZE];

    for (;;) {
        if (ask) {
            if (!get_image_filename_and_title(chosen, chosen_title)) {
                k3d_files::set_status(-1);
                return 1;
            }
        }
        ask = true;  // every refusal below goes back to the dialog
        if (!chosen[0]) {
            k3d_files::error("The file name must have at least 1 character.");
            continue;
        }
        if (!final_path(chosen, path)) {
            k3d_files::error("The file name can't contain strange characters.\nPlease try again.");
            continue;
        }
        // The finished path is tested, not just what was typed, so a space in the data folder also
        // leads to a refusal.
        const int check = iCheckFileNameChars(path);
        if (check == 2) {
            k3d_files::error("The file name can't contain strange characters.\nPlease try again.");
            continue;
        }
        if (check == 3) {
            k3d_files::error("The name must have at least one character.\nPlease try again.");
            continue;
        }
        if (check == 1) {
            k3d_files::error("The file name must not contain spaces.\nPlease try again.");
            continue;
        }
        if (access(path, F_OK) == 0) {
            if (!k3d_files::confirm("Overwrite existing file (%s)?", path)) {
                // If the caller wanted the dialog, refusing to overwrite leads back to it for
                // another name; otherwise the open ends here.
                if (alwaysAsk) continue;
                k3d_files::set_status(-1);
                return 1;
            }
            // Tested before unlink, which looks at the rights of the folder and not at those of
            // the file.
            if (access(path, W_OK) != 0) {
                k3d_files::error(
                    "You do not have permission to overwrite\nfile %s\nplease choose another "
                    "name.",
                    path);
                continue;
            }
            unlink(path);
        }
        copy_text(gcFileNameGlobal, sizeof gcFileNameGlobal, path);
        // The macro's loop type is four characters ("ZWT", "WZT").
        const bool z_first =
            cMacroLoopType &&
            strncasecmp(reinterpret_cast<const char*>(cMacroLoopType), "ZWT", 3) == 0;
        // Only the first three characters count and case is ignored; any other loop type, or none,
        // gives WZT.
        const int sequence = z_first ? FILE_SEQUENCE_ZWT : FILE_SEQUENCE_WZT;
        // The sizes are 1 by 1 by 1 for now; openfile_OPF sets the real ones once the file is
        // open.
        record = psCreateFileInfo(fileId, path, "new", 1, 1, 1, sequence);
        if (!record) {
            // A refused ID, or a file that could not be opened or given its
            // header, was reported already; only a full table asks again.
            if (fileId < 0 || !table_full()) {
                k3d_files::set_status(-1);
                return -1;
            }
            k3d_files::error("Unable to open %s.\nOnly %d files may be open at one time.", path,
                             FILE_TABLE_SIZE);
            continue;
        }
        break;
    }

    // The header of the new file.
    copy_text(record->title, sizeof record->title, chosen_title);
    const float pixel = fGetPixelSizeUm();
    float z_step = 0.0f;
    if (fileId == FILE_ID_SCRATCH)
        z_step = gfGUI_ZStep ? std::fabs(*gfGUI_ZStep) : 0.0f;
    else
        z_step = gfMacro_ZStep ? std::fabs(*gfMacro_ZStep) : 0.0f;
    // The sign was dropped above, so a step of -0.2 is stored as 0.2. A missing or zero step
    // becomes 1, which keeps the spacing in the header positive.
    if (z_step == 0.0f) z_step = 1.0f;

    const int type = choose_data_type(true);
    const int width = nx ? *nx : 512, height = ny ? *ny : 512;
    if (int rc = IMCrHdr2(record->stream, width, height, record->nz, record->nw, record->nt,
                          record->sequence, type))
        std::fprintf(stderr, "Error %d creating header.\n", rc);
    char titles[2 * IM_TITLE_BYTES];
    // Two titles of fixed length lie one after the other, the user line and then the image title.
    // Clearing the block first keeps stray bytes out of the header after a short text.
    std::memset(titles, 0, sizeof titles);
    copy_text(titles, IM_TITLE_BYTES, cGetHeaderUserLine());
    copy_text(titles + IM_TITLE_BYTES, IM_TITLE_BYTES, record->title);
    IMAlLab2(record->stream, titles, 0, 2);
    const float spacing[3] = {pixel > 0 ? pixel : 1.0f, pixel > 0 ? pixel : 1.0f, z_step};
    IMAlDel(record->stream, spacing);
    int lens_id = 0;
    // The index is checked against the lens count; without a valid one the ID stays 0.
    if (giLensIDs && giActiveLens && giNumLenses && *giActiveLens >= 0 &&
        *giActiveLens < *giNumLenses)
        lens_id = giLensIDs[*giActiveLens];
    IMAlDat(record->stream, 100, lens_id, 0, 0, 0.0f, 0.0f);
    IMAlWav(record->stream, record->nw, record->waves);
    IMAlCon(record->stream, 0);

    const int total = giTotalPics ? *giTotalPics : 0;
    int points = iGetMacroNumPoints();
    // Both divisions below need at least one point.
    if (points < 1) points = 1;
    const int references = iGetNumRefImages();
    const int panels = iGetMacroNumPanels();
    // Sections for one point, less its share of reference images. With 120 pictures, 10 points, 20
    // references and 1 panel this is 12 - 2 = 10. Each division drops its remainder separately.
    const int room = total / points - (references * panels) / points;
    IMAlExHdrType(record->stream, 4, 1, room);

    ImageFileCamera camera{};
    vGetImageFileCamera(&camera);
    // Gives each wave an intensity range before any section exists: with a maximum of 65535 that
    // is 0 to 65535 and a mean of 32767.5.
    for (int c = 0; c < record->nw; ++c)
        IMAlWavMMM(record->stream, c, 0.0f, camera.max_value, camera.max_value / 2.0f);
    IMWrHdr2(record->stream, 1);
    k3d_files::set_status(1);
    // The log comes last because it is given the finished record.
    if (iSaveLogFile && *iSaveLogFile)
        iStartImageLog(record, fileId == FILE_ID_SCRATCH ? IMAGE_LOG_SCRATCH : IMAGE_LOG_FILE);
    return 0;
}

void openfile_OPF(void* args) {
    const char* text = static_cast<const char*>(args);
    char name[FILE_NAME_SIZE] = "";
    char title[FILE_TITLE_MAX + 2] = "";
    // The text holds a name and an optional title, parted by spaces or commas, and quotes let the
    // title contain spaces: cell01, "Day 1" gives the name cell01 and the title Day 1. Null text
    // means that the pending name and title are used.
    if (text) {
        const char* p = text;
        while (*p == ' ' || *p == ',') ++p;
        size_t n = 0;
        while (p[n] && p[n] != ' ' && p[n] != ',') ++n;
        if (n >= sizeof name) n = sizeof name - 1;
        std::memcpy(name, p, n);
        name[n] = '\0';
        const char* rest = p + std::strlen(p) > p + n ? p + n : p + std::strlen(p);
        while (*rest == ' ' || *rest == ',') ++rest;
        while (*rest == '"') ++rest;
        size_t m = 0;
        while (rest[m] && rest[m] != '"' && m < FILE_TITLE_MAX) ++m;
        std::memcpy(title, rest, m);
        title[m] = '\0';
    } else {
        copy_text(name, sizeof name, cNextImageFileName);
        copy_text(title, sizeof title, cNextImageTitle);
    }
    // An empty name forces the dialog; a given one is opened without it.
    if (iOpenImageFile(FILE_ID_CURRENT, name, title, name[0] ? 0 : 1) != 0) return;
    // The open returns only a status, so the new record is fetched by its ID.
    FileInfo* record = psFindFileInfo(FILE_ID_CURRENT);
    if (!record) return;

    // The name the open took, then the next name: the path's last component
    // without ".lv" and "_K3D", numbered when asked for.
    copy_text(opened_name, sizeof opened_name,
              cNextImageFileName[0] && !name[0] ? cNextImageFileName : name);
    char next[FILE_NAME_SIZE];
    copy_text(next, sizeof next, record->name);
    // From "cell01_K3D.lv" this leaves "cell01". It already ends in a digit, so the numbering
    // below doesn't change it; the number isn't counted up here.
    if (char* cut = std::strstr(next, ".lv")) *cut = '\0';
    if (char* cut = std::strstr(next, "_K3D")) *cut = '\0';
    copy_text(cNextImageFileName, sizeof cNextImageFileName, next);
    apply_numbering_to_next_name();

    k3d_files::refresh("UPDATERUNMACROGUI");
    // A missing or zero count becomes 1, so no dimension of the file is empty.
    record->nz = giNumZSecs && *giNumZSecs > 0 ? *giNumZSecs : 1;
    record->nw = giNumWaves && *giNumWaves > 0 ? *giNumWaves : 1;
    record->nt = giNumTimes && *giNumTimes > 0 ? *giNumTimes : 1;
    // With two or more panels the time count is shared among them: 12 times and 3 panels are
    // stored as 4 times for each panel.
    const int panels = iGetMacroNumPanels();
    int rc = 0;
    if (panels < 2)
        rc = IMAlZWT(record->stream, record->nz, record->nw, record->nt, record->sequence);
    else
        rc = IMAlZWTP(record->stream, record->nz, record->nw, record->nt / panels, panels,
                      record->sequence == FILE_SEQUENCE_WZT ? 5 : 4);
    if (rc != 0) std::fprintf(stderr, "Unable to change the ZWT size (err=%d).\n", rc);
}

// Closes the scratch file if it is open and otherwise opens one, unless forceClose is set. Returns
// 1 after opening, 0 after closing or when there was nothing to close, and -1 when the open failed
// or was cancelled.
int iToggleScratchFile(int forceClose) {
    FileInfo* open_file = psFindFileInfo(FILE_ID_SCRATCH);
    if (open_file || forceClose) {
        if (!open_file) return 0;
        open_file->nz = open_file->nw = 1;
        // Scratch images are counted as times. Numbers start at 0, so a last number of 4 means 5
        // images, and the initial -1 means none.
        open_file->framesSaved = open_file->nt = open_file->imageNumber + 1;
        // Cleared before the close, so that if the record is released on the way, vReleaseFileInfo
        // doesn't send the CLOSED refresh as well.
        sGUI_FileInfo = nullptr;
        iCloseImageFile(open_file, 0, nullptr, 0);
        k3d_files::refresh("UPDATESCRATCHFILEDIALOG CLOSED");
        return 0;
    }
    if (wave && emwavelength && actemfilter && nemfilter && *actemfilter >= 0 &&
        *actemfilter < *nemfilter)
        wave[0] = emwavelength[*actemfilter];
    // The wavelength must be in wave[0] by now, because psCreateFileInfo copies the table into the
    // record. The last argument forces the name dialog.
    if (iOpenImageFile(FILE_ID_SCRATCH, cNextImageFileName, cNextImageTitle, 1) != 0) return -1;
    FileInfo* record = psFindFileInfo(FILE_ID_SCRATCH);
    if (!record) {
        k3d_files::error("Unable to open the image file.");
        return -1;
    }
    char next[FILE_NAME_SIZE];
    // The full path is used here, not just the name as in openfile_OPF, so the next scratch file
    // is offered in the same folder.
    copy_text(next, sizeof next, record->path);
    if (char* cut = std::strstr(next, ".lv")) *cut = '\0';
    if (char* cut = std::strstr(next, "_K3D")) *cut = '\0';
    copy_text(cNextImageFileName, sizeof cNextImageFileName, next);
    apply_numbering_to_next_name();
    k3d_files::refresh("UPDATERUNMACROGUI");
    // Set before the OPEN refresh below, so that code run by it can already find the record.
    sGUI_FileInfo = record;
    // Replaces the room that iOpenImageFile worked out from the macro's picture count with the
    // fixed number for scratch files.
    IMAlExHdrType(record->stream, 4, 1, FILE_SCRATCH_SECTIONS);
    k3d_files::refresh("UPDATESCRATCHFILEDIALOG OPEN");
    return 1;
}

void vResetImageFilesForTests(void) {
    ensure_table();
    // Open files are released first, streams included, so no test leaves a slot or log behind for
    // the next. The UI functions and the camera source stay as they were set.
    for (int i = 0; i < FILE_TABLE_SIZE; ++i) {
        FileInfo* record = gsFileInfo[i];
        if (record->isOpen) vReleaseFileInfo(record, 1);
    }
    giNumOpenFiles = giCurrentFile = giNumOpenPoints = giCurrentPoint = 0;
    cNextImageFileName[0] = cNextImageTitle[0] = gcFileNameGlobal[0] = opened_name[0] = '\0';
    experiment_start = -1.0;
    signed_warning_shown = false;
    sGUI_FileInfo = nullptr;
    vSetRunDataDirFlag(0);
    plate_parent.clear();
    plate_override_before = 0;
    k3d_files::reset_section_notices();
}

}  // extern "C"
