#pragma once
// ChainForge's model, free of X: the command line, the list of image files
// to process with its folder rules, and the paths of a file drop.

#include <functional>
#include <string>
#include <vector>

namespace chainforge {

inline constexpr const char* kUsage =
    "Usage: %s [-Template templateFileName] inputFile0 ... inputFileN\n";

// The command line read from left to right.
struct Arguments {
    std::string template_name;       // "-Template" name; otherwise unused
    std::vector<std::string> paths;  // files and folders in order
};

// Reads argv[1..]; true, or false after printing "Unrecognized command line
// arguments" (an unknown dashed word) and the usage line on standard output.
// "-Template" without a name prints the usage line and gives false too.
bool ParseArguments(int argc, char** argv, Arguments* out);

// What adding a folder found.
enum class FolderResult { kRaw, kDeconvolved, kNothing };

// The ordered list of image files; warnings go through `warn` and image
// files are told apart by `is_image` (the image-file check).
class FileList {
  public:
    using Warn = std::function<void(const std::string& text)>;
    using IsImage = std::function<bool(const std::string& path)>;
    // Called after each file appended at the end of the list.
    using Appended = std::function<void(const std::string& path)>;

    FileList(IsImage is_image, Warn warn)
        : is_image_(std::move(is_image)), warn_(std::move(warn)) {}

    void set_appended(Appended appended) { appended_ = std::move(appended); }

    // Appends the path, or warns "File %s is not a Celestor file"; true when
    // it was added.
    bool AddImageFile(const std::string& path);
    // Raw "*_K3D.lv" files without their deconvolved "_D3D.lv" file first,
    // else the "*_D3D.lv" files; the matching information text (3 seconds)
    // goes to `inform`, the warning for an empty folder to the warnings.
    FolderResult AddFolder(const std::string& folder,
                           const std::function<void(const std::string&)>& inform);
    // A folder is scanned, anything else added as an image file.
    void AddPath(const std::string& path, const std::function<void(const std::string&)>& inform);

    // Removes the files at the 0-based positions; the others stay in order.
    // False when nothing was selected.
    bool RemovePositions(const std::vector<int>& positions);
    void Clear() { files_.clear(); }

    const std::vector<std::string>& files() const { return files_; }
    bool empty() const { return files_.empty(); }

  private:
    IsImage is_image_;
    Warn warn_;
    Appended appended_;
    std::vector<std::string> files_;
};

// The paths of a dropped text: lines split at CR and LF; after "file:" in
// a line the rest is taken; a run of leading slashes becomes one; empty
// results are skipped.
std::vector<std::string> DropPaths(const std::string& text);

// True for an existing folder.
bool IsFolder(const std::string& path);

// Texts of the folder rules.
inline constexpr const char* kRawAdded =
    "Raw (K3D) files added to the list for\nDeconvolution and/or further processing";
inline constexpr const char* kDeconvolvedAdded =
    "Deconvolved files added to \nthe list for further processing";
inline constexpr const char* kEmptyFolder =
    "This folder has no obvious files for processing.\nYou can drag individual file icons in to "
    "the tool\nto add them to the list";

}  // namespace chainforge
