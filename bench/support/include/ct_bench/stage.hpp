#pragma once
// The stage of the build a bench program belongs to, found from the
// program's own place (/proc/self/exe), never from the working folder, so
// that a bench runs the same from any folder.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace ct_bench {

namespace stage_detail {

inline bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline bool is_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace stage_detail

// The path of the running program, or "" when /proc/self/exe cannot be read.
inline std::string own_path() {
    std::string path(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || size_t(n) >= path.size()) return "";
    path.resize(size_t(n));
    return path;
}

// The nearest folder above the running program that is an install base
// (holds bin/x86_64 and lib/x86_64), or that holds one named "stage" (a
// build tree, whose benches live in <build>/bench/<name>/); "" when there is
// none.
inline std::string find_stage() {
    std::string dir = own_path();
    while (!dir.empty()) {
        size_t slash = dir.find_last_of('/');
        if (slash == std::string::npos) break;
        dir.resize(slash);
        for (const std::string& candidate : {dir + "/stage", dir})
            if (stage_detail::is_dir(candidate + "/bin/x86_64") &&
                stage_detail::is_dir(candidate + "/lib/x86_64"))
                return candidate.empty() ? "/" : candidate;
    }
    return "";
}

// Points CT_BASE at the stage when the caller's environment names no base,
// so that settings are read from the stage's config/system.ctrc and not
// from an installed base that this machine may not have.
inline void use_stage_settings() {
    if (const char* base = std::getenv("CT_BASE"); base && *base) return;
    const std::string stage = find_stage();
    if (!stage.empty() && stage_detail::is_file(stage + "/config/system.ctrc"))
        ::setenv("CT_BASE", stage.c_str(), 1);
}

// The stage, once it holds each of `programs` in bin/x86_64 and each of
// `libraries` in lib/x86_64; it is also put in CT_STAGE (replacing any
// value there), where the test support's launchers look for the programs
// they start. When the stage or anything in it is missing, prints to
// standard error what `bench` needs and how it is built, and returns "".
inline std::string require_stage(const char* bench, std::initializer_list<const char*> programs,
                                 std::initializer_list<const char*> libraries = {}) {
    const std::string self = own_path();
    const std::string stage = find_stage();
    if (stage.empty()) {
        std::fprintf(stderr,
                     "%s: no stage found above %s (a folder holding stage/bin/x86_64 and "
                     "stage/lib/x86_64, or bin/x86_64 and lib/x86_64); run it from the build "
                     "tree it was built in\n",
                     bench, self.empty() ? "this program" : self.c_str());
        return "";
    }
    // The build folder holds the stage; an install base has none to name.
    const bool in_build = stage.size() > 6 && stage.compare(stage.size() - 6, 6, "/stage") == 0;
    const std::string build = in_build ? stage.substr(0, stage.size() - 6) : "";
    bool complete = true;
    auto need = [&](const std::string& path, const char* target) {
        if (stage_detail::is_file(path)) return;
        complete = false;
        if (in_build)
            std::fprintf(stderr, "%s: needs %s (cmake --build %s --target %s)\n", bench,
                         path.c_str(), build.c_str(), target);
        else
            std::fprintf(stderr, "%s: needs %s\n", bench, path.c_str());
    };
    for (const char* program : programs) need(stage + "/bin/x86_64/" + program, program);
    for (const char* library : libraries) {
        // libNAME.so is built by target NAME.
        std::string target = library;
        if (target.rfind("lib", 0) == 0) target.erase(0, 3);
        if (target.size() > 3 && target.compare(target.size() - 3, 3, ".so") == 0)
            target.resize(target.size() - 3);
        need(stage + "/lib/x86_64/" + library, target.c_str());
    }
    if (!complete) return "";
    ::setenv("CT_STAGE", stage.c_str(), 1);
    return stage;
}

}  // namespace ct_bench
