#pragma once
// The chooser's preview panel: file dates and size, and a 140 x 140 picture
// of an image file's section.
#include <X11/Intrinsic.h>

#include <string>

namespace formkit::chooser {

struct Chooser;

void build_preview_panel(Chooser* c, Widget parent);
// Labels back to "-----", the picture to the background.
void clear_preview(Chooser* c);
// Dates of any entry.
void show_dates(Chooser* c, const std::string& path);
// Dates, size and, for an image file, its picture and counts.
void show_preview(Chooser* c, const std::string& path);

}  // namespace formkit::chooser
