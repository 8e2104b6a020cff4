#pragma once
// Functions of the window layer and of the database client that the stream
// layer calls.

extern "C" {
// 1 when image window `window` exists in the session, else 0.
int IWIsWinExist(int window);
// The window's information block when it could be opened, else null.
void* isimopen_(int* window, const char* mode);
int iscrial_(int* window);
int isalsiz_(int* window, int* value);
// Patch transfers to a window; 1 on success.
int isirdpas_(int* window, void* buffer, int* bufferColumns, int* bufferRows, int* x0, int* x1,
              int* y0, int* y1, int* z, int* w, int* t, int* p, int* keepMode);
int isiwrpas_(int* window, const void* data, int* bufferColumns, int* bufferRows, int* x0, int* x1,
              int* y0, int* y1, int* z, int* w, int* t, int* p, int* keepMode, int* display);
// Database images; 0 on success, -1 on failure.
int IWVAULTEXOpenImage(const char* path, int mode);
int IWVAULTEXGetHeader(void* buffer);
int IWVAULTEXGetExtHeader(void* buffer, int capacity);
int IWVAULTEXSetPosnZWT(int z, int w, int t);
// The positioned section into the buffer; 0 on success.
int IWVAULTEXGetSection(void* buffer);
}
