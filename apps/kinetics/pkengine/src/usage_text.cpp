// The usage lines both engines print.

#include "pkengine/usage_text.hpp"

#include <cstdio>

namespace pkengine {

namespace {

// Any flag other than 0 reads as on.
const char* on_off(int flag) {
    return flag ? "on" : "off";
}

}  // namespace

void usage_head(const char* title, const char* program) {
    std::printf("\n%s program syntax:\n", title);
    std::printf("%s [options]\n", program ? program : "");
    std::puts("  Options:");
    std::puts("  -Input FileName        Input file name or window number.");
    std::puts("  -Output FileName       Output file name or window number.");
    std::puts("  -Log FileName          Log file name.");
}

// The defaults shown are the caller's arguments, so the text follows the values it is given. One
// decimal is printed: a bias of 12.34 appears as 12.3.
void usage_levels(double bias, double background, int norm_to_mean, int photosensor) {
    std::printf("  -Bias Value            Image bias [default=%.1f].\n", bias);
    std::printf(
        "  -Bkg Value             Background intensity (intensity that won't bleach) "
        "[default=%.1f].\n",
        background);
    std::printf(
        "  -IntenNorm             Use the mean intensity values to normalize intensity "
        "[default=%s].\n",
        on_off(norm_to_mean));
    // puts ends the line itself, so these strings carry no line break, while the printf formats
    // need their own.
    std::puts(
        "  -NoIntenNorm           Do not use the mean intensity values to normalize intensity "
        "[see -IntenNorm].");
    std::printf(
        "  -Photosensor           Use the photosensor values to normalize intensity "
        "[default=%s].\n",
        on_off(photosensor));
    std::puts(
        "  -NoPhotosensor         Do not use the photosensor values to normalize intensity (see "
        "-Photosensor).");
}

// k_table goes straight to %s and must not be null, even when generate_k is 0.
void usage_shape(int elliptic, int generate_k, const char* k_table) {
    std::puts("  -Symmetric             Use a symmetric Gaussian fit (see -Elliptic).");
    // This default is shown as the name of the shape instead of on or off.
    std::printf("  -Elliptic              Use an elliptic Gaussian fit (default=%s).\n",
                elliptic ? "elliptic" : "symmetric");
    std::printf(
        "  -GenerateK             Generate a table of K vs post-bleach fractions "
        "[default=%s,name=%s].\n",
        on_off(generate_k), k_table);
}

void usage_tail() {
    std::puts("  -Verbose               Operate in verbose mode.");
    std::puts("  -v                     Same as -Verbose.");
    std::puts("  -Help                  Display this list of analysis options.");
    std::puts("  -h                     Same as -Help.");
}

}  // namespace pkengine
