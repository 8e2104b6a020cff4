#pragma once
// The file chooser's model, without X: listing and ordering a folder,
// patterns, list and title texts, name checks and the preview's binning and
// intensity scaling.
#include <ctime>
#include <string>
#include <vector>

namespace formkit::chooser {

struct Order {
    bool by_date = false;
    bool descending = false;
    bool case_sensitive = false;
};

struct Entry {
    std::string name;
    time_t modified = 0;
    bool examined = false;  // stat worked
    bool directory = false;
};

// The folder's sub-directories and, unless folder mode, its files matching
// any pattern (each once), both in the order; "." and ".." left out. An
// unreadable folder lists nothing.
struct Listing {
    std::vector<Entry> directories;
    std::vector<Entry> files;
};
Listing list_folder(const std::string& folder, const std::vector<std::string>& patterns,
                    bool folder_mode, const Order& order);
void sort_entries(std::vector<Entry>& entries, const Order& order);

// Splits a pattern text at commas, semicolons and blanks.
std::vector<std::string> split_patterns(const std::string& text);

// "[%x %H:%M] name" (directories with "/" after the name); the time is empty
// when the entry could not be examined.
std::string item_text(const Entry& entry);
std::string time_text(time_t t);
// The date and name column titles for the order.
std::string date_title(const Order& order);
std::string name_title(const Order& order);
// The file-size text of the information panel.
std::string size_text(double bytes);

// Checks a new directory name against the current directory; empty when it
// may be made, else the message.
std::string new_directory_problem(const std::string& current, const std::string& name);

// "a/b/c/" → "a/b/"; "/" stays.
std::string parent_of(const std::string& directory);
// With exactly one trailing "/".
std::string with_slash(const std::string& directory);

// Preview: the source rectangle read from a section (at most the central
// 1024 x 1024) and the binned picture that fits 140 x 140 with the aspect
// kept.
constexpr int kPreviewSide = 140;
constexpr int kPreviewSource = 1024;
struct PreviewGeometry {
    int x0 = 0, y0 = 0, width = 0, height = 0;  // read from the section
    int out_width = 0, out_height = 0;          // binned size
};
PreviewGeometry preview_geometry(int nx, int ny);
// Averages the source pixels that fall on each output pixel; out holds
// out_width x out_height values, rows as in the source.
void bin_section(const float* source, const PreviewGeometry& g, std::vector<float>& out);

struct Scaling {
    float minimum = 0, maximum = 1, gamma = 1;
};
// 255 ((v - min) / (max - min))^gamma, clamped to 0..255.
unsigned char scale_value(float v, const Scaling& s);

}  // namespace formkit::chooser
