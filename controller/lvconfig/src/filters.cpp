// The filter-wheel questions and the factory filter tables.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ask.hpp"
#include "lvconfig/wizard.hpp"
#include "mc770/cfg.h"

namespace lvconfig {

namespace {

// Asks which emission, excitation and neutral density wheels are fitted, sets their motion keys,
// then settles how many extra filter sets exist and, if the user agrees, sets the factory tables.
// The builders before the Wizard methods return plain Table values, and write_filter_tables turns
// them into keys. The steps share state_: emission_wheel stores emWheelType and the density pass
// stores ndFilterCount, and both are read when the tables are written, so the order in
// filter_wheels matters. The light source and ssiType must already be in state_, because they
// decide which questions are asked and which tables are used.
const char* const kConfig = "Filter Wheel Configuration";
const char* const kEm = "Emission Filter Wheel";
const char* const kEx = "Excitation Filter Wheel";
const char* const kNd = "Neutral Density Filter Wheel";
const char* const kEp = "Eyepiece Filter Wheel";

// One filter as it appears in a table. The two values and the position are formatted by join into
// three parallel lists, so a filter's place in the vector ties its name to its numbers. Positions
// may repeat: several filter names can refer to the same wheel slot.
struct Filter {
    const char* name;
    double value1, value2, position;
};

// One filter table: its name, the keys between the name and the filter
// count, the filters, and the light engine's protocol (-1: none).
struct Table {
    std::string name;
    std::vector<std::pair<const char*, std::string>> keys;
    std::vector<Filter> filters;
    // At -1 the size of the filters list is used. Here m2 sets it, because its list can hold
    // entries that are not to be counted.
    int count = -1;  // "Number of Filters" when it differs from the list
    int protocol = -1;
};

// Builds one space-separated line from a single field of the filters. which selects the field: 0
// name, 1 value1, 2 value2, anything else position. For the filters of m5, which 1 with "%.1f"
// gives "0.0 470.0 535.0 525.0 632.0 0.0". An empty list gives an empty string.
std::string join(const std::vector<Filter>& filters, const char* format, int which) {
    std::string line;
    for (const Filter& f : filters) {
        // snprintf cuts an item at 63 characters, so longer names would be shortened rather than
        // overflow the buffer. Names must not contain spaces, since a space is also the separator
        // between items.
        char item[64];
        double v = which == 1 ? f.value1 : which == 2 ? f.value2 : f.position;
        // Names ignore format, which is why the caller may pass nullptr for which 0.
        if (which == 0)
            std::snprintf(item, sizeof item, "%s", f.name);
        else
            std::snprintf(item, sizeof item, format, v);
        if (!line.empty()) line += ' ';
        line += item;
    }
    return line;
}

std::string extra(const char* kind, int n) {
    return numbered(kind, n);
}

// The tables' labels follow the factory sheets: E excitation, M emission,
// P eyepiece; "wheel" selects the wheel form of the tables that have one.
Table e1() {
    return {"DAPI-FITC-TRITC-Cy5",
            {{"Light Source Type", "100"}},
            {{"BLANK", 0, 0, 0},
             {"DAPI", 360, 40, 1},
             {"FITC", 490, 20, 2},
             {"TRITC", 555, 25, 3},
             {"CY-5", 645, 30, 4},
             {"BLANK2", 0, 0, 5}}};
}
Table e2() {
    return {"CFP-YFP-mCh",
            {{"Motor Number", "1"}, {"Light Source Type", "100"}},
            {{"BLANK", 0, 0, 0},
             {"BLANK2", 0, 0, 5},
             {"CFP", 430, 24, 6},
             {"YFP", 500, 20, 7},
             {"GFP", 470, 40, 8},
             {"mCherry", 572, 35, 9}}};
}
// The ssi value 6 has its own wavelengths and widths; other values share one list. With wheel true
// the table goes to the main excitation section and carries a motor number. With wheel false it
// becomes an extra set named "Fixed", which keeps it apart from e1, whose name is already taken by
// the main set.
Table e3(int ssi, bool wheel) {
    bool t6 = ssi == 6;
    Table t{wheel ? "DAPI-FITC-TRITC-Cy5" : "Fixed",
            {},
            {{"DAPI", 390, t6 ? 22.0 : 18.0, 3},
             {"FITC", 475, 28, 2},
             {"TRITC", 542, t6 ? 33.0 : 27.0, 1},
             {"CY-5", t6 ? 631.0 : 632.0, t6 ? 28.0 : 22.0, 0},
             {"POL", 475, 28, 2}}};
    // Motor Number "0" is the same value excitation_or_nd_wheel sets for source 101, the source
    // for which wheel is true.
    if (wheel) t.keys.push_back({"Motor Number", "0"});
    t.keys.push_back({"Light Source Type", "101"});
    t.protocol = 0;
    return t;
}
// Values depend on whether ssi is 6, while positions have three variants. POL repeats the GFP
// values and position, so both names lead to slot 2 in every variant.
Table e4(int ssi, bool wheel) {
    bool t6 = ssi == 6;
    // Positions in the order of the filter list: CFP, YFP, GFP, mCherry, POL. For ssi 3 or 4, CFP
    // is at 5 and YFP at 6; ssi 6 also moves mCherry from 1 to 4; other values keep this default.
    // The order must stay in step with the list that indexes p.
    double p[5] = {3, 0, 2, 1, 2};
    if (ssi == 3 || ssi == 4) {
        double q[5] = {5, 6, 2, 1, 2};
        std::copy(q, q + 5, p);
    } else if (t6) {
        double q[5] = {5, 6, 2, 4, 2};
        std::copy(q, q + 5, p);
    }
    Table t{"CFP-YFP-mCh",
            {},
            {{"CFP", 438, t6 ? 29.0 : 24.0, p[0]},
             {"YFP", t6 ? 511.0 : 513.0, t6 ? 16.0 : 17.0, p[1]},
             {"GFP", 475, 28, p[2]},
             {"mCherry", t6 ? 576.0 : 575.0, t6 ? 23.0 : 25.0, p[3]},
             {"POL", 475, 28, p[4]}}};
    if (wheel) t.keys.push_back({"Motor Number", "0"});
    t.keys.push_back({"Light Source Type", "101"});
    t.protocol = 1;
    return t;
}
// Used for the extra set that the alexa option adds. mCherry follows the same rule as in e4: slot
// 4 with 576/23 when ssi is 6, otherwise slot 1 with 575/25. The other filters repeat the e3
// values for the same ssi.
Table e5(int ssi) {
    bool t6 = ssi == 6;
    Table t{"DAPI-FITC-mCh-Cy5",
            {{"Light Source Type", "101"}},
            {{"DAPI", 390, t6 ? 22.0 : 18.0, 3},
             {"FITC", 475, 28, 2},
             {"mCherry", t6 ? 576.0 : 575.0, t6 ? 23.0 : 25.0, t6 ? 4.0 : 1.0},
             {"CY-5", t6 ? 631.0 : 632.0, t6 ? 28.0 : 22.0, 0},
             {"POL", 475, 28, 2}}};
    t.protocol = 1;
    return t;
}
// Two tables that the multiplex branch stores as extra sets 2 and 3, first and second in that
// order. m6 and p6 return their pairs in the same order, so the three must be changed together.
std::pair<Table, Table> e6() {
    return {{"GFP-mCherry",
             {{"Motor Number", "1"}, {"Light Source Type", "100"}},
             {{"GFP", 470, 40, 8}, {"mCherry", 572, 35, 8}, {"BLANK", 0, 0, 0}}},
            {"CFP-YFP",
             {{"Motor Number", "1"}, {"Light Source Type", "100"}},
             {{"CFP", 430, 24, 6}, {"YFP", 500, 20, 6}, {"BLANK", 0, 0, 0}}}};
}

// Positions depend on the emission wheel type em. Type 5 uses slots 5 to 9 for the real filters,
// for example DAPI in 6, while other types use 1 to 5, with DAPI in 1.
Table m1(bool wheel, bool alexa, int em) {
    Table t{wheel ? "DAPI-FITC-TRITC-Cy5" : "Fixed", {}, {}};
    // With wheel types 3 and 4 and the alexa option there is no BLANK entry, because slot 0 is the
    // one m3 gives to mCherry on these wheels. The list then has five filters instead of six, and
    // the count follows the list.
    if (alexa && (em == 3 || em == 4)) {
        t.filters = {{"DAPI", 435, 48, 1},
                     {"FITC", 525, 48, 2},
                     {"TRITC", 597, 45, 3},
                     {"CY-5", 679, 34, 4},
                     {"POL", 0, 0, 5}};
    } else {
        bool five = em == 5;
        t.filters = {{"BLANK", 0, 0, 0},
                     {"DAPI", 435, 48, five ? 6.0 : 1.0},
                     {"FITC", 525, 48, five ? 5.0 : 2.0},
                     {"TRITC", 597, 45, five ? 7.0 : 3.0},
                     {"CY-5", 679, 34, five ? 8.0 : 4.0},
                     {"POL", 0, 0, five ? 9.0 : 5.0}};
    }
    return t;
}
// The list starts with the six ordinary filters and ends with three hs entries, which share
// position 0. On wheel type 5 the ordinary ones are moved, for example CFP from 1 to 2.
Table m2(int em, bool high_speed) {
    bool five = em == 5;
    Table t{"CFP-YFP-mCh",
            {},
            {{"BLANK", 0, 0, 0},
             {"CFP", 475, 24, five ? 2.0 : 1.0},
             {"YFP", 548, 22, five ? 3.0 : 2.0},
             {"GFP", 525, 48, five ? 5.0 : 3.0},
             {"mCherry", 625, 45, 4},
             {"POL", 0, 0, five ? 9.0 : 5.0},
             {"hsCFP", 475, 24, 0},
             {"hsYFP", 543, 13, 0},
             {"hsCherry", 632, 60, 0}}};
    // Without the high speed option the count is 6, which covers BLANK to POL; the hs names are
    // still in the lists but lie beyond the count. This works because they come last, so new
    // ordinary filters must go before them and raise the count.
    t.count = high_speed ? 8 : 6;
    // Dropping BLANK leaves eight entries on wheel type 5, which matches the count of 8 set above.
    if (five && high_speed) t.filters.erase(t.filters.begin());
    return t;
}
// Partner of e5 and p3 for the alexa option. The count is left to the list size, so it varies:
// five filters on wheels other than type 5, six on type 5, and seven on type 5 with high speed.
Table m3(int em, bool high_speed) {
    Table t{"DAPI-FITC-mCh-Cy5", {}, {}};
    // On these wheels mCherry takes slot 0, so there is no BLANK, and high_speed has no effect.
    if (em != 5) {
        t.filters = {{"DAPI", 435, 48, 1},
                     {"FITC", 525, 48, 2},
                     {"mCherry", 625, 45, 0},
                     {"CY-5", 679, 34, 4},
                     {"POL", 0, 0, 5}};
    } else {
        std::vector<Filter> five = {{"DAPI", 435, 48, 6},
                                    {"FITC", 525, 48, 5},
                                    {"mCherry", 625, 45, 4},
                                    {"CY-5", 679, 34, 8},
                                    {"POL", 0, 0, 9}};
        // The high speed list appends two filters that share slot 1, while the ordinary list puts
        // BLANK in front of the same five filters. The order of the list is the order of the names
        // set later.
        if (high_speed) {
            t.filters = five;
            t.filters.push_back({"hsGFP", 522, 44, 1});
            t.filters.push_back({"hsCherry", 632, 60, 1});
        } else {
            t.filters = {{"BLANK", 0, 0, 0}};
            t.filters.insert(t.filters.end(), five.begin(), five.end());
        }
    }
    return t;
}
// Emission table of the main set for the 100 and 200 sources. It takes no wheel type, so its
// positions 0 to 5 are the same whatever emission_wheel stored.
Table m4() {
    return {"DAPI-FITC-TRITC-Cy5",
            {},
            {{"BLANK", 0, 0, 0},
             {"DAPI", 455, 50, 1},
             {"FITC", 525, 36, 2},
             {"TRITC", 605, 52, 3},
             {"CY-5", 705, 72, 4},
             {"POL", 0, 0, 5}}};
}
Table m5() {
    return {"CFP-YFP-mCh",
            {},
            {{"BLANK", 0, 0, 0},
             {"CFP", 470, 24, 1},
             {"YFP", 535, 30, 2},
             {"GFP", 525, 50, 3},
             {"mCherry", 632, 60, 4},
             {"POL", 0, 0, 5}}};
}
// Both tables leave the motor number at "3" and give their two colour filters position 0, with POL
// in 5. The order matches e6: GFP-mCherry first, then CFP-YFP.
std::pair<Table, Table> m6() {
    return {{"GFP-mCherry",
             {{"Motor Number", "3"}},
             {{"GFP", 525, 50, 0}, {"mCherry", 632, 60, 0}, {"POL", 0, 0, 5}}},
            {"CFP-YFP",
             {{"Motor Number", "3"}},
             {{"CFP", 470, 24, 0}, {"YFP", 535, 30, 0}, {"POL", 0, 0, 5}}}};
}

// Shared by p1 and p3 for the seven-position eyepiece wheel. That wheel holds the filters of both
// sets at once, so the two tables differ in name but not in slots. Note the order: TRITC is in 2
// and FITC in 3, the reverse of the six-position lists.
std::vector<Filter> seven_position_p1() {
    return {{"POL", 0, 0, 0},     {"DAPI", 435, 48, 1},    {"TRITC", 597, 45, 2},
            {"FITC", 525, 48, 3}, {"mCherry", 625, 45, 4}, {"CFP", 475, 24, 5},
            {"YFP", 548, 22, 6}};
}
// six is the id to use when the wheel does not have seven positions, not a number of positions.
// mic_id(3, false) gives "3", while mic_id(3, true) and mic_id(4, true) both give "5".
std::string mic_id(int six, bool seven) {
    return std::to_string(seven ? 5 : six);
}
// As in e3 and m1, wheel false names the set "Fixed" because it is then an extra set next to a
// main set called DAPI-FITC-TRITC-Cy5.
Table p1(bool wheel, bool seven) {
    Table t{wheel ? "DAPI-FITC-TRITC-Cy5" : "Fixed", {{"MIC ID", mic_id(3, seven)}}, {}};
    if (seven)
        t.filters = seven_position_p1();
    else
        t.filters = {{"POL", 0, 0, 0},      {"DAPI", 435, 48, 1}, {"FITC", 525, 48, 2},
                     {"TRITC", 597, 45, 3}, {"BLANK2", 0, 0, 4},  {"BLANK", 0, 0, 5}};
    return t;
}
// The seven-position list has the same slots and values as seven_position_p1, but slot 3 is called
// GFP here instead of FITC, to match the channel names of e4 and m2.
Table p2(bool seven) {
    Table t{"CFP-YFP-mCh", {{"MIC ID", mic_id(4, seven)}}, {}};
    if (seven)
        t.filters = {{"POL", 0, 0, 0},    {"DAPI", 435, 48, 1},    {"TRITC", 597, 45, 2},
                     {"GFP", 525, 48, 3}, {"mCherry", 625, 45, 4}, {"CFP", 475, 24, 5},
                     {"YFP", 548, 22, 6}};
    else
        t.filters = {{"POL", 0, 0, 0},    {"CFP", 475, 24, 1},     {"YFP", 548, 22, 2},
                     {"GFP", 525, 48, 3}, {"mCherry", 625, 45, 4}, {"BLANK", 0, 0, 5}};
    return t;
}
// On the six-position wheel this differs from p1 in slot 4, which holds mCherry instead of a
// blank.
Table p3(bool seven) {
    Table t{"DAPI-FITC-mCh-Cy5", {{"MIC ID", mic_id(3, seven)}}, {}};
    if (seven)
        t.filters = seven_position_p1();
    else
        t.filters = {{"POL", 0, 0, 0},      {"DAPI", 435, 48, 1},    {"FITC", 525, 48, 2},
                     {"TRITC", 597, 45, 3}, {"mCherry", 625, 45, 4}, {"BLANK", 0, 0, 5}};
    return t;
}
Table p4(bool fixed_name) {
    return {fixed_name ? "Fixed" : "DAPI-FITC-TRITC-Cy5",
            {{"MIC ID", "0"}},
            {{"POL", 0, 0, 0},
             {"DAPI", 457, 50, 1},
             {"FITC", 528, 38, 2},
             {"TRITC", 617, 73, 3},
             {"BLANK2", 0, 0, 4},
             {"BLANK", 0, 0, 5}}};
}
// One physical list used by p5 and by both tables of p6, so a change here reaches three filter
// sets. Position equals list index.
std::vector<Filter> p5_filters() {
    return {{"POL", 0, 0, 0},    {"CFP", 470, 24, 1},     {"YFP", 535, 30, 2},
            {"GFP", 525, 50, 3}, {"mCherry", 632, 60, 4}, {"BLANK", 0, 0, 5}};
}
Table p5() {
    return {"CFP-YFP-mCh", {{"MIC ID", "1"}}, p5_filters()};
}
std::pair<Table, Table> p6() {
    return {{"GFP-mCherry", {{"MIC ID", "1"}}, p5_filters()},
            {"CFP-YFP", {{"MIC ID", "1"}}, p5_filters()}};
}

}  // namespace

// Guesses the current wheel type from the keys already present, offers it as the default, then
// sets the motion keys for the chosen type. Keys shared by the types are set on every run, so
// switching types replaces the old values.
void Wizard::emission_wheel() {
    int travel = read_int(kEm, "Full Travel", 0);
    int def = 0;
    if (travel == 10) {
        // Types 1 and 5 both have a travel of 10, so the motor type tells them apart: 10004 is the
        // value set for type 5 below.
        def = read_int(kEm, "Motor Type", 0) == 10004 ? 5 : 1;
    } else if (travel == 8) {
        def = 2;
    } else if (travel == 6) {
        // Types 3 and 4 both have a travel of 6 and differ in distance per revolution: 1.4 for
        // type 3 and 4.6153845 for type 4, with 1.5 as the dividing line. If the key is missing,
        // Motor Gain times 500 stands in for it; with the default gain of 0.02 that is 10, which
        // selects type 4.
        double value = 0;
        if (!read_double_if(kEm, "Distance Per Revolution", &value))
            value = read_double(kEm, "Motor Gain", 0.02) * 500;
        def = value > 1.5 ? 4 : 3;
    }
    int type = ask_list(
        [] {
            std::printf("\nEmission Filter Wheel Types:\n");
            std::printf("    %d. 10 Position - separate from camera (very old).\n", 1);
            std::printf("    %d. 8 Position - 200 step - integral with camera (LV2-LV4)\n", 2);
            std::printf("    %d. 6 Position IX71 Series 4 - straight sided\n", 3);
            std::printf("    %d. 6 Position IX71 Series 5 - peanut shaped\n", 4);
            std::printf("    %d. 10 Position IX71\n", 5);
        },
        def, [](int v) { return v >= 1 && v <= 5; }, "Unrecognized answer. Try again.\n");
    state_.emWheelType = type;

    // The tables below are indexed by type minus one, so each needs exactly five entries in menu
    // order. The validity check above keeps c within 0 to 4. A new wheel type needs an entry in
    // every table, a menu line and a wider check.
    const int c = type - 1;
    static const char* const base[] = {".5", "0.1", "0.1", "0.1", ".5"};
    static const char* const vel[] = {"15 25 0 0", "50 0 0 0", "50 0 0 0", "800 0 0 0",
                                      "2000 0 0 0"};
    static const char* const acc[] = {"32 56 0 0", "20 0 0 0", "20 0 0 0", "200 0 0 0",
                                      "700 0 0 0"};
    static const char* const dpr[] = {"-10.0", "+1.6", "+1.4", "+4.6153845", "10.0"};
    static const char* const mtype[] = {"10001", "10002", "10003", "10003", "10004"};
    static const char* const step_cur[] = {"0.5", ".9", "0.9", "0.9", "0.9"};
    static const char* const hold_cur[] = {"0.5", "0.4", "0.4", "0.5", "0.5"};
    static const char* const back[] = {"10", "0", "0", "0", "0"};
    static const char* const travel_v[] = {"10", "8", "6", "6", "10"};

    set(kConfig, "Number of EM Filter Wheels", "1");
    set_int(kEm, "Motor Number", motors_.emission);
    set(kEm, "Base Velocity", base[c]);
    set(kEm, "Velocity Table", vel[c]);
    set(kEm, "Acceleration Table", acc[c]);
    set(kEm, "Distance Per Revolution", dpr[c]);
    // Motor Gain is kept for type 5 and removed for the others, whose distance per revolution has
    // just been set.
    if (type != 5) remove(kEm, "Motor Gain");
    set(kEm, "Motor Type", mtype[c]);
    set(kEm, "Steps per Revolution", "200");
    // For type 1 the key is not touched, so a value already present stays.
    if (type != 1) set(kEm, "Encoder Counts per Revolution", "1600");
    set(kEm, "Stepping Current", step_cur[c]);
    set(kEm, "Holding Current", hold_cur[c]);
    set(kEm, "LMC Value", "0");
    // Type 1, 2 and 5 wheels get no limit switch keys here; existing ones are left alone.
    if (type == 3 || type == 4) {
        set(kEm, "Min Limit Switch", "1");
        set(kEm, "Max Limit Switch", "0");
    }
    set(kEm, "Extended Backporch Distance", back[c]);
    set(kEm, "Full Travel", travel_v[c]);
    set(kEm, "Minimum Position", "0");
    set(kEm, "Maximum Position", travel_v[c]);
    ensure_motion_keys(kEm);
}

// One routine serves both wheels: nd selects the section, the count key and the motor number. Only
// the density pass changes ndFilterCount, which nd_table later uses as the number of filters.
void Wizard::excitation_or_nd_wheel(bool nd) {
    const char* section = nd ? kNd : kEx;
    const char* count_key = nd ? "Number of ND Filter Wheels" : "Number of EX Filter Wheels";
    const int motor = nd ? motors_.nd : motors_.excitation;
    // With source 101 no question is asked: the wheel counts as present with a travel of 10, and
    // the motor number is set to "0" instead of the one from motors_.
    if (state_.illuminationSource == 101) {
        set(kConfig, count_key, "1");
        set(section, "Motor Number", "0");
        set(section, "Full Travel", "10");
        set(section, "Minimum Position", "0");
        set(section, "Maximum Position", "10");
        set(section, "Home Position Offset", "0.00");
        ensure_motion_keys(section);
        if (nd) state_.ndFilterCount = 7;
        return;
    }
    int travel = read_int(section, "Full Travel", 0);
    int def = 0;
    if (travel == 10) {
        double dpr = read_double(section, "Distance Per Revolution", 0.0);
        // Types 1 and 3 both have a travel of 10. Type 3 is recognised by a distance of
        // 2.777777778 within 0.02 either way; a range is used because the stored text need not
        // match to the last digit. A stored -10.0, or no value at all, selects type 1.
        def = (dpr > 2.757777778 && dpr < 2.797777778) ? 3 : 1;
    } else if (travel == 6) {
        def = 2;
    }
    int type = ask_list(
        [nd] {
            std::printf(nd ? "\nNeutral Density Filter Wheel Types:\n"
                           : "\nExcitation Filter Wheel Types:\n");
            std::printf("    0. None.\n");
            std::printf("    1. 10 Position.\n");
            std::printf("    2. 6 Position (IX71 Series 5).\n");
            std::printf("    3. 10 Position (Lumenvale Compact).\n");
        },
        def, [](int v) { return v >= 0 && v <= 3; },
        nd ? "Invalid answer. Try again.\n" : "Unrecognized answer. Try again.\n");
    if (type == 0) {
        set(kConfig, count_key, "0");
        // Choosing no wheel changes just the count. The section's other keys and ndFilterCount
        // keep their earlier values.
        return;
    }
    // Type 0 has returned already, so c is 0 to 2 and the three-entry tables are indexed within
    // bounds.
    const int c = type - 1;
    static const char* const base[] = {".5", "0.1", "0.4"};
    static const char* const vel[] = {"10 20 0 0", "800 0 0 0", "15 0 0 0"};
    static const char* const acc[] = {"28 40 0 0", "200 0 0 0", "350 0 0 0"};
    static const char* const dpr[] = {"-10.0", "+4.6153845", "+2.777777778"};
    static const char* const mtype[] = {"10001", "10003", "10003"};
    static const char* const step_cur[] = {"0.5", "0.9", "0.9"};
    static const char* const back[] = {"10", "0", "0"};
    static const char* const travel_v[] = {"10", "6", "10"};
    static const char* const dir[] = {"+1", "-1", "-1"};
    set(kConfig, count_key, "1");
    set_int(section, "Motor Number", motor);
    set(section, "Base Velocity", base[c]);
    set(section, "Velocity Table", vel[c]);
    set(section, "Acceleration Table", acc[c]);
    set(section, "Distance Per Revolution", dpr[c]);
    remove(section, "Motor Gain");
    set(section, "Motor Type", mtype[c]);
    set(section, "Steps per Revolution", "200");
    set(section, "Encoder Counts per Revolution", "1600");
    set(section, "Stepping Current", step_cur[c]);
    set(section, "Holding Current", "0.5");
    set(section, "LMC Value", "0");
    if (type != 1) {
        set(section, "Min Limit Switch", "1");
        set(section, "Max Limit Switch", "0");
    }
    set(section, "Extended Backporch Distance", back[c]);
    set(section, "Full Travel", travel_v[c]);
    set(section, "Minimum Position", "0");
    set(section, "Maximum Position", travel_v[c]);
    set(section, "Initialization Direction", dir[c]);
    ensure_motion_keys(section);
    // The six-position wheel has no slot for the BLOCK entry, the seventh name in the density
    // table, so its count stops at 6. The two larger wheels count 7.
    if (nd) state_.ndFilterCount = type == 2 ? 6 : 7;
}

// The emission pass must come before filter_sets because the emission tables depend on
// emWheelType, and the density pass because nd_table reads ndFilterCount.
void Wizard::filter_wheels() {
    emission_wheel();
    excitation_or_nd_wheel(false);
    excitation_or_nd_wheel(true);
    filter_sets();
}

// Works out the number of extra sets, stores it for all three wheels, and then offers to replace
// the tables. extraSetBase is one more than the number of extra sets the options call for. It is
// raised here, so it must hold its starting value when this method is entered.
void Wizard::filter_sets() {
    const int ssi = state_.ssiType;
    const int source = state_.illuminationSource;
    bool alexa = false, live = false, high_speed = false;
    if (ssi == 2 || ssi == 3 || ssi == 5 || ssi == 6) {
        alexa = ask_yes_no("\nShould the Alexa filter set option be configured? (y/n) [n]: ");
        if (alexa) ++state_.extraSetBase;
    }
    if (source == 100) {
        if (!state_.multiplex) {
            live = ask_yes_no("\nAre live cell filter wheels available? (y/n) [n]: ");
            if (live) ++state_.extraSetBase;
        } else {
            // Multiplex hardware always has three extra sets, so the base is fixed at 4, replacing
            // any increment made for the alexa option.
            state_.extraSetBase = 4;
            live = true;
        }
    }
    int count = read_int(kConfig, "Number of Extra EX Filter Sets", -1);
    // A stored count above the expected number suggests a set added by the user. With a base of 2,
    // a stored 2 leads to the question: yes keeps 2 and raises the base to 3, no brings the count
    // down to 1. A missing key reads as -1 and skips the question.
    if (count > state_.extraSetBase - 1) {
        if (ask_yes_no("\nIs an extra user filter wheel set present? (y/n) [n]: ")) {
            count = state_.extraSetBase;
            ++state_.extraSetBase;
        } else {
            count = state_.extraSetBase - 1;
        }
    }
    // Raises a missing or low count to what the chosen options need, for example from -1 to 1 with
    // a base of 2.
    if (count < state_.extraSetBase - 1) count = state_.extraSetBase - 1;
    if (count > 3) {
        std::printf("ERROR: Too many filter sets configured using maximum!\n");
        count = 3;
    }
    set_int(kConfig, "Number of Extra EX Filter Sets", count);
    set_int(kConfig, "Number of Extra EM Filter Sets", count);
    set_int(kConfig, "Number of Extra EP Filter Sets", count);

    // The counts above have been set by now, so answering no keeps the existing tables but not the
    // old counts.
    if (!ask_yes_no("\nOverwrite the current filter information tables? (y/n) [n]: ")) return;
    if (((source == 101 || source == 200) && (ssi == 1 || ssi == 3 || ssi == 4)) || ssi == 6)
        high_speed =
            ask_yes_no("\nShould the live cell high speed option be configured? (y/n) [n]: ");
    write_filter_tables(alexa, live, high_speed);
}

// Chooses the tables by light source. Within a branch the extra excitation, emission and eyepiece
// sets are written with the same number, since the number is what links the three parts of a set.
void Wizard::write_filter_tables(bool alexa, bool live, bool high_speed) {
    auto write = [this](const std::string& section, const Table& t) {
        set(section, "Filter Set Name", t.name);
        // The table's own keys are set between the name and the filter count. A key missing from
        // the table is not removed from the section.
        for (const auto& [key, value] : t.keys) set(section, key, value);
        set_int(section, "Number of Filters",
                t.count >= 0 ? t.count : static_cast<int>(t.filters.size()));
        set(section, "Filter Names", join(t.filters, nullptr, 0));
        set(section, "Filter Values 1", join(t.filters, "%.1f", 1));
        set(section, "Filter Values 2", join(t.filters, "%.1f", 2));
        set(section, "Filter Pos", join(t.filters, "%.2f", 3));
        set(section, "Home Position Offset", "0.00");
        if (t.protocol >= 0) set_int(section, "SSI Protocol", t.protocol);
    };
    // The values are optical densities: 50% is 0.300, 10% is 1.000 and 5% is 1.300, because
    // transmission is ten to the power of minus the density. n1 selects 1% and 0.1% for source
    // 100; the other sources use 5% and 2%. All lists have ten entries in the same order, and the
    // count decides how many apply.
    auto nd_table = [this](bool n1) {
        set_int(kNd, "Number of Filters", state_.ndFilterCount);
        set(kNd, "Filter Names",
            std::string("   100% 50% 32% 10% ") + (n1 ? "1% 0.1%" : "5% 2%") +
                " BLOCK BLOCK7 BLOCK8 BLOCK9");
        set(kNd, "Filter Values 1",
            std::string("0.000 0.300 0.500 1.000 ") + (n1 ? "2.000 3.000" : "1.300 1.700") +
                " 4.000 4.000 4.000 4.000");
        set(kNd, "Filter Values 2", "0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000");
        set(kNd, "Filter Pos", "5.00 4.00 3.00 2.00 1.00 0.00 6.00 7.00 8.00 9.00");
    };
    const char* const ex = "Extra Excitation Filter Set";
    const char* const em = "Extra Emission Filter Set";
    const char* const ep = "Extra Eyepiece Filter Set";
    const int ssi = state_.ssiType;
    const int source = state_.illuminationSource;
    const int emw = state_.emWheelType;
    const bool seven = state_.eyepieceWheelType == 14004;
    const bool seven_channel = ssi == 3 || ssi == 6;
    const bool fixed_cell = ssi == 2 || ssi == 5;

    if (source == 101) {
        nd_table(false);
        if (seven_channel || fixed_cell) {
            write(kEx, e3(ssi, true));
            write(kEm, m1(true, alexa, emw));
            write(kEp, p1(true, seven));
            // next is the number of the first free extra set. With ssi 3 and alexa, e4 takes set 1
            // and e5 set 2; with ssi 2 there is no e4 set, so e5 takes set 1 and the numbering has
            // no gap.
            int next = 1;
            if (seven_channel) {
                write(extra(ex, 1), e4(ssi, false));
                write(extra(em, 1), m2(emw, high_speed));
                write(extra(ep, 1), p2(seven));
                next = 2;
            }
            if (alexa) {
                write(extra(ex, next), e5(ssi));
                write(extra(em, next), m3(emw, high_speed));
                write(extra(ep, next), p3(seven));
            }
        } else {
            write(kEx, e4(ssi, true));
            write(kEm, m2(emw, high_speed));
            write(kEp, p2(seven));
        }
    } else if (source == 200) {
        nd_table(false);
        write(kEx, e1());
        write(kEm, m4());
        write(kEp, p4(false));
        if (seven_channel || fixed_cell) {
            write(extra(ex, 1), e3(ssi, false));
            write(extra(em, 1), m1(false, alexa, emw));
            write(extra(ep, 1), p1(false, seven));
            // Here the main set is the arc lamp one and set 1 is the fixed set, so numbering goes
            // on from 2, or from 3 once the e4 set has been written.
            int next = 2;
            if (seven_channel) {
                write(extra(ex, 2), e4(ssi, false));
                write(extra(em, 2), m2(emw, high_speed));
                write(extra(ep, 2), p2(seven));
                next = 3;
            }
            if (alexa) {
                write(extra(ex, next), e5(ssi));
                write(extra(em, next), m3(emw, high_speed));
                write(extra(ep, next), p3(seven));
            }
        } else {
            write(extra(ex, 1), e4(ssi, false));
            write(extra(em, 1), m2(emw, high_speed));
            write(extra(ep, 1), p2(seven));
        }
    } else if (state_.multiplex) {
        nd_table(true);
        write(kEx, e1());
        write(extra(ex, 1), e2());
        write(extra(ex, 2), e6().first);
        write(extra(ex, 3), e6().second);
        write(kEm, m4());
        write(extra(em, 1), m5());
        write(extra(em, 2), m6().first);
        write(extra(em, 3), m6().second);
        write(kEp, p4(true));
        write(extra(ep, 1), p5());
        write(extra(ep, 2), p6().first);
        write(extra(ep, 3), p6().second);
    } else {
        nd_table(true);
        write(kEx, e1());
        write(kEm, m4());
        write(kEp, p4(false));
        // Without live cell wheels this source has just the main set.
        if (live) {
            write(extra(ex, 1), e2());
            write(extra(em, 1), m5());
            write(extra(ep, 1), p5());
        }
    }
}

}  // namespace lvconfig
