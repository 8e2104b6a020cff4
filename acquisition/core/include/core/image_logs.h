#pragma once
// The text log beside each image file ("<image path>.log"): its header,
// the record of every saved section, notes (LOGNOTE, LOGNOTE_CUR_PT and the
// printf-style forms other modules call) and the macro copy. Logs are
// written only while `iSaveLogFile` is set. X thread only.

#include <stdio.h>

#include "core/image_files.h"

#ifdef __cplusplus
extern "C" {
#endif

// Kinds of log header.
#define IMAGE_LOG_FILE 0     // OPF and OPF2 files: header and macro copy
#define IMAGE_LOG_DORVIN 1   // localization files: light-path lines, no panel line
#define IMAGE_LOG_SCRATCH 2  // the scratch file: no macro copy

// Printf-style text into the record's log: into its open stream, else the
// log is opened for appending and closed again. Nothing when logs are off,
// the record is NULL or has no path. 0 written, -1 not.
int iWriteLogf(FileInfo* record, const char* format, ...) __attribute__((format(printf, 2, 3)));
// At most 199 characters, written as "text\n<date and time>\n".
int iLogToFileWithTime(FileInfo* record, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// At most 500 characters, no time, into the log of the current file of the
// second set, else of the current file. 0, or -1 when there is no file.
int iLogToCurrentFilef(const char* format, ...) __attribute__((format(printf, 1, 2)));
// At most 199 characters, added as a LOGNOTE / LOGNOTE_CUR_PT note. 0.
int iAddLogNotef(const char* format, ...) __attribute__((format(printf, 1, 2)));
int iAddLogNoteCurrentPtf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `text` into the record's log as iWriteLogf writes it; an open log is
// flushed unless `flush` is 0. 0 written, -1 not.
int iWriteLogText(FileInfo* record, const char* text, int flush);
// The current date and time as ctime writes it, into `buffer`.
const char* cLogTimeText(char* buffer, size_t size);

// Starts the log of a new file: closes a log left open, removes an old log,
// opens it and writes the header of `kind`. A log that cannot be opened
// gives the warning "Unable to open log file %s.log". 0, -1 not started.
int iStartImageLog(FileInfo* record, int kind);
// The same for a reference file.
void vStartReferenceLog(FileInfo* record);
// Copies the experiment macro into `log`. 0, -1 (error box, cmd_status -1)
// when the macro cannot be opened.
int iCopyMacroToLog(FILE* log);
// The record of the section just saved (its number is imageNumber + 1).
void vWriteSectionLogRecord(FileInfo* record, float minimum, float maximum, float mean);
// Reopens the log of an unparked record for appending (logs on).
void vReopenImageLog(FileInfo* record);

// LOGNOTE [text] and LOGNOTE_CUR_PT [text].
void vLOGNOTE_com(void* args);
void vLOGNOTE_CUR_PT_com(void* args);

#ifdef __cplusplus
}
#endif
