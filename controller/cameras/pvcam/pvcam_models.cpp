// The PVCAM camera models: type codes from the camera and chip names, the
// model defaults, gain selection and EM gains, and the conventional-port
// twins of EM cameras.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "pvcam_driver.h"

namespace {

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char above 127 may be. The text must not be null.
std::string upper(const char* text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Searching backwards from position 0 can match at the start alone, so the rest of the text is not
// scanned.
bool begins(const std::string& text, const char* part) {
    return text.rfind(part, 0) == 0;
}

// A name too long for the field is cut to LVCAM_NAME_LENGTH - 1 characters, and the field is
// terminated in every case.
void copy_name(char* field, const std::string& text) {
    const size_t n = std::min<size_t>(text.size(), LVCAM_NAME_LENGTH - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

// Replaces the gain list; the position in the list plus one is the gain number that SetGain takes.
// There is no bounds check, so a list must fit the record's gains array; the longest one used here
// has three entries.
void set_gains(LVCamDrvInfo* r, std::initializer_list<float> gains) {
    r->numGains = 0;
    for (float g : gains) r->gains[r->numGains++] = g;
}

// Selects the read-out port of enumeration entry `entry`, printing the
// given messages on failure.
void select_port(std::int16_t handle, int entry, const char* get_message, const char* set_message) {
    // An enumeration entry is a position in the port list, not the port's value, so the value is
    // looked up first and then written. A failure of either step is only printed: callers go on
    // with the port that was selected before.
    std::int32_t port = 0;
    if (!pl_get_enum_param(handle, PARAM_READOUT_PORT, static_cast<std::uint32_t>(entry), &port,
                           nullptr, 0)) {
        std::fprintf(stderr, get_message, pl_error_code(), pvcam::error_text());
        return;
    }
    if (!pl_set_param(handle, PARAM_READOUT_PORT, &port))
        std::fprintf(stderr, set_message, pl_error_code(), pvcam::error_text());
}

// The library gain indices of gain numbers 1..3 of a non-EM model; the
// count of the row, 0 for an unknown model.
int gain_indices(int type, int* indices, bool* port_first) {
    *port_first = false;
    // Writes the row into the caller's array without a check; SetGain passes room for three, the
    // longest row below.
    auto row = [&](std::initializer_list<int> v) {
        int n = 0;
        for (int i : v) indices[n++] = i;
        return n;
    };
    switch (type) {
        case 2:
        case 11:
            return row({1, 2});
        case 3:
            return row({1, 4});
        case 4:
        case 8:
            // The order follows the factors 1, 4 and 0.5 that PVCamModelDefaults gives these
            // models. Gain number 3 (0.5x) therefore uses library index 1, and number 1 (1x) uses
            // index 2.
            return row({2, 3, 1});
        case 7:
        case 10:
        case 17:
        case 18:
        case 19:
            return row({1, 2});
        case 9:
            return row({1});
        case 12:
            return row({1, 2, 3});
        // These codes are conventional twins from PVCamTwinCode. They share a handle with an EM
        // camera that may have left the EM port selected, so the caller must select the
        // conventional port before setting the gain.
        case 21:
        case 23:
        case 31:
        case 38:
        case 40:
        case 42:
        case 44:
            *port_first = true;
            return row({2, 3});
        case 46:
            *port_first = true;
            return row({1, 2});
        default:
            return 0;
    }
}

}  // namespace

// Matches upper-case fragments in a fixed order, in which a longer name must come before any name
// it contains. The camera name decides except for the two generic interface names, PMPCIECAM and
// PM1394CAM, where the chip name does. Returns 0 for a null or unknown name, with a message.
int iDetermineCamTypeNum(const char* camera_name, const char* ccd_name) {
    if (!camera_name || !ccd_name) {
        std::fprintf(stderr, "iDetermineCamTypeNum: invalid camera type description.\n");
        return 0;
    }
    const std::string name = upper(camera_name), ccd = upper(ccd_name);
    if (has(name, "QUANTIX")) return 4;
    if (has(name, "COOLSNAP")) {
        // HQ2 has to be tested before HQ, which it contains; otherwise a "CoolSNAP HQ2" would get
        // code 10 instead of 12.
        if (has(name, "HQ2")) return 12;
        if (has(name, "HQ")) return 10;
        if (has(name, "ES")) return 17;
        if (has(name, "EZ")) return 18;
        if (has(name, "FX")) return 7;
        if (has(name, "CF")) return 19;
        return 10;
    }
    if (has(name, "PMPCIECAM")) {
        // The two longer chip names contain ICX285 as well, so they are tested before the bare
        // one.
        if (has(ccd, "HQ2-ICX285")) return 12;
        if (has(ccd, "ES2-ICX285")) return 17;
        if (has(ccd, "ICX285")) return 10;
        if (has(ccd, "E2V CCD 97B")) return 30;
        return 12;
    }
    // Two letters could turn up inside an unrelated name, so these short forms count only at the
    // start.
    if (begins(name, "ES")) return 17;
    if (begins(name, "EZ")) return 18;
    if (begins(name, "CF")) return 19;
    // CASCADE2 must precede CASCADE, and below it 512B must precede 512, since each shorter text
    // also matches the longer name.
    if (has(name, "CASCADE2")) {
        if (has(name, "512")) return 30;
        if (has(name, "1K")) return 39;
        return 30;
    }
    if (has(name, "CASCADE")) {
        if (has(name, "512B")) return 20;
        if (has(name, "512")) return 22;
        if (has(name, "1K")) return 37;
        if (has(name, "128")) return 26;
        if (has(name, "650")) return 24;
        return 20;
    }
    if (has(name, "PM1394CAM")) {
        if (has(ccd, "EVOLVE- 512")) return 43;
        if (has(ccd, "EVOLVE-512-DELTA")) return 45;
        return 43;
    }
    if (has(name, "QUANTEM")) return 41;
    if (has(name, "CH350")) return 11;
    if (has(name, "CH300")) return 2;
    if (has(name, "MICROMAX")) return 9;
    if (has(name, "SENSYS")) return 8;
    if (has(name, "PXL")) return 3;
    std::fprintf(stderr, "iDetermineCamTypeNum: unknown camera type (%s).\n", camera_name);
    return 0;
}

// Must hold every code that PVCamTwinCode maps. The twin codes themselves are left out, so a twin
// takes the conventional path in SetGain. Codes 24 and 26 are EM models without a twin.
bool PVCamIsEMType(int type) {
    switch (type) {
        case 20:
        case 22:
        case 24:
        case 26:
        case 30:
        case 37:
        case 39:
        case 41:
        case 43:
        case 45:
            return true;
        default:
            return false;
    }
}

// A twin's code is the EM code plus one, as in 20 to 21. Twin codes give 0 here, so a twin never
// gets a twin of its own.
int PVCamTwinCode(int type) {
    switch (type) {
        case 20:
            return 21;
        case 22:
            return 23;
        case 30:
            return 31;
        case 37:
            return 38;
        case 39:
            return 40;
        case 41:
            return 42;
        case 43:
            return 44;
        case 45:
            return 46;
        default:
            return 0;
    }
}

int PVCamCCDArchitecture(int type) {
    switch (type) {
        case 7:
        case 9:
        case 10:
        case 12:
        case 17:
        case 18:
        case 19:
            return 2;
        default:
            // The EM models give 3; whatever is left gives 1, including twin codes and unknown
            // types.
            return PVCamIsEMType(type) ? 3 : 1;
    }
}

void PVCamSetExpRange(LVCamDrvInfo* r) {
    if (!r) return;
    const int type = r->typeCode;
    // Type 4 has architecture 1 and would fall to the last branch with its 1200 s limit, so it is
    // tested first.
    if (type == 4) {
        r->minExp = 0.01f, r->maxExp = 30.0f;
    } else if (PVCamCCDArchitecture(type) == 2) {
        r->minExp = 0.001f, r->maxExp = 30.0f;
    } else if (PVCamIsEMType(type)) {
        r->minExp = 0.001f, r->maxExp = 60.0f;
    } else {
        r->minExp = 0.01f, r->maxExp = 1200.0f;
    }
}

// Maps gain number g of n to a multiplier setting in the upper half of 0 to m. With n = 32 and m =
// 4095 the half is 2047: gain 1 gives 2047 / 31 + 2047 = 2113, gain 31 gives 4094, and gain 32
// would give 4160 and is held at 4095.
int PVCamLinearEMGain(int g, int n, int m) {
    // Keeps n - 1 from being zero in the division; SetGain turns this 0 into setting 1.
    if (n < 2) return 0;
    const int h = m / 2;
    // The product is taken in 64 bits, and the division truncates before the half is added.
    int value = static_cast<int>(static_cast<long long>(h) * g / (n - 1)) + h;
    if (value < 1) value = 1;
    if (value > m) value = m;
    return value;
}

// A ladder that coarsens as it rises: step 0 is 1, steps 1 to 20 are 5 to 100 by fives, 21 to 24
// are 150 to 300 by fifties, and from 25 on it climbs by hundreds from 400, reaching 1000 at step
// 31.
int PVCamEvolveEMGain(int k, int m) {
    int value = k == 0 ? 1 : k <= 20 ? 5 * k : k <= 24 ? 50 * (k - 18) : 100 * (k - 21);
    if (value > m) value = m;
    // The lower limit is applied last, so the result is at least 1 even when the maximum is 0.
    if (value < 1) value = 1;
    return value;
}

// Estimates the gain factor at the setting SetGain would use for number i, as a polynomial in the
// fraction x of the maximum. The high powers keep it low until x nears 1. The coefficients add up
// to 1.0004, so the full setting gives just over the ceiling, about 1000.4 for 1000.
double PVCamEMGainCurve(int i, int n, int m, double ceiling) {
    const double x = m > 0 ? static_cast<double>(PVCamLinearEMGain(i, n, m)) / m : 0.0;
    return (ceiling - 1.0) * (0.0049 * x + 0.0015 * std::pow(x, 5) + 0.36 * std::pow(x, 10) +
                              0.338 * std::pow(x, 20) + 0.296 * std::pow(x, 40)) +
           1.0;
}

namespace {

// The shared part of the two EM gain tables: queries, the maximum setting.
int em_setup(PVCamDriver* driver, int index, double ceiling, int* maximum) {
    // The single failing case: no driver or no record. Library errors further down are printed and
    // passed over, and the EM port, entry 0, is left selected.
    if (!driver || !driver->records || !driver->GetCamRecord(index)) return 1;
    LVCamDrvInfo* r = driver->GetCamRecord(index);
    // Puts the record in a plain one-gain state first, with emGain 0; the two callers raise emGain
    // to 1 once their table is filled.
    r->numGains = 1, r->gains[0] = 1.0f, r->maxGainSetting = 1, r->emGain = 0,
    r->emGainCeiling = 1.0f;
    const std::int16_t h = pvcam::state().handles[index];
    std::int32_t count = 0;
    if (!pl_get_param(h, PARAM_READOUT_PORT, ATTR_COUNT, &count))
        std::fprintf(stderr,
                     "iDetermineEMCCD_Gains: unable to get number of readout ports. Cam num "
                     "%d.\n Error=%d, %s\n",
                     index, pl_error_code(), pvcam::error_text());
    std::int32_t port = 0;
    if (!pl_get_enum_param(h, PARAM_READOUT_PORT, 0, &port, nullptr, 0))
        std::fprintf(stderr,
                     "iDetermineEMCCD_Gains: unable to get the readout port index. Cam num %d.\n "
                     "Error=%d, %s\n",
                     index, pl_error_code(), pvcam::error_text());
    else if (!pl_set_param(h, PARAM_READOUT_PORT, &port))
        std::fprintf(stderr,
                     "iDetermineEMCCD_Gains: unable to change to EM ccd readout port. Cam num "
                     "%d.\n Error=%d, %s\n",
                     index, pl_error_code(), pvcam::error_text());
    std::uint16_t flag = 0;
    if (!pl_get_param(h, PARAM_GAIN_MULT_FACTOR, ATTR_AVAIL, &flag))
        std::fprintf(stderr,
                     "iDetermineEMCCD_Gains: unable to determine whether the camera has an EM "
                     "CCD.\n  Error=%d, %s\n",
                     pl_error_code(), pvcam::error_text());
    if (!pl_get_param(h, PARAM_GAIN_MULT_FACTOR, ATTR_ACCESS, &flag))
        std::fprintf(stderr,
                     "iDetermineEMCCD_Gains: unable to determine RW access of EM CCD setting. "
                     "Cam num %d.\n Error=%d, %s\n",
                     index, pl_error_code(), pvcam::error_text());
    if (!pl_get_param(h, PARAM_GAIN_MULT_ENABLE, ATTR_AVAIL, &flag))
        std::fprintf(stderr,
                     "iDetermineEMCCD_Gains: gain multiplier not available.\n  Error=%d, %s\n",
                     pl_error_code(), pvcam::error_text());
    std::uint16_t max = 1;
    if (!pl_get_param(h, PARAM_GAIN_MULT_FACTOR, ATTR_MAX, &max)) {
        std::fprintf(stderr,
                     "iDetermineEMCCD_Gains: failed to determine maximum EM gain setting.\n  "
                     "Error=%d, %s\n",
                     pl_error_code(), pvcam::error_text());
        max = 1;
    }
    *maximum = max;
    r->maxGainSetting = max;
    r->numGains = 32;
    r->emGainCeiling = static_cast<float>(ceiling);
    return 0;
}

}  // namespace

// Fills 32 rounded gain factors for display and lookup. The loop counts from 1 because SetGain
// hands the gain number itself to PVCamLinearEMGain; the two must stay in step or the table would
// describe other settings.
int iDetermineEMCCD_Gains(PVCamDriver* driver, int index, double ceiling) {
    int m = 1;
    if (em_setup(driver, index, ceiling, &m) != 0) return 1;
    LVCamDrvInfo* r = driver->GetCamRecord(index);
    for (int i = 1; i <= 32; ++i) {
        const double g = PVCamEMGainCurve(i, 32, m, ceiling);
        // The rounding step grows with the gain, so the table shows round figures. With a maximum
        // of 4095 and a ceiling of 1000, gain 1 comes out as 4.06 and is stored as 4.0.
        const double step = g < 5 ? 0.1 : g < 10 ? 0.5 : g < 30 ? 2 : g < 100 ? 5 : 10;
        // Rounds down, but the added 0.1 lifts a value lying within a tenth of a step below a
        // multiple, which also absorbs floating-point error.
        double gain = std::floor(g / step + 0.1) * step;
        if (gain < 0.001) gain = 1.0;
        r->gains[i - 1] = static_cast<float>(gain);
    }
    r->emGain = 1;
    return 0;
}

int iDetermineEvolveEMGains(PVCamDriver* driver, int index, double ceiling) {
    int m = 1;
    if (em_setup(driver, index, ceiling, &m) != 0) return 1;
    LVCamDrvInfo* r = driver->GetCamRecord(index);
    // The ladder counts from step 0, hence i - 1; SetGain uses the same g - 1 for types 43 and 45.
    for (int i = 1; i <= 32; ++i) r->gains[i - 1] = static_cast<float>(PVCamEvolveEMGain(i - 1, m));
    r->emGain = 1;
    return 0;
}

// The type code must already be set. For the EM codes the camera's handle must be in the driver
// state too, because their gain tables query the camera; the other codes only fill the record.
void PVCamModelDefaults(PVCamDriver* driver, int index) {
    LVCamDrvInfo* r = driver->GetCamRecord(index);
    const int type = r->typeCode;
    // Without a known model the record is left untouched, including gains read from the speed
    // table.
    if (type <= 0) return;
    set_gains(r, {1.0f});
    r->emGain = 0, r->emGainCeiling = 1.0f, r->temperatureSetPoint = 0.0f;
    auto bins = [&](int b) { r->maxBin = r->maxBinX = r->maxBinY = b; };
    switch (type) {
        case 2:
        case 11:
            set_gains(r, {1.0f, 4.0f});
            r->temperatureSetPoint = -40;
            bins(4);
            break;
        case 3:
            set_gains(r, {1.0f, 4.0f});
            r->temperatureSetPoint = -25;
            bins(4);
            break;
        case 4:
            set_gains(r, {1.0f, 4.0f, 0.5f});
            r->temperatureSetPoint = -25;
            bins(4);
            break;
        case 7:
        case 10:
            set_gains(r, {0.5f, 1.0f});
            r->temperatureSetPoint = -30;
            bins(4);
            break;
        case 8:
            set_gains(r, {1.0f, 4.0f, 0.5f});
            r->temperatureSetPoint = 10;
            bins(4);
            break;
        case 9:
            set_gains(r, {1.0f});
            r->temperatureSetPoint = -10;
            bins(4);
            break;
        case 12:
            set_gains(r, {0.5f, 1.0f, 4.0f});
            r->temperatureSetPoint = -30;
            bins(4);
            break;
        case 17:
            set_gains(r, {0.5f, 1.0f});
            r->temperatureSetPoint = 0;
            bins(4);
            break;
        case 18:
        case 19:
            set_gains(r, {0.5f, 1.0f});
            r->temperatureSetPoint = 10;
            bins(4);
            break;
        case 20:
        case 22:
            iDetermineEMCCD_Gains(driver, index, 1000.0);
            r->temperatureSetPoint = -30;
            bins(6);
            break;
        case 24:
            iDetermineEMCCD_Gains(driver, index, 200.0);
            r->temperatureSetPoint = -30;
            bins(4);
            break;
        case 26:
        case 37:
            iDetermineEMCCD_Gains(driver, index, 1000.0);
            r->temperatureSetPoint = -30;
            bins(4);
            break;
        case 30:
            iDetermineEMCCD_Gains(driver, index, 1000.0);
            r->temperatureSetPoint = -70;
            bins(6);
            break;
        case 39:
            iDetermineEMCCD_Gains(driver, index, 1000.0);
            r->temperatureSetPoint = -55;
            bins(6);
            break;
        case 41:
            iDetermineEMCCD_Gains(driver, index, 1000.0);
            r->temperatureSetPoint = -30;
            bins(2);
            break;
        case 43:
            iDetermineEvolveEMGains(driver, index, 1000.0);
            r->temperatureSetPoint = -85;
            bins(6);
            break;
        case 45:
            iDetermineEvolveEMGains(driver, index, 1000.0);
            r->temperatureSetPoint = -80;
            bins(6);
            break;
        default:
            break;
    }
}

// Walks the table by selecting each speed in turn, so the camera is left at the last entry, and
// currentSpeed ends there too. It works on the port selected at the time of the call. On a library
// error it stops with the record partly filled.
int PVCamReadSpeedTable(std::int16_t h, LVCamDrvInfo* r, bool gains) {
    std::int16_t entries = 0;
    if (!pl_spdtab_get_entries(h, &entries)) {
        std::fprintf(stderr, "Open: %s.\n", pvcam::error_text());
        return 1;
    }
    if (entries > LVCAM_MAX_SPEEDS) {
        std::fprintf(stderr, "Open: maximum number of speeds settings exceeded.\n");
        entries = LVCAM_MAX_SPEEDS;
    }
    r->numSpeeds = entries;
    for (int i = 0; i < entries; ++i) {
        std::uint16_t ns = 0;
        std::int16_t max_gain = 0, bits = 0;
        if (!pl_spdtab_set_num(h, static_cast<std::int16_t>(i)) || !pl_spdtab_get_time(h, &ns) ||
            (gains && !pl_spdtab_get_max_gain(h, &max_gain)) || !pl_spdtab_get_bits(h, &bits)) {
            std::fprintf(stderr, "Open: %s.\n", pvcam::error_text());
            return 1;
        }
        // Converts a pixel time in nanoseconds to kHz, so 50 ns gives 20000. The integer division
        // drops any fraction, and a time of 0 gives 0 instead of a division by zero.
        r->speeds[i] = ns > 0 ? 1000000 / ns : 0;
        r->currentSpeed = i + 1;
        if (gains) {
            // Factors are just the index numbers 1 to n, and the count is that of the last speed
            // read, since each pass overwrites the one before.
            int n = std::min<int>(max_gain, LVCAM_MAX_GAINS);
            r->numGains = n;
            r->maxGainSetting = n;
            for (int g = 0; g < n; ++g) r->gains[g] = static_cast<float>(g + 1);
        }
        // The pixel format comes from the first speed alone; 12 bits, for example, need 2 bytes.
        if (i == 0) {
            r->bitsPerPixel = bits;
            r->bytesPerPixel = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
        }
    }
    return 0;
}

// Appends the twins behind the real cameras, so real indices do not move: with three cameras of
// which the second has a twin, the twin becomes camera 4. Returns 1 when there is no room or a
// speed table cannot be read; added then still counts the twins made so far.
int PVCamAddVirtualCameras(PVCamDriver* driver, int cameras, int* added) {
    *added = 0;
    pvcam::DriverState& s = pvcam::state();
    for (int i = 1; i <= cameras; ++i) {
        LVCamDrvInfo* real = driver->GetCamRecord(i);
        const int twin_code = PVCamTwinCode(real->typeCode);
        if (!twin_code) continue;
        // Checked before the count goes up, so real cameras and twins together never exceed eight,
        // the size of the handle table.
        if (cameras + *added > 7) return 1;
        ++*added;
        const int v = cameras + *added;
        // The twin starts as a copy and differs only in what is set below. The pointer is handed
        // to the driver's record table.
        auto* twin = new LVCamDrvInfo(*real);
        driver->records[v - 1] = twin;
        s.handles[v] = s.handles[i];
        twin->typeCode = twin_code;
        // Taken as a copy before either name is written, since the real camera's name is changed
        // as well.
        const std::string base = real->cameraName;
        copy_name(twin->cameraName, base + " Conv.");
        copy_name(real->cameraName, base + " EMCCD");
        if (LVCamDrvGetVerbose())
            std::printf("Open: adding virtual camera %d (%s)...\n", i, twin->cameraName);
        twin->numSpeeds = 2, twin->speeds[0] = 1000.0, twin->speeds[1] = 5000.0;
        twin->currentSpeed = 1;
        twin->numGains = 2, twin->gains[0] = 1.0f, twin->gains[1] = 2.0f;
        twin->emGain = 0;
        // The position in this array is the port entry: 0 is the EM port, 1 the conventional one.
        // The port must be selected before its table is read, and the conventional port stays
        // selected afterwards.
        LVCamDrvInfo* ports[2] = {real, twin};
        for (int entry = 0; entry < 2; ++entry) {
            select_port(s.handles[i], entry,
                        "Open: unable to get the readout port index.\n  Error=%d, %s\n",
                        "Open: unable to change to std ccd readout port.\n  Error=%d, %s\n");
            // Gains are not read, as that would replace the EM table and the twin's two factors
            // with plain index numbers.
            if (PVCamReadSpeedTable(s.handles[i], ports[entry], false) != 0) return 1;
            twin->virtualCamera = 1;
        }
    }
    return 0;
}

int PVCamDriver::SetGain(int index, int g) {
    LVCamDrvInfo* r = GetCamRecord(index);
    pvcam::DriverState& s = pvcam::state();
    // Checked before the camera is touched, so a refused number leaves both the camera and
    // currentGain as they were.
    if (g < 1 || g > r->numGains) {
        std::fprintf(stderr, "SetGain: invalid gain number (%d, max=%d).\n", g, r->numGains);
        return 1;
    }
    const bool verbose = LVCamDrvGetVerbose() != 0;
    if (verbose) std::printf("SetGain: setting %s gain to %d\n", r->cameraName, g);
    const std::int16_t h = s.handles[index];
    const int type = r->typeCode;
    if (!PVCamIsEMType(type)) {
        int indices[3] = {};
        bool port_first = false;
        // An unknown type falls back to library index 1, and a number beyond the row takes the
        // row's last index.
        int n = gain_indices(type, indices, &port_first);
        int library = 1;
        if (n == 0)
            std::fprintf(stderr, "SetGain: camera %d has an unknown camera type (%d).\n", index,
                         type);
        else
            library = g <= n ? indices[g - 1] : indices[n - 1];
        if (port_first)
            select_port(h, 1, "SetGain: unable to get the readout port index.\n  Error=%d, %s\n",
                        "SetGain: unable to change to std ccd readout port.\n  Error=%d, %s\n");
        if (verbose)
            std::printf("SetGain: setting gain to %.2fX (gain #%d)...\n", r->gains[g - 1], g);
        // Records that the conventional gain is below the index that the EM branch wants on that
        // port: 3, or 2 for type 45, whose twin is type 46.
        s.conventionalGain = library < 3 && !(type == 46 && library == 2) ? 1 : 0;
        const bool ok = pl_spdtab_set_gain(h, static_cast<std::int16_t>(library)) != 0;
        r->currentGain = g;
        return ok ? 0 : 1;
    }
    int result = 0;
    if (s.conventionalGain) {
        select_port(h, 1, "LVCamSetGain: unable to get the readout port index.\n  Error=%d, %s\n",
                    "LVCamSetGain: unable to change to std ccd readout port.\n  Error=%d, %s\n");
        // The flag is cleared only on success, so after a failure the next EM gain tries this step
        // again.
        if (pl_spdtab_set_gain(h, type == 45 ? 2 : 3))
            s.conventionalGain = 0;
        else
            result = 1;
    }
    // Has to follow the conventional step, which leaves entry 1 selected.
    select_port(h, 0, "SetGain: unable to get the readout port index.\n  Error=%d, %s\n",
                "SetGain: unable to change to EM ccd readout port.\n  Error=%d, %s\n");
    std::uint16_t m = 0;
    if (!pl_get_param(h, PARAM_GAIN_MULT_FACTOR, ATTR_MAX, &m)) {
        std::fprintf(stderr, "GetGain: invalid EMCCD gain parameter...\n");
        return 1;
    }
    // Number 22 of type 45 is step 21, setting 150; number 1 of a linear model with a maximum of
    // 4095 is setting 2113.
    int setting = type == 43 || type == 45 ? PVCamEvolveEMGain(g - 1, m)
                                           : PVCamLinearEMGain(g, r->numGains, m);
    if (setting == 0) setting = 1;
    if (setting > m) setting = m;
    if (verbose) std::printf("SetGain: setting gain to %.2fX (gain #%d)...\n", r->gains[g - 1], g);
    // The library reads the value through a pointer, so it is handed over as a 16-bit variable,
    // the type the maximum was read with.
    std::uint16_t value = static_cast<std::uint16_t>(setting);
    if (!pl_set_param(h, PARAM_GAIN_MULT_FACTOR, &value)) {
        std::fprintf(stderr,
                     "SetGain: unable to change to camera %d EM ccd gain to %d.\n  Error=%d, %s\n",
                     index, setting, pl_error_code(), pvcam::error_text());
        result = 1;
    }
    r->currentGain = g;
    return result;
}

int PVCamDriver::GetGain(int index, int gain, float* value) {
    LVCamDrvInfo* r = GetCamRecord(index);
    if (gain < 1 || gain > r->numGains) {
        std::fprintf(stderr, "GetGain %d: %d is an invalid gain number.\n", index, gain);
        return 1;
    }
    // A null pointer is accepted, which makes the call a plain range check.
    if (value) *value = r->gains[gain - 1];
    return 0;
}

int PVCamDriver::GetNumGains(int index, int* count) {
    LVCamDrvInfo* r = GetCamRecord(index);
    if (LVCamDrvGetVerbose())
        std::printf("The number of gain settings is %d (cam type=%d).\n", r->numGains, r->typeCode);
    if (count) *count = r->numGains;
    return 0;
}
