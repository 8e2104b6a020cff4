// The imaging mode's labels, program family and setting keys.
#include "si_mode.hpp"

namespace vortasi {

// Turns an input's mode number into two family flags, from which ProgramFor and BaseOtfKey choose;
// the other functions work from the mode number or their text arguments alone. Modes 2 to 4 set
// two_beam and other modes clear it, while modes other than 5 and 6 leave three_beam_2d as it was.
// The result can therefore depend on earlier calls: mode 5 gives kTrilume, a following mode 3
// kPairlume, and a mode 0 after that kTrilume again.
void SetMode(ModeState& state, int mode) {
    state.mode = mode;
    state.two_beam = mode >= 2 && mode <= 4;
    if (mode == 5) state.three_beam_2d = true;
    if (mode == 6) state.three_beam_2d = false;
}

const char* ModeLabel(int mode) {
    switch (mode) {
        case 2:
            return "Processing Mode: 2D, 2 Beam Reconstruction";
        case 3:
            return "Processing Mode: 3D, 2 Beam Reconstruction";
        case 4:
            return "Processing Mode: TIRF, 2 Beam Reconstruction";
        case 5:
            return "Processing Mode: 2D, 3 Beam Reconstruction";
        case 6:
            return "Processing Mode: 3D, 3 Beam Reconstruction";
        default:
            return "Warning: UNKNOWN ACQUISITION TYPE";
    }
}

// two_beam is tested first, because three_beam_2d may still be set from an earlier mode 5 input.
Program ProgramFor(const ModeState& state) {
    if (state.two_beam) return Program::kPairlume;
    if (state.three_beam_2d) return Program::kTrilume;
    return Program::kMoirex3D;
}

const char* K0KeyPrefix(int mode) {
    return mode == 4 ? "VORTA_TIRFSI" : "VORTA_2D3DSI";
}

const char* K0ButtonLabel(int mode) {
    return mode == 4 ? "Set Up k0 for TIRF SI..." : "Set Up k0 for 3D/2D SI...";
}

const char* BaseOtfKey(const ModeState& state) {
    if (state.two_beam && state.mode == 4) return "VORTA_BASE_2BEAM_TIRF_OTF";
    if (state.two_beam) return "VORTA_BASE_2BEAM_OTF";
    return "VORTA_BASE_OTF";
}

std::string BiasKey(const std::string& name, const std::string& wavelength) {
    return "VORTA_" + name + "_" + wavelength + "_BKG";
}

std::string WienerKey(const std::string& name, const std::string& wavelength) {
    return "VORTA_" + name + "_" + wavelength + "_WFilter";
}

// For example, mode 4, "GFP", "525" and direction 2 give "VORTA_TIRFSI_GFP_525_DIR2_k0".
std::string K0Key(int mode, const std::string& name, const std::string& wavelength, int direction) {
    return std::string(K0KeyPrefix(mode)) + "_" + name + "_" + wavelength + "_DIR" +
           std::to_string(direction) + "_k0";
}

}  // namespace vortasi
