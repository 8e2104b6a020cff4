#pragma once
// Screen blanking (BLANKSCREEN) and the ratio imaging monitor as the rest
// of Scanora3D calls them. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Registers BLANKSCREEN; 0.
int iInitScreenBlank(void);
// Closes the ratio imaging monitor when it is open.
void vCloseRatioDisplay(void);

#ifdef __cplusplus
}
#endif
