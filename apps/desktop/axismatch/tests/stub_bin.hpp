#pragma once
// The launched session's programs with some of them replaced: the base's
// bin/x86_64 becomes a folder of links to the staged programs, in which a
// test may put scripts of its own.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace desktop_test {

// Links every staged program but those in `skip`; the folder's path.
inline std::string private_bin(const std::string& base, const std::set<std::string>& skip) {
    namespace fs = std::filesystem;
    const fs::path bin = fs::path(base) / "bin";
    const fs::path stage = fs::read_symlink(bin);
    fs::remove(bin);
    fs::create_directories(bin / "x86_64");
    for (const auto& e : fs::directory_iterator(stage / "x86_64"))
        if (!skip.count(e.path().filename().string()))
            fs::create_symlink(e.path(), bin / "x86_64" / e.path().filename());
    return (bin / "x86_64").string();
}

// A shell script at `path` (made executable).
inline void write_script(const std::string& path, const std::string& body) {
    namespace fs = std::filesystem;
    fs::remove(path);
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

// A script that writes its argument count and arguments, one a line, to
// `record` (complete when it appears) and then runs `then`.
inline void write_recorder(const std::string& path, const std::string& record,
                           const std::string& then = "") {
    write_script(path, "printf '%s\\n' \"$#\" \"$@\" > '" + record + ".tmp'\nmv '" + record +
                           ".tmp' '" + record + "'\n" + then);
}

}  // namespace desktop_test
