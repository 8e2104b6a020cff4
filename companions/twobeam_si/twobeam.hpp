#pragma once
// The two-beam command line of Pairlume and Trilume turned into the SI
// engine's: input, OTF and output, then the option pieces.

#include <functional>
#include <string>
#include <vector>

namespace twobeam {

// Which program runs: Pairlume (two-beam, with the modulation and bias
// options) or Trilume (2D three-beam, without them).
enum class Kind { kPairlume, kTrilume };

// The nominal wavelengths of the input's channels in order; empty when the
// input cannot be read (no channel is then skipped).
using Wavelengths = std::function<std::vector<int>(const std::string& input)>;

// Translates the words after the program name into the engine's words
// (program name first). False with the reason in `error`, which names the
// offending word: an unknown word, a missing or malformed value, or fewer
// than three file arguments.
bool Translate(Kind kind, const std::vector<std::string>& words, const Wavelengths& wavelengths,
               std::vector<std::string>* engine, std::string* error);

}  // namespace twobeam
