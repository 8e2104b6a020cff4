// Versioned and propagated names of the localization chain.
#include "loccommon/loc_names.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "toolutils/talvanutils.h"

namespace loccommon {
namespace {

// Makes the file names used along the chain from localization to reconstructed image. One part
// finds a free two-digit version of a name by looking at the disk; the other takes the stem of a
// changed name and rebuilds the names that depend on it. The propagation works downstream: first
// the outputs after the changed step, then the reconstruction input, and last the log and script
// names, which come from the image name. A final check restricts the characters of a name meant
// for the queue.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
// The bound on the second position keeps both reads inside the string, and the casts keep isdigit
// defined for bytes above 127.
bool twoDigits(const std::string& s, std::size_t at) {
    return at + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[at])) &&
           std::isdigit(static_cast<unsigned char>(s[at + 1]));
}

}  // namespace

std::string nextVersion(const std::string& name, const char* extension) {
    // Dots and underscores of the folders do not count.
    const std::size_t slash = name.rfind('/');
    const std::size_t from = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot < from) dot = std::string::npos;
    // Without an extension there is no version search: the name just gets the given extension, or
    // .lv.
    if (dot == std::string::npos) return name + (extension ? extension : ".lv");
    std::size_t under = name.rfind('_');
    if (under != std::string::npos && under < from) under = std::string::npos;
    int version = 1;
    std::string stem, suffix;
    // The version stands right before the extension: cell_03.lv splits into stem cell, version 3
    // and suffix .lv.
    if (under != std::string::npos && under < dot && dot - under == 3 &&
        twoDigits(name, under + 1)) {
        version = (name[under + 1] - '0') * 10 + (name[under + 2] - '0');
        suffix = name.substr(dot);
        stem = name.substr(0, under);
    } else {
        // Otherwise a last underscore starts a tag that belongs to the suffix, and the version may
        // stand before it: cell_03_LOC.txt gives stem cell, version 3 and suffix _LOC.txt. With no
        // version, cell_LOC.txt starts at cell_01_LOC.txt.
        const std::size_t q = under != std::string::npos && under < dot ? under : dot;
        suffix = name.substr(q);
        // The bound keeps the look back of three characters within the file name, clear of the
        // folders.
        if (q >= from + 3 && name[q - 3] == '_' && twoDigits(name, q - 2)) {
            version = (name[q - 2] - '0') * 10 + (name[q - 1] - '0');
            stem = name.substr(0, q - 3);
        } else {
            stem = name.substr(0, q);
        }
    }
    if (version >= 100) return name;
    // The search begins at the version found, not after it, so cell_03.lv comes back unchanged if
    // no such file exists, and otherwise cell_04.lv is tried. When all up to 99 are taken, the
    // given name is returned.
    for (int v = version; v <= 99; ++v) {
        char number[8];
        std::snprintf(number, sizeof number, "_%.2d", v);
        std::string candidate = stem + number + suffix;
        if (!exists(candidate)) return candidate;
    }
    return name;
}

void nextVersionInto(const char* name, char* destination, const char* extension) {
    // A destination that already holds a name is kept, so the caller must set its first byte to
    // null to have it filled. It needs room for 256 bytes; a longer result is cut.
    if (!name || !destination || destination[0] != '\0') return;
    const std::string result = nextVersion(name, extension);
    std::snprintf(destination, 256, "%s", result.c_str());
}

std::string nameStem(const std::string& name) {
    char out[TALVAN_NAME_SIZE] = "";
    TalvanReduceFileNameToStem(name.c_str(), out);
    return out;
}

std::string buildName(const std::string& stem, const char* tag, const char* extension) {
    char out[TALVAN_NAME_SIZE] = "";
    TalvanGenerateFileName(stem.c_str(), tag, extension, out);
    return out;
}

