#pragma once
// liblvlens: objective-lens records from the lens tables of the install
// base's configuration folder, and the optics derived from them (OTF library
// names, depth of field, design refractive index, immersion-oil match).

#ifdef __cplusplus
extern "C" {
#endif

// The lens tables, read in this order from "<install base>/config/".
#define LVL_CUSTOM_LENS_TABLE "lvlenses_custom.tab"
#define LVL_STANDARD_LENS_TABLE "lvlenses.tab"

// Identifiers from this value up denote the confocal use of the lens whose
// record has the identifier minus LVL_CONFOCAL_OFFSET.
#define LVL_CONFOCAL_ID_BASE 20000
#define LVL_CONFOCAL_OFFSET 10000

// One lens record. Lengths are in micrometres.
typedef struct LVL_LensStruct {
    int id;                      // identifier of the record found; 0
    char name[128];              // "Unknown"; "*" appended for a custom-table lens
    char type[128];              // objective type text ("oil", "glycerol", "water", "air")
    char manufacturer[128];      // "Unknown", or guessed from a 5-digit identifier
    char part_number[128];       // "Unknown"
    char catalogue_number[128];  // the maker's catalogue number; "Unknown"
    float magnification;
    float numerical_aperture;
    float focal_length;  // guessed from the tube length when the table has none
    float working_distance;
    float design_rfi;           // from the type; 1.515 before a table is read
    float coverslip_rfi;        // 1.515
    float lens_rfi;             // between lens and immersion medium (oil match 2); 1.515
    float immersion_rfi;        // the design index after reading; the oil-match result
    float lens_to_coverslip;    // the working distance after reading; an oil-match result
    float coverslip_thickness;  // kept when 0 or more, else 170
    int coverslip_type;         // 1: 150 um, 2: 170 um, 3: coverslip_thickness, else none
} LVL_LensStruct;

// Fills `lens` for `id` from the custom table, else the standard table.
// 0 found, 1 found in neither table (record at its start values, name
// "Unknown"), 2 the standard table cannot be opened (reported on standard
// error). The caller's coverslip_thickness is kept when it is 0 or more.
int LVL_iGetLensStruct(int id, LVL_LensStruct* lens);

// Copy the fields of the lens's record to each non-null destination (the
// texts need 128 bytes). A lens not found hands on the start values. 0.
int LVL_iGetLensInfo(int id, char* name, char* type, float* magnification,
                     float* numerical_aperture, float* focal_length, float* working_distance);
int igetlensinfo_(int* id, char* name, char* type, float* magnification, float* numerical_aperture,
                  float* focal_length, float* working_distance);
int LVL_iGetLensParameters(int id, float* magnification, float* numerical_aperture,
                           float* focal_length, float* working_distance, float* design_rfi);
int igetlensparameters_(int* id, float* magnification, float* numerical_aperture,
                        float* focal_length, float* working_distance, float* design_rfi);

// Depth of field in micrometres at an emission wavelength in nm; 0 when the
// lens's numerical aperture is not above 0 (also for a lens not found).
double LVL_dCalcDepthOfField_um(int id, double wavelength_nm);

// Builds the lens's OTF library file name ("<maker>_<mag>X_<NA*100>_<id>"
// plus "_Confocal" for confocal identifiers, then ".otf") in a new buffer
// that the caller frees, and sets *name to it. 0 when the file exists in
// `folder`; 1 when it does not (the name is still returned, a message goes to
// standard error) or when the lens cannot be read (*name set to null).
int LVL_iGenerateOTFLibraryFileName(int id, char** name, const char* folder);

// Stores the design refractive index of an objective type text in *rfi
// (oil 1.515, glycerol 1.47, water 1.35, else 1.0). 0.
int LVL_iGetStandardRFI_FromObjType(const char* type, float* rfi);

// Immersion refractive index that matches a specimen depth (um) of index
// `specimen_rfi` at `temperature` (degrees C), by method 1, 2 or 3. 0 with
// immersion_rfi (methods 1 and 2 also lens_to_coverslip) set in `lens`; 1
// with a message on standard error when the geometry gives no match.
int LVL_iCalculateOilMatch(LVL_LensStruct* lens, int method, float specimen_depth,
                           float specimen_rfi, float temperature);

#ifdef __cplusplus
}
#endif
