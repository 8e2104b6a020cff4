// Optics derived from a lens record: lens fields for callers, depth of field,
// OTF library names, design refractive index and the immersion-oil match.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lvlens/lvlens.h"

namespace {

// A record read for `id`; a lens not found hands on the start values.
LVL_LensStruct lens_record(int id) {
    LVL_LensStruct lens{};
    // A negative thickness asks the table reader for its default of 170 um. The zeroed field would
    // count as a thickness chosen by the caller and stay 0.
    lens.coverslip_thickness = -1.0f;
    // The result is dropped, so callers of this helper cannot tell a lens missing from both tables
    // from a standard table that cannot be opened.
    LVL_iGetLensStruct(id, &lens);
    return lens;
}

// Returns 1 so that a check can report and leave in one statement; the message brings its own
// newline.
int fail(const char* message) {
    std::fputs(message, stderr);
    return 1;
}

}  // namespace

extern "C" {

int LVL_iGetLensInfo(int id, char* name, char* type, float* magnification,
                     float* numerical_aperture, float* focal_length, float* working_distance) {
    LVL_LensStruct lens = lens_record(id);
    if (name) std::strcpy(name, lens.name);
    if (type) std::strcpy(type, lens.type);
    if (magnification) *magnification = lens.magnification;
    if (numerical_aperture) *numerical_aperture = lens.numerical_aperture;
    if (focal_length) *focal_length = lens.focal_length;
    if (working_distance) *working_distance = lens.working_distance;
    return 0;
}

int LVL_iGetLensParameters(int id, float* magnification, float* numerical_aperture,
                           float* focal_length, float* working_distance, float* design_rfi) {
    LVL_LensStruct lens = lens_record(id);
    if (magnification) *magnification = lens.magnification;
    if (numerical_aperture) *numerical_aperture = lens.numerical_aperture;
    if (focal_length) *focal_length = lens.focal_length;
    if (working_distance) *working_distance = lens.working_distance;
    if (design_rfi) *design_rfi = lens.design_rfi;
    return 0;
}

double LVL_dCalcDepthOfField_um(int id, double wavelength_nm) {
    LVL_LensStruct lens = lens_record(id);
    // Keeps the division below from a zero aperture; the negated test also turns away a value that
    // is not a number.
    if (!(lens.numerical_aperture > 0.0f)) return 0.0;
    float na_squared = lens.numerical_aperture * lens.numerical_aperture;
    // The factor 0.001 turns nm into um: 525 nm with an oil lens of aperture 1.4 gives 0.525 *
    // 1.515 / 1.96, about 0.406 um.
    return wavelength_nm * 0.001 * lens.design_rfi / na_squared;
}

int LVL_iGenerateOTFLibraryFileName(int id, char** name, const char* folder) {
    if (!name) return 1;
    *name = nullptr;
    // The flag picks the suffix, while the number in the name comes from the record: 20612 is read
    // as 10612 and yields "..._10612_Confocal.otf".
    const bool confocal = id >= LVL_CONFOCAL_ID_BASE;
    LVL_LensStruct lens{};
    lens.coverslip_thickness = -1.0f;
    if (LVL_iGetLensStruct(confocal ? id - LVL_CONFOCAL_OFFSET : id, &lens) != 0) return 1;

    // Aperture and identifier are padded with zeros, so an aperture of 0.4 is written 040 and the
    // identifier 1061 as 01061.
    const char* format = confocal ? "%s_%dX_%03d_%05d_Confocal.otf" : "%s_%dX_%03d_%05d.otf";
    const int magnification = static_cast<int>(std::lround(lens.magnification));
    // Rounding matters because a float product can land just under the whole number; cutting it
    // off could turn 142 into 141.
    const int aperture = static_cast<int>(std::lround(lens.numerical_aperture * 100.0f));
    // A first pass without a buffer only measures, so a long manufacturer text is not cut in the
    // name.
    int length =
        std::snprintf(nullptr, 0, format, lens.manufacturer, magnification, aperture, lens.id);
    if (length < 0) return 1;
    // The buffer has at least 80 bytes: the 25 characters of "Olympus_60X_142_10612.otf" still get
    // 80, while a name of 139 characters gets 140 with its terminator.
    size_t size = static_cast<size_t>(length) + 1 < 80 ? 80 : static_cast<size_t>(length) + 1;
    char* text = static_cast<char*>(std::calloc(size, 1));
    if (!text) return 1;
    std::snprintf(text, size, format, lens.manufacturer, magnification, aperture, lens.id);
    *name = text;

    // Stays false when no folder is given or the path cannot be allocated. Both then end like a
    // missing file: result 1, with the name already handed to the caller, who must free it.
    bool exists = false;
    if (folder) {
        size_t path_size = std::strlen(folder) + 1 + std::strlen(text) + 1;
        char* path = static_cast<char*>(std::malloc(path_size));
        if (path) {
            std::snprintf(path, path_size, "%s/%s", folder, text);
            exists = access(path, F_OK) == 0;
            std::free(path);
        }
    }
    if (!exists) return fail("An OTF file for the lens used does not exist.\n");
    return 0;
}

int LVL_iGetStandardRFI_FromObjType(const char* type, float* rfi) {
    if (!rfi) return 0;
    // The search is case-sensitive and its order decides mixed texts: "silicone oil / water"
    // counts as oil, and "Oil" falls through to 1.0.
    if (type && std::strstr(type, "oil"))
        *rfi = 1.515f;
    else if (type && std::strstr(type, "glycerol"))
        *rfi = 1.47f;
    else if (type && std::strstr(type, "water"))
        *rfi = 1.35f;
    else
        *rfi = 1.0f;
    return 0;
}

// The checks are written "not above 0" so that an angle or distance that is
// not a number (an aperture beyond what an index can carry) fails as well.
int LVL_iCalculateOilMatch(LVL_LensStruct* lens, int method, float specimen_depth,
                           float specimen_rfi, float temperature) {
    if (!lens) return fail("Oil match: no lens record.\n");
    const float na = lens->numerical_aperture;
    const float wd = lens->working_distance;
    const float n_des = lens->design_rfi;
    const float n_cov = lens->coverslip_rfi;
    const float n_lens = lens->lens_rfi;
    const float t_cov = lens->coverslip_thickness;
    const float depth = specimen_depth;
    const float n_spec = specimen_rfi;
    // Method 2 refracts through this starting index, and a method number other than 1 to 3 passes
    // it straight to the temperature step. Methods 1 and 3 replace it unread.
    float n_imm = lens->immersion_rfi;

    if (!(n_des > 0.0f)) return fail("Standard lens RFI is 0, or less.\n");
    // An unlisted coverslip type leaves 0 here, so the virtual distance is then the working
    // distance alone.
    float t_nom = 0.0f;
    switch (lens->coverslip_type) {
        case 1:
            t_nom = 150.0f;
            break;
        case 2:
            t_nom = 170.0f;
            break;
        case 3:
            t_nom = t_cov;
            break;
        default:
            break;
    }
    if (!(t_nom + wd > 0.0f)) return fail("Virtual distance is 0, or less.\n");
    // Both angle checks run before the method is chosen, so they can also fail method 3, which
    // uses neither angle. Aperture 1.4 with index 1.35 has no arcsine and stops here.
    const float theta_s = std::asin(na / n_des);
    if (!(theta_s > 0.0f)) return fail("Specimen theta is 0, or less.\n");
    const float theta_p = std::asin(n_spec * na / (n_des * n_des));
    if (!(theta_p > 0.0f)) return fail("Primary theta is 0, or less.\n");

    if (method == 1) {
        // Here x still includes the coverslip. Aperture 1.42, design index 1.515, thickness 170,
        // working distance 150, depth 10 and specimen index 1.38 give 320 - 10 * 3.64, about
        // 283.6, so about 113.6 is stored.
        const float x =
            static_cast<float>(t_cov + wd - depth * (std::tan(theta_s) / std::tan(theta_p) + 2.0));
        // Stored before the check, so a failed match leaves this field changed and immersion_rfi
        // as it was.
        lens->lens_to_coverslip = x - t_cov;
        if (!(x > 0.0f)) return fail("Distance from lens to the coverslip is 0, or less.\n");
        const float numerator = (t_cov + x + depth) * (n_des * wd + t_cov * n_cov) / (t_nom + wd) -
                                t_cov * n_cov - n_spec * depth;
        n_imm = static_cast<float>(numerator * (1.0 / x));
    } else if (method == 2) {
        // Index times sine stays equal to the aperture from layer to layer. A layer whose index is
        // below the aperture, such as 1.38 against 1.42, yields not-a-number, which carries into x
        // and fails the check on it.
        const float theta0 = std::asin(na / n_des);
        const float theta1 = std::asin(std::sin(std::asin(na / n_lens)) * n_lens / n_imm);
        const float theta2 = std::asin(std::sin(theta1) * n_imm / n_cov);
        const float theta3 = std::asin(std::sin(theta2) * n_cov / n_spec);
        const float x = ((t_cov + wd) * std::tan(theta0) - t_cov * std::tan(theta2) -
                         depth * std::tan(theta3)) /
                        std::tan(theta1);
        // Unlike in method 1, x is already the distance without the coverslip.
        lens->lens_to_coverslip = x;
        if (!(x > 0.0f)) return fail("Distance from lens to the coverslip is 0, or less.\n");
        if (x > wd) return fail("Distance from lens to the coverslip is greater than WD.\n");
        // Equal distances would divide by zero, so the design index is taken. Otherwise, specimen
        // index 1.45, depth 30, working distance 200 and x about 168.5 give 43.5 / 31.5, about
        // 1.38.
        n_imm = x == wd ? n_des : n_spec * depth / (wd - x);
    } else if (method == 3) {
        // The coverslip term vanishes when nominal and actual thickness agree. This method leaves
        // lens_to_coverslip alone.
        n_imm = ((120.0f + wd) * n_des + (t_nom * n_cov - t_cov * n_cov) / 10.0f - n_spec * depth) /
                (120.0f + wd - depth);
    }

    // Temperatures are held to 15 to 35 degrees and 25 changes nothing: 40 counts as 35 and adds
    // 10 * 0.000391 = 0.00391.
    double t = temperature < 15.0f ? 15.0 : temperature > 35.0f ? 35.0 : temperature;
    n_imm = static_cast<float>(n_imm + (t - 25.0) * 0.000391);
    if (n_imm < 1.0f) n_imm = 1.0f;
    lens->immersion_rfi = n_imm;
    return 0;
}

}  // extern "C"
