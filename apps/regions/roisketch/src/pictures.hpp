#pragma once
// The 32 x 32 pictures of the editor's tool and edit buttons.

#include <X11/Intrinsic.h>

namespace roisketch {

enum class Picture {
    Select,
    AddPolygon,
    Freehand,
    Automated,
    InsertPoint,
    Circle,
    Box,
    Close,
    DeletePoint,
    DeletePolygon,
    DeleteAll,
    Copy,
    Paste,
    Undo
};

// Gives the button its picture in its own colours: a toggle four pixmaps
// (label, selected and both insensitive) from three bitmaps, a push button
// two (label and insensitive) from two.
void set_picture(Widget button, Picture picture, bool toggle);

}  // namespace roisketch
