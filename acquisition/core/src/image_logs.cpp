// The image logs: header, section records, notes and the macro copy.

#include "core/image_logs.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/ccd_record.h"
#include "core/device_hooks.h"
#include "core/keywords.h"
#include "core/experiment_hooks.h"
#include "core/image_file_support.hpp"
#include "core/macro_run_state.h"

namespace {

// Keeps a text log beside an image file, named after the image path, and adds notes, section
// records and a copy of the experiment macro to it. Most text passes through write_text, which
// uses the stream held in the record's log field or opens the file for one append. start_log must
// run first for a new image, because it deletes an old log of that name and writes the header.
// Notes go to the current file or to the files listed in giOpenFileTable. The iSaveLogFile switch
// stops text writes, but start_log does not consult it.
bool logs_on() {
    return iSaveLogFile && *iSaveLogFile;
}

// The suffix follows the whole name, so "a.lv" logs to "a.lv.log". The path must not be null,
// which callers check first.
std::string log_path(const FileInfo* record) {
    return std::string(record->path) + ".log";
}

// ctime_r ends its text with a newline, so a caller that adds another one gets a blank line.
std::string now_text() {
    const time_t now = time(nullptr);
    char buffer[64];
    return ctime_r(&now, buffer) ? buffer : "\n";
}

// Writes `text` into the record's log as iWriteLogf does. An open log is
// flushed unless `flush` is false (section records, flushed when the log
// closes).
int write_text(FileInfo* record, const char* text, bool flush = true) {
    if (!logs_on() || !record || !record->path || !record->path[0]) return -1;
    if (record->log) {
        std::fputs(text, record->log);
        if (flush) std::fflush(record->log);
        return 0;
    }
    // Without an open stream the log is opened for this text alone, and record->log stays null.
    FILE* log = std::fopen(log_path(record).c_str(), "a");
    if (!log) return -1;
    std::fputs(text, log);
    std::fclose(log);
    return 0;
}

// Keeps at most `limit` characters and cuts the rest; a limit of 500 uses a 501-byte buffer for
// the terminator. The argument list is used up here, and the caller still has to end it.
int vformat_into(FileInfo* record, size_t limit, const char* format, va_list ap) {
    std::string text(limit + 1, '\0');
    std::vsnprintf(text.data(), limit + 1, format, ap);
    text.resize(std::strlen(text.c_str()));
    return write_text(record, text.c_str());
}

// The "Experiment Record" heading comes last because section records are appended below it.
// Scratch and reference logs get no macro copy.
void write_header(FILE* log, FileInfo* record, int kind, bool reference) {
    char host[129] = "";
    // A truncated host name may come back without a terminator; passing one byte less than the
    // buffer keeps the final zero from the initializer.
    gethostname(host, sizeof host - 1);
    std::fprintf(log, "#\n#Tag 0x00FF0408\n");
    std::fprintf(log, "\nScanora3D Celestor-Acquire Version: %s\n", cExpGetAcquireReleaseString());
    std::fprintf(log, "\nRunning on host: %s\n", host);
    std::fprintf(log,
                 reference ? "\nScanora3D Reference Image File: %s\n%s\nCreated  %s\n"
                           : "\nScanora3D Image File: %s\n%s\nCreated  %s\n",
                 record->path, record->title, now_text().c_str());
    vDevLogHeaderBody(log, record, kind, reference ? 1 : 0);
    if (!reference && kind != IMAGE_LOG_SCRATCH) iCopyMacroToLog(log);
    std::fprintf(log, "\nExperiment Record:\n");
    std::fprintf(log, "------------------\n");
    std::fflush(log);
}

int start_log(FileInfo* record, int kind, bool reference) {
    if (!record || !record->path || !record->path[0]) return -1;
    if (record->log) {
        std::fprintf(stderr, "Warning: a log file was left open.\n");
        std::fclose(record->log);
        record->log = nullptr;
    }
    const std::string path = log_path(record);
    // The file is opened for append, so an old log has to go first or the new header would land
    // after its contents. A missing file is normal here, hence the ignored result.
    unlink(path.c_str());
    record->log = std::fopen(path.c_str(), "a");
    if (!record->log) {
        k3d_files::warning("Unable to open log file %s.log", record->path);
        return -1;
    }
    write_header(record->log, record, kind, reference);
    return 0;
}

// The note of LOGNOTE: "text\n<ctime>\n", or the time alone without text.
std::string note_text(const char* text) {
    // now_text brings its own newline, so "focus ok" becomes the text line, the time line and a
    // blank line.
    if (text && *text) return std::string(text) + "\n" + now_text() + "\n";
    return now_text() + "\n";
}

// The note's text: the argument, else the experiment dialog's note field.
const char* note_argument(const char* args) {
    if (args && *args) return args;
    const char* field = cExpGetLogNoteText();
    return field ? field : "";
}

void add_note(const char* text) {
    const std::string note = note_text(text);
    // A current file takes the note alone; the table of open files is used only when there is
    // none.
    if (FileInfo* current = psFindFileInfo(FILE_ID_CURRENT)) {
        write_text(current, note.c_str());
        return;
    }
    if (giNumOpenFiles < 1) {
        std::fprintf(stderr, "LOGNOTE: no available log files.\n");
        return;
    }
    for (int i = 0; i < giNumOpenFiles; ++i)
        if (FileInfo* record = psFindFileInfo(giOpenFileTable[i])) write_text(record, note.c_str());
}

void add_note_current_point(const char* text) {
    // The refresh runs another command, so the status is put back afterwards. The 1 is a filler
    // that is not written anywhere when cmd_status is null.
    const int32_t saved = cmd_status ? *cmd_status : 1;
    k3d_files::refresh("UPDATESTAGEGUI");
    if (cmd_status) *cmd_status = saved;
    const int visited = iDevCurrentPointNumber();
    const int point = giCurrentPoint >= 0 && giCurrentPoint < giNumOpenPoints
                          ? giPointVisitTable[giCurrentPoint]
                          : -1;
    if (k3d_files::verbose_on())
        std::printf("iAddLogNoteCurrentPt_com: iVisited %d, iCurrentIndex %d, iPoint %d\n", visited,
                    giCurrentPoint, point);
    FileInfo* record = nullptr;
    // The table's file is used only when the device reports the same point as the table: with
    // entry 7 at giCurrentPoint, visited must be 7. Otherwise the note goes to the current file.
    if (point >= 0 && visited == point && giCurrentFile >= 0 && giCurrentFile < giNumOpenFiles)
        record = psFindFileInfo(giOpenFileTable[giCurrentFile]);
    if (!record) record = psFindFileInfo(FILE_ID_CURRENT);
    if (record) write_text(record, note_text(text).c_str());
}

}  // namespace

