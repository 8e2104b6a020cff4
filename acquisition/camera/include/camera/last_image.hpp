#pragma once
// The camera module's last-image block (gwLastPic, the one before it
// gwLastPic2) as the image commands above the module fill it.

namespace k3dcam {

// Makes sure gwLastPic holds nx x ny pixels: a fresh block (the old last
// image kept as gwLastPic2) when `new_buffer` is set or the block is too
// small. 0, or 1 after the shared-memory dialog.
int ensure_last_pic(bool new_buffer);
// The same with the dialog and the error-output line of a caller's own; a
// fresh block is cleared unless `cleared` is false.
int ensure_last_pic(bool new_buffer, const char* dialog, const char* diagnostic,
                    bool cleared = true);

}  // namespace k3dcam