// Only names after the changed one are rebuilt. The changed name itself is not stored in its own
// field, so the caller has to set that field first; the reconstruction input below may be read
// from it.
void propagateNames(ChainNames& n, ChangedName changed, const std::string& name, bool verbose) {
    const std::string stem = nameStem(name);
    if (verbose)
        std::printf("Propogate File Names: from %s, prototype %s\n", name.c_str(), stem.c_str());
    switch (changed) {
        case ChangedName::LocalizationOutput:
            n.driftOutput = buildName(stem, "LDC", "txt");
            n.driftTable = buildName(stem, "drf", "table");
            n.trackedOutput = buildName(stem, n.drift ? "LDCTracked" : "LOCTracked", "txt");
            n.fiducialOutput = buildName(stem, "LDF", "txt");
            n.reconstructedImage = buildName(stem, "SRR", "lv");
            // Without drift correction, tracking reads the localization output directly.
            n.trackingInput = n.drift ? n.driftOutput : name;
            break;
        case ChangedName::DriftOutput:
            n.trackingInput = n.drift ? name : n.correctionInput;
            n.trackedOutput = buildName(stem, n.drift ? "LDCTracked" : "LOCTracked", "txt");
            n.fiducialOutput = buildName(stem, "LDF", "txt");
            n.reconstructedImage = buildName(stem, "SRR", "lv");
            break;
        case ChangedName::TrackingInput:
            // The tag follows the input's own name here, not the drift setting, so a
            // drift-corrected table picked by hand still gives an LDCTracked output.
            n.trackedOutput = buildName(
                stem, name.find("LDC.txt") != std::string::npos ? "LDCTracked" : "LOCTracked",
                "txt");
            n.fiducialOutput = buildName(stem, "LDF", "txt");
            n.reconstructedImage = buildName(stem, "SRR", "lv");
            break;
        case ChangedName::TrackedOutput:
            n.fiducialOutput = buildName(stem, "LDF", "txt");
            n.reconstructedImage = buildName(stem, "SRR", "lv");
            break;
        case ChangedName::ReconstructionInput:
            n.reconstructedImage = buildName(stem, "SRR", "lv");
            break;
    }
    // The reconstruction reads the output of the last enabled step: tracking, with or without
    // fiducial correction, then drift, then the plain localization. An input that was itself the
    // change is left alone.
    if (changed != ChangedName::ReconstructionInput) {
        if (n.tracking)
            n.reconstructionInput = n.fiducials ? n.fiducialOutput : n.trackedOutput;
        else if (n.drift)
            n.reconstructionInput = n.driftOutput;
        else
            n.reconstructionInput =
                changed == ChangedName::LocalizationOutput ? name : n.correctionInput;
    }
    // Taken after the switch, so the log and script follow the new image name.
    const std::string imageStem = nameStem(n.reconstructedImage);
    n.logFile = buildName(imageStem, "SRR_log", "txt");
    n.commandScript = buildName(imageStem, "SRR_cmd", "sh");
    if (verbose) {
        std::printf(
            "   Drift Corrected Data: %s\n   Drift Table: %s\n   Tracking Input: %s\n"
            "   Tracked File: %s\n   Fiducial Corrected File: %s\n"
            "   Reconstruction Input: %s\n   Reconstructed File: %s\n   Log File: %s\n"
            "   Command File: %s\n",
            n.driftOutput.c_str(), n.driftTable.c_str(), n.trackingInput.c_str(),
            n.trackedOutput.c_str(), n.fiducialOutput.c_str(), n.reconstructionInput.c_str(),
            n.reconstructedImage.c_str(), n.logFile.c_str(), n.commandScript.c_str());
    }
}

// Accepts letters, digits and - _ / . only, so a space or a quote is refused; an empty name
// passes.
bool queueNameAcceptable(const std::string& name) {
    for (unsigned char c : name) {
        if (std::isalnum(c)) continue;
        if (c == '-' || c == '_' || c == '/' || c == '.') continue;
        return false;
    }
    return true;
}

}  // namespace loccommon
