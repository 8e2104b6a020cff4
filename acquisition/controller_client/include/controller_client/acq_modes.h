#pragma once
// The acquisition channels (modes) of Scanora3D: one record per excitation
// filter, followed by one per laser channel when laser channels are
// offered (the filter module builds it from the filter tables). X thread
// only.

#ifdef __cplusplus
extern "C" {
#endif

#define ACQ_MODE_NAME_MAX 64
#define ACQ_MODE_MAX_SHUTTERS 8
#define ACQ_MODE_CAMERAS 6

// One acquisition channel; a plain value (no owned pointers), so a record
// can be copied whole.
typedef struct AcqMode {
    char name[ACQ_MODE_NAME_MAX];  // excitation filter name or "%3dLaser"
    int exIndex;
    int emIndex;
    int ndIndex;
    float exposure;  // seconds
    float targetMaxIntensity;
    int illuminationShutters[ACQ_MODE_MAX_SHUTTERS];  // 1 = used
    int cameraShutters[ACQ_MODE_MAX_SHUTTERS];
    int framesToAverage;  // 1..16
    int window;           // data-collection window, 21..70
    int displayOption;    // 0..2
    int camera;           // 1..6
    int gainIndex[ACQ_MODE_CAMERAS];
    int cameraValue2[ACQ_MODE_CAMERAS];
    int count;  // records in the table, kept in every record
} AcqMode;

// The channel table (NULL while there is none), iGetAcqModeCount records.
extern AcqMode** sAcqMode;
int iGetAcqModeCount(void);
// Replaces the table by `count` zeroed records (0 or less: no table). 0, -1
// when out of memory.
int iMakeAcqModeTable(int count);
void vFreeAcqModeTable(void);

// 1 when laser channels are offered: a laser source and TIRF (of the light
// path or "K3D_HAS_EXTERNAL_TIRF").
int iLaserChannelsEnabled(void);
// The current channel: the laser channel while one is selected, else the
// active excitation filter.
int iGetCurrentAcqMode(void);
// Makes channel `index` current: its filters, exposure, shutters, frames
// and target intensity. 0 done, 1 index out of range (nothing changes), -1
// when a filter, exposure or shutter change failed.
int iSwitchAcqMode(int index, int update);
// 1 when the channel of the excitation filter named like the current
// eyepiece filter (any case) was selected; 0 without an eyepiece filter.
int iSelectExFilterForEPFilter(void);

#ifdef __cplusplus
}
#endif
