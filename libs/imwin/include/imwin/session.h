#pragma once
// The session of a user's programs: attaching to the shared arena, anonymous
// and named blocks in it, the settings store and the suite's small utilities.
// Every function is extern "C".

#include <signal.h>
#include <stddef.h>

#include "imwin/session_records.h"
#include "tbkshmem/tbkshmem.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- session ----
// The session's arena handle, its control block in this process (NULL when
// not attached) and the names of the twelve graphics colours, each padded with
// blanks to 12 characters.
extern ArenaHandle IW_arena_ptr;
extern SessionControlBlock* IW_imwin_ptr;
extern const char IW_color_names[12][13];

// 1 when attached (also when already attached), -1 when no session runs.
int IWAttach(void);
// Leaves the session; the result of SMDetachFromArena (0).
int IWDetach(void);
// 1 when the session runs; -1 when it could not be made. Ends the process
// when window 0's display process does not start.
int IWStart(int x, int y, int width, int height);
// Stops every display process, removes the semaphores and (in the creator)
// the arena; 1.
int IWStop(void);
// 1 once the window's display process is ready; otherwise ends the process.
int IKStartMonitor(int window);
// The arena size in MB, decided once per process.
int IKGetSHMSize(void);

// ---- blocks in the session arena (NULL when not attached) ----
// count x size zeroed bytes; NULL for a count below 1 or a size of 0 (no
// message) and when the arena is full (with a message).
void* IWAlcSHM(int count, size_t size);
void IWFreeSHM(void* block);
// The resized block (added bytes not cleared); NULL for 0 bytes or a full
// arena, the old block then stays valid.
void* IWRealcSHM(void* block, size_t bytes);
// A new zeroed block that every process finds by name; NULL on failure
// (nothing is left allocated).
void* IWAlcNamedSHM(int count, size_t size, const char* name);
// The first block of exactly that name, or NULL (also when the guard could
// not be taken within 5 seconds).
void* IWRtNamedSHMAdd(const char* name);
// Frees a block and, when it is named, its node.
void IWFreeNamedSHM(void* block);
void IWConfigRemoveSemaphore(void);
void IKDumpAllSHMBlocks(void);

// ---- settings ----
// The value, or NULL when unset. The text belongs to the store and stays
// valid until the key is set again.
char* IWGetConfig(const char* key);
// Copies the value into the buffer; the buffer, or NULL when unset.
char* iwgetconfig_(const char* key, char* buffer);
// Sets the key in this process and, when attached, in the session. 1, or
// -1 when attached but the session's copy could not be written (its guard
// not taken, or the arena full): this process has the value, other
// programs do not. The typed setters answer the same.
int IWSetConfig(const char* key, const char* value);
int IWSetConfigInt(const char* key, int value);
int IWSetConfigFloat(const char* key, int decimals, float value);
int IWSetConfigBoolean(const char* key, int flag);
// For the suite's own libraries: tests and sets a session key ("^...") in one
// step under the settings guard. `is_free` sees the key's current session
// value (NULL when unset or empty); when it answers non-zero the key is set
// to `value`. 1 set, 0 refused, -1 without a session or the guard.
int IWConfigTestAndSet(const char* key, int (*is_free)(const char* current), const char* value);
// 1 and the value; 0 (out untouched) when unset or unreadable.
int IWGetConfigInt(const char* key, int* out);
int IWGetConfigFloat(const char* key, float* out);
int IWGetConfigBoolean(const char* key, int* out);
// 1 and the value; 0 and out = default otherwise.
int IWGetConfigInt2(const char* key, int* out, int fallback);
int IWGetConfigFloat2(const char* key, float* out, float fallback);
int IWGetConfigDouble2(const char* key, double* out, double fallback);
// out = default when unset (result 0); 0 and out untouched for another word.
int IWGetConfigBoolean2(const char* key, int* out, int fallback);
// 0 saved; -1 the old file could not be kept as user.ctrc.bak; -2 no settings
// directory or the file could not be written.
int IWSaveUserConfig(void);
// The per-user settings directory (made when missing), or NULL.
char* IWGetUserConfigDirectory(void);

// The user's private directory (mode 0700, under XDG_RUNTIME_DIR when set,
// else under HOME), made when missing. 1 and the path in the buffer; 0 with a
// message when it cannot be made or is a link, another user's, or open to
// others.
int IWGetPrivateDirectory(char* buffer, size_t size);

// ---- utilities ----
void StopwatchStart(void);
void StopwatchStop(void);
double StopwatchGetSeconds(void);
int MicroSleep(unsigned long microseconds);
int IWUSleep(unsigned long microseconds);

// Bytes copied, or -1 (a partial target is removed).
long long CopyFile(const char* source, const char* target, int mode);
// 1 gzip, 2 compress, 3 bzip2, 0 other, -1 unreadable.
int CheckFileType(const char* path);
int CheckGZName(const char* name);
int StripGZName(const char* name, char* out);
int GetFSType(const char* path, char* out, int size);
// 1, or 0 with a message (both outputs 0).
int IWAvailDiskSpace(const char* path, float* availableMB, float* usedPercent);

// Returns the buffer when the sizes agree, else a new zeroed buffer (the old
// one freed, bit 0 of *flags set); NULL when none can be had.
void* MallocIfNeeded(void* buffer, size_t oldSize, size_t newSize, int clear, int* flags);
int IWIsStructSame(const void* a, const void* b, int length);

int SigHold(int signal);
int SigRelease(int signal);
int SigCatch(int signal, void (*handler)(int));
void PrintBackTrace(void);
int GetWindowManager(void);

// 3 x 3 float matrices, row by row; angles in degrees about x, y, z.
int IWMatrixFromAngles(const float* angles, float* matrix);
// 0, or -1 with a message (angles 0) when the matrix is no rotation.
int IWAnglesFromMatrix(float* angles, const float* matrix);
int IWInvertMatrix(const float* matrix, float* out);
int IWVectorMatrixMult(const float* matrix, const float* vector, float* out);
int IWVectorVectorAdd(const float* a, const float* b, float* out);
int IWVectorVectorSub(const float* a, const float* b, float* out);

// Copy at most 255 characters and a NUL into the caller's 256 bytes; 1.
int IWRetBaseDirectory(char* buffer);
int IWRetSHMDirectory(char* buffer);
char* IWGetRecentDirectory(const char* tag, int n);
// 1, or -1 for a NULL directory or when memory is short.
int IWSetRecentDirectory(const char* directory, int length, const char* tag);
// The filter's name, or "" (kind 0 excitation, 1 emission).
const char* IWRtProbeName(int kind, int position);

#ifdef __cplusplus
}
#endif
