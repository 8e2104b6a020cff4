#pragma once
// One loaded calibration table of the list `corf` (CCD_MAX_CORF tables and
// the "no table" record at index CCD_MAX_CORF, which matches no image).
// X thread only.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CorrectionTable {
    int32_t nx, ny;    // image size, binned pixels
    int32_t exwave;    // excitation wavelength, nm (500 without a wheel)
    int32_t emwave;    // emission wavelength, nm
    float scopemag;    // auxiliary magnification
    float pixel_size;  // micrometres at the sample
    int32_t camera;    // 1-based
    int32_t binning;
    int32_t roi_type;
    int32_t gain;      // 1-based gain index
    int32_t speed;     // 1-based speed index
    int32_t lens;      // lens ID
    int32_t active;    // only an active table is chosen automatically
    float* inv_slope;  // nx x ny (owned)
    float* offset;     // nx x ny (owned)
    int32_t num_bad;
    int32_t* bad;  // num_bad triples (element, first, second), owned
    char* name;    // owned
} CorrectionTable;

// The list of CCD_MAX_CORF + 1 records the program record's `corf` points
// at, with the last record preset.
CorrectionTable* psCorrectionTableList(void);

#ifdef __cplusplus
}
#endif
