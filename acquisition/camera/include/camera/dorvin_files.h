#pragma once
// The per-channel image files of a localization scan: OPF_DORVIN opens one
// file per tag in a folder named after the image name, and the scan finds
// each event's or reporter's file by its channel. X thread only.

#include "core/image_files.h"

#ifdef __cplusplus
extern "C" {
#endif

// OPF_DORVIN tag1,tag2,...
void vOPF_DORVIN_com(void* args);

// The first open record (slots in order) whose name contains
// "A<a+1>_<channel tag>_R<r+1>_<emission filter name>"; the channel tag is
// the excitation wavelength of a filter channel or the short name of a
// laser channel. NULL when there is none.
FileInfo* psFindScanFileByChannel(int a, int channel, int r, int emIndex);

#ifdef __cplusplus
}
#endif
