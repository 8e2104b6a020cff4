#pragma once
// Names the database chooser makes from what the server sends.
#include <string>

namespace formkit::chooser {

// The file name a download gets in the chosen folder: the server name's
// last component; empty for a name that cannot be one ("", ".", "..").
std::string download_name(const std::string& server_name);
// "vaultex:pdi:/first/second/image" (view 0) or "vaultex:cgci:/..." (view
// 1), at most 255 characters.
std::string database_path(int view, const std::string& first, const std::string& second,
                          const std::string& image);
// The size and output components of the JPEG in the data; false when its
// header cannot be read.
bool jpeg_size(const unsigned char* data, int length, int* width, int* height, int* components);

}  // namespace formkit::chooser
