// The file chooser's listing, texts, name checks and preview arithmetic.
#include "core/chooser_model.hpp"

#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

namespace formkit::chooser {

// Runs of separators yield no empty patterns: "*.a, *.b;" gives "*.a" and "*.b". An empty text
// gives an empty list, with which list_folder finds no files.
std::vector<std::string> split_patterns(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (c == ',' || c == ';' || std::isspace((unsigned char)c)) {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

void sort_entries(std::vector<Entry>& entries, const Order& order) {
    auto before = [&](const Entry& a, const Entry& b) {
        if (order.by_date) {
            // Entries of equal date are ordered by name, ascending even when the dates descend.
            if (a.modified != b.modified)
                return order.descending ? a.modified > b.modified : a.modified < b.modified;
            return a.name < b.name;
        }
        int c = order.case_sensitive ? a.name.compare(b.name)
                                     : strcasecmp(a.name.c_str(), b.name.c_str());
        // Names that differ in case alone, such as "A" and "a", compare equal above. The exact
        // comparison settles them, so their order does not depend on how the folder was read.
        if (c == 0) c = a.name.compare(b.name);
        return order.descending ? c > 0 : c < 0;
    };
    std::sort(entries.begin(), entries.end(), before);
}

Listing list_folder(const std::string& folder, const std::vector<std::string>& patterns,
                    bool folder_mode, const Order& order) {
    Listing out;
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    int dir_fd = dirfd(d);
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        Entry entry;
        entry.name = name;
        struct stat st;
        // The name is looked up relative to the open folder, so no path has to be built. Links are
        // followed: a link to a directory counts as a directory, while a dangling link stays
        // unexamined and is treated as a file.
        if (fstatat(dir_fd, name.c_str(), &st, 0) == 0) {
            entry.examined = true;
            entry.modified = st.st_mtime;
            entry.directory = S_ISDIR(st.st_mode);
        }
        if (entry.directory) {
            out.directories.push_back(std::move(entry));
            continue;
        }
        if (folder_mode) continue;
        // The flag keeps a name that matches several patterns from being listed twice. With
        // FNM_PERIOD a leading dot must be matched explicitly, so "*" does not list ".profile".
        bool matches = false;
        for (const std::string& p : patterns)
            if (fnmatch(p.c_str(), name.c_str(), FNM_PERIOD) == 0) matches = true;
        if (matches) out.files.push_back(std::move(entry));
    }
    // Also closes dir_fd, which belongs to the directory stream and must not be closed separately.
    closedir(d);
    sort_entries(out.directories, order);
    sort_entries(out.files, order);
    return out;
}

std::string time_text(time_t t) {
    struct tm tm_value;
    char buf[64] = "";
    if (localtime_r(&t, &tm_value)) strftime(buf, sizeof buf, "%x %H:%M", &tm_value);
    return buf;
}

std::string item_text(const Entry& entry) {
    std::string when = entry.examined ? time_text(entry.modified) : "";
    return "[" + when + "] " + entry.name + (entry.directory ? "/" : "");
}

// Both forms are 20 characters long, so the title keeps its length when the sort mark comes or
// goes. The mark is "v" for descending and "^" for ascending.
std::string date_title(const Order& order) {
    if (!order.by_date) return "        Date        ";
    char buf[64];
    std::snprintf(buf, sizeof buf, "        Date  %c     ", order.descending ? 'v' : '^');
    return buf;
}

std::string name_title(const Order& order) {
    if (order.by_date) return "File Name";
    char buf[32];
    std::snprintf(buf, sizeof buf, "File Name  %c", order.descending ? 'v' : '^');
    return buf;
}

// The limits themselves belong to the smaller unit: 1048576 gives "1048576 bytes", and 1572864
// gives "1.50 Mb".
std::string size_text(double bytes) {
    char buf[64];
    if (bytes > 1073741824.0)
        std::snprintf(buf, sizeof buf, "%.2f Gb", bytes / 1073741824.0);
    else if (bytes > 1048576.0)
        std::snprintf(buf, sizeof buf, "%.2f Mb", bytes / 1048576.0);
    else
        std::snprintf(buf, sizeof buf, "%.0f bytes", bytes);
    return buf;
}

// The character check comes first, so its message wins over the others. Slashes pass it, which
// allows "a/b" but leaves a leading slash to the last check. An empty name gives no message.
std::string new_directory_problem(const std::string& current, const std::string& name) {
    for (char c : name) {
        unsigned char u = (unsigned char)c;
        if (std::isspace(u) || !(std::isalnum(u) || c == '-' || c == '.' || c == '/' || c == '_'))
            return "Directory name cannot contain spaces or strange characters";
    }
    if (with_slash(current).size() + name.size() > 256) return "Directory name is too long";
    if (!name.empty() && name[0] == '/')
        return "You can only make a new directory\nrelative to the current directory.";
    return "";
}

// An empty text becomes "/", and "a//" becomes "a/".
std::string with_slash(const std::string& directory) {
    std::string d = directory;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    if (d.empty() || d.back() != '/') d.push_back('/');
    return d;
}

std::string parent_of(const std::string& directory) {
    std::string d = with_slash(directory);
    if (d == "/") return d;
    d.pop_back();
    size_t slash = d.rfind('/');
    // A relative name with no slash left, such as "abc", gives "/".
    return slash == std::string::npos ? "/" : d.substr(0, slash + 1);
}

// For a 2000 x 500 section the source is 1024 x 500 starting at x 488, y 0. The bin is 1024 / 140,
// about 7.31, which gives 140 x 68. A bin below 1 is not used, so small sections keep their size,
// and a very thin one still gets at least one pixel.
PreviewGeometry preview_geometry(int nx, int ny) {
    PreviewGeometry g;
    g.width = std::min(nx, kPreviewSource);
    g.height = std::min(ny, kPreviewSource);
    g.x0 = (nx - g.width) / 2;
    g.y0 = (ny - g.height) / 2;
    int side = std::max(g.width, g.height);
    double bin = std::max(1.0, double(side) / kPreviewSide);
    g.out_width = std::max(1, int(std::lround(g.width / bin)));
    g.out_height = std::max(1, int(std::lround(g.height / bin)));
    g.out_width = std::min(g.out_width, kPreviewSide);
    g.out_height = std::min(g.out_height, kPreviewSide);
    return g;
}

// The source holds g.width x g.height values without gaps, and both must be above 0 for any pixel
// to be read.
void bin_section(const float* source, const PreviewGeometry& g, std::vector<float>& out) {
    out.assign(size_t(g.out_width) * g.out_height, 0.f);
    std::vector<double> sum(out.size(), 0.0);
    std::vector<int> count(out.size(), 0);
    for (int y = 0; y < g.height; y++) {
        int oy = int(int64_t(y) * g.out_height / g.height);
        const float* row = source + size_t(y) * g.width;
        for (int x = 0; x < g.width; x++) {
            // With 1024 pixels going to 140, x = 7 falls on 0 and x = 8 on 1, so bins take 7 or 8
            // pixels. The product is formed in 64 bits before the division.
            int ox = int(int64_t(x) * g.out_width / g.width);
            size_t i = size_t(oy) * g.out_width + ox;
            sum[i] += row[x];
            count[i]++;
        }
    }
    for (size_t i = 0; i < out.size(); i++) out[i] = count[i] ? float(sum[i] / count[i]) : 0.f;
}

unsigned char scale_value(float v, const Scaling& s) {
    double range = double(s.maximum) - s.minimum;
    // Avoids a division by zero: with equal limits, values above them turn white and the rest
    // black.
    if (range == 0) return v > s.minimum ? 255 : 0;
    double t = (double(v) - s.minimum) / range;
    if (!(t > 0)) return 0;  // also NaN
    if (s.gamma != 1) t = std::pow(t, double(s.gamma));
    double out = 255.0 * t;
    // The fraction is dropped: 25 in a range of 0 to 100 with gamma 0.5 gives 127.5 and so 127.
    return out >= 255 ? 255 : (unsigned char)out;
}

}  // namespace formkit::chooser
