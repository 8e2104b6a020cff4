#pragma once
// Image windows dragged onto a widget: the widget takes a Motif drag that
// offers "STRING" (a window number) and hands on the window's saved file.

#include <X11/Intrinsic.h>

#include <string>

namespace desktop_common {

// The saved file of image window `window`, opened read-only on stream 1 and
// closed again; false when the window cannot be opened, has no file name,
// is a never-saved window ("WIN<n>" in its name) or its file is unreadable.
bool SavedFileOfWindow(int window, std::string* file);

// The text of a dropped window number: the file for a valid window; for
// an invalid one the warning "Input window is invalid. ..." and false. A
// number of 0 is ignored (false, no warning).
bool FileOfDroppedWindow(const char* text, std::string* file);

// Makes `w` a drop site for image windows; every valid drop calls
// on_file(file). The callback stays registered for the widget's life.
void RegisterWindowDrops(Widget w, void (*on_file)(const std::string& file));

}  // namespace desktop_common