extern "C" {

int iWriteLogf(FileInfo* record, const char* format, ...) {
    if (!logs_on() || !record) return -1;
    va_list ap;
    va_start(ap, format);
    char stack[1024];
    const int n = std::vsnprintf(stack, sizeof stack, format, ap);
    va_end(ap);
    if (n < 0) return -1;
    // vsnprintf returns the length without the terminator, so 1023 characters still fit the stack
    // buffer and 1024 take the second pass.
    if (size_t(n) < sizeof stack) return write_text(record, stack);
    std::string text(size_t(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started again.
    va_start(ap, format);
    std::vsnprintf(text.data(), text.size(), format, ap);
    va_end(ap);
    text.resize(size_t(n));
    return write_text(record, text.c_str());
}

// The message is cut to 199 characters before the time is added, so the time is never cut.
int iLogToFileWithTime(FileInfo* record, const char* format, ...) {
    char text[200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return write_text(record, (std::string(text) + "\n" + now_text() + "\n").c_str());
}

// A result of 0 means that a record was found, not that the text reached its log.
int iLogToCurrentFilef(const char* format, ...) {
    FileInfo* record = nullptr;
    if (giNumOpenFiles > 0 && giCurrentFile >= 0 && giCurrentFile < giNumOpenFiles)
        record = psFindFileInfo(giOpenFileTable[giCurrentFile]);
    else
        record = psFindFileInfo(FILE_ID_CURRENT);
    if (!record) return -1;
    va_list ap;
    va_start(ap, format);
    vformat_into(record, 500, format, ap);
    va_end(ap);
    return 0;
}

int iAddLogNotef(const char* format, ...) {
    char text[200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    add_note(text);
    return 0;
}

int iAddLogNoteCurrentPtf(const char* format, ...) {
    char text[200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    add_note_current_point(text);
    return 0;
}

int iStartImageLog(FileInfo* record, int kind) {
    return start_log(record, kind, false);
}

// The reference flag selects the other title line, leaves out the macro and is passed on to
// vDevLogHeaderBody.
void vStartReferenceLog(FileInfo* record) {
    start_log(record, IMAGE_LOG_FILE, true);
}

int iCopyMacroToLog(FILE* log) {
    if (!log) return -1;
    const char* path = gcDefaultMacroFile ? gcDefaultMacroFile : "";
    // Without a named experiment macro there is nothing to copy.
    if (!path[0]) return 0;
    FILE* macro = std::fopen(path, "r");
    if (!macro) {
        k3d_files::error("Unable to open experiment macro file.");
        k3d_files::set_status(-1);
        return -1;
    }
    const std::string dashes(56, '-');
    std::fprintf(log, "\nScanora3D Macro:\n%s\n", dashes.c_str());
    k3d_files::log("Scanora3D Experiment Macro Contents:\n");
    // fgets delivers at most 127 characters, so a 200-character line arrives in two pieces. The
    // image log takes the pieces as they come, while `line` joins them so that the program log
    // gets whole lines.
    char piece[128];
    std::string line;
    while (std::fgets(piece, sizeof piece, macro)) {
        std::fputs(piece, log);
        line += piece;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            k3d_files::log("%s", line.c_str());
            line.clear();
        }
    }
    // A last line without a newline gets one, so that the closing dashes start on their own line.
    if (!line.empty()) {
        std::fputs("\n", log);
        k3d_files::log("%s", line.c_str());
    }
    std::fclose(macro);
    std::fprintf(log, "%s\n", dashes.c_str());
    return 0;
}

void vWriteSectionLogRecord(FileInfo* record, float minimum, float maximum, float mean) {
    if (!logs_on() || !record) return;
    vDevLogSectionRecord(record, minimum, maximum, mean);
}

// The flush argument matters only for an open stream; the one-time append is written out when it
// closes.
int iWriteLogText(FileInfo* record, const char* text, int flush) {
    return write_text(record, text, flush != 0);
}

const char* cLogTimeText(char* buffer, size_t size) {
    const std::string text = now_text();
    std::snprintf(buffer, size, "%s", text.c_str());
    return buffer;
}

// Opens for append, so records written before the stream was parked are kept. If the open fails,
// log stays null and write_text opens the file per call.
void vReopenImageLog(FileInfo* record) {
    if (!logs_on() || !record || record->log || !record->path || !record->path[0]) return;
    record->log = std::fopen(log_path(record).c_str(), "a");
}

void vLOGNOTE_com(void* args) {
    add_note(note_argument(static_cast<const char*>(args)));
}

void vLOGNOTE_CUR_PT_com(void* args) {
    add_note_current_point(note_argument(static_cast<const char*>(args)));
}

}  // extern "C"
