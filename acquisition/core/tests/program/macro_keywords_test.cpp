// The macro runner's counter commands in a running Scanora3D: the start-up
// macro dispatches FIRST_Z, NEXT_Z, FIRST_T and NEXT_T to their handlers; the
// keyword tables stand in the registry in their start-up order.

#include <sstream>

#include "program_fixture.hpp"

namespace {

using namespace program_test;

// Adds nothing to the fixture beyond a suite name of its own. Each TEST_F runs on a fresh fixture
// object, so both tests start their own controller and program and share no output.
class MacroKeywords : public ProgramTest {};

// Proves dispatch from the program's printed output alone: for each counter command it looks for
// the registration line, then the command line, then checks what the very next line starts with.
TEST_F(MacroKeywords, StartupMacroDispatchesTheCounterCommands) {
    start_controller();
    // Written before start(), since this is the macro the program runs at start-up. MESSAGE stands
    // last, so its status text appearing means the runner has got past the four counter commands.
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        "FIRST_Z\nNEXT_Z\nFIRST_T\nNEXT_T\nMESSAGE counted\n");
    Program& p = program();
    start(p, {"-d"}, "counters");
    ASSERT_TRUE(press_return_on("question_popup")) << p.output();
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"counted\""); }, 60s))
        << p.output();
    // One snapshot, taken only after the wait above, so the offsets found in the loop all refer to
    // the same text.
    const std::string out = p.output();
    for (const char* word : {"FIRST_Z", "NEXT_Z", "FIRST_T", "NEXT_T"}) {
        SCOPED_TRACE(word);
        // The space after the word ends the name, so a longer keyword that merely begins with it
        // does not match.
        EXPECT_TRUE(p.printed(std::string("Registering keyword: ") + word + " "));
        // The dispatcher found the keyword: no refusal follows its line.
        const std::string line = std::string("----- Internal Command: \"") + word + "\" -----\n";
        // The sought text includes the closing newline, so at + line.size() is the first character
        // of the following line.
        const size_t at = out.find(line);
        // Has to stop the test on failure: npos plus the length would wrap round to a meaningless
        // offset for the compare below.
        ASSERT_NE(at, std::string::npos) << out;
        // 30 is the exact length of the refusal's opening text, so compare() gives 0 only when the
        // next line begins with it. If the command line ends the output, the compared part is
        // empty, which counts as no refusal.
        EXPECT_NE(out.compare(at + line.size(), 30, "----- Internal Command not reg"), 0) << out;
    }
    // FIRST_Z reads the stage position before the message goes out.
    EXPECT_TRUE(controller_logged({"Client command: C\n"})) << controller_.console();
}

// The keywords in the order the program registered them (as given, "^"
// included).
std::vector<std::string> registered_keywords(const std::string& out) {
    std::vector<std::string> names;
    std::istringstream in(out);
    const std::string mark = "Registering keyword: ";
    for (std::string line; std::getline(in, line);) {
        // The mark may stand anywhere in the line, so text printed before it does no harm; only
        // the first mark in a line counts.
        const size_t at = line.find(mark);
        if (at == std::string::npos) continue;
        const size_t from = at + mark.size();
        // The name runs to the next space: "Registering keyword: ^SHT " gives "^SHT". With no
        // space left, find() returns npos and substr() takes the rest of the line. Repeated names
        // are kept, as the order test compares position by position.
        names.push_back(line.substr(from, line.find(' ', from) - from));
    }
    return names;
}

