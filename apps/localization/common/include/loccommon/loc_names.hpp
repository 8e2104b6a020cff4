// File names of the localization chain: versioned names, the names each
// step proposes from the one before it, and the character check of names
// that go into a queue job.
#pragma once

#include <string>

namespace loccommon {

// The next free version of `name`: "<stem>_NN<suffix>" (01 to 99) that
// does not exist as a file. A name without a dot gets `extension` (".lv"
// when null) and no version; a version of 100 or more, or no free
// version, keeps the name.
std::string nextVersion(const std::string& name, const char* extension);
// The form of the shared interface: writes into `destination` (256 bytes)
// only when it is empty on entry.
void nextVersionInto(const char* name, char* destination, const char* extension);

// The names of the chain and the switches that shape it.
struct ChainNames {
    std::string localizationOutput, correctionInput, driftOutput, driftTable;
    std::string trackingInput, trackedOutput, fiducialOutput;
    std::string reconstructionInput, reconstructedImage, logFile, commandScript;
    bool drift = true, tracking = true, fiducials = false;
};

// Which name changed.
enum class ChangedName {
    LocalizationOutput,  // or the correction input
    DriftOutput,
    TrackingInput,
    TrackedOutput,
    ReconstructionInput,
};

// Recomputes the names after `changed`, built from the stem of `name`.
// With `verbose` prints what it set.
void propagateNames(ChainNames& names, ChangedName changed, const std::string& name, bool verbose);

// The stem of a name and a name built from a stem, through the service
// library.
std::string nameStem(const std::string& name);
std::string buildName(const std::string& stem, const char* tag, const char* extension);

// True when a name holds only letters, digits and "-", "_", "/", ".".
bool queueNameAcceptable(const std::string& name);

}  // namespace loccommon
