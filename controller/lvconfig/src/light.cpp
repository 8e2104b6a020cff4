// The laser, shutter and lamp questions.

#include <strings.h>

#include <cstdio>
#include <string>

#include "ask.hpp"
#include "lvconfig/wizard.hpp"
#include "mc770/cfg.h"

namespace lvconfig {

namespace {

// Asks about lasers, shutters and lamps and sets the matching sections. The answers build on one
// another through state_: lasers stores laserChassis and multiplex_question stores multiplex, and
// shutters reads both to decide which shutter sections exist. lasers therefore has to run before
// shutters. Shutter sections are numbered without gaps in a fixed order, so a number depends on
// which sources and options come before it.
const char* const kLaser = "Laser Configuration";
const char* const kShutters = "Shutter Configuration";
const char* const kMic = "Microscope Configuration";

// The values are kept as text because they are set exactly as written here, so "10." and "10.0"
// stay distinct in the result.
struct LaserKind {
    int type;
    const char *name, *description, *wavelength, *bandpass, *max_mw, *min_pct, *max_pct, *delay,
        *method, *min_mv, *max_mv;
};

// type is the number the user picks and the value stored under Type, so existing numbers must not
// be reassigned. There is no type 8. For types 1 and 5 the Min MilliVolts value is greater than
// the Max, 4095 against 1.
const LaserKind kLasers[] = {
    {1, "406 nm", "Point Source iFLEX 2000 405/10, 406 nm", "406", "1", "20", "10.", "100.", "1.",
     "Continuous", "4095", "1"},
    {2, "488", "Coherent Sapphire, 488 nm", "488", "0.1", "20", "10.", "100.", "1.", "Continuous",
     "1", "2048"},
    {3, "532", "Coherent Compass 215M, 532 nm (rare)", "532", "0.1", "20", "5.", "100.", "40.",
     "Strobed", "25", "4095"},
    {4, "532", "BWTEK OEM 532-20 Analog, 532 nm", "532", "0.1", "21", "1.", "100.", "4.",
     "Continuous", "100", "1500"},
    {5, "410", "OZ Optics OZ-1000, 410 nm (rare)", "410", "1", "20", "10.", "100.", "1.",
     "Continuous", "4095", "1"},
    {6, "405", "Coherent Cube 405-50E, 405 nm", "405", "10.0", "100", "10.0", "100.0", "3.0",
     "Continuous", "0.0", "0.0"},
    {7, "488", "Coherent Sapphire 488 LP 50 mW, 488 nm", "488", "4", "50", "10.0", "100.0", "3.0",
     "Continuous", "0.0", "0.0"},
    {9, "561", "Coherent Sapphire 561 LP, 561 nm", "561", "4", "50", "10.0", "100.0", "3.0",
     "Continuous", "0.0", "0.0"},
    {10, "514", "Coherent Sapphire 514 LP, 514 nm", "514", "4", "50", "10.0", "100.0", "3.0",
     "Continuous", "0.0", "0.0"},
    {11, "640", "Coherent Cube 640-100C, 640 nm", "640", "9", "100", "10.0", "100.0", "3.0",
     "Continuous", "0.0", "0.0"},
    {12, "642", "MPB VFL-P-300-642, 642 nm", "642", "1", "300", "20.0", "100.0", "3.0",
     "Continuous", "0.0", "0.0"},
    {13, "405", "Vortran Stradus 405-100, 405 nm", "405", "5", "100", "1.0", "100.0", "3.0",
     "Continuous", "0.0", "0.0"},
    {14, "445", "Vortran Stradus 445-100, 445 nm", "445", "5", "100", "1.0", "100.0", "3.0",
     "Continuous", "0.0", "0.0"},
    {15, "488", "Coherent Sapphire 488 LP 100 mW, 488 nm", "488", "4", "100", "10.0", "100.0",
     "3.0", "Continuous", "0.0", "0.0"},
    {16, "514", "Coherent Sapphire 514 LP 100 mW, 514 nm", "514", "4", "100", "10.0", "100.0",
     "3.0", "Continuous", "0.0", "0.0"},
    {17, "568", "Coherent Sapphire 568 LP 50 mW, 568 nm", "568", "4", "50", "10.0", "100.0", "3.0",
     "Continuous", "0.0", "0.0"},
    {18, "568", "Coherent Sapphire 568 LP 100 mW, 568 nm", "568", "4", "100", "10.0", "100.0",
     "3.0", "Continuous", "0.0", "0.0"},
    {19, "568", "Coherent Sapphire 568 LP 150 mW, 568 nm", "568", "4", "150", "10.0", "100.0",
     "3.0", "Continuous", "0.0", "0.0"},
};

// Chassis 2 takes types 1 to 5; any other chassis takes 6 to 19 without 8. Every type accepted
// here must have a row in kLasers, because lasers looks up the row and uses it without a null
// check.
bool offered(int chassis, int type) {
    if (chassis == 2) return type >= 1 && type <= 5;
    return type >= 6 && type <= 19 && type != 8;
}

std::string shutter(int n) {
    return numbered("Illumination Shutter", n);
}

}  // namespace

// Stores the chassis first, since shutters needs it even when the answer is none or the section
// cannot be added.
void Wizard::lasers() {
    int current = read_int(kLaser, "Chassis Type", 0);
    int count = read_int(kLaser, "Number Of Lasers", 0);
    int chassis = ask_list(
        [] {
            std::printf("\nLaser Chassis Type: \n");
            std::printf("    %d. None\n", 0);
            std::printf("    %d. KBW Chassis\n", 2);
            std::printf("    %d. Q6 Chassis (USB)\n", 3);
        },
        current, [](int v) { return v == 0 || v == 2 || v == 3; }, "Invalid answer. Try again.\n");
    state_.laserChassis = chassis;
    if (chassis == 0) {
        set(kLaser, "Chassis Type", "0");
        set(kLaser, "Number Of Lasers", "0");
        // With no chassis just the two counters are reset; the numbered laser sections are left as
        // they are.
        return;
    }
    // Also the highest channel number accepted for a laser: 3 on chassis 2 and 4 on chassis 3.
    const int limit = chassis == 2 ? 3 : 4;
    const int expanders = chassis == 2 ? 4 : 1;
    count = ask_list(
        [limit, count] {
            std::printf("\n");
            std::printf("Number of Lasers (1-%d) [%d]? ", limit, count);
        },
        count, [limit](int v) { return v >= 1 && v <= limit; },
        "Invalid number of lasers. Try again.\n", 0);

    int present = 0;
    WIZ_iEnsureSection(kLaser, loc_.ini.c_str(), &present);
    if (!present) {
        std::fprintf(stderr, "Unable to add laser configuration section (%s).\n", kLaser);
        return;
    }
    set_int(kLaser, "Number Of Lasers", count);
    set_int(kLaser, "Chassis Type", chassis);
    set_int(kLaser, "Number of Expander Positions", expanders);
    // One trigger for each camera, plus one if a camera control model is set: two cameras with a
    // control model give 3.
    if (chassis == 3)
        set_int(kLaser, "Input Triggers",
                static_cast<int>(cameras_.size()) + (state_.cameraControlModel != 0 ? 1 : 0));

    for (int n = 1; n <= count; ++n) {
        const std::string section = numbered("Laser", n);
        int type = ask_list(
            [n, chassis] {
                std::printf("\nLaser Number %d: \n", n);
                for (const LaserKind& k : kLasers) {
                    if (!offered(chassis, k.type)) continue;
                    if (chassis == 2)
                        std::printf("    %d. %s\n", k.type, k.description);
                    else
                        std::printf("   %2d. %s\n", k.type, k.description);
                }
            },
            read_int(section, "Type", 0), [chassis](int v) { return offered(chassis, v); },
            nullptr);
        // Types 1, 2 and 4 have fixed factory channels 1, 2 and 3; other types use the laser's own
        // number. The result is within limit, because n never exceeds count and count has been
        // checked against it. The channel already stored wins over the factory one as the default.
        int factory = type == 1 ? 1 : type == 2 ? 2 : type == 4 ? 3 : n;
        int channel = read_int(section, "Channel", factory);
        channel = ask_list(
            [n, factory, channel] {
                std::printf("\nLaser %d Channel (factory: %d) [%d]: ", n, factory, channel);
            },
            channel, [limit](int v) { return v >= 1 && v <= limit; },
            "Invalid laser channel. Try again.\n", 0);

        WIZ_iEnsureSection(section.c_str(), loc_.ini.c_str(), &present);
        // The menu check accepts just the types that offered allows, and those have a row, so kind
        // is set after this loop.
        const LaserKind* kind = nullptr;
        for (const LaserKind& k : kLasers)
            if (k.type == type) kind = &k;
        set_int(section, "Type", type);
        set_int(section, "Channel", channel);
        set(section, "Name", kind->name);
        set(section, "Description", kind->description);
        set(section, "Wavelength", kind->wavelength);
        set(section, "Bandpass", kind->bandpass);
        set(section, "Maximum Power (mw)", kind->max_mw);
        set(section, "Minimum Power (pct)", kind->min_pct);
        set(section, "Maximum Power (pct)", kind->max_pct);
        set(section, "Power Change Delay", kind->delay);
        set(section, "Control Method", kind->method);
        set(section, "Min MilliVolts", kind->min_mv);
        set(section, "Max MilliVolts", kind->max_mv);
        set(section, "Max Dormant Time", "1800.");
        // Type 3 is the one row with the "Strobed" method, so it alone needs the strobe keys.
        if (type == 3) {
            set(section, "Strobe Polarity", "0");
            set(section, "Strobe Time", ".1");
        }
    }
}

// Detects existing multiplex hardware by the name of shutter 3, ignoring case. That number is
// right because shutters asks this just for source 100, where EX is 1, TRANS is 2 and EX2 follows
// as 3.
void Wizard::multiplex_question() {
    std::string name;
    bool exists =
        read_text(shutter(3), "Shutter Name", &name) && strcasecmp(name.c_str(), "EX2") == 0;
    int answer = ask_list(
        [] {
            std::printf("\nMultiplex hardware installed? \n");
            std::printf("    0. No Multiplex hardware present\n");
            std::printf("    1. Multiplex hardware installed\n");
        },
        exists ? 1 : 0, [](int v) { return v == 0 || v == 1; },
        "Please enter 0 or 1. Try again.\n");
    state_.multiplex = answer;
    if (answer == 0 && exists) {
        std::printf("Removing EX2 section...\n");
        // Removing EX2 must come before the rename, which moves the next shutter into its number.
        // EX, TRANS, EX2, LASER becomes EX, TRANS, LASER, with LASER now as 3, so its section is
        // carried over.
        CFG_iRemoveEntireSection(loc_.ini.c_str(), shutter(3).c_str(), 0);
        int renamed = 0;
        CFG_iRenameSection(loc_.ini.c_str(), shutter(4).c_str(), &renamed, shutter(3).c_str());
    } else if (answer == 1) {
        set(kShutters, "Number of Emission Shutters", "0");
    }
}

// Sets the shutter sections in the order light source, TRANS, EX2, LASER, PK. For source 200 with
// chassis 3 and laser path 4 and no multiplex, the arc shutter is 1, the second source 2, TRANS 3,
// LASER 4 and PK 5, and the total is 5.
void Wizard::shutters() {
    // Controller type for the board-driven shutters: microscope types 1 to 3 give 1, type 4 gives
    // 4 and anything else gives 0.
    const int ct = (state_.micType >= 1 && state_.micType <= 3) ? 1 : state_.micType == 4 ? 4 : 0;
    const int source = state_.illuminationSource;
    // Keys written only for the parallel controller.
    auto ct1 = [this, ct](const std::string& section, const char* key, const char* value) {
        // Removing the key in the other case matters on a second run: if the microscope type has
        // changed, a value left from controller type 1 would otherwise remain.
        if (ct == 1)
            set(section, key, value);
        else
            remove(section, key);
    };

    if (source == 100 || source == 200) {
        int type = ask_list(
            [] {
                std::printf("\nArc Lamp Shutter Type: \n");
                std::printf("    %d. Standard\n", 1);
                std::printf("    %d. Fast\n", 2);
            },
            2, [](int v) { return v == 1 || v == 2; }, "Invalid shutter type. Try again.\n");
        bool fast = type == 2;
        // The multiplex question depends on a fast arc shutter, source 100 and a laser path other
        // than 4. If it is not asked, state_.multiplex keeps the value it had on entry.
        if (fast && source == 100 && state_.laserPath != 4) multiplex_question();
        const std::string s = shutter(1);
        remove(s, "Opening Current");
        set(s, "Shutter Name", "EX");
        set(s, "Channel", "1");
        set_int(s, "Controller Type", ct);
        set(s, "Light Source Type", "100");
        set(s, "Shutter Control Type", "2");
        set(s, "Open Time", fast ? "5" : "25");
        set(s, "Close Time", fast ? "0" : "25");
        ct1(s, "Holding Current", fast ? "10" : "0.00");
        set(s, "Full Voltage Time", fast ? "10" : "25");
        set(s, "Hold Voltage", fast ? "10" : "0.00");
    }
    if (source == 101 || source == 200) {
        // Source 200 has both light sources, so this shutter follows the arc lamp's as number 2.
        // With source 101 it is the first one.
        const std::string s = shutter(source == 101 ? 1 : 2);
        remove(s, "Opening Current");
        set(s, "Shutter Name", "EX");
        set(s, "Channel", "1");
        set(s, "Controller Type", "2");
        set(s, "Light Source Type", "101");
        set(s, "Shutter Control Type", "2");
        set(s, "Open Time", "5");
        set(s, "Close Time", "0");
    }

    // Number of shutters taken by the light sources: two for source 200, otherwise one. TRANS is
    // next.
    const int d = source == 200 ? 2 : 1;
    {
        const std::string s = shutter(d + 1);
        // Read before the keys below are changed, because it supplies the default. The LED choice
        // sets a maximum of 196 or 1530, so a later run offers 102; a missing key or 0 offers 103.
        double intensity = read_double("MIC", "Maximum Intensity", 0.0);
        int trans = ask_list(
            [] {
                std::printf("\nTrans Illumination Type? \n");
                std::printf("    %d. LED illumination\n", 102);
                std::printf("    %d. Oly bulb illumination\n", 103);
            },
            intensity < 0.1 ? 103 : 102, [](int v) { return v == 102 || v == 103; },
            "Invalid answer. Try again.\n");
        remove(s, "Opening Current");
        // The LED range depends on the controller: 133 to 196 for type 1, 30 to 1530 for the
        // others. The ND intensity levels are removed for both lamp kinds.
        if (trans == 102) {
            set("MIC", "Minimum Intensity", ct == 1 ? "133" : "30");
            set("MIC", "Maximum Intensity", ct == 1 ? "196" : "1530");
            remove("MIC", "ND Intensity Levels");
            set(s, "Open Time", "0");
            set(s, "Light Source Type", "102");
        } else {
            update("MIC", "Minimum Intensity", "0");
            update("MIC", "Maximum Intensity", "0");
            remove("MIC", "ND Intensity Levels");
            set(s, "Open Time", "25");
            set(s, "Full Voltage Time", "25");
            set(s, "Hold Voltage", "0.00");
            set(s, "Light Source Type", "103");
            ct1(s, "Holding Current", "0.00");
        }
        set(s, "Shutter Name", "TRANS");
        set(s, "Channel", "2");
        set_int(s, "Controller Type", ct);
        set(s, "Shutter Control Type", "2");
        set(s, "Close Time", "0");
    }

    // Number of the last shutter handled so far. The sections below take the next number, and the
    // final value becomes the shutter count.
    int last = d + 1;
    if (state_.multiplex) {
        last = d + 2;
        const std::string s = shutter(last);
        remove(s, "Opening Current");
        set(s, "Shutter Name", "EX2");
        set(s, "Channel", "3");
        set_int(s, "Controller Type", ct);
        set(s, "Light Source Type", "100");
        set(s, "Shutter Control Type", "2");
        set(s, "Open Time", "5");
        set(s, "Close Time", "0");
        ct1(s, "Holding Current", "10");
        set(s, "Full Voltage Time", "10");
        set(s, "Hold Voltage", "10");
    }

    if (state_.laserChassis != 0) {
        const std::string s = shutter(last + 1);
        int present = 0;
        WIZ_iEnsureSection(s.c_str(), loc_.ini.c_str(), &present);
        if (present) {
            remove(s, "Opening Current");
            set(s, "Shutter Name", "LASER");
            // Chassis 3 has its own controller, type 3 on channel 1. Chassis 2 uses the
            // microscope's controller, on channel 4 for microscope types below 4 and channel 2
            // otherwise.
            if (state_.laserChassis == 3) {
                set(s, "Controller Type", "3");
                set(s, "Channel", "1");
            } else {
                set_int(s, "Controller Type", ct);
                set(s, "Channel", state_.micType < 4 ? "4" : "2");
            }
            set(s, "Light Source Type", "104");
            set(s, "Shutter Control Type", "2");
            set(s, "Open Time", "25");
            set(s, "Close Time", "25");
            set(s, "Full Voltage Time", "10");
            set(s, "Hold Voltage", "4.31");
            ct1(s, "Holding Current", "4.31");
        }
        last += 1;
        // The PK shutter exists just for laser path 4 and needs a laser chassis, since this test
        // is inside that branch. It goes directly after LASER.
        if (state_.laserPath == 4) {
            const std::string pk = shutter(last + 1);
            WIZ_iEnsureSection(pk.c_str(), loc_.ini.c_str(), &present);
            if (present) {
                remove(pk, "Opening Current");
                set(pk, "Shutter Name", "PK");
                set_int(pk, "Controller Type", ct);
                set(pk, "Channel", ct == 1 ? "3" : "1");
                set(pk, "Light Source Type", "104");
                set(pk, "Shutter Control Type", "2");
                set(pk, "Open Time", "25");
                set(pk, "Close Time", "25");
                set(pk, "Full Voltage Time", "10");
                set(pk, "Hold Voltage", "10");
                ct1(pk, "Holding Current", "10");
            }
            last += 1;
        }
    }
    set_int(kShutters, "Number of Illumination Shutters", last);
    // Run last and given ct, so the emission shutter uses the same controller type as the
    // board-driven shutters above.
    emission_shutter(ct);
}

// Numbered separately from the illumination shutters. The section's presence supplies the default
// answer, so removing it when the answer is 0 also makes 0 the default next time.
void Wizard::emission_shutter(int ct) {
    const std::string s = numbered("Emission Shutter", 1);
    bool exists = found(loc_.ini, s);
    int answer = ask_list(
        [] {
            std::printf("\nEmission shutter installed? \n");
            std::printf("    0. No shutter installed\n");
            std::printf("    1. Emission shutter installed\n");
        },
        exists ? 1 : 0, [](int v) { return v == 0 || v == 1; },
        "Please enter 0 or 1. Try again.\n");
    if (answer == 0) {
        set(kShutters, "Number of Emission Shutters", "0");
        CFG_iRemoveEntireSection(loc_.ini.c_str(), s.c_str(), 0);
        return;
    }
    int present = 0;
    WIZ_iEnsureSection(s.c_str(), loc_.ini.c_str(), &present);
    set(kShutters, "Number of Emission Shutters", "1");
    set(s, "Shutter Name", "EM");
    set(s, "Channel", "3");
    set_int(s, "Controller Type", ct);
    set(s, "Light Source Type", "110");
    set(s, "Shutter Control Type", "2");
    set(s, "Open Time", "25");
    set(s, "Close Time", "25");
    set(s, "Full Voltage Time", "25");
    set(s, "Hold Voltage", "0.00");
    // Same rule as ct1 in shutters: the holding current belongs to controller type 1 and is
    // removed for the rest.
    if (ct == 1)
        set(s, "Holding Current", "0.00");
    else
        remove(s, "Holding Current");
}

// Source 101 sets the lamp count to zero, sources 100 and 200 ask for it, and any other source
// changes nothing.
void Wizard::lamps() {
    const int source = state_.illuminationSource;
    if (source == 101) {
        set(kMic, "Number of Lamps", "0");
        return;
    }
    if (source != 100 && source != 200) return;
    int renamed = 0;
    // An unnumbered "Lamp" section becomes lamp 1. This has to happen before the loop, which would
    // otherwise not find lamp 1 and would add a new section beside the old one.
    CFG_iRenameSection(loc_.ini.c_str(), "Lamp", &renamed, numbered("Lamp", 1).c_str());
    int current = read_int(kMic, "Number of Lamps", 0);
    int count = ask_list(
        [current] { std::printf("\nNumber Quietstep Controlled Lamps [%d]:\n", current); }, current,
        [](int v) { return v >= 0 && v <= 2; },
        "MC770 currently only supports up to two quietstep controlled lamps. Try again.\n");
    set_int(kMic, "Number of Lamps", count);
    for (int i = 1; i <= count; ++i) {
        const std::string s = numbered("Lamp", i);
        // An existing section is reused, so keys other than the three set below keep their values.
        if (!found(loc_.ini, s)) {
            std::fprintf(stderr, "Adding [%s] section..\n", s.c_str());
            int present = 0;
            WIZ_iEnsureSection(s.c_str(), loc_.ini.c_str(), &present);
            if (!present) std::fprintf(stderr, "Error adding Lamp %d section.\n", i);
        }
        char name[32];
        std::snprintf(name, sizeof name, "Xe Lamp %d", i);
        set(s, "Name", name);
        set(s, "Interface", "Quietstep");
        // Lamps 1 and 2 map to channels 13 and 14.
        set_int(s, "Quietstep Channel", i + 12);
    }
}

}  // namespace lvconfig
