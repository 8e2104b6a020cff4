#pragma once
// Helpers of the document tests: the independent Python reader, planar
// test images and raw bytes of files.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace psd_test {

// Runs the reader with `args` and gives its key=value lines.
inline std::map<std::string, std::string> reader(const std::string& args) {
    std::string cmd = std::string("/usr/bin/python3 ") + PSD_READER_PY + " " + args + " 2>&1";
    std::map<std::string, std::string> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[4096];
    std::string all;
    while (std::fgets(line, sizeof line, p)) {
        all += line;
        std::string s = line;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        size_t eq = s.find('=');
        if (eq != std::string::npos) out[s.substr(0, eq)] = s.substr(eq + 1);
    }
    out["__status"] = std::to_string(pclose(p));
    out["__output"] = all;
    return out;
}

inline std::vector<char> file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

inline void write_bytes(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A smooth w x h RGB gradient as three planes.
inline std::vector<char> gradient(unsigned long w, unsigned long h) {
    std::vector<char> planes(3 * w * h);
    for (unsigned long y = 0; y < h; ++y)
        for (unsigned long x = 0; x < w; ++x) {
            unsigned long i = y * w + x;
            planes[i] = char(x * 255 / (w > 1 ? w - 1 : 1));
            planes[w * h + i] = char(y * 255 / (h > 1 ? h - 1 : 1));
            planes[2 * w * h + i] = char((x + y) * 255 / (w + h > 2 ? w + h - 2 : 1));
        }
    return planes;
}

}  // namespace psd_test
