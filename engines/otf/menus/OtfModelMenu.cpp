// OtfModelMenu: the menu front end of otfmodel.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "formkit/formkit.h"
#include "runutils/ct_run_utils.h"
#include "yqp/tbkiomenu.hpp"
#include "yqp/yqp.hpp"

namespace {

// Positions in the option list, in the order of main's add_option calls. Every option_reals lookup
// relies on that match, so reorder both together.
enum Option { kIndex, kLambda, kNA };
int g_decimals = 3;

// Shared callback of the three number fields. NA is taken by reference, so a value at or above the
// index is corrected in the option itself: NA 1.4 with index 1.333 becomes about 1.232, and the
// file name below already uses that value.
void custom_otffile(void* client, float*) {
    tbk::MenuDescriptor& d = *static_cast<tbk::MenuDescriptor*>(client);
    float& na = tbk::option_reals(d, kNA)[0];
    const float index = tbk::option_reals(d, kIndex)[0];
    const float lambda = tbk::option_reals(d, kLambda)[0];
    if (na >= index) {
        WMShowWarning("The NA must be less than the index of refraction.");
        na = index * 0.924f;
    }
    char name[80];
    // Adding 0.5 before the cast rounds to nearest. NA 1.4, index 1.515 and 528 nm give
    // "Theoretical_140_1515_528.otf".
    std::snprintf(name, sizeof name, "Theoretical_%03d_%04d_%03d.otf", int(na * 100 + 0.5),
                  int(index * 1000 + 0.5), int(lambda + 0.5));
    tbk::set_text(d.slots[0].name, tbk::trimmed_text(d.slots[0].pattern) + "/" + name);
    if (baseshell) WMUpdateGroup(-1);
    tbk::run_line(d);
}

void personal(tbk::MenuDescriptor* d) {
    WMStartTable(3, 2, 0);
    WMAddInfoButton("Numerical Aperture", const_cast<char*>("OtfModelMenu NumericalAperture"));
    WMAddFloatField(tbk::option_reals(*d, kNA), 1, 8, 12, nullptr, nullptr, &g_decimals,
                    custom_otffile, d, 1, tbk::kFieldMask);
    WMAddInfoButton("Index of Refraction", const_cast<char*>("OtfModelMenu IndexOfRefraction"));
    WMAddFloatField(tbk::option_reals(*d, kIndex), 1, 8, 12, nullptr, nullptr, &g_decimals,
                    custom_otffile, d, 1, tbk::kFieldMask);
    WMAddInfoButton("Emission Wavelength (nm)",
                    const_cast<char*>("OtfModelMenu EmissionWavelength"));
    WMAddFloatField(tbk::option_reals(*d, kLambda), 1, 8, 12, nullptr, nullptr, &g_decimals,
                    custom_otffile, d, 1, tbk::kFieldMask);
    WMEndTable();
    WMNewRow();
    CTRunRegisterPgm("OtfModelMenu", firstshell, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    yqp::set_args(argc, argv);
    // Static because the fields keep pointers into its options and the callbacks receive its
    // address as client data.
    static tbk::MenuDescriptor d;
    tbk::add_option(d, tbk::kReal, "-ir=");
    tbk::add_option(d, tbk::kReal, "-lambda=");
    tbk::add_option(d, tbk::kReal, "-NA=");
    tbk::option_reals(d, kIndex)[0] = 1.515f;
    tbk::option_reals(d, kLambda)[0] = 528.0f;
    tbk::option_reals(d, kNA)[0] = 1.4f;
    const char* otf = std::getenv("LV_OTF");
    const bool have = otf && *otf;
    const std::string folder = have ? std::string(otf) : std::string();
    // Must equal what custom_otffile builds from the three defaults above, since the callback has
    // not run yet; change a default and this name together.
    const std::string name = "Theoretical_140_1515_528.otf";
    tbk::set_slot(d, 1, tbk::kOutputImage, "OTF File", (have ? folder + "/" + name : name).c_str(),
                  folder.c_str());
    d.hooks.personal = personal;
    tbk::tbkiomenu("Calculate OTF", "", "OtfModelMenu", "otfmodel", d);
}
