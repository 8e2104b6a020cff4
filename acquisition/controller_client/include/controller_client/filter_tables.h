#pragma once
// The filter tables of Scanora3D (excitation, emission, eyepiece and ND
// wheels) as the controller reports them. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Loads the four tables from the controller ("IC GET_EX", "IC GET_EM",
// "IC GET_EP", "IC GET_ND") into the program record and points the exported
// filter pointers at the new arrays. 1 when all four were read; 0 at the
// first failure (its message on standard error), leaving what was read so
// far in place. Special wavelengths (DIC, phase) replace the wavelengths of
// non-fluorescence filters.
int iLoadFilterTables(void);

// Frees the tables and clears the counts and exported pointers (shutdown).
void vFreeFilterTables(void);

#ifdef __cplusplus
}
#endif
