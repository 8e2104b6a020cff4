#pragma once
// Read-back of the status area for tests.

#ifdef __cplusplus
extern "C" {
#endif

// Status lines given so far, oldest first: the area's history once it
// exists, else the lines kept until it is built.
int iGetMainStatusLineCount(void);
// A new string with line `index` (0 the oldest); NULL when there is no such
// line. The caller frees it.
char* cGetMainStatusLine(int index);
// The status area as at start-up: no area, no kept lines.
void vResetMainStatusForTests(void);

#ifdef __cplusplus
}
#endif
