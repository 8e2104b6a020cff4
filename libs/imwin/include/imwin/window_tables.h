#pragma once
// The session's shared colour tables (display look-up tables, the twelve
// graphics colours and their names) and the capture of a window's image and
// graphics pixels through the display process. Every function is extern "C".

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sets the display table of the window (its own three blocks, made when
// missing) or, for -1, the shared one, which drops every displayed window's
// own table. Arrays are indexed by colour index from lutMinIndex on. The
// number of displayed windows redrawn (1 when none is displayed); -1 when a
// block is missing and cannot be made.
int IWAlLut(int window, const int* red, const int* green, const int* blue);
// The window's own table when all its blocks exist, else the shared one.
// 1, or -1 with the arrays untouched when the shared blocks are missing.
int IWRtLut(int window, int* red, int* green, int* blue);
// The twelve graphics colours (channel values 0..255). IWAlGrLut makes the
// blocks when missing and has every displayed window reload them.
int IWAlGrLut(const int* red, const int* green, const int* blue);
int IWRtGrLut(int* red, int* green, int* blue);
// The twelve colour names, at most 11 characters each; 1, or -1 when the
// names block is missing (the buffers are then untouched).
int IWAlColorNames(const char* const* names);
int IWRtColorNames(char** names);

// The pixels of the window the stream shows: image layer and graphics layer
// (drawn on black) as width x height red, green, blue bytes, rows top to
// bottom, in buffers the caller frees. Either output may be NULL. merge puts
// the non-black graphics pixels over the image; flip reverses the rows. 1,
// or -1 with the outputs NULL.
int IWCaptureRGBPixels(int stream, unsigned char** image, unsigned char** graphics, int merge,
                       int flip);
// The same split into width x height planes of each channel.
int IWCaptureLayerPixels(int stream, unsigned char** imageRed, unsigned char** imageGreen,
                         unsigned char** imageBlue, unsigned char** graphicsRed,
                         unsigned char** graphicsGreen, unsigned char** graphicsBlue, int merge,
                         int flip);

// By-reference forms with bodies of their own: twelve texts of `length`
// bytes each, one after another (blank padded or terminated).
int iwalcolornames_(const char* names, int length);
int iwrtcolornames_(char* names, int length);

#ifdef __cplusplus
}  // extern "C"

namespace imwin {
// The session-wide capture lock block: a robust process-shared mutex held
// by a capturing program from making the capture blocks to freeing them,
// and the window and size of that capture.
struct CaptureLock;
// The data of the named block when it exists and holds exactly `bytes`
// bytes, else NULL.
void* named_block_of_size(const char* name, size_t bytes);
// The window and size of the capture in progress, read from the lock block;
// false when there is no lock block.
bool capture_in_progress(int* window, int* width, int* height);
}  // namespace imwin
#endif
