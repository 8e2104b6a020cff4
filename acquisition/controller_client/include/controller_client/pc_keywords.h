#pragma once
// The controller keywords of Scanora3D (IC, the stage, filter, shutter,
// laser and link keywords) and the periodic "?" state poll.

#ifdef __cplusplus
extern "C" {
#endif

// Registers the controller keyword table (30 keywords) once; later calls do
// nothing. iPCInit calls it. 1 when registered (or already), 0 on failure.
int iPCRegisterKeywords(void);

// One state poll: 0 nothing special, 1 the controller quit, 2 a garbled token.
int iPCPollState(void);
// Polls once, then every polling interval through an X time-out; 0.
int iPCStartPolling(void);
// Stops the periodic poll (the timer is removed).
void vPCStopPolling(void);
// 1 while the periodic poll is armed.
int iPCIsPolling(void);

// Waits for the stage (WFS) and reads its position (C); dispatches
// "UPDATESTAGEGUI" when it changed and `update` is set. 0, or 1 for a
// garbled reply; 0 in emulator mode.
int iWaitAndReadStageXYZ(int update);

// Handles one status line "code,class,text" ("E" tag first when
// `skip_tag`); 1 for error and warning classes, else 0.
int vParseControllerStatusLine(const char* token, int skip_tag);

// Keyword handlers called by other modules directly.
void vPCApplyShutterMask(void* args);  // the ^SHT handler

#ifdef __cplusplus
}
#endif