TEST_F(MacroKeywords, TablesAreRegisteredInTheirStartUpOrder) {
    start_controller();
    Program& p = program();
    start(p, {"-d"}, "order");
    ASSERT_TRUE(press_return_on("question_popup")) << p.output();
    // The settings dialog's keyword comes last, once the window is shown.
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Registering keyword: ^UPDATESETTINGSGUI "); }, 60s))
        << p.output();
    // Both the order of the groups and the order inside each matter. A keyword added, dropped or
    // moved in the program needs the same change here.
    const std::vector<std::vector<std::string>> tables = {
        // status area
        {"MESSAGE", "BEEP"},
        // controller link
        {"PD",
         "RESETPC",
         "PCEXIT",
         "GETXYZ",
         "GETZ",
         "^PCTALK",
         "IC",
         "MASTAGE",
         "MRSTAGE",
         "MZSTAGE",
         "NP",
         "^EM",
         "^EX",
         "^ND",
         "^EXEM",
         "^FILT",
         "ROT",
         "^SETSYNC",
         "ACTSHUT",
         "LASERSHUT",
         "^SHT",
         "^PCPOLL",
         "REMOTE",
         "LOCAL",
         "SETLASERPOWER",
         "LASER_ON_OFF",
         "ACTIVATELASER",
         "DOLASEREVENT",
         "TTL",
         "^SOCKRBUF"},
        // stage view
        {"XSTEP",
         "YSTEP",
         "ZSTEP",
         "FOCUS",
         "RECORD",
         "VISIT",
         "SETLMC",
         "LMCMOVE",
         "^SHOWPOINTLIST",
         "SHIFTPOINTLIST",
         "^UPDATESTAGEGUI",
         "^SETSTAGEGUISTATE",
         "PANEL",
         "FIRSTPANEL",
         "NEXTPANEL",
         "AUTOFOCUS",
         "AUTOFOCUS_EXP",
         "^CLEARSTAGETRAILS",
         "^MARK_Z",
         "REPLACEPOINT",
         "^CLEARSTAGEGLYPHS",
         "MATRIX_SCAN",
         "SLFOCUS",
         "SECTIONZ",
         "^RESTORE_STAGE_VIEW"},
        // camera
        {"CCD",         "^CCD2",          "AVG",
         "^CAM1",       "^CAM3",          "DARK",
         "CCDSETUP",    "CAMTEST",        "CAMMEASUREPERF",
         "^GAIN2",      "^SPEED2",        "^DISPLAY_RATE_MPS",
         "BITTEST",     "CCDSHUT",        "FINDEXP",
         "SCANZWT",     "SCANPK",         "SCANZXI",
         "^SCANZXI1",   "^SCANZXI2",      "DORVIN_MASR",
         "DORVIN_SAMR", "^SCANZWT_HYPER", "^MEASURE_E_ADU"},
        // image math, screen blanking
        {"CMASS", "RATIO", "MULTIPLY", "NOISECALC"},
        {"BLANKSCREEN"},
        // filter controls
        {"EXFILTER", "EMFILTER", "NDFILTER", "FILTERS", "PAIR", "^GROUP", "ROTSPEED",
         "^UPDATEFILTERGUI", "^SETFILTERGUISTATE", "^DISPMODE", "^FILTERMONITOR", "MIRROR",
         "LAMPS_OFF", "SET_TIRF_DEPTH", "USE_BEAM_CONDITIONER", "SET_POLYCHROIC"},
        // main program
        {"SIZE",
         "AUTOSCALE",
         "AUTORANGE",
         "DISPLAY",
         "^AUTOVIEW",
         "^UPDATESCR",
         "WRT",
         "WRTF",
         "OPF",
         "CLF",
         "CLF_SETHEADER",
         "WRT2",
         "WRT2F",
         "OPF2",
         "CLF2",
         "CLF2_SETHEADER",
         "WRT_HDRS",
         "NEXTFILE",
         "NEXTPOINT",
         "FIRSTPOINT",
         "POINTLIST",
         "NEXT_Z",
         "FIRST_Z",
         "NEXT_T",
         "FIRST_T",
         "EXP",
         "LENS",
         "USEWIN",
         "DISWIN",
         "USEWAVE",
         "DISBANK",
         "USEBANK",
         "SAVEDEF",
         "VERBOSE",
         "UPDATECAL",
         "MAG",
         "BIN",
         "GAIN",
         "^SETROI",
         "USECAL",
         "ACTIVE",
         "STATS",
         "HIST",
         "SPEED",
         "USECAM",
         "FLIP",
         "LOGNOTE",
         "LOGNOTE_CUR_PT",
         "^UPDATEMAC",
         "^UPDATELENSCAMGUI",
         "^UPDATEIMGSTATSGUI",
         "^CALCULATEIMGHIST",
         "^SETMAINGUISTATE",
         "^SETSTATSGUISTATE",
         "^SETCAMLENSGUISTATE",
         "^UPDATESCRATCHFILEDIALOG",
         "OPF_REF",
         "CLF_REF",
         "REF_IMG",
         "OPF_REF2",
         "CLF_REF2",
         "REF_IMG2",
         "DO_CELL_TRACK",
         "INIT_CELL_TRACK",
         "FINISH_CELL_TRACK",
         "KBW_EVENT",
         "SETUP_RATIO",
         "SHOW_RATIO",
         "SCANZWT_SETUP_RATIO",
         "OPF_DORVIN",
         "CLF_DORVIN"},
        // settings dialog
        {"^UPDATESETTINGSGUI"},
    };
    // Flattened into one sequence, so the group borders play no part in the comparison.
    std::vector<std::string> expected;
    for (const auto& table : tables) expected.insert(expected.end(), table.begin(), table.end());
    // Index 7 is the main program's group, counting from 0. This checks the list typed above, not
    // the program: a new entry there changes 71, and a group inserted before it shifts the index.
    EXPECT_EQ(tables[7].size(), 71u);
    const std::vector<std::string> names = registered_keywords(p.output());
    // Guards the iterator arithmetic below, which would run past the end of a shorter list.
    ASSERT_GE(names.size(), expected.size()) << p.output();
    // Only the leading expected.size() names are compared, so keywords registered after
    // ^UPDATESETTINGSGUI are ignored, while an extra one earlier shifts the rest and fails the
    // test.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + long(expected.size())),
              expected);
}

}  // namespace
