#pragma once
// The chooser's preview panel: file dates and size, and a 140 x 140 picture
// of an image file's section.
#include <X11/Intrinsic.h>

#include <string>
#include <vector>

namespace formkit::chooser {

struct Chooser;

void build_preview_panel(Chooser* c, Widget parent, bool database = false);
// Labels back to "-----", the picture to the background.
void clear_preview(Chooser* c);
// Dates of any entry.
void show_dates(Chooser* c, const std::string& path);
// Dates, size and, for an image file, its picture and counts.
void show_preview(Chooser* c, const std::string& path);
// The information labels as given.
void show_information(Chooser* c, const std::string& created, const std::string& modified,
                      const std::string& size, const std::string& info);
// Draws a picture of width x height RGB bytes, rows bottom first.
void show_picture(Chooser* c, const std::vector<unsigned char>& rgb, int width, int height);

}  // namespace formkit::chooser
