// The command line, the file list and its folder rules, and drop paths.
#include "file_list.hpp"

#include <glob.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "toolutils/talvanutils.h"

namespace chainforge {

namespace {

// Returns the matching paths in glob's sorted order. No match is a non-zero result from glob, so
// it gives an empty vector just as an error does.
std::vector<std::string> matches(const std::string& pattern) {
    std::vector<std::string> out;
    glob_t g{};
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
    }
    globfree(&g);
    return out;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Reduces a run of leading slashes to one: for "///d/a.lv" the first other character is at 3, so
// the text is kept from 2 on, "/d/a.lv". Slashes alone become "/", and text without a leading
// slash is unchanged.
std::string one_leading_slash(const std::string& text) {
    size_t first = text.find_first_not_of('/');
    if (first == std::string::npos) return text.empty() ? text : "/";
    return first > 1 ? text.substr(first - 1) : text;
}

}  // namespace

bool ParseArguments(int argc, char** argv, Arguments* out) {
    const char* self = argc > 0 && argv[0] ? argv[0] : "ChainForge";
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-') {
            out->paths.emplace_back(a);
            continue;
        }
        // The option's case does not matter, but it takes a single dash: "--template" compares as
        // "-template" and is refused.
        if (strcasecmp(a + 1, "Template") != 0) {
            std::printf("Unrecognized command line arguments\n");
            std::printf(kUsage, self);
            return false;
        }
        if (i + 1 >= argc) {
            std::printf(kUsage, self);
            return false;
        }
        out->template_name = std::string(argv[++i]).substr(0, 255);
    }
    return true;
}

// The image check comes first, so a refused file never reaches the list or the screen. Duplicates
// are not looked for, and a path added twice is listed twice.
bool FileList::AddImageFile(const std::string& path) {
    if (!is_image_(path)) {
        warn_("File " + path + " is not a Celestor file");
        return false;
    }
    files_.push_back(path);
    if (appended_) appended_(path);
    return true;
}

// Prefers raw files that have no deconvolved twin. With a_K3D.lv, b_K3D.lv and a_D3D.lv in the
// folder, only b_K3D.lv is added. Deconvolved files are taken only when no raw file was added.
FolderResult FileList::AddFolder(const std::string& folder,
                                 const std::function<void(const std::string&)>& inform) {
    int added = 0;
    for (const std::string& raw : matches(folder + "/*_K3D.lv")) {
        char twin[TALVAN_NAME_SIZE] = "";
        // A raw file is skipped only if its twin's name could be formed and that file exists; if
        // no name can be formed, the raw file is offered.
        if (TalvanGenerateFileName(raw.c_str(), "D3D", "lv", twin) && exists(twin)) continue;
        added += AddImageFile(raw) ? 1 : 0;
    }
    if (added > 0) {
        inform(kRawAdded);
        return FolderResult::kRaw;
    }
    for (const std::string& done : matches(folder + "/*_D3D.lv")) added += AddImageFile(done);
    if (added > 0) {
        inform(kDeconvolvedAdded);
        return FolderResult::kDeconvolved;
    }
    warn_(kEmptyFolder);
    return FolderResult::kNothing;
}

void FileList::AddPath(const std::string& path,
                       const std::function<void(const std::string&)>& inform) {
    if (IsFolder(path))
        AddFolder(path, inform);
    else
        AddImageFile(path);
}

// Positions count from zero. Putting them in a set makes their order and repeats irrelevant, and
// one past the end matches nothing. Removing {3, 1} from a, b, c, d leaves a, c in their old
// order.
bool FileList::RemovePositions(const std::vector<int>& positions) {
    if (positions.empty()) return false;
    std::set<int> gone(positions.begin(), positions.end());
    std::vector<std::string> kept;
    for (size_t i = 0; i < files_.size(); ++i)
        if (!gone.count(int(i))) kept.push_back(files_[i]);
    files_.swap(kept);
    return true;
}

std::vector<std::string> DropPaths(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        // Either character ends a line, so "\r\n" produces an empty line between the two, which is
        // dropped below.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t at = line.find("file:");
        if (at != std::string::npos) line = line.substr(at + 5);
        line = one_leading_slash(line);
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// stat follows links, so a link to a folder counts as one. A missing path gives false, and AddPath
// then leaves it to the image check.
bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace chainforge
