// The wizard's flow: file locations, start, and the question groups.

#include "lvconfig/wizard.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "ask.hpp"
#include "mc770/cfg.h"

namespace lvconfig {

namespace {

// The groups below look up and store their general keys under this heading, so a changed spelling
// would make existing values read as missing and start a second section.
const char* const kMicSection = "Microscope Configuration";

std::string decimal(int value) {
    return std::to_string(value);
}

}  // namespace

// A given dir wins over env, and env is then ignored. With dir "/opt/lv" the INI is
// /opt/lv/mc770_lv/config/mc770_lv.ini. With no dir and env "/srv/lv" it is
// /srv/lv/config/mc770_lv.ini, while software_dir stays "/".
Locations compute_locations(const char* dir, const char* env) {
    Locations loc;
    if (dir) {
        loc.software_dir = dir;
        // The empty test must come first, because back() on an empty string is undefined. An empty
        // dir therefore becomes "/", just like a null one.
        if (loc.software_dir.empty() || loc.software_dir.back() != '/') loc.software_dir += '/';
    } else {
        loc.software_dir = "/";
    }
    // env names the product root itself, so "mc770_lv" is appended only to a software directory.
    // An env that is set but empty counts as given and yields "/config/mc770_lv.ini".
    std::string root = (dir || !env) ? loc.software_dir + "mc770_lv" : std::string(env);
    loc.ini = root + "/config/mc770_lv.ini";
    loc.pvcam = root + "/bin/PVCAM.INI";
    return loc;
}

// Types below 101, such as the emulator's 0, keep the defaults declared in MotorNumbers. The
// eyepiece number is not assigned here, so it keeps its default for real controllers too.
MotorNumbers motor_numbers_for(int quietstep_system) {
    MotorNumbers m;
    if (quietstep_system >= 101) {
        m.x = 6;
        m.y = 5;
        m.z = 4;
        m.emission = 3;
        m.excitation = 1;
        m.nd = 2;
    }
    return m;
}

// Differs from update() only in the second flag, 1 here and 0 there. Use this one when the key has
// to exist afterwards, as the keypad group does.
void Wizard::set(const std::string& section, const char* key, const std::string& value) {
    CFG_iWriteField(loc_.ini.c_str(), section.c_str(), key, value.c_str(), 1, 1, 0, 0);
}

void Wizard::set_int(const std::string& section, const char* key, int value) {
    set(section, key, decimal(value));
}

void Wizard::update(const std::string& section, const char* key, const std::string& value) {
    CFG_iWriteField(loc_.ini.c_str(), section.c_str(), key, value.c_str(), 1, 0, 0, 0);
}

// Passes an empty value with only the third flag set, which asks for the key to go instead of
// being written as blank.
void Wizard::remove(const std::string& section, const char* key) {
    CFG_iWriteField(loc_.ini.c_str(), section.c_str(), key, "", 0, 0, 1, 0);
}

// The fallback is loaded before the read and the result code is ignored, so a value that the read
// does not store comes back as the fallback.
int Wizard::read_int(const std::string& section, const char* key, int fallback) {
    char text[256];
    int value = fallback;
    CFG_iReadField(loc_.ini.c_str(), section.c_str(), key, text, CFG_INT, &value, nullptr, nullptr,
                   nullptr, 0);
    return value;
}

double Wizard::read_double(const std::string& section, const char* key, double fallback) {
    double value = fallback;
    read_double_if(section, key, &value);
    return value;
}

// The type tag and the pointer slot belong together: CFG_DOUBLE uses the fourth pointer, CFG_INT
// the first. The caller's variable is passed straight through, which is what lets read_double()
// preset its fallback.
bool Wizard::read_double_if(const std::string& section, const char* key, double* value) {
    char text[256];
    return CFG_iReadField(loc_.ini.c_str(), section.c_str(), key, text, CFG_DOUBLE, nullptr,
                          nullptr, nullptr, value, 0) == CFG_OK;
}

// The caller's string is assigned only after CFG_OK, so on failure it keeps whatever it held
// before.
bool Wizard::read_text(const std::string& section, const char* key, std::string* value) {
    char text[256];
    if (CFG_iReadField(loc_.ini.c_str(), section.c_str(), key, text, CFG_TEXT, nullptr, nullptr,
                       nullptr, nullptr, 0) != CFG_OK)
        return false;
    *value = text;
    return true;
}

// The library call searches for two strings at once. The same text is given twice to fill both
// places, and only the first result counts.
bool Wizard::found(const std::string& file, const std::string& text) {
    int first = 0, second = 0;
    CFG_iFindStrings(file.c_str(), text.c_str(), &first, text.c_str(), &second);
    return first != 0;
}

// Keeps a usable value exactly as the user spelled it and replaces only a missing or unknown one:
// "Manual" stays, "driven" becomes "motorized". The two keys are judged separately.
void Wizard::ensure_motion_keys(const std::string& section) {
    // The words the controller's motor reader takes, in the cases it takes.
    auto holds_any = [](const std::string& text, std::initializer_list<const char*> words) {
        // This is a substring match on three spellings per word, so text around the word does no
        // harm, but a mixed form such as "mAnual" is not recognised.
        for (const char* w : words)
            if (text.find(w) != std::string::npos) return true;
        return false;
    };
    std::string text;
    if (!read_text(section, "Motion Source", &text) ||
        !holds_any(text, {"motorized", "Motorized", "MOTORIZED", "manual", "Manual", "MANUAL"}))
        set(section, "Motion Source", "motorized");
    // If this read fails, text still holds the Motion Source value. The || stops before that stale
    // text is tested.
    if (!read_text(section, "Position Known", &text) ||
        !holds_any(text, {"true", "True", "TRUE", "false", "False", "FALSE"}))
        set(section, "Position Known", "true");
}

bool Wizard::append_section(const std::string& file, const std::string& section) {
    // The leading newlines put the heading on a line of its own even when the text before it has
    // no line end.
    std::string text = "\n\n[" + section + "]";
    int result = 0;
    CFG_iInsertLineAfterSection(file.c_str(), "BOGUSasdfkljqewr", text.c_str(), &result, 1);
    return result != 0;
}

// Runs before the question groups because they look sections up by their current headings. It
// returns false only when the user declines, and that happens before the backup and the first
// edit.
bool Wizard::start() {
    std::printf("\nLumenvale Controller Configuration. Version %s (%s/%s)", "5.40", "28310",
                "00060");
    std::printf("\n===================================================================\n\n");
    std::printf("   Configuration changes will be applied to\n   %s\n\n", loc_.ini.c_str());
    std::printf("\nNote: The default answer will be provided in square brackets [] and\n");
    std::printf("        when applicable also indicate the current configuration.\n");
    std::printf("\nAre you sure that you want to continue (y/n) [n]? ");
    char answer[WIZ_ANSWER_SIZE];
    if (!WIZ_bAskYesNo(answer)) {
        std::printf("\nNothing was changed: %s is as it was.\n", loc_.ini.c_str());
        return false;
    }

    // Points into loc_.ini, so it holds only as long as that string is not modified or reassigned.
    const char* ini = loc_.ini.c_str();
    std::printf("\nCreating archive of current configuration file...\n");
    // The copy has to be made before the renames below, since they already alter the configuration
    // file.
    CFG_iBackupConfigFile(ini, "lvcfg");

    // The local found hides the member function found() for the rest of this method.
    int shutter = 0, laser = 0, found = 0;
    CFG_iFindStrings(ini, "Shutter Configuration Information", &shutter,
                     "Laser Configuration Information", &laser);
    if (shutter) {
        std::printf("\nCorrecting Shutter Configuration Information section heading...\n");
        CFG_iRenameSection(ini, "Shutter Configuration Information", &found,
                           "Shutter Configuration");
    }
    if (laser) {
        std::printf("\nCorrecting Laser Configuration Information section heading...\n");
        CFG_iRenameSection(ini, "Laser Configuration Information", &found, "Laser Configuration");
    }
    int camera1 = 0, unused = 0;
    // Only one heading is wanted here, so it is searched twice and the second result is dropped.
    // Later sections are numbered from "Camera 2", which leaves the first one plain "Camera".
    CFG_iFindStrings(ini, "Camera 1", &camera1, "Camera 1", &unused);
    if (camera1) {
        std::printf("\nCorrecting Camera 1 section heading...\n");
        CFG_iRenameSection(ini, "Camera 1", &found, "Camera");
    }

    char text[256];
    int port = 0;
    // The shutter update runs only for files that still keep the port under the microscope
    // section. io_controller() stores it as "Port Address" under [MIC].
    if (CFG_iReadField(ini, kMicSection, "MIC Port Address", text, CFG_INT, &port, nullptr, nullptr,
                       nullptr, 0) == CFG_OK)
        CFG_iApplyMicShutterUpdates(ini, port);
    return true;
}

// Has to run before any group that writes motor numbers, because motors_ is filled from the type
// chosen here.
void Wizard::motor_system() {
    int current = read_int(kMicSection, "Quietstep System", 0);
    // Type 101 is no longer in the menu and the check below rejects it, so it is turned into 102
    // first to give the question an acceptable default.
    if (current == 101) {
        std::printf("\nUpgrading configuration from Quietstep type %d to type %d.\n\n", 101, 102);
        current = 102;
    }
    int type = ask_list(
        [] {
            std::printf("\nQuietstep Type:\n");
            std::printf("    %3d.   Emulator\n", 0);
            std::printf("    %3d.   Serial\n", 102);
            std::printf("    %3d.   USB\n", 103);
        },
        current, [](int v) { return v == 0 || v == 102 || v == 103; },
        "Invalid answer. Try again.\n");
    state_.quietstepSystem = type;
    motors_ = motor_numbers_for(type);
    set_int(kMicSection, "Quietstep System", type);

    // Only the serial type has a port, baud rate and delay. A library that can't be installed is
    // reported on standard error, and the questions carry on.
    if (type == 102) {
        std::string reason;
        if (!install_serial_library(CFG_GetSwRoot(), &reason))
            std::fprintf(stderr, "Unable to install the serial stage-motor library (%s).\n",
                         reason.c_str());
        int port = read_int(kMicSection, "Quietstep Comm Port", 0);
        port = ask_list(
            [port] {
                // This menu prints its own selection line. port is captured by value, so the
                // prompt shows the stored port while the same variable receives the answer.
                std::printf("\nSerial Quietstep Communication Port:\n");
                for (int i = 1; i <= 6; ++i) std::printf("     %d. COM%d\n", i, i);
                std::printf("Selection (factory: 1) [%d]: ", port);
            },
            port, [](int v) { return v >= 1 && v <= 6; }, "Invalid answer. Try again.\n", 0);
        set_int(kMicSection, "Quietstep Comm Port", port);
        set_int(kMicSection, "Quietstep Comm Baud", 57600);
        set_int(kMicSection, "Quietstep Comm Predelay", 20000);
    }

    double timeout = read_double(kMicSection, "Inactivity Timeout", 14400.0);
    // This test must precede the lower limit: comparing NaN with 10 is false, and so is infinity
    // below 10, so either would otherwise be written out.
    if (!std::isfinite(timeout)) {
        std::fprintf(stderr, "Inactivity Timeout %g is not a number of seconds: 14400.0 written.\n",
                     timeout);
        timeout = 14400.0;
    }
    // Small, zero and negative timeouts are replaced without a message: 5 becomes 14400.0, while
    // 10 itself is kept.
    if (timeout < 10) timeout = 14400.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", timeout);
    set(kMicSection, "Inactivity Timeout", text);
}

// The type stored in micType steers later groups: types 3 and 4 open the illumination source
// question, any type but 0 offers the MIC eyepiece sensors, and it settles the photosensor type.
void Wizard::io_controller() {
    int current = read_int("MIC", "Chassis Model", 0);
    int type = ask_list(
        [] {
            std::printf("\nMicroscope Instrument Controller (MIC) Types:\n");
            std::printf("    %d. None.\n", 0);
            std::printf("    %d. Stand-alone MIC (Halvora and K/X).\n", 1);
            std::printf("    %d. IC/MIC.\n", 2);
            std::printf("    %d. IC/MIC with TTL.\n", 3);
            std::printf("    %d. IC/MIC with USBIO.\n", 4);
        },
        current, [](int v) { return v >= 0 && v <= 4; }, "Unrecognized answer. Try again.\n");
    set_int("MIC", "Chassis Model", type);
    state_.micType = type;
    // Types 1 to 3 get a port address. For 0 and 4 the key is removed, so that an address from an
    // earlier setup does not linger.
    if (type >= 1 && type <= 3)
        set_int("MIC", "Port Address", 888);
    else
        remove("MIC", "Port Address");
}

void Wizard::illumination_source() {
    const char* const ssi = "Solid State Illumination";
    state_.illuminationSource = 100;
    state_.lampCount = read_int(kMicSection, "Number of Lamps", 0);
    char text[256];
    int type = 0;
    // CFG_NO_SECTION separates a missing section from a missing key. Only the former needs the
    // heading inserted; in both cases type stays 0.
    if (CFG_iReadField(loc_.ini.c_str(), ssi, "Type", text, CFG_INT, &type, nullptr, nullptr,
                       nullptr, 0) == CFG_NO_SECTION) {
        int placed = 0;
        std::string header = std::string("[") + ssi + "]";
        CFG_iInsertLineAfterSection(loc_.ini.c_str(), ssi, header.c_str(), &placed, 1);
    }
    state_.ssiType = type;

    int source = 100;
    // The default is inferred from what the file describes. With MIC type 4, a stored engine type
    // 6 and one lamp it is 200, both sources; without a lamp it is 101.
    if (state_.micType >= 3 && state_.ssiType >= 1) source = state_.lampCount < 1 ? 101 : 200;
    if (state_.micType >= 3) {
        source = ask_list(
            [] {
                std::printf("\nIllumination Source Type:\n");
                std::printf("    %d. Arc Lamp.\n", 100);
                std::printf("    %d. Solid State Illumination.\n", 101);
                std::printf("    %d. Dual Source (Arc Lamp and SSI).\n", 200);
            },
            source, [](int v) { return v == 100 || v == 101 || v == 200; },
            "Invalid answer. Try again.\n");
    } else {
        source = 100;
    }
    state_.illuminationSource = source;
    // With an arc lamp alone the engine type is cleared and the remaining engine questions are
    // skipped. Stored port values are left as they were, and extraSetBase is not touched.
    if (source == 100) {
        set_int(ssi, "Type", 0);
        state_.ssiType = 0;
        return;
    }

    type = ask_list(
        [] {
            std::printf("\nSolid State Illumination Type:\n");
            std::printf(" NOTE: Wavelength/channel information of the SSI device will be.\n");
            std::printf(
                "       stored in the excitation filter sections (sequentially if "
                "needed.)\n");
            std::printf("     %d. Lumencor Aura Live Cell (1 prong power)\n", 1);
            std::printf("     %d. Lumencor Aura Fixed Cell (1 prong power)\n", 2);
            std::printf("     %d. Lumencor Spectra Dual Protocol (7 channel)\n", 3);
            std::printf("     %d. Lumencor Spectra Live Cell (6 prong power)\n", 4);
            std::printf("     %d. Lumencor Spectra Fixed Cell (6 prong power)\n", 5);
            std::printf("     %d. Lumencor Spectra III (7 channel)\n", 6);
        },
        state_.ssiType, [](int v) { return v >= 1 && v <= 6; }, "Invalid answer. Try again.\n");
    set_int(ssi, "Type", type);
    state_.ssiType = type;

    int channel = ask_list(
        [] {
            std::printf("\nSolid State Illumination Communication Port:\n");
            for (int i = 1; i <= 6; ++i) std::printf("     %d. COM%d\n", i, i);
        },
        read_int(ssi, "Control Channel", 3), [](int v) { return v >= 1 && v <= 6; },
        "Invalid answer. Try again.\n");
    set_int(ssi, "Control Channel", channel);

    // Only MIC type 3 has a TTL choice. With type 4 the key is still written, as 0, replacing any
    // stored port.
    int ttl = 0;
    if (state_.micType == 3) {
        ttl = ask_list(
            [] {
                std::printf("\nSSI MIC TTL Trigger Port:\n");
                std::printf("     0.  Port 1 (labeled \"1-7\")\n");
                std::printf("     1.  Port 2 (labeled \"8-14\")\n");
            },
            read_int(ssi, "TTL Port", 0), [](int v) { return v == 0 || v == 1; },
            "Invalid answer. Try again.\n");
    }
    set_int(ssi, "TTL Port", ttl);

    // extraSetBase feeds the later count of extra filter sets. Type 6 gives 3 with both sources
    // and 2 alone; type 1 gives 2 with both sources, and alone leaves the value as it was.
    bool seven_channel = type == 3 || type == 6;
    if (source == 200)
        state_.extraSetBase = seven_channel ? 3 : 2;
    else if (seven_channel)
        state_.extraSetBase = 2;
}

void Wizard::microscope_type() {
    char text[256];
    int model = 0;
    CFG_iReadField(loc_.ini.c_str(), kMicSection, "Lumenvale Model", text, CFG_INT, &model, nullptr,
                   nullptr, nullptr, 0);
    // The first digit of the stored model is the stand, so "206" offers 2. The test of model comes
    // first because text has no defined content when nothing was read; in that case the default is
    // 2.
    int current = (model > 0 && text[0] >= '0' && text[0] <= '9') ? text[0] - '0' : 2;
    int type = ask_list(
        [] {
            std::printf("\nMicroscope Types: \n");
            std::printf("    %d. Olympus IMT2\n", 1);
            std::printf("    %d. Olympus IX70\n", 2);
            std::printf("    %d. Zeiss Axiovert 100\n", 3);
            std::printf("    %d. Nikon TE 200/300\n", 4);
            std::printf("    %d. Olympus IX71\n", 5);
        },
        current, [](int v) { return v >= 1 && v <= 5; }, "Invalid answer. Try again.\n");
    state_.microscopeType = type;

    const char* const ep = "Eyepiece Filter Wheel";
    const char* const fw = "Filter Wheel Configuration";
    int wheel;
    // These two stands fix the wheel type, so no question is asked and scripted input must not
    // supply an answer.
    if (type == 1 || type == 3) {
        if (type == 1) {
            std::printf("Updating eyepiece filter wheel information for an IMT2...\n");
            wheel = 14001;
        } else {
            std::printf("Updating eyepiece filter wheel information for an Axiovert 100...\n");
            wheel = 14002;
        }
    } else {
        int mic = state_.micType;
        wheel = ask_list(
            [mic] {
                std::printf("\nEyepiece Filter Wheel Types: \n");
                std::printf("    %5d. No position sensor\n", 14000);
                std::printf("    %5d. Olympus IMT2 style position sensor (old)\n", 14001);
                std::printf("    %5d. Zeiss Axiovert style position sensor (old)\n", 14002);
                if (mic == 0) {
                    std::printf(
                        "NOTE: the MIC position sensor is not available because a MIC "
                        "model was not configured.\n");
                } else {
                    std::printf("    %5d. 6 position MIC sensor\n", 14003);
                    std::printf("    %5d. 7 position MIC sensor\n", 14004);
                }
            },
            read_int(ep, "Motor Type", 14000),
            [mic](int v) {
                // Must accept the same values as the menu prints: 14003 and 14004 only count when
                // a MIC was configured.
                return (v >= 14000 && v <= 14002) || (mic != 0 && (v == 14003 || v == 14004));
            },
            nullptr);
    }
    state_.eyepieceWheelType = wheel;
    // 14000 means there is no position sensor. The wheel then counts as 0, gets motor number 0 and
    // is marked as not at a known position.
    bool sensed = wheel != 14000;
    set_int(fw, "Number of EP Filter Wheels", sensed ? 1 : 0);
    set_int(ep, "Motor Number", sensed ? motors_.eyepiece : 0);
    set_int(ep, "Motor Type", wheel);
    set(ep, "Motion Source", "manual");
    set(ep, "Position Known", sensed ? "true" : "false");
    set(ep, "Velocity Table", "1.0 8.0 0.0 0.0");
    set(ep, "Acceleration Table", "4.0 8.0 0.0 0.0");
}

// A configured MIC decides the type, overriding the stored one. The question appears only with MIC
// type 0.
void Wizard::photosensor() {
    int type = read_int(kMicSection, "Photosensor Type", 0);
    if (state_.micType >= 1 && state_.micType <= 3) {
        type = 4;
        std::printf("\nUpdating Photosensor type to parallel MIC type %d.\n", type);
    } else if (state_.micType == 4) {
        type = 5;
        std::printf("\nUpdating Photosensor type to USB MIC type %d.\n", type);
    } else {
        type = ask_list(
            [] {
                std::printf("\nPhotosensor Types: \n");
                std::printf("    %d. None\n", 0);
                std::printf("    %d. TBK MIC (LV4)\n", 4);
                std::printf("    %d. TBK USB MIC\n", 5);
            },
            type, [](int v) { return v == 0 || v == 4 || v == 5; },
            "Invalid photosensor type. Try again.\n");
    }
    set_int(kMicSection, "Photosensor Type", type);
}

// A keypad takes the joystick entry as well, so the joystick question follows only when no keypad
// is chosen. Keypad and joystick share the codes 0, 3 and 4, hence the one check for both.
void Wizard::keypad_joystick() {
    const char* const js = "Joystick Configuration";
    auto allowed = [](int v) { return v == 0 || v == 3 || v == 4; };
    int keypad = ask_list(
        [] {
            std::printf("\nKeypad Types: \n");
            std::printf("    %d. None\n", 0);
            std::printf("    %d. TBL USB Keypad (resident)\n", 3);
            std::printf("    %d. TBL USB Keypad (TARN)\n", 4);
        },
        read_int(kMicSection, "Keypad Type", 4), allowed, "Invalid answer. Try again.\n");
    // The resident keypad is recorded through the joystick type alone, with the keypad type at 0.
    // The TARN keypad writes 4 to both keys.
    if (keypad == 3) {
        set_int(kMicSection, "Keypad Type", 0);
        set_int(js, "Type", 3);
    } else if (keypad == 4) {
        set_int(kMicSection, "Keypad Type", 4);
        set_int(js, "Type", 4);
    } else {
        // Set, not only updated: a missing key reads as keypad type 3.
        set_int(kMicSection, "Keypad Type", 0);
        set_int(js, "Type", 0);
        int joystick = ask_list(
            [] {
                std::printf("\nJoystick Types: \n");
                std::printf("    %d. None\n", 0);
                std::printf("    %d. TBK USB Joystick (resident)\n", 3);
                std::printf("    %d. TBK USB Joystick (TARN)\n", 4);
            },
            read_int(js, "Type", 0), allowed, "Invalid answer. Try again.\n");
        set_int(js, "Type", joystick);
    }
}

// The order is part of the logic: motor_system() fills motors_ and io_controller() fills micType
// before the groups that use them. Values are written group by group, so stopping halfway leaves
// the earlier answers in the file. Returns 1 when the user declines at the start, otherwise 0.
int Wizard::run() {
    if (!start()) return 1;
    motor_system();
    io_controller();
    illumination_source();
    microscope_type();
    cameras();
    stage();
    lasers();
    illuminator();
    shutters();
    camera_values();
    lamps();
    filter_wheels();
    mirror_turret();
    photosensor();
    keypad_joystick();
    std::printf("\nFinished.  Restart the Lumenvale Instrument Controller to affect changes.\n");
    WIZ_iPressAnyKey(1);
    return 0;
}

}  // namespace lvconfig
