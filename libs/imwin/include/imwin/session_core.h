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

// True while this process is attached to the session.
bool attached();

}  // namespace imwin
