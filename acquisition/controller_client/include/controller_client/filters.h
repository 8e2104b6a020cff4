#pragma once
// Filters by name and the acquisition channels built on the filter tables:
// the filter keywords, the channel table, name lookups, the multiplexed
// wavelength sets and the emulated filter tables. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Light source types behind the illumination shutters (one per shutter;
// NULL while the shutter lists are not loaded).
#define SOURCE_EPI_LAMP 100
#define SOURCE_LIGHT_ENGINE 101
#define SOURCE_TRANSMITTED 102
#define SOURCE_LASER 104
extern int* giExSourceTypes;

// Registers the filter keyword table (16 keywords) once; 1, or 0.
int iRegisterFilterKeywords(void);

// Rebuilds the channel table from the filter tables and current settings.
void vBuildAcqModes(void);

// The emulated filter tables: configuration A on the first call, then B,
// A, ... Also marks the multiplexed-set file as present. 1.
int iLoadEmulatedFilters(void);
// Starts the alternation again at configuration A (tests).
void vResetEmulatedFilters(void);
// PAIR may warn again of excitation above emission (tests).
void vResetPairWarning(void);

// Channel lookups. type 0 excitation (then laser channels), 1 emission, 2
// ND, 3 eyepiece; exact, case-sensitive; -1 when not found.
int iFindChannelByName(const char* name, int type);
// Fresh NULL-terminated copies of the channel / emission names; the count.
int iGetExChannelNameList(int* count, char*** names, int* longest);
int iGetEmFilterNameList(int* count, char*** names, int* longest);
void vFreeStringList(int count, char** names);

// Selects channel `index` (negative: only refreshes the panel). 1 done, 0
// when the laser cannot be used.
int iSelectAcqMode(int index);
// Moves the ND wheel to `index` and makes it current.
int iSetNDPosition(int index);
void SelectNDFilter(int index);
// 1 saves, 0 restores the current filter choice; 1, or 0 with nothing saved.
int vSaveRestoreExEmNd(int save);

// "<text> is an invalid <EX|EM> filter name." with the valid choices.
void vShowInvalidFilterName(const char* text, int emission);

// The multiplexed wavelength sets of "<base>/config/MXWSetup.ini".
typedef struct MXWSet {
    char* setName;
    char* ex1;
    char* ex2;
    char* em1;
    char* em2;
    char* beamCombiner;
    int beamCombinerPosition;
    char* polychroicName;
    int polychroicPosition;
    char* ex1Shutter;
    char* ex2Shutter;
} MXWSet;
extern MXWSet** gsMXWSets;
extern int giNumMXWSets;
// 1 when the file exists (a positive answer is remembered).
int cGetMXWSetupPath(void);
void vReadMXWSetup(void);
// Reads the sets from `path` (vReadMXWSetup's body).
void vReadMXWSetupFile(const char* path);

#ifdef __cplusplus
}
#endif
