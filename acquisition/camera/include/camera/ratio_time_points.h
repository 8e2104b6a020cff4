#pragma once
// The time points at which a Z-T scan shows the ratio image
// (SCANZWT_SETUP_RATIO). X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// SCANZWT_SETUP_RATIO <list>: the list (over the program's number of time
// points) replaces the earlier one; an empty or missing list keeps it. 0.
int iSetRatioTimePoints(const char* spec);
// 1 when time point t is in the list, else 0.
int iIsRatioTimePoint(int t);
// Empties the list.
void vClearRatioTimePoints(void);
// Entries of the list.
int iGetRatioTimePointCount(void);

#ifdef __cplusplus
}
#endif
