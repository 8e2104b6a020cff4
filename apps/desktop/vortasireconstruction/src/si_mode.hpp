#pragma once
// What the input's imaging mode decides in the SI reconstruction dialog:
// the mode label, the program family and its flags, the per-channel k0 key
// prefix and button label, the base OTF setting, and the per-channel
// setting keys.

#include <string>

#include "si_job.hpp"

namespace vortasi {

// The mode flags, kept across inputs: the 2D three-beam flag is set by mode
// 5 and cleared by mode 6 only, so an input of unknown mode after a mode 5
// input is handled as 2D three-beam.
struct ModeState {
    int mode = 0;
    bool two_beam = false;
    bool three_beam_2d = false;
};

// Takes the input's mode into the state.
void SetMode(ModeState& state, int mode);

// "Processing Mode: ..." for modes 2 to 6, else the unknown-type warning.
const char* ModeLabel(int mode);

// The program that reconstructs in the state's family.
Program ProgramFor(const ModeState& state);

// "VORTA_TIRFSI" in mode 4, else "VORTA_2D3DSI".
const char* K0KeyPrefix(int mode);
// "Set Up k0 for TIRF SI..." in mode 4, else "Set Up k0 for 3D/2D SI...".
const char* K0ButtonLabel(int mode);
// The setting holding the base OTF of the state's family.
const char* BaseOtfKey(const ModeState& state);

// Per-channel setting keys from a configured channel's name and wavelength
// text; `direction` is 1 to 3.
std::string BiasKey(const std::string& name, const std::string& wavelength);
std::string WienerKey(const std::string& name, const std::string& wavelength);
std::string K0Key(int mode, const std::string& name, const std::string& wavelength, int direction);

}  // namespace vortasi
