#pragma once
// The laser module and Flashtrace designs as the rest of Scanora3D asks
// about them. Until the laser module is built the microscope has no lasers
// and no file is a Flashtrace design. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the laser module has lasers usable on this light path, 0 when not,
// -1 when the module could not be read.
int iPKControlHasLasers(void);
// 1 when `laser` (0-based) can be used now; else 0 after the message that
// says why.
int iPKControlCheckLaserUsable(int laser, int flags);
// Non-zero when the file at `path` is a Flashtrace design (then read).
int iPKReadExperimentMacro(const char* path);
// Where the messages go (NULL: the form library's warning dialog).
void vSetPKControlMessageSink(void (*sink)(const char* text));

#ifdef __cplusplus
}
#endif
