#pragma once
// Reference images: OPF_REF / OPF_REF2 create the "REF" files (one, or one
// per point file of the second set), REF_IMG / REF_IMG2 take and save the
// images every n-th acquired time step, CLF_REF / CLF_REF2 close the files.
// X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Channels REF_IMG2 takes at most (and entries of the frequency table).
#define REF_MAX_CHANNELS 6

void vOPF_REF_com(void* args);
void vOPF_REF2_com(void* args);
void vREF_IMG_com(void* args);
void vREF_IMG2_com(void* args);
void vCLF_REF_com(void* args);
void vCLF_REF2_com(void* args);

// Entry `channel` of the frequency table (1 outside it).
int iGetReferenceFrequency(int channel);

#ifdef __cplusplus
}
#endif
