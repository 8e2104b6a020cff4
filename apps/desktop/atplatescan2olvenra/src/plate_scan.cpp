/*
 * Does the window-free work of a plate-scan export: it reads the folder from the command line,
 * checks the scan's files, builds the converter's words and judges how the converter ended.
 * CountFiles is the gate, opening the matched files one after another until one lacks the protocol
 * field. Starting the program and writing the log are left to the caller, who hands the wait
 * status to Interpret. Problems come back as message text, and an empty text means there is
 * nothing to report.
 */
#include "plate_scan.hpp"

#include <getopt.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>

#include "imwin/imfile.h"
#include "toolutils/talvanutils.h"

namespace platescan {

namespace {

constexpr int kCheckStream = 5;

bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "/data/p" gives "/data", "/p" gives "/" rather than an empty name, and a bare "p" gives ".".
std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The folder taken literally in a glob pattern.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        // "plate[1]" becomes "plate\[1\]"; unescaped, glob would look for a folder named "plate1".
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

bool carries_protocol(const char* path) {
    // Read-only: checking a scan needs no write access to its files.
    if (IMOpen(kCheckStream, path, "ro") != 0) return false;
    void* bytes = nullptr;
    int size = 0;
    // The field must be readable and also hold at least one byte.
    const bool ok =
        IMRtFieldBinary(kCheckStream, "AcquireTessalyProtocolContents", &bytes, &size) == 0 &&
        size > 0;
    // Freed whatever the verdict, since a field may have been handed over even when the check
    // fails.
    if (bytes) IMFreeFieldContentsPtr(bytes);
    IMClose(kCheckStream);
    return ok;
}

}  // namespace

std::string StripSlash(const std::string& name) {
    std::string out = name;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string CommandLineFolder(int argc, char** argv) {
    static const option kLong[] = {{"folder", optional_argument, nullptr, 'F'},
                                   {nullptr, 0, nullptr, 0}};
    std::string folder;
    // 0, not 1: getopt forgets where it stopped in the previous vector, which
    // may be gone.
    optind = 0;
    // Unknown options are skipped without getopt printing a message.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "f:rc", kLong, nullptr)) != -1) {
        // A bare "--folder" leaves optarg null and changes nothing; when several folders are
        // given, the last one wins.
        if ((c == 'f' || c == 'F') && optarg) folder = StripSlash(optarg);
    }
    optind = 1;
    return folder;
}

Count CountFiles(std::string& folder, const std::string& ext) {
    Count count;
    // Written through the reference, so the caller sees the folder that was really searched.
    if (is_file(folder)) folder = parent_of(folder);
    const std::string pattern = escaped(folder) + "/*" + ext;
    glob_t found{};
    const int rc = glob(pattern.c_str(), 0, nullptr, &found);
    // glob reports "no match" as a nonzero result, so an empty folder and an unreadable one end in
    // the same warning.
    if (rc != 0 || found.gl_pathc == 0) {
        globfree(&found);
        count.warning = "No recognized image files exist in \"" + folder +
                        "\"\nTry changing the folder or file extension.";
        return count;
    }
    for (size_t k = 0; k < found.gl_pathc; ++k) {
        // One foreign file rejects the whole folder: the count stays 0 even if earlier files
        // passed.
        if (!carries_protocol(found.gl_pathv[k])) {
            globfree(&found);
            count.warning = "Image files found in \"" + folder +
                            "\"\nwere not created by Acquire Tessaly.\n\nTry choosing a "
                            "different folder or file extension.";
            return count;
        }
    }
    count.files = int(found.gl_pathc);
    globfree(&found);
    return count;
}

std::string OutputProblem(const std::string& folder) {
    switch (TalvanCheckDirectoryPermissions(folder.c_str())) {
        case 0:
            return {};
        case 3:
            return "You do not have sufficient permission\nto write data to this destination";
        default:
            return "Output destination does not exist\n";
    }
}

std::string LogPath(const std::string& input, const std::string& scan) {
    return input + "/" + scan + "_TessalyConversion_log.txt";
}

std::vector<std::string> ConverterArgs(const std::string& base, const std::string& input,
                                       const std::string& output, const std::string& scan,
                                       const std::string& ext, bool zip) {
    std::vector<std::string> words{base + "/bin/x86_64/lv2Olvenra",
                                   "-indir",
                                   input,
                                   "-outdir",
                                   output,
                                   "-resname",
                                   scan,
                                   "-ext",
                                   ext,
                                   "-v"};
    if (zip) words.push_back("-zip");
    return words;
}

// Exit 0 and death by SIGQUIT stay silent, exit 2 is a cancel, and other ends are warnings: signal
// 9 is named in the text, while exit 1 and 127 share the general one.
Outcome Interpret(int status) {
    Outcome out;
    if (WIFSIGNALED(status)) {
        if (WTERMSIG(status) != SIGQUIT) {
            out.kind = Outcome::kWarning;
            out.message = "Tessaly to Olvenra process failed\ndue to signal " +
                          std::to_string(WTERMSIG(status));
        }
        return out;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code == 0) return out;
    if (code == 2) {
        out.kind = Outcome::kInfo;
        out.message = "Conversion Canceled";
        return out;
    }
    out.kind = Outcome::kWarning;
    out.message = "Tessaly to Olvenra converted process failed.";
    return out;
}

}  // namespace platescan
