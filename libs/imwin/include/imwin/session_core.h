#pragma once
// Library-internal: the part of session start that makes the arena and its
// control block. IWStart builds on it.

#include <stddef.h>

namespace imwin {

// Creates the user's arena (heap_bytes, backing file when not NULL or empty),
// allocates and registers the SessionControlBlock, the window table and the
// spare table, sets the display list, screen and list fields, makes the focus
// and lock semaphores (value 1) and marks all window records free. The
// process counts as attached afterwards.
// Returns 1 when all of it was made; 0 when the control block exists but the
// window lists or a semaphore could not be made (the message is printed and
// the remaining fields stay 0, the semaphore ids -1); -1 when no control block
// could be made, after the "ERROR-IWStart" line.
int create_session_core(size_t heap_bytes, const char* backing_path, int screen_x, int screen_y,
                        int screen_width, int screen_height);

// Puts the setting CT_SHMSTADDR into the environment when only the setting
// names the attach address.
void export_attach_address();

// True while this process is attached to the session.
bool attached();
// After the arena was left or removed: the process counts as not attached.
void forget_session();
// Forgets the settings this process looked up or set (its own table and its
// list of changes to save), so that lookups read the environment and the
// files again as in a new process. Values handed out stay valid.
void forget_settings();

// Working set and unit of session start for an arena of `arena_mb` MB: the
// settings (defaults 1800 and 100 MB), the set cut to the arena size - 30
// and the unit to set / 5, each cut stored and then saved to the user's
// settings file; the results go into the control block. Returns 1 when
// something was saved.
int apply_working_set(int arena_mb);

// (z, w, t) of a section of a window by its header's image sequence, panel
// 0: the position the memory manager asks the database for.
void image_memory_section_zwt(int window, int section, int* z, int* w, int* t);

}  // namespace imwin
