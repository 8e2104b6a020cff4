#pragma once
// The main keyword table of Scanora3D: the image-file, display, camera-set-up,
// point, counter, main-window, reference-image, cell-tracking and ratio
// commands in their registration order. The handlers stay with their owners.
// X thread only.

#ifdef __cplusplus
extern "C" {
#endif

#define MAIN_KEYWORD_COUNT 71
// The table's names ("^" marks a hidden keyword), ending with NULL.
extern const char* const gcMainKeywordNames[MAIN_KEYWORD_COUNT + 1];

// Registers the table once per registry (start-up, after the stage view);
// 1 (also when it is registered already), 0 without the program record.
int K3DRegisterMainKeywords(void);

#ifdef __cplusplus
}
#endif
