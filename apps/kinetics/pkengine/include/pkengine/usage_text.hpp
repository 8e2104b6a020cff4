#pragma once
// The usage lines the photo-kinetic and FRAP-only engines print alike.

namespace pkengine {

// "<title> program syntax:", the program line and the file options.
void usage_head(const char* title, const char* program);
// The bias, background and the two normalisation switches with their
// defaults.
void usage_levels(double bias, double background, int norm_to_mean, int photosensor);
// The profile shape and the K table switches.
void usage_shape(int elliptic, int generate_k, const char* k_table);
// The verbose and help switches.
void usage_tail();

}  // namespace pkengine
