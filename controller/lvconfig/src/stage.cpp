// The stage, illuminator, focus-hold and mirror-turret questions.

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ask.hpp"
#include "lvconfig/wizard.hpp"
#include "mc770/cfg.h"

namespace lvconfig {

namespace {

// Section names shared by the reads and writes below; a spelling change here moves both together.
const char* const kMic = "Microscope Configuration";
const char* const kStage = "Stage Configuration";
const char* const kX = "X Axis Motor";
const char* const kY = "Y Axis Motor";
const char* const kZ = "Z Axis Motor";
const char* const kFi = "Fluorescence Illuminator";
const char* const kFocus = "Steadyline Auto Focus";
const char* const kTurret = "Mirror Turret Motor";
const char* const kOlympus = "Olympus Control Unit";

// Gives the INI text of a measured value, so digits past the second decimal are lost: 264.987 is
// stored as "264.99".
std::string fixed2(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Asks until the value lies in [low, high]; the prompt takes the default.
double ask_value(const std::function<void(double)>& prompt, double low, double high, double def) {
    char answer[WIZ_ANSWER_SIZE];
    double value = def;
    for (;;) {
        prompt(def);
        if (WIZ_iAskValue(answer, low, high, def, &value) == 1) return value;
        // A refused entry comes back as the default, so the next prompt shows the same default
        // again and not the refused number.
        def = value;
    }
}

// Per-type columns of the stage axes (types 4, 6, 7, 8).
int column(int type) {
    // The result indexes the four-entry tables in stage(). That method accepts 4, 6, 7 and 8 for a
    // fitted stage, so the default branch stands for 8. A new type needs its own case here and a
    // further entry in each table.
    switch (type) {
        case 4:
            return 0;
        case 6:
            return 1;
        case 7:
            return 2;
        default:
            return 3;
    }
}

// The part string is what the operator's entry is compared with. The line is a printf format whose
// %d receives the mirror's zero-based position; it spells the part number out again, so both
// copies must agree.
struct Mirror {
    const char* part;
    const char* line;
};

const Mirror kMirrors[] = {
    {"83-604120-000",
     "%d   CFP/YFP     83-604120-000   415-445:490-510                 455-485:520-550"},
    {"83-604121-000",
     "%d   GFP/mCh     83-604121-000   425-495:555-590                 500-550:600-675"},
    {"83-604275-000",
     "%d   Quad        83-604275-000   325-375:481-502:547-565:636-656 "
     "438-478:506-543:576-630:667-719"},
    {"83-605310-000",
     "%d   CFP/YFP     83-605310-000   400-454:496-528                 463-487:537-559"},
    {"83-605311-000",
     "%d   C/YFP/mCh   83-605311-000   400-454:496-528:558-593         463-487:537-550:602-648"},
    {"83-605312-000",
     "%d   Quad        83-605312-000   381-401:464-492:531-556:619-644 "
     "409-456:500-523:564-611:652-700"},
    {"83-605313-000",
     "%d   Quad-mCh    83-605313-000   381-401:464-492:561-590:625-644 "
     "409-456:500-553:598-617:652-700"},
    {"83-605311-001",
     "%d   C/YFP/mCh   83-605311-001   400-454:496-528:568-593         463-487:537-559:602-675"},
    {"83-605312-001",
     "%d   Quad        83-605312-001   381-401:464-492:531-556:619-644 "
     "409-456:500-523:564-611:652-700"},
    {"83-605313-001",
     "%d   Quad-mCh    83-605313-001   381-401:464-492:561-590:625-644 "
     "409-456:500-553:598-617:652-700"},
    {"83-605311-002",
     "%d   C/YFP/mCh   83-605311-002   400-453:497-527:560-592         463-487:537-550:602-662"},
    {"83-605311-003",
     "%d   C-Y-mCh    83-605311-003  400-453:497-527:557-592          463-487:537-549:602-662"},
    {"83-605312-002",
     "%d   D-F-T-C    83-605312-002  381-412:464-492:531-565:619-646  "
     "420-456:500-523:573-611:654-700"},
    {"83-605313-002",
     "%d   D-F-mCh-C  83-605313-002  381-412:464-492:557-590:625-646  "
     "420-456:500-549:598-617:654-700"},
};

// The table formats use only index and ignore the surplus part argument, which printf permits; the
// format for unlisted parts uses both. Operator text must be passed as part and never as format,
// or a percent sign in it would be interpreted.
std::string format_line(const char* format, int index, const char* part) {
    char text[512];
    std::snprintf(text, sizeof text, format, index, part);
    return text;
}

}  // namespace

void Wizard::stage() {
    // A positive stored type is used directly, with anything above 8 mapped to 6. Otherwise the
    // type is worked out from the motor settings.
    int type = read_int(kStage, "Stage Type", 0);
    if (type > 0) {
        state_.stageType = type > 8 ? 6 : type;
    } else {
        int model = read_int(kMic, "Lumenvale Model", 0);
        // The last digit of the model number is the stage type, because this method ends by
        // writing the model as three numbers in a row: 714 gives 4. A missing or zero model gives
        // -1, which equals the "nothing found" value below and so raises no message.
        int from_model = model > 0 ? model % 10 : -1;
        // The sign is dropped, since the comparisons below look at the size of the gain alone.
        double gain = std::fabs(read_double(kZ, "Motor Gain", 0.0));
        int x_motors = read_int(kStage, "Number of X Motors", 0);
        int z_motors = read_int(kStage, "Number of Z Motors", 0);
        int found_type = -1;
        // Without a Z motor the found type stays -1. Gains of 0.8 and 0.4 need no X motor, while
        // the types 3 to 5 do.
        if (z_motors > 0) {
            if (std::fabs(gain - 0.8) <= 0.001 || std::fabs(gain - 0.4) <= 0.001) found_type = 1;
            if (x_motors > 0) {
                if (std::fabs(gain - 0.333333) <= 0.001) found_type = 3;
                // 0.26795 and 0.26794 lie only 0.00001 apart, so these two tests need the tighter
                // tolerance. With 0.001 both would match and the later one would always win,
                // turning type 4 into 5.
                if (std::fabs(gain - 0.26795) <= 0.000001) found_type = 4;
                if (std::fabs(gain - 0.26794) <= 0.000001) found_type = 5;
            }
        }
        if (from_model != found_type)
            std::fputs("Inconsistent stage types within INI file.\n", stderr);
        // The type derived from the motors wins over the model digit; a mismatch is only reported.
        // Types 1, 3 and 5 can come out here although the list below does not accept them as
        // answers.
        state_.stageType = found_type;
    }
    type = ask_list(
        [] {
            std::printf("\nStage Types:\n");
            std::printf("    0. None\n");
            std::printf("    %d. XYZ Stage, Stage3\n", 4);
            std::printf("    %d. XYZ Stage, Tilt\n", 6);
            std::printf("    %d. XYZ Stage, Tilt, Ext. Travel\n", 7);
            std::printf("    %d. Microtiter Stage\n", 8);
        },
        state_.stageType, [](int v) { return v == 0 || v == 4 || v == 6 || v == 7 || v == 8; },
        "Invalid answer. Try again.\n");
    state_.stageType = type;

    // Everything in this block describes a fitted stage. For type 0 only the model string after
    // the block is written.
    if (type != 0) {
        // Type 4 has its own Z limits: a gain of 105 to 160 and an offset of 2500 to 4000, against
        // 240 to 290 and 100 to 1800 for the other types. The factory texts shown in the prompts
        // lie inside the matching range.
        bool type4 = type == 4;
        const char* z_factory = type4 ? "134.0" : "265.0";
        const char* offset_factory = type4 ? "3120.0" : "750.0";
        double z_gain = ask_value(
            [z_factory](double d) {
                std::printf("\nStage Z Gain (factory: %s) [%.2f]: ", z_factory, d);
            },
            type4 ? 105 : 240, type4 ? 160 : 290, read_double(kZ, "Distance Per Revolution", 265));
        double z_offset = ask_value(
            [offset_factory](double d) {
                std::printf("\nStage Z Offset (factory: %s) [%.2f]: ", offset_factory, d);
            },
            type4 ? 2500 : 100, type4 ? 4000 : 1800, read_double(kZ, "Home Position Offset", 750));
        double x_gain = ask_value([](double d) { std::printf("\nStage X Gain [%.2f]: ", d); }, 485,
                                  515, read_double(kX, "Distance Per Revolution", 500));
        // The Y gain is negative, with limits that mirror those of X. Typing 500 is refused, -500
        // is accepted.
        double y_gain = ask_value([](double d) { std::printf("\nStage Y Gain [%.2f]: ", d); }, -515,
                                  -485, read_double(kY, "Distance Per Revolution", -500));

        // Stays true for types 4, 6 and 7, which are not asked. For type 8 an empty answer means
        // no, which protects limits already aligned to a plate.
        bool factory_xy = true;
        if (type == 8) {
            std::printf("\nWarning: The X/Y coordinate system of a microtiter stage may already\n");
            std::printf(" have been aligned to plate coordinates, you may not want to reset the\n");
            std::printf(" X/Y motor configuration.\n");
            factory_xy = ask_yes_no("\nUse factory X/Y motor configuration (y/n)? [n]: ");
        }

        // All tables below are ordered by type 4, 6, 7, 8. Type 7 gives column 2, for example, so
        // Y gets 200 steps, 800 counts and a travel of 50000 while X keeps 400, 1600 and 25000.
        const int c = column(type);
        set_int(kStage, "Stage Type", type);
        set_int(kStage, "Number of X Motors", 1);
        set_int(kStage, "Number of Y Motors", 1);
        set_int(kStage, "Number of Z Motors", 1);

        static const char* const base_xy[] = {"3", "3", "3", "150"};
        static const char* const vel_xy[] = {"2000 0 0 0", "2000 0 0 0", "2000 0 0 0",
                                             "3000 0 0 0"};
        static const char* const cur_xy[] = {"0.6", "0.6", "0.6", "0.9"};

        // X axis.
        static const char* const x_steps[] = {"400", "400", "400", "200"};
        // Encoder counts are four times the steps in each column, 400 to 1600 and 200 to 800; the
        // Y and Z values follow the same ratio. Change the two tables together.
        static const char* const x_enc[] = {"1600", "1600", "1600", "800"};
        static const char* const x_travel[] = {"25000", "25000", "25000", "106000"};
        // The limits are plus and minus half the travel: 25000 gives 12500 either way and 106000
        // gives 53000. The Y and Z tables are built alike.
        static const char* const x_min[] = {"-12500", "-12500", "-12500", "-53000"};
        static const char* const x_max[] = {"12500", "12500", "12500", "53000"};
        // A null entry means the key is not written, so a type 4 stage keeps whatever direction
        // its file holds.
        static const char* const x_dir[] = {nullptr, "-1", "-1", "+1"};
        set_int(kX, "Motor Number", motors_.x);
        set(kX, "Base Velocity", base_xy[c]);
        set(kX, "Velocity Table", vel_xy[c]);
        set(kX, "Acceleration Table", "70000 0 0 0");
        set(kX, "Steps per Revolution", x_steps[c]);
        set(kX, "Encoder Counts per Revolution", x_enc[c]);
        set(kX, "Stepping Current", cur_xy[c]);
        set(kX, "Holding Current", "0.6");
        set(kX, "LMC Value", "50");
        set(kX, "Full Travel", x_travel[c]);
        // Only the two position limits depend on the operator's choice. Travel, gain, home offset
        // and the other keys are written in either case.
        if (factory_xy) {
            set(kX, "Minimum Position", x_min[c]);
            set(kX, "Maximum Position", x_max[c]);
        }
        set(kX, "Home Position Offset", "1250");
        if (x_dir[c]) set(kX, "Initialization Direction", x_dir[c]);
        set(kX, "Distance Per Revolution", fixed2(x_gain));
        // The scale has just been stored as Distance Per Revolution, so the gain key goes and the
        // file holds one scale per axis.
        remove(kX, "Motor Gain");
        set(kX, "Motor Type", "18001");
        ensure_motion_keys(kX);

        // Y axis.
        static const char* const y_steps[] = {"400", "400", "200", "200"};
        static const char* const y_enc[] = {"1600", "1600", "800", "800"};
        // Y differs from X in columns 2 and 3: type 7 travels 50000 instead of 25000, and type 8
        // travels 71000 instead of 106000.
        static const char* const y_travel[] = {"25000", "25000", "50000", "71000"};
        static const char* const y_min[] = {"-12500", "-12500", "-25000", "-35500"};
        static const char* const y_max[] = {"12500", "12500", "25000", "35500"};
        static const char* const y_home[] = {"1250", "1250", "1250", "500"};
        // Where a direction is given, its sign is the opposite of the X entry in the same column.
        static const char* const y_dir[] = {nullptr, "+1", "+1", "-1"};
        set_int(kY, "Motor Number", motors_.y);
        set(kY, "Base Velocity", base_xy[c]);
        set(kY, "Velocity Table", vel_xy[c]);
        set(kY, "Acceleration Table", "70000 0 0 0");
        set(kY, "Steps per Revolution", y_steps[c]);
        set(kY, "Encoder Counts per Revolution", y_enc[c]);
        set(kY, "Stepping Current", cur_xy[c]);
        set(kY, "Holding Current", "0.6");
        set(kY, "LMC Value", "50");
        set(kY, "Full Travel", y_travel[c]);
        if (factory_xy) {
            set(kY, "Minimum Position", y_min[c]);
            set(kY, "Maximum Position", y_max[c]);
        }
        set(kY, "Home Position Offset", y_home[c]);
        if (y_dir[c]) set(kY, "Initialization Direction", y_dir[c]);
        set(kY, "Distance Per Revolution", fixed2(y_gain));
        remove(kY, "Motor Gain");
        set(kY, "Motor Type", "18001");
        ensure_motion_keys(kY);

        // Z axis.
        static const char* const z_travel[] = {"4000", "1000", "1000", "1566"};
        static const char* const z_min[] = {"-2000", "-500", "-500", "-783"};
        static const char* const z_max[] = {"2000", "500", "500", "783"};
        set_int(kZ, "Motor Number", motors_.z);
        set(kZ, "Base Velocity", "200");
        set(kZ, "Velocity Table", type4 ? "700 0 0 0" : "1000 0 0 0");
        set(kZ, "Acceleration Table", type4 ? "8000 0 0 0" : "30000 0 0 0");
        set(kZ, "Steps per Revolution", "400");
        set(kZ, "Encoder Counts per Revolution", "1600");
        set(kZ, "Stepping Current", "0.6");
        set(kZ, "Holding Current", "0.6");
        set(kZ, "LMC Value", type4 ? "15" : "5");
        set(kZ, "Full Travel", z_travel[c]);
        set(kZ, "Minimum Position", z_min[c]);
        set(kZ, "Maximum Position", z_max[c]);
        set(kZ, "Initialization Direction", "-1");
        set(kZ, "Distance Per Revolution", fixed2(z_gain));
        set(kZ, "Home Position Offset", fixed2(z_offset));
        // This is the key from which the stage type is inferred at the top of the method. Stage
        // Type has been written above, so a later run takes the type from there and does not need
        // the gain.
        remove(kZ, "Motor Gain");
        set(kZ, "Motor Type", "18001");
        ensure_motion_keys(kZ);
    }

    // Without a camera the middle number is 0, which keeps the stage type in last place.
    int first_camera = cameras_.empty() ? 0 : cameras_.front();
    char model[64];
    // Microscope type 7, first camera 1 and stage type 4 give "714". The stage type must stay last
    // and a single digit, because it is read back with model % 10. The answer has to be in state_
    // by now.
    std::snprintf(model, sizeof model, "%d%d%d", state_.microscopeType, first_camera,
                  state_.stageType);
    set(kMic, "Lumenvale Model", model);
}

void Wizard::focus_hold(bool on) {
    // Reads state_.stageType, so stage() has to run before this to have the current answer taken
    // into account.
    const std::string conversion = numbered("Coordinate Conversion", 1);
    if (on) {
        set(kFocus, "Type", "1");
        set(kFocus, "Max Sample Wait", "500");
        set(kFocus, "Window Fraction", "0.28");
        set(kFocus, "Z LMC", "2.0");
        set(kFocus, "Velocity", "30");
        // Only a type 8 stage with focus hold on keeps the conversion section. The early return is
        // what saves it from the removal at the end of the method.
        if (state_.stageType == 8) {
            char tilt[64];
            // The %f format writes six decimals, so the stored text is "-22.110000".
            std::snprintf(tilt, sizeof tilt, "%f", -22.11);
            set(conversion, "Transform Type", "0");
            set(conversion, "Tilt Range", tilt);
            return;
        }
    } else {
        update(kFocus, "Type", "0");
    }
    // Reached when focus hold is off, and when it is on with a stage type other than 8, so a
    // conversion section from an earlier type 8 setup does not linger.
    CFG_iRemoveEntireSection(loc_.ini.c_str(), conversion.c_str(), 0);
}

void Wizard::illuminator() {
    int found_old = 0;
    // Comes before the first read of the section, so that settings filed under the other spelling
    // are found by the reads below.
    CFG_iRenameSection(loc_.ini.c_str(), "Fluorescense Illuminator", &found_old, kFi);
    // An automated illuminator is stored as its laser path, 2 to 4, and not as the menu's 1. That
    // is why any positive value is turned into menu choice 1.
    int current = read_int(kFi, "Type", 0);
    int type = ask_list(
        [] {
            std::printf("\nFluorescence Illuminator type: \n");
            std::printf("    %d. Olympus (traditional)\n", 0);
            std::printf("    %d. Automated (formerly TBKFI)\n", 1);
        },
        current > 0 ? 1 : 0, [](int v) { return v == 0 || v == 1; },
        "Invalid answer. Try again.\n");
    // The traditional choice ends here: focus hold is switched off, and the laser path,
    // concentrator and motor steps are skipped, leaving state_.laserPath unchanged.
    if (type == 0) {
        set(kFi, "Type", "0");
        focus_hold(false);
        return;
    }

    int focus = read_int(kFocus, "Type", 0);
    // The prompt captures focus by value before the assignment, so a repeated prompt still shows
    // the type read from the file.
    focus = ask_list(
        [focus] {
            std::printf("\nAutofocus type: %d\n", focus);
            std::printf("    %d. None\n", 0);
            std::printf("    %d. \"Steadyline (tm)\"\n", 1);
        },
        focus, [](int v) { return v == 0 || v == 1; }, "Invalid answer. Try again.\n");
    focus_hold(focus == 1);

    // These two values stand when there is no laser chassis: concentrator not installed and path
    // 2. Both still reach the file, through the calls after the block.
    int concentrator = -1;
    state_.laserPath = 2;
    if (state_.laserChassis != 0) {
        if (state_.laserChassis == 2)
            set("Laser Configuration", "Number of Expander Positions", "1");
        int path = 2;
        // The half-wave motor must be tested first. Path 4 sets up both it and the Tirf Motor, so
        // testing the Tirf Motor first would suggest 3 for a system configured as 4.
        if (read_int("Tirf Half Wave 1 Motor", "Motor Number", 0) > 0)
            path = 4;
        else if (read_int("Tirf Motor", "Motor Number", 0) > 0)
            path = 3;
        state_.laserPath = ask_list(
            [] {
                std::printf("\nLaser Source Path Type: \n");
                std::printf("    %d. PK Only\n", 2);
                std::printf("    %d. Tirf Only\n", 3);
                std::printf("    %d. Tirf with PK\n", 4);
            },
            path, [](int v) { return v >= 2 && v <= 4; }, "Invalid answer. Try again.\n");
        // A missing key gives -1, the same number the menu uses for not installed.
        int channel = read_int("Beam Concentrator", "Motor Number", -1);
        concentrator = ask_list(
            [channel] {
                std::printf("\nBeam Concentrator channel [%d]: \n", channel);
                std::printf("    %d. Not Installed\n", -1);
                std::printf("    %d. Emulator\n", 0);
                std::printf("    %d. Factory Default\n", 13);
            },
            channel, [](int v) { return v == -1 || v == 0 || v == 13; },
            "Invalid answer. Try again.\n");
    }
    // Needs state_.laserPath, so it has to follow the path question.
    illuminator_motors();
    set_int("Beam Concentrator", "Motor Number", concentrator);
    set("Beam Concentrator", "Delay", "3000");

    // Must come after illuminator_motors(), which writes motor number 9 for this section; asked
    // earlier, the 0 written on a yes would be overwritten.
    if (ask_yes_no("\nShould Broadband CVF Motor be disabled? (y/n) [n]: "))
        set("Broadband CVF Motor", "Motor Number", "0");
}

void Wizard::illuminator_motors() {
    const int path = state_.laserPath;
    // Path 2 is not asked and keeps false; the motors this flag affects are written only for paths
    // 3 and 4.
    bool factory = false;
    if (path == 3 || path == 4) {
        std::printf("\nWarning: TIRF has been configured for this system.  If the TIRF motors\n");
        std::printf("  have already been aligned you may not want to use factory offsets.\n");
        std::printf("\nUse factory TIRF motor configuration (y/n)? [n]: ");
        char answer[WIZ_ANSWER_SIZE];
        int value = 0;
        // An empty line also returns 1 from the reader, hence the extra test on the text. "y" and
        // nonzero numbers such as "1" mean yes; "0", "n" and an empty line mean no.
        bool number = WIZ_iAskInteger(answer, 0, 0, 0, &value) == 1 && answer[0] != '\0';
        factory = answer[0] == 'y' || (number && value != 0);
    }
    // Stores the path itself, which illuminator() later reads as "automated" because it is above
    // zero.
    set_int(kFi, "Type", path);

    struct Motor {
        const char* section;
        // A null min, max or homing_position leaves that key untouched in the file. The other
        // fields are passed on without a test and need a string. The initialisers below are
        // positional, so a new field must go in at the same place in each of them.
        const char *number, *distance, *encoder, *min, *max, *homing_move, *homing_position, *lmc;
    };
    auto write = [this](const Motor& m) {
        set(m.section, "Motor Number", m.number);
        set(m.section, "Distance Per Revolution", m.distance);
        set(m.section, "Encoder Counts per Revolution", m.encoder);
        if (m.min) set(m.section, "Minimum Position", m.min);
        if (m.max) set(m.section, "Maximum Position", m.max);
        set(m.section, "Homing Move", m.homing_move);
        if (m.homing_position) set(m.section, "Homing Position", m.homing_position);
        set(m.section, "LMC Value", m.lmc);
        set(m.section, "Steps per Revolution", "200");
    };
    // The field stop minimum is kept if the file already has one, whatever was answered about
    // factory values; -91 only fills a gap. The text read is not used, just the fact that it
    // exists.
    std::string ignored;
    const char* field_min =
        read_text("Field Stop Motor", "Minimum Position", &ignored) ? nullptr : "-91";
    write({"Field Stop Motor", "7", "200", "800", field_min, "0", "150", "5", "0"});
    write({"Kohler Critical Motor", "8", "200", "800", "-50", "0", "120", "3", "0"});
    write({"Broadband CVF Motor", "9", "100", "800", "0", "25", "-150", "0", "0"});
    // Without factory offsets the aligned values stay; a section that has
    // none yet gets the factory ones, since the motor cannot be homed without.
    auto aligned_or = [&](const char* section, const char* key, const char* value) {
        std::string kept;
        // With factory set, the value is returned without looking at the file. Otherwise null is
        // returned for an existing key, which makes write() skip it. With a stored Maximum
        // Position of 5300 and no factory reset, 5300 stays; with no such key, 5500 is written.
        return factory || !read_text(section, key, &kept) ? value : nullptr;
    };
    if (path == 3 || path == 4) {
        write({"Tirf Motor", "10", "-500", "800", "0",
               aligned_or("Tirf Motor", "Maximum Position", "5500"), "10000", "5500", "0"});
        // These two limits are aligned values as well, but unlike the homing values they are not
        // filled in when missing.
        if (factory) {
            set("Tirf Motor", "Minimum TIRF Position", "1000");
            set("Tirf Motor", "Maximum TIRF Position", "2000");
        }
        // No aligned_or here: the Tirf Z values are written in full on both TIRF paths, whatever
        // the operator answered.
        write({"Tirf Z Motor", "15", "200", "0", "-1750", "2280", "-5000", "-1764", "100"});
    }
    if (path == 4) {
        write({"Tirf Half Wave 1 Motor", "11", "200", "0", "-3200", "0", "13500",
               aligned_or("Tirf Half Wave 1 Motor", "Homing Position", "320"), "30"});
        write({"Tirf Half Wave 2 Motor", "12", "200", "0", "-3200", "0", "13500",
               aligned_or("Tirf Half Wave 2 Motor", "Homing Position", "320"), "30"});
    }
    // Motor number 0 marks a motor as unused. illuminator() tests these numbers for being above
    // zero, so the zeros make the next run suggest path 2 again.
    if (path == 2) {
        update("Tirf Z Motor", "Motor Number", "0");
        update("Tirf Motor", "Motor Number", "0");
    }
    // Path 3 also clears the half-wave motors; if number 11 stayed from an earlier path 4, the
    // next run would suggest 4.
    if (path == 2 || path == 3) {
        update("Tirf Half Wave 1 Motor", "Motor Number", "0");
        update("Tirf Half Wave 2 Motor", "Motor Number", "0");
    }
}

void Wizard::mirror_turret() {
    // The default is rebuilt from the keys that the switch below writes. The Olympus unit is
    // tested first, then a turret motor. Filters without either mean a turret turned by hand, and
    // no filters at all mean that mirror info was removed.
    int def;
    if (read_int(kOlympus, "Motorized Mirror Unit", 0) > 0)
        def = 1;
    else if (read_int(kTurret, "Motor Number", 0) > 0)
        def = 2;
    else if (read_int(kTurret, "Number of Filters", 0) != 0)
        def = 0;
    else
        def = 3;
    int type = ask_list(
        [] {
            std::printf("\nMirror Turret Type: \n");
            std::printf("     %d. Non-Motorized\n", 0);
            std::printf("     %d. Olympus Controller\n", 1);
            std::printf("     %d. Quietstep Control\n", 2);
            std::printf("     %d. Remove mirror info\n", 3);
        },
        def, [](int v) { return v >= 0 && v <= 3; }, "Invalid answer. Try again.\n");

    // Each case clears the keys of the controllers it does not use, so that at most one drive is
    // active and the tests above find the same choice on the next run.
    switch (type) {
        case 0:
            update(kOlympus, "Motorized Mirror Unit", "0");
            update(kTurret, "Motor Number", "0");
            break;
        case 1: {
            set(kOlympus, "Motorized Mirror Unit", "1");
            int port = ask_list(
                [] {
                    std::printf("\nOlympus Mirror Turret Communication Port:\n");
                    for (int i = 1; i <= 6; ++i) std::printf("     %d. COM%d\n", i, i);
                },
                read_int(kOlympus, "Olympus Control Channel", 5),
                [](int v) { return v >= 1 && v <= 6; }, "Invalid answer. Try again.\n");
            // The channel is the COM number itself, 1 to 6; without a stored value, 5 is
            // suggested.
            set_int(kOlympus, "Olympus Control Channel", port);
            update(kTurret, "Motor Number", "0");
            break;
        }
        case 2:
            update(kOlympus, "Motorized Mirror Unit", "0");
            set(kTurret, "Motor Number", "14");
            set(kTurret, "Axis Name", "MIRROR");
            set(kTurret, "Steps per Revolution", "6");
            break;
        // Stands for answer 3, as the check above lets only 0 to 3 through. It returns at once
        // because there are no mirrors left to describe.
        default:
            update(kOlympus, "Motorized Mirror Unit", "0");
            update(kTurret, "Motor Number", "0");
            set(kTurret, "Number of Filters", "0");
            return;
    }

    // The turret type is already written by now, so a no here only leaves the mirror list and its
    // count as they were.
    if (!ask_yes_no(
            "\nSelect mirrors by part number and overwrite current configuration? (y/n) [n]: "))
        return;
    int current = read_int(kTurret, "Number of Filters", 0);
    int count = ask_list(
        [current] { std::printf("\nNumber of mirrors (%d-6) [%d]? ", 1, current); }, current,
        [](int v) { return v >= 1 && v <= 6; }, "Invalid number of mirrors. Try again.\n", 0);
    // The count is stored before the mirrors are asked for, and the loop then writes exactly that
    // many entries. Entries with higher numbers from a longer list are not touched here.
    set_int(kTurret, "Number of Filters", count);

    for (int n = 1; n <= count; ++n) {
        std::printf("\nMirror Number %d: \n", n);
        std::string line;
        // Goes round until a line has been built. Turning down the defaults for an unknown part
        // leaves line empty, and the part number is asked again.
        while (line.empty()) {
            // At most 255 characters are kept, so the part plus the fixed text of the default line
            // fits the 512 bytes in format_line.
            char part[256];
            WIZ_iAskText("Enter part#: ", part, sizeof part);
            // The number inside the line counts from 0 while the key counts from 1: part
            // 83-604121-000 entered as mirror 2 is stored under Mirror2 as a line starting with "1
            // GFP/mCh".
            for (const Mirror& m : kMirrors)
                if (strcasecmp(part, m.part) == 0) line = format_line(m.line, n - 1, m.part);
            if (!line.empty()) break;
            // On a yes, the part number goes into the line as typed, and the words Name,
            // ReflectionBands and TransmissionBands fill the columns for which no data is known.
            if (ask_yes_no("Unrecognized part number, do you want to use it with defaults? [n] "))
                line = format_line(
                    "%d   Name        %s   ReflectionBands         TransmissionBands", n - 1, part);
        }
        char key[32];
        std::snprintf(key, sizeof key, "Mirror%d", n);
        set(kTurret, key, line);
    }
}

}  // namespace lvconfig
