// Loading and checking experiment macros: line form, list specifications,
// the loop structure, refusals and image counts, with recording keyword
// handlers in the real registry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "macro/macro_program.h"
#include "core/macro_run_state.h"
#include "stage/stage_limits.h"
#include "stage/stage_view.h"

namespace {

// The texts of the form library's dialogs since the last clear(), read
// back from the dialog hook's sink file.
class DialogSink {
  public:
    std::string path;
    std::vector<std::string> items() const {
        std::vector<std::string> out;
        // The sink file is read again on each call, so dialogs shown after clear() appear without
        // any update step. Only the second part of a record, its text, is kept.
        for (const auto& record : formkit::read_dialog_records(path)) {
            out.push_back(record.second);
        }
        // The skip count is capped at the number of records, because erasing past the end of the
        // vector would be undefined.
        out.erase(out.begin(), out.begin() + static_cast<long>(std::min(skip_, out.size())));
        return out;
    }
    size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    // An empty sink gives an empty string here and in back(), so both can be used in a failure
    // message without a check. The index operator instead throws when the entry does not exist.
    std::string front() const { return empty() ? "" : items().front(); }
    std::string back() const { return empty() ? "" : items().back(); }
    std::string operator[](size_t i) const { return items().at(i); }
    // The skip count must go to 0 before counting, because items() already leaves out skipped
    // records. With 3 records and 2 skipped, size() would give 1, and two old texts would show up
    // again.
    void clear() {
        skip_ = 0;
        skip_ = items().size();
    }

  private:
    size_t skip_ = 0;
};
DialogSink sink;
std::vector<std::string> calls;

// Defines NAME_handler, which appends "NAME|arguments" to calls, or "NAME|-" when the argument
// pointer is null. The order of calls is therefore the order of dispatch.
#define RECORDER(NAME)                                                               \
    void NAME##_handler(void* args) {                                                \
        calls.push_back(std::string(#NAME) + "|" +                                   \
                        (args ? static_cast<const char*>(args) : std::string("-"))); \
    }
RECORDER(OPF)
RECORDER(OPF2)
RECORDER(CLF)
RECORDER(WRT)
RECORDER(SCANZWT)
RECORDER(EXFILTER)
RECORDER(EMFILTER)
RECORDER(FILTERS)
RECORDER(MESSAGE)
RECORDER(FIRST_Z)
RECORDER(FOCUS)
RECORDER(DARK)
RECORDER(OPF_REF)

const char* const kNames[] = {"OPF",      "OPF2",     "CLF",     "WRT",     "SCANZWT",
                              "EXFILTER", "EMFILTER", "FILTERS", "MESSAGE", "FIRST_Z",
                              "FOCUS",    "DARK",     "OPF_REF", nullptr};
// Entry i belongs to kNames[i], so both lists must be changed together and in the same order.
// Registration gets no count, and only the name list ends in a null pointer.
const KeywordHandler kHandlers[] = {
    OPF_handler,      OPF2_handler,     CLF_handler,     WRT_handler,     SCANZWT_handler,
    EXFILTER_handler, EMFILTER_handler, FILTERS_handler, MESSAGE_handler, FIRST_Z_handler,
    FOCUS_handler,    DARK_handler,     OPF_REF_handler};

// Index 0 is DAPI for excitation and GFP at 528 for emission; index 1 is FITC and RFP at 610. The
// tests below work out their expected filters and wavelengths from these positions.
char ex0[] = "DAPI", ex1[] = "FITC";
char em0[] = "GFP", em1[] = "RFP";
char nd0[] = "ND0";
char* ex_names[] = {ex0, ex1};
char* em_names[] = {em0, em1};
char* nd_names[] = {nd0};
int32_t em_waves[] = {528, 610};

// Owns the memory that gsStagePoint refers to. Change it through set_points() only, since a
// growing vector may move its storage and leave the global pointing at the old place.
std::vector<StagePointRecord> points;
void set_points(const std::vector<int16_t>& numbers) {
    points.clear();
    for (int16_t n : numbers) {
        StagePointRecord point{};
        point.number = n;
        points.push_back(point);
    }
    // An empty list is published as a null pointer with a count of 0, which is the state of a
    // program without stage points.
    gsStagePoint = points.empty() ? nullptr : points.data();
    giNumberStagePoints = static_cast<int>(points.size());
}

// Kept at file level so that the pointer returned by data_folder() stays valid after the call,
// until the string is next changed.
std::string folder;
const char* data_folder() {
    return folder.c_str();
}

class MacroProgram : public ::testing::Test {
  protected:
    // The order matters: the record is filled before it is published, the registry is emptied
    // before the recorders go in, and the dialog hook has its path before clear() counts the
    // records already in the file.
    void SetUp() override {
        record_ = CCDStruct{};
        record_.giCamNum = 1;
        record_.nexfilter = 2;
        record_.nemfilter = 2;
        record_.nndfilter = 1;
        record_.exfiltername = ex_names;
        record_.emfiltername = em_names;
        record_.ndfiltername = nd_names;
        record_.emwavelength = em_waves;
        ASSERT_EQ(iPublishProgramRecord(&record_), 0);
        vResetKeywordRegistry();
        ASSERT_EQ(K3DRegisterKeywords(&record_, kNames, kHandlers), 1);
        vResetMacroRunState();
        sink.path = dir_.file("dialogs.txt");
        ASSERT_EQ(WMSetDialogHook(sink.path.c_str()), 1);
        sink.clear();
        calls.clear();
        set_points({});
        folder = dir_.path();
        vSetMacroDataFolderSource(data_folder);
    }
    // Undoes SetUp so that no global keeps a pointer into this fixture or its data: the lists are
    // freed, the hook and folder callback removed, and the stage point pointer set to null.
    void TearDown() override {
        vFreeMacroLists();
        WMSetDialogHook(nullptr);
        vSetMacroDataFolderSource(nullptr);
        vResetKeywordRegistry();
        vResetMacroRunState();
        set_points({});
        vUnpublishProgramRecord();  // record_ goes with the fixture
    }

    std::string write_macro(const std::string& text) {
        // The serial number gives each macro its own file, m1.exp, m2.exp and so on, so several
        // macros of one test can exist side by side.
        const std::string path = dir_.file("m" + std::to_string(++serial_) + ".exp");
        ct_test::write_file(path, text);
        return path;
    }
    // Loads `text` and returns the command lines.
    std::vector<std::string> load(const std::string& text) {
        std::vector<std::string> out;
        MacroCommandNode* head = nullptr;
        // Starts at -1 so that a reader that leaves the count untouched fails the comparison
        // below, even for an empty macro.
        int count = -1;
        vFreeMacroLists();
        MacroCommandNode* last = sReadMacroCommandList(write_macro(text).c_str(), &head, &count);
        // Handing the list to the global lets the next load() or TearDown free it through
        // vFreeMacroLists(). It also lets tests pass gCommListStart on to the loop and scan
        // analysis.
        gCommListStart = head;
        // The walk ends at a null node or at a node without text, so a trailing empty node is not
        // counted as a command.
        for (MacroCommandNode* n = head; n && n->text; n = n->next) {
            out.emplace_back(n->text);
        }
        EXPECT_EQ(count, static_cast<int>(out.size()));
        // The returned last node must be null exactly when no command was read, as happens for an
        // empty or refused macro.
        EXPECT_EQ(last != nullptr, !out.empty());
        return out;
    }
    // The parser takes its file from the run state and not from an argument, so the path is stored
    // there first. The result is 1 for an accepted macro and 0 for a refused one. The command and
    // loop lists stay in their globals for the test to inspect.
    int parse(const std::string& text) {
        snprintf(psMacroRunState()->macro_path, sizeof psMacroRunState()->macro_path, "%s",
                 write_macro(text).c_str());
        return iParseExperimentMacro();
    }
    // Loop numbers start at 1 and follow the order in which the DO lines open. The result is null
    // when no loop has that number.
    const MacroLoop* loop(int number) {
        for (const MacroLoop* l = gLoopListStart; l; l = l->next) {
            if (l->loop_number == number) {
                return l;
            }
        }
        return nullptr;
    }

    CCDStruct record_{};
    ct_test::WorkDir dir_{"macro"};
    int serial_ = 0;
};

// ---- list specifications ----

struct SpecCase {
    const char* spec;
    // For "all" and "every" without stage points this is the largest value. For written numbers it
    // limits how many values are stored, not how large they are.
    int max;
    bool stage_points;
    int result;  // 0 or non-zero
    std::vector<int> values;
};

// A range written backwards comes out ascending, so "5-2" gives 2,3,4,5. A bad token ends the list
// but keeps what came before: "1,x,3" gives 1. With points 4, 9 and 12, "all" gives those point
// numbers, while "every 2" gives the positions 1 and 3. A bare "every", a step of 0 or a missing
// "then" is an error and not an empty list.
TEST_F(MacroProgram, ListSpecificationsExpand) {
    set_points({4, 9, 12});
    const SpecCase cases[] = {
        {"1-3,7", 10, false, 0, {1, 2, 3, 7}},
        {"5-2", 10, false, 0, {2, 3, 4, 5}},
        {"every 3", 10, false, 0, {1, 4, 7, 10}},
        {"2 then every 4", 10, false, 0, {2, 6, 10}},
        {"EVERY 3", 10, false, 0, {1, 4, 7, 10}},
        {"all", 4, false, 0, {1, 2, 3, 4}},
        {"all", 10, true, 0, {4, 9, 12}},
        {"every 2", 10, true, 0, {1, 3}},
        {"1,x,3", 10, false, 0, {1}},
        {"2,4-", 10, false, 0, {2}},
        {"1-20", 5, false, 0, {1, 2, 3, 4, 5}},
        {"every", 10, false, 1, {}},
        {"2 every 4", 10, false, 1, {}},
        {"every 0", 10, false, 1, {}},
        // Numbers past the range of int end the list; the largest numbers
        // end a range or step without running past them.
        {"3,9223372036854775806-9223372036854775807", 10, false, 0, {3}},
        {"2147483646-9223372036854775807", 10, false, 0, {2147483646, 2147483647}},
        {"-9223372036854775807-2", 10, false, 0, {}},
        {"1 then every 9223372036854775807", 10, false, 0, {1}},
        {"every 9223372036854775807", 10, true, 0, {1}},
    };
    for (const SpecCase& c : cases) {
        // The table has one entry more than max. The fill value -99 is not expected by any case,
        // so an entry that was counted but not written shows up in the comparison.
        std::vector<int> table(c.max + 1, -99);
        int count = -1;
        const int result = iExpandListSpec(c.spec, c.max, table.data(), &count, c.stage_points);
        // Only zero against non-zero is compared, so the particular error value is not fixed here.
        // After an error neither the count nor the table is looked at.
        EXPECT_EQ(result != 0, c.result != 0) << c.spec;
        if (c.result == 0) {
            EXPECT_EQ(std::vector<int>(table.begin(), table.begin() + count), c.values) << c.spec;
        }
    }
}

TEST_F(MacroProgram, ListSpecificationIsTracedWhenDebugging) {
    ccdstruct->iDebugFlag = 1;
    int table[10] = {};
    int count = 0;
    // The capture must end before the first expectation, because gtest prints its own failure text
    // to standard output and it would be swallowed.
    testing::internal::CaptureStdout();
    const int result = iExpandListSpec("5-3,9", 10, table, &count, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    ccdstruct->iDebugFlag = 0;
    EXPECT_EQ(result, 0);
    // The trace shows the finished table, not the text as typed: 5-3 is listed upwards as 3, 4, 5
    // and then comes 9.
    EXPECT_EQ(out, "Expanded list spec \"5-3,9\" to the table:\n   3\n   4\n   5\n   9\n");
}

// With 5000 points defined, "all" is cut at 4000 without an error. The files are numbered from 1
// in visiting order, so entry 0 is 1 and entry 3999 is 4000. A bare "every" gives -1.
TEST_F(MacroProgram, PointVisitSpecificationStopsAt4000AndNumbersItsFiles) {
    std::vector<int16_t> many;
    for (int i = 1; i <= 5000; ++i) {
        many.push_back(static_cast<int16_t>(i));
    }
    set_points(many);
    std::vector<int> files(MACRO_MAX_VISIT_POINTS), visits(MACRO_MAX_VISIT_POINTS);
    int nfiles = 0, npoints = 0;
    ASSERT_EQ(iExpandPointVisitSpec("all", files.data(), visits.data(), &nfiles, &npoints), 0);
    EXPECT_EQ(npoints, 4000);
    EXPECT_EQ(nfiles, 4000);
    EXPECT_EQ(files[0], 1);
    EXPECT_EQ(files[3999], 4000);
    EXPECT_EQ(iExpandPointVisitSpec("every", files.data(), visits.data(), &nfiles, &npoints), -1);
}

// ---- line form ----

TEST_F(MacroProgram, LineFormSkipsCommentsAndBlanksAndJoinsContinuations) {
    // Makes the #KEY line longer than 600 characters. A reader that took long lines in pieces
    // could mistake the end of it, which holds a MESSAGE word, for a command.
    const std::string key(600, 'k');
    // The lone X is dropped like a blank line. A final minus is removed and the next line is
    // joined without its leading blanks, so "x,-", "y-" and "z" become "x,yz". Trailing spaces go
    // but a trailing tab stays. A minus on the very last line has nothing to join and just
    // disappears.
    const std::vector<std::string> lines = load(
        "   # header comment\n"
        "\t! bang comment\n"
        "X\n"
        "\n"
        "#KEY " +
        key +
        ",MESSAGE tail\n"
        "MESSAGE a,b,-\n"
        "   c,d   \n"
        "MESSAGE x,-\n"
        "  y-\n"
        "\tz\n"
        "MESSAGE tabs stay\t\n"
        "MESSAGE last-");
    EXPECT_EQ(lines, (std::vector<std::string>{"MESSAGE a,b,c,d", "MESSAGE x,yz",
                                               "MESSAGE tabs stay\t", "MESSAGE last"}));
    // Sends the loaded lines through the real registry to show that each one still splits into its
    // keyword and the rest, with the trailing tab kept in the argument.
    for (const std::string& line : lines) {
        CCDSendCommand(line.c_str(), 1);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"MESSAGE|a,b,c,d", "MESSAGE|x,yz",
                                               "MESSAGE|tabs stay\t", "MESSAGE|last"}));
}

TEST_F(MacroProgram, LongLinesAreRefusedAtLoad) {
    // A dispatched line over 198 characters.
    EXPECT_TRUE(load("MESSAGE " + std::string(195, 'a') + "\n").empty());
    ASSERT_EQ(sink.size(), 1u);
    // "MESSAGE " has 8 characters and the tail 195, which makes 203 and so passes the limit of
    // 198. Instructions are numbered from 1 in messages.
    EXPECT_NE(sink[0].find("Instruction 1 is longer than 198"), std::string::npos) << sink[0];
    // A continuation joined past 499 characters.
    sink.clear();
    // Joined without the minus signs, the line has 5 + 100 characters, then 4 times 100 more,
    // which is 505 and past 499 even before the final 3. OPF is instruction 1, so the message
    // names instruction 2.
    std::string text = "OPF\nDO 1 " + std::string(100, '1') + "-\n";
    for (int i = 0; i < 4; ++i) {
        text += std::string(100, '2') + "-\n";
    }
    text += "3\n";
    EXPECT_TRUE(load(text).empty());
    ASSERT_EQ(sink.size(), 1u);
    EXPECT_NE(sink[0].find("Instruction 2 is longer than 499"), std::string::npos) << sink[0];
}

// ---- loop structure ----

TEST_F(MacroProgram, LoopWordsInAnyCaseAndNdoOpenLoops) {
    // The points must exist and OPF2 must come first, because PointList takes its count from the
    // point visit opened before it: here 5.
    set_points({1, 2, 3, 4, 5});
    load(
        "OPF2 all\nDO 3\nWRT\nENDDO\ndo PointList\nWRT\nenddo\nDo 0\nWRT\nEndDo\nNDO 4\nWRT\n"
        "ENDDO\nCLF\n");
    ASSERT_EQ(iBuildLoopStructure(gCommListStart), 0);
    // Each row holds count, start and end, where start and end are positions in the command list
    // counted from 0. OPF2 is 0, so the first DO is 1 and its ENDDO is 3. DO 0 keeps its 0 here;
    // only the picture count treats it as one run.
    const int expected[][3] = {{3, 1, 3}, {5, 4, 6}, {0, 7, 9}, {4, 10, 12}};
    for (int n = 1; n <= 4; ++n) {
        const MacroLoop* l = loop(n);
        ASSERT_NE(l, nullptr) << n;
        EXPECT_EQ(l->count, expected[n - 1][0]) << n;
        EXPECT_EQ(l->start, expected[n - 1][1]) << n;
        EXPECT_EQ(l->end, expected[n - 1][2]) << n;
        // The four loops follow one another and none encloses another, so each is at level 1
        // although the loop numbers go up to 4.
        EXPECT_EQ(l->nesting_level, 1) << n;
    }
    EXPECT_EQ(psMacroRunState()->do_loop_count, 4);
}

TEST_F(MacroProgram, PointListBeforeAnyOpf2CountsOnce) {
    load("DO pointlist\nMESSAGE\nENDDO\n");
    ASSERT_EQ(iBuildLoopStructure(gCommListStart), 0);
    // With no OPF2 there is no point table to take a count from, and the loop then runs once
    // instead of 0 times.
    EXPECT_EQ(loop(1)->count, 1);
}

TEST_F(MacroProgram, EnddoReturnsToTheEnclosingLoop) {
    // Loop 2 closes inside loop 1, then loop 3 opens and closes inside loop 1:
    // the lines after each ENDDO belong to loop 1, not to the level number.
    load("DO 2\nDO 3\nENDDO\nMESSAGE a\nDO 4\nDO 5\nENDDO\nMESSAGE b\nENDDO\nENDDO\nMESSAGE c\n");
    ASSERT_EQ(iBuildLoopStructure(gCommListStart), 0);
    std::vector<int> numbers;
    std::vector<int> levels;
    for (MacroCommandNode* n = gCommListStart; n && n->text; n = n->next) {
        numbers.push_back(n->loop_number);
        levels.push_back(n->nesting_level);
    }
    // A DO line carries the number of the loop it opens, and an ENDDO the number of the loop it
    // returns to. So the first ENDDO has 1 and not 2, and the last has 0, the value for lines
    // outside any loop. Loop 3 sits at level 2, which shows that number and level are kept apart.
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 1, 1, 3, 4, 3, 3, 1, 0, 0}));
    EXPECT_EQ(levels, (std::vector<int>{1, 2, 1, 1, 2, 3, 2, 2, 1, 0, 0}));
}

// ---- refusals ----

std::string nested(int depth) {
    // Builds one file with a single WRT inside depth loops. OPF is instruction 1, so loop number n
    // opens at instruction n + 1: with 11 loops the one too many is instruction 12.
    std::string text = "OPF\n";
    for (int i = 0; i < depth; ++i) {
        text += "DO 1\n";
    }
    text += "WRT\n";
    for (int i = 0; i < depth; ++i) {
        text += "ENDDO\n";
    }
    return text + "CLF\n";
}

struct Refusal {
    const char* name;
    // Held as a string and not a pointer because some macros are put together at run time, from
    // nested() or a long run of letters.
    std::string macro;
    // The complete dialog text, compared exactly, so a change of wording or of a line break in the
    // program has to be repeated here.
    const char* message;
};

// Each macro must be refused with exactly one dialog that gives the reason, and before any command
// reaches a handler.
TEST_F(MacroProgram, RefusedMacrosSayWhy) {
    // 4294967298 would become a harmless 2 if cut to 32 bits, so it must be refused as a number.
    // Two lines of 2000000000 pictures add up to 4000000000, so the second one, instruction 4, is
    // named. The scan asks for 3 x 60000 x 60000 pictures. Z sections of -5 and time points of -4
    // multiply to a plausible 20, so each has to be tested by itself. -1e39 is beyond the range of
    // float.
    const Refusal cases[] = {
        {"unmatched ENDDO", "OPF\nENDDO\nCLF\n", "Unmatched DO/ENDDO pair in experiment macro"},
        {"unclosed DO", "OPF\nDO 2\nWRT\nCLF\n", "Loop logic error in experiment macro"},
        {"DO x", "OPF\nDO x\nWRT\nENDDO\nCLF\n", "Syntax error on instruction 2, use: DO N"},
        {"DO without count", "OPF\nDO\nENDDO\nCLF\n", "Syntax error on instruction 2, use: DO N"},
        {"missing CLF", "OPF\nWRT\n",
         "All files must be closed before the end of the macro.\n"
         "Please revise the macro and try again."},
        {"extra CLF", "OPF\nWRT\nCLF\nCLF\n",
         "All files must be closed before the end of the macro.\n"
         "Please revise the macro and try again."},
        {"abbreviated word", "OPF\nWR\nCLF\n",
         "WR is an unrecognized command.\nRevise the macro and try again."},
        {"unknown word", "OPF\nFLY away\nCLF\n",
         "FLY away is an unrecognized command.\nRevise the macro and try again."},
        {"11 nested loops", nested(11),
         "Loops are nested more than 10 deep at instruction 12.\nRevise the macro and try "
         "again."},
        {"no commands", "# nothing\n\n", "No commands found in the macro file."},
        {"unknown filter", "OPF\nEMFILTER gfp\nWRT\nCLF\n",
         "Macro command:\n\n   EMFILTER gfp \n\nrefers to a filter (or filters)\n"
         "not currently available on the\nmicroscope. Revise the experiment\ntry again."},
        {"long line", "OPF\nMESSAGE " + std::string(195, 'a') + "\nCLF\n",
         "Instruction 2 is longer than 198 characters.\nRevise the macro and try again."},
        {"OPF2 without points", "OPF2 all\nCLF\n",
         "A Point Visit experiment is requested\nbut no points are defined"},
        {"laser event without a laser", "OPF\nKBW_EVENT 1,2,0\nCLF\n",
         "A valid laser has not been specified"},
        {"laser event without values", "OPF\nKBW_EVENT\nCLF\n",
         "Unrecognized KBW_EVENT parameter list"},
        {"laser event with the lowest number", "OPF\nKBW_EVENT -2147483648,2,0\nCLF\n",
         "A valid laser has not been specified"},
        {"laser event past every number", "OPF\nKBW_EVENT 99999999999,2,0\nCLF\n",
         "A valid laser has not been specified"},
        {"DO count past every number", "OPF\nDO 4294967298\nCCD\nENDDO\nCLF\n",
         "Syntax error on instruction 2, use: DO N"},
        {"nested loops past the image count", "OPF\nDO 100000\nDO 100000\nCCD\nENDDO\nENDDO\nCLF\n",
         "Instruction 4 takes the experiment past 2147483647 images.\n"
         "Revise the macro and try again."},
        {"lines adding up past the image count", "OPF\nDO 2000000000\nCCD\nDARK\nENDDO\nCLF\n",
         "Instruction 4 takes the experiment past 2147483647 images.\n"
         "Revise the macro and try again."},
        {"scan past the image count",
         "OPF\nDO 3\nSCANZWT 1,0,2,60000,0.5,0,0,1,1,0,0,0.1,1,0,0,60000,0\nENDDO\nCLF\n",
         "Instruction 3 takes the experiment past 2147483647 images.\n"
         "Revise the macro and try again."},
        {"too many time points", "OPF\nSCANZWT 1,0,2,1,0.5,0,0,1,0,0,0,0.1,1,0,0,65536,0\nCLF\n",
         "No more than 65535 time points can be specified\nin an experiment."},
        {"scan with negative Z sections",
         "OPF\nSCANZWT 1,0,2,-5,0.5,0,0,1,0,0,0,0.1,1,0,0,4,0\nCLF\n",
         "Instruction 2 asks for -5 Z sections and 4 time points;\n"
         "a scan takes at least one of each. Revise the macro and try again."},
        {"scan with negative time points",
         "OPF\nSCANZWT 1,0,2,5,0.5,0,0,1,0,0,0,0.1,1,0,0,-4,0\nCLF\n",
         "Instruction 2 asks for 5 Z sections and -4 time points;\n"
         "a scan takes at least one of each. Revise the macro and try again."},
        {"scan with negative Z sections and time points",
         "OPF\nSCANZWT 1,0,2,-5,0.5,0,0,1,0,0,0,0.1,1,0,0,-4,0\nCLF\n",
         "Instruction 2 asks for -5 Z sections and -4 time points;\n"
         "a scan takes at least one of each. Revise the macro and try again."},
        {"scan Z step that is no number",
         "OPF\nSCANZWT 1,0,2,5,nan,0,0,1,0,0,0,0.1,1,0,0,4,0\nCLF\n",
         "Instruction 2 has a Z step (nan) that is not a finite number.\n"
         "Revise the macro and try again."},
        {"focus step that is no number", "OPF\nDO 4\nCCD\nWRT\nFOCUS nan\nENDDO\nCLF\n",
         "Instruction 5 has a Z step (nan) that is not a finite number.\n"
         "Revise the macro and try again."},
        {"focus step past every float", "OPF\nDO 4\nCCD\nWRT\nFOCUS -1e39\nENDDO\nCLF\n",
         "Instruction 5 has a Z step (-1e39) that is not a finite number.\n"
         "Revise the macro and try again."},
    };
    for (const Refusal& c : cases) {
        // Both records are emptied for each macro; otherwise the count of one dialog and the check
        // for no calls would include the cases before.
        sink.clear();
        calls.clear();
        EXPECT_EQ(parse(c.macro), 0) << c.name;
        ASSERT_FALSE(sink.empty()) << c.name;
        EXPECT_EQ(sink.back(), c.message) << c.name;
        EXPECT_EQ(sink.size(), 1u) << c.name;
        EXPECT_TRUE(calls.empty()) << c.name;  // nothing was dispatched
    }
}

TEST_F(MacroProgram, AcceptedMacrosPass) {
    // Ten nested loops are the most allowed; the refusal table holds the same macro with eleven.
    EXPECT_EQ(parse(nested(10)), 1) << (sink.empty() ? "" : sink.back());
    // A macro that opens no file needs no CLF, and since none of its lines takes a picture the
    // planned count is 0.
    EXPECT_EQ(parse("MESSAGE no files\nSTOP\nIF T=1\nENDIF\n"), 1);
    EXPECT_EQ(psMacroRunState()->planned_pictures, 0);
    EXPECT_EQ(parse("opf\nwrt\nclf\n"), 1);
    // The sink was not cleared between the three macros, so this covers all of them.
    EXPECT_TRUE(sink.empty()) << sink.front();
}

TEST_F(MacroProgram, LongKeyLineIsNeverDispatched) {
    // The word MESSAGE starts far inside an overlong #KEY line, with no separator before it. The
    // whole line up to its newline must be skipped, however many reads that takes.
    const std::string key = "#KEY " + std::string(520, 'z') + "MESSAGE boom\n";
    ASSERT_EQ(parse(key + "OPF\nWRT\nCLF\n"), 1);
    for (MacroCommandNode* n = gCommListStart; n && n->text; n = n->next) {
        EXPECT_EQ(std::string(n->text).find("boom"), std::string::npos);
    }
    // Only OPF, WRT and CLF count as commands; the key line adds none.
    EXPECT_EQ(psMacroRunState()->command_count, 3);
}

// ---- image counts ----

// SCANZWT description: save, shutter type, order, Z sections, Z step, Z
// type, backlash, wavelengths, 7 fields per wavelength, time points, lapse.
const char* const kScan = "SCANZWT 1,0,2,10,0.5,0,0,2,0,0,0,0.1,1,0,0,1,1,0,0.1,1,0,0,1,0\n";

TEST_F(MacroProgram, LoopAroundScanCountsItsPictures) {
    // One scan takes 10 sections x 2 wavelengths x 1 time point = 20 pictures, and the loop runs
    // it 3 times, which gives 60. The section, wavelength and time counts below remain those of a
    // single scan.
    ASSERT_EQ(parse(std::string("OPF\nDO 3\n") + kScan + "ENDDO\nCLF\n"), 1)
        << (sink.empty() ? "" : sink.back());
    EXPECT_EQ(psMacroRunState()->planned_pictures, 60);
    EXPECT_EQ(*giTotalPics, 60);
    EXPECT_EQ(*giNumZSecs, 10);
    EXPECT_EQ(*giNumWaves, 2);
    EXPECT_EQ(*giNumTimes, 1);
    EXPECT_FLOAT_EQ(*gfMacro_ZStep, 0.5f);
    EXPECT_STREQ(reinterpret_cast<const char*>(cMacroLoopType), "ZWT");
    EXPECT_STREQ(gLoopListStart->type, "ZWT");
    EXPECT_EQ(psMacroRunState()->has_scanzwt, 1);

    std::string wzt = kScan;
    // Changes the order field from 2 to 1 by replacing the text ",2,10", the order and the number
    // of Z sections. Order 2 gives ZWT and order 1 gives WZT. The picture count is 20 because this
    // macro has no loop.
    wzt.replace(wzt.find(",2,10"), 5, ",1,10");
    ASSERT_EQ(parse("OPF\n" + wzt + "CLF\n"), 1);
    EXPECT_EQ(psMacroRunState()->planned_pictures, 20);
    EXPECT_STREQ(reinterpret_cast<const char*>(cMacroLoopType), "WZT");
}

TEST_F(MacroProgram, NestedLoopsMultiplyOnlyTheirOwnLines) {
    ASSERT_EQ(parse("OPF\nDO 2\nDO 3\nCCD\nENDDO\nAVG\nENDDO\nDARK\nCLF\n"), 1);
    // CCD is inside both loops and counts 2 x 3, AVG only in the outer one and counts 2, and DARK
    // is outside and counts 1: 9 in all.
    EXPECT_EQ(psMacroRunState()->planned_pictures, 2 * 3 + 2 + 1);
}

TEST_F(MacroProgram, ALoopBelowOneRunCountsItsBodyOnce) {
    // The run takes the body once for DO 0 or a negative count.
    for (const char* count : {"0", "-3", "1"}) {
        ASSERT_EQ(parse(std::string("OPF\nDO ") + count + "\nCCD\nENDDO\nCCD\nCLF\n"), 1) << count;
        // One picture comes from the loop and one from the CCD after it. A count of 0 or -3 used
        // as a plain factor would give 1 or -2 instead.
        EXPECT_EQ(psMacroRunState()->planned_pictures, 2) << count;
    }
    ASSERT_EQ(parse("OPF\nDO 2\nDO -1\nCCD\nENDDO\nENDDO\nCLF\n"), 1);
    // The inner loop counts as one run, so the outer 2 gives 2 pictures and not -2.
    EXPECT_EQ(psMacroRunState()->planned_pictures, 2);
}

// An EMFILTER that directly follows an EXFILTER completes the same channel, while a second filter
// line of the same kind starts a new one.
TEST_F(MacroProgram, ExfilterThenEmfilterIsOneWavelength) {
    struct Case {
        const char* macro;
        int waves;
    } cases[] = {
        {"OPF\nEXFILTER DAPI\nEMFILTER GFP\nWRT\nCLF\n", 1},
        {"OPF\nEMFILTER GFP\nEMFILTER RFP\nWRT\nCLF\n", 2},
        {"OPF\nEXFILTER DAPI\nEXFILTER FITC\nWRT\nCLF\n", 2},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(parse(c.macro), 1) << c.macro;
        // These macros have no DO, yet the loop list has a first entry that carries the counts of
        // the lines outside any loop.
        EXPECT_EQ(gLoopListStart->num_waves, c.waves) << c.macro;
        EXPECT_EQ(gLoopListStart->num_writes, 1) << c.macro;
    }
}

// An EXFILTER channel records the emission filter of its acquisition mode,
// not the one active at load.
TEST_F(MacroProgram, ExfilterChannelTakesItsModesEmissionFilter) {
    ASSERT_EQ(iMakeAcqModeTable(2), 0);
    // The emission indices are crossed against the mode numbers, so a result taken from the
    // excitation index would come out as 0,1 instead of 1,0.
    sAcqMode[0]->emIndex = 1;
    sAcqMode[1]->emIndex = 0;
    ASSERT_EQ(parse("OPF\nEXFILTER DAPI\nWRT\nEXFILTER FITC\nWRT\nCLF\n"), 1) << sink.back();
    // The table can go now because the parse has already stored each channel's filter index in
    // iFiltNum.
    vFreeAcqModeTable();
    EXPECT_EQ(iFiltNum[0], 1);
    EXPECT_EQ(iFiltNum[1], 0);
    EXPECT_EQ(iWaveNum[0], 0);
    EXPECT_EQ(iWaveNum[1], 1);
    *giNumWaves = 2;
    // The channel count is set just above, before the table is built. Filter index 1 then gives
    // 610 for the first channel and index 0 gives 528 for the second.
    vBuildWavelengthTable();
    EXPECT_EQ(wave[0], 610);
    EXPECT_EQ(wave[1], 528);
}

TEST_F(MacroProgram, SameEmissionFilterTwiceGetsDistinctWavelengths) {
    ASSERT_EQ(parse("OPF\nEMFILTER GFP\nWRT\nEMFILTER GFP\nWRT\nEMFILTER RFP\nWRT\nCLF\n"), 1);
    *giNumWaves = 3;
    vBuildWavelengthTable();
    EXPECT_EQ(wave[0], 528);
    // The second GFP channel would also be 528; it is moved up by one to 529 so that the two
    // channels can be told apart. RFP is not affected.
    EXPECT_EQ(wave[1], 529);
    EXPECT_EQ(wave[2], 610);
}

TEST_F(MacroProgram, PointVisitOverAllPoints) {
    std::vector<int16_t> twelve;
    for (int i = 1; i <= 12; ++i) {
        // The point numbers run from 10 to 120 in tens, so they differ from their positions 1 to
        // 12 and show which of the two the table holds.
        twelve.push_back(static_cast<int16_t>(i * 10));
    }
    set_points(twelve);
    ASSERT_EQ(parse("OPF2 all\nDO pointlist\nCCD\nENDDO\nCLF\n"), 1)
        << (sink.empty() ? "" : sink.back());
    const MacroRunState& s = *psMacroRunState();
    EXPECT_EQ(s.num_points, 12);
    ASSERT_NE(s.point_table, nullptr);
    EXPECT_EQ(s.point_table[0], 10);
    EXPECT_EQ(s.point_table[11], 120);
    // The loop takes its count from the 12 entries of the point table, and the one CCD line in it
    // then gives 12 pictures.
    EXPECT_EQ(loop(1)->count, 12);
    EXPECT_EQ(s.planned_pictures, 12);
}

RECORDER(NEXTPANEL)
RECORDER(OPF_REF2)

// Panels and reference images that no count can hold refuse the macro.
TEST_F(MacroProgram, PanelsAndReferencesPastTheImageCountRefuse) {
    const char* const names[] = {"NEXTPANEL", "OPF_REF2", nullptr};
    const KeywordHandler handlers[] = {NEXTPANEL_handler, OPF_REF2_handler, nullptr};
    // The two extra keywords must be registered first, or the check would refuse the macros for an
    // unrecognized command and never reach the counts.
    ASSERT_EQ(K3DRegisterKeywords(&record_, names, handlers), 1);
    // Each NEXTPANEL adds 2000000000 panels, so the second one, instruction 4, goes past the
    // limit. The reference images are 2000000000 for each of 5 pictures, and that message names no
    // instruction.
    const Refusal cases[] = {
        {"panels", "OPF\nDO 2000000000\nNEXTPANEL\nNEXTPANEL\nCCD\nWRT\nENDDO\nCLF\n",
         "Instruction 4 takes the experiment past 2147483647 panels.\n"
         "Revise the macro and try again."},
        {"reference images",
         "OPF\nOPF_REF2 2000000000,1\nDO 5\nEMFILTER GFP\nCCD\nWRT\nENDDO\nCLF\n",
         "The experiment takes more than 2147483647 images.\nRevise the macro and try again."},
    };
    for (const Refusal& c : cases) {
        sink.clear();
        EXPECT_EQ(parse(c.macro), 0) << c.name;
        EXPECT_EQ(sink.back(), c.message) << c.name;
    }
    // Within the count both pass.
    sink.clear();
    ASSERT_EQ(parse("OPF\nOPF_REF2 2,1\nDO 5\nEMFILTER GFP\nCCD\nWRT\nENDDO\nCLF\n"), 1)
        << sink.back();
    // OPF_REF2 with 2,1 takes 2 reference images for each of the 5 pictures, which makes 10. They
    // are part of the planned total of 15.
    EXPECT_EQ(psMacroRunState()->num_ref_images, 2 * 5);
    EXPECT_EQ(psMacroRunState()->planned_pictures, 5 + 2 * 5);
}

// Each point-visit file replaces the table of the one before.
TEST_F(MacroProgram, ASecondPointVisitFileReplacesTheTable) {
    set_points({5, 7, 9});
    // The first file visits all three points and the second only point 7. Afterwards the table
    // must hold that single entry and not a fourth one added to the first three.
    ASSERT_EQ(parse("OPF2 all\nCCD\nWRT\nCLF\nOPF2 7\nCCD\nWRT\nCLF\n"), 1) << sink.back();
    const MacroRunState& s = *psMacroRunState();
    ASSERT_EQ(s.num_points, 1);
    ASSERT_NE(s.point_table, nullptr);
    EXPECT_EQ(s.point_table[0], 7);
}

TEST_F(MacroProgram, TooManyWavelengthsRefuse) {
    std::string text = "OPF\n";
    // Repeating the same filter still uses up a channel each time. OPF is instruction 1, so the
    // 21st filter line, the first above the limit of 20, is instruction 22.
    for (int i = 0; i < 21; ++i) {
        text += "EMFILTER GFP\n";
    }
    EXPECT_EQ(parse(text + "WRT\nCLF\n"), 0);
    ASSERT_FALSE(sink.empty());
    EXPECT_EQ(sink.back(),
              "Instruction 22 needs more than 20 wavelengths.\n"
              "Revise the macro and try again.");
}

}  // namespace

namespace {

struct Layout {
    const char* name;
    const char* macro;
    // The planned count is the total of pictures, including reference images; the other three
    // describe the layout of the image file.
    int planned, z, waves, times;
    const char* type;
    // A structure that is not recognized only brings up a warning. The macro is still accepted and
    // a layout is still chosen for it.
    bool warned;
};

TEST_F(MacroProgram, FileLayoutFollowsTheLoops) {
    // FOCUS in a loop makes its runs Z sections, so DO 10 gives 10 of them; otherwise the runs
    // count as time points. Without filters, two pictures become two time points of one
    // wavelength. Two writing loops of 2 and 3 are added to 5 time points, with the warning.
    // OPF_REF 2 adds 2 images to the 10 pictures but leaves the layout as it is.
    const Layout cases[] = {
        {"Z stack", "OPF\nEMFILTER GFP\nDO 10\nCCD\nWRT\nFOCUS -0.5\nENDDO\nCLF\n", 10, 10, 1, 1,
         "ZWT", false},
        {"two channels over time",
         "OPF\nDO 5\nEMFILTER GFP\nCCD\nWRT\nEMFILTER RFP\nCCD\nWRT\nTLAPSE 10\nENDDO\nCLF\n", 10,
         1, 2, 5, "WZT", false},
        {"no loop", "OPF\nEMFILTER GFP\nCCD\nWRT\nEMFILTER RFP\nCCD\nWRT\nCLF\n", 2, 1, 2, 1, "WZT",
         false},
        {"no filters", "OPF\nCCD\nWRT\nCCD\nWRT\nCLF\n", 2, 1, 1, 2, "WZT", false},
        {"two writing loops", "OPF\nDO 2\nCCD\nWRT\nENDDO\nDO 3\nCCD\nWRT\nENDDO\nCLF\n", 5, 1, 1,
         5, "WZT", true},
        {"with reference images",
         "OPF\nOPF_REF 2\nDO 5\nEMFILTER GFP\nCCD\nWRT\nEMFILTER RFP\nCCD\nWRT\nENDDO\nCLF\n",
         10 + 2, 1, 2, 5, "WZT", false},
    };
    for (const Layout& c : cases) {
        sink.clear();
        ASSERT_EQ(parse(c.macro), 1) << c.name << (sink.empty() ? "" : sink.back());
        EXPECT_EQ(psMacroRunState()->planned_pictures, c.planned) << c.name;
        EXPECT_EQ(*giNumZSecs, c.z) << c.name;
        EXPECT_EQ(*giNumWaves, c.waves) << c.name;
        EXPECT_EQ(*giNumTimes, c.times) << c.name;
        EXPECT_STREQ(reinterpret_cast<const char*>(cMacroLoopType), c.type) << c.name;
        // Looks only at how the dialog text starts, so the rest of the warning may change without
        // breaking this test. Any other dialog would count as no warning.
        EXPECT_EQ(!sink.empty() && sink.back().rfind("Unrecognized macro structure.", 0) == 0,
                  c.warned)
            << c.name;
    }
    ASSERT_EQ(parse("OPF\nDO 4\nCCD\nWRT\nFOCUS -0.25\nENDDO\nCLF\n"), 1);
    // The step is stored without its sign: a focus move of -0.25 gives a Z step of 0.25.
    EXPECT_FLOAT_EQ(*gfMacro_ZStep, 0.25f);
}

}  // namespace

namespace {

TEST_F(MacroProgram, ConditionalsAndWaitsPassTheCheckUnchanged) {
    const char* const macro =
        "OPF\nIF T=1-3,7\nIF  T=1\nif z=1,3\nIF P=2\nCCD\nWRT\nENDIF\nendif\nTLAPSE 2.5\n"
        "WAIT 1\nUWAIT 10\nEACH 5\nMESSAGE each\nENDEACH\nPAUSE\nCLF\n";
    ASSERT_EQ(parse(macro), 1) << (sink.empty() ? "" : sink.back());
    std::vector<std::string> lines;
    for (MacroCommandNode* n = gCommListStart; n && n->text; n = n->next) {
        lines.emplace_back(n->text);
        // IF and EACH blocks are not loops. Their lines keep loop number 0, and their closing
        // words are not counted against DO and ENDDO.
        EXPECT_EQ(n->loop_number, 0);
    }
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[1], "IF T=1-3,7");
    EXPECT_EQ(lines[2], "IF  T=1");  // the second blank stays for the runner
    EXPECT_EQ(lines[3], "if z=1,3");
    // The value 2.5 has an exact float form, so a plain comparison is enough.
    EXPECT_EQ(psMacroRunState()->time_lapse, 2.5f);
    // Checking a macro reads its lines but must not dispatch them; even the MESSAGE line, which
    // has a recorder, stays silent.
    EXPECT_TRUE(calls.empty());
}

TEST_F(MacroProgram, ATimeLapseNoWaitCanTakeGivesTheMacroNoTimeLapseValue) {
    // The run refuses such a TLAPSE line when it reaches it; until then the
    // run timer and the countdown must not compute with it.
    for (const char* value : {"1e30", "inf", "nan", "-3e9"}) {
        const std::string macro = std::string("OPF\nCCD\nTLAPSE ") + value + "\nCLF\n";
        ASSERT_EQ(parse(macro.c_str()), 1) << value;
        // The macro is still accepted, and -1 stands for having no time lapse. The list covers a
        // value that is too large, an infinite one, one that is no number and a large negative
        // one.
        EXPECT_EQ(psMacroRunState()->time_lapse, -1.0f) << value;
    }
    ASSERT_EQ(parse("OPF\nCCD\nTLAPSE 2147483647\nCLF\n"), 1);
    // The largest accepted value. A float cannot hold 2147483647 exactly, but both sides are
    // rounded to the same neighbour, 2147483648, so they compare equal.
    EXPECT_EQ(psMacroRunState()->time_lapse, 2147483647.0f);
}

}  // namespace

namespace {

// A scan channel past the excitation filters names a laser; this build's
// laser module has none, so the macro is refused with the module's reason.
TEST_F(MacroProgram, ScanOnALaserChannelNeedsAUsableLaser) {
    // The first field of the wavelength group is 2. The record has two excitation filters,
    // numbered 0 and 1, so 2 is the first channel past them.
    const std::string laser_scan = "OPF\nSCANZWT 1,0,2,3,0.5,0,0,1,2,0,0,0.1,1,0,0,1,0\nCLF\n";
    EXPECT_EQ(parse(laser_scan), 0);
    // The flag is set even though the macro is refused. The filter scan below must bring it back
    // to 0.
    EXPECT_EQ(psMacroRunState()->uses_laser, 1);
    EXPECT_EQ(sink.back(), "A valid laser has not been specified");

    // Filter channels pass; more than one time point is a fast time lapse.
    sink.clear();
    ASSERT_EQ(parse("OPF\nSCANZWT 1,0,2,3,0.5,0,0,1,1,0,0,0.1,1,0,0,4,0\nCLF\n"), 1) << sink.back();
    EXPECT_EQ(psMacroRunState()->uses_laser, 0);
    EXPECT_EQ(psMacroRunState()->fast_time_lapse, 1);
    // 3 Z sections x 1 wavelength x 4 time points.
    EXPECT_EQ(psMacroRunState()->planned_pictures, 12);
    EXPECT_TRUE(sink.empty()) << sink.front();
}

TEST_F(MacroProgram, ZxiScanLayoutReadsEitherFormat) {
    struct Case {
        const char* name;
        const char* macro;
        // In format 1 the step is the third number, 0.2 in "1,30,0.2", and in format 2 the second,
        // 6.0 in "1,6.0". The last case expects 4.0 because its plain SCANZXI line is still read
        // in format 2.
        float zstep;
        int waves, times;
    } cases[] = {
        {"format 1", "SCANZXI 1,30,0.2,1,-1,1,0,2,0,0.2,1,3,1,4,0\n", 0.2f, 1, 4},
        {"format 2", "SCANZXI2 1,6.0,1,-1,2,0,2,0,0.2,1,3,1,1,3,0,0.3,1,3,1,3,0\n", 6.0f, 2, 3},
        {"no time points", "SCANZXI 1,30,0.2,1,-1,1,0,2,0,0.2,1,3,1\n", 0.2f, 1, 1},
        // A format-2 word keeps later lines in format 2; the last line wins.
        {"last line wins",
         "SCANZXI2 1,6.0,1,-1,1,0,2,0,0.2,1,3,1,3,0\nSCANZXI 1,4.0,1,-1,1,0,2,0,0.2,1,3,1,7\n",
         4.0f, 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // load() is enough because the analysis is called directly on the command list, without
        // the checks made by parse().
        ASSERT_FALSE(load(c.macro).empty());
        // The outputs start with values that differ from the expected ones, so a result that was
        // never written cannot pass by chance.
        char type[4] = "?";
        int z = 9, waves = 0, times = 0;
        float zstep = 0;
        EXPECT_EQ(
            iAnalyzeScanZXIStructure(gCommListStart, nullptr, type, 0, &z, &waves, &times, &zstep),
            0);
        EXPECT_STREQ(type, "WZT");
        // Each of these scans has one Z section in the file, whatever its step is. A missing
        // number of time points counts as 1.
        EXPECT_EQ(z, 1);
        EXPECT_FLOAT_EQ(zstep, c.zstep);
        EXPECT_EQ(waves, c.waves);
        EXPECT_EQ(times, c.times);
    }
}

}  // namespace

namespace {

RECORDER(ACTIVE)
RECORDER(UPDATERUNMACROGUI)

TEST_F(MacroProgram, OpeningAMacroChecksItAndRefreshesTheRunPage) {
    const char* const names[] = {"ACTIVE", "^UPDATERUNMACROGUI", nullptr};
    const KeywordHandler handlers[] = {ACTIVE_handler, UPDATERUNMACROGUI_handler, nullptr};
    ASSERT_EQ(K3DRegisterKeywords(&record_, names, handlers), 1);
    struct Case {
        const char* name;
        std::string path;
        int running;
        int result;
        // The expected commands in the order of dispatch, in the form the recorders write them;
        // "-" means that the command came without arguments.
        std::vector<std::string> sent;
        const char* message;
    } cases[] = {
        {"accepted",
         write_macro("OPF\nWRT\nCLF\n"),
         0,
         0,
         {"ACTIVE|ON", "UPDATERUNMACROGUI|-", "UPDATERUNMACROGUI|-"},
         // The design readers find no design lines: a Custom experiment.
         "Experiment Macro has no Experiment Designer\ninformation. Although the experiment may "
         "still\nbe valid, the Design Experiment tab page will not\nreflect the experiment "
         "contents.\n\n(The macro file may have been edited.)\n"},
        {"refused",
         write_macro("OPF\nWRT\n"),
         0,
         -1,
         {"ACTIVE|ON"},
         "All files must be closed before the end of the macro.\n"
         "Please revise the macro and try again."},
        {"no path", "", 0, -1, {}, "No Macro File Name specified"},
        {"during a run",
         write_macro("OPF\nWRT\nCLF\n"),
         1,
         -1,
         {},
         "You must first Cancel the experiment\nthat is currently running."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        calls.clear();
        // The running flag is set by hand to imitate an experiment in progress, and is cleared
        // again at the end of each case so that the next one starts idle.
        psMacroRunState()->running = c.running;
        EXPECT_EQ(iRunExperimentMacro(c.path.c_str()), c.result);
        EXPECT_EQ(calls, c.sent);
        if (c.message) {
            EXPECT_EQ(sink.size(), 1u);
            // Exactly one dialog is expected even for the accepted macro: the notice about missing
            // design information does not make the result a failure.
            EXPECT_EQ(sink.back(), c.message);
        } else {
            EXPECT_TRUE(sink.empty()) << sink.front();
        }
        psMacroRunState()->running = 0;
    }
}

}  // namespace

namespace {

RECORDER(MATRIX_SCAN)
RECORDER(CLF2)

// The stage's travel as a controller would report it.
const char* g_limits = "";
// Stands in for the stage controller. It answers only GET_LIM, by copying the limits of the
// current case into the shared response buffer, and leaves the buffer alone for any other command.
void IC_handler(void* args) {
    const std::string line = args ? static_cast<const char*>(args) : "";
    if (line == "GET_LIM") std::snprintf(gcPCResponse, CCD_RESPONSE_SIZE, "%s", g_limits);
}

class PlateScanCounts : public MacroProgram {
  protected:
    // The base SetUp must run first because it empties the registry; keywords registered before it
    // would be lost. The reset at the end keeps stage limits from an earlier test out of this one.
    void SetUp() override {
        MacroProgram::SetUp();
        const char* const names[] = {"MATRIX_SCAN", "CLF2", "IC", nullptr};
        const KeywordHandler handlers[] = {MATRIX_SCAN_handler, CLF2_handler, IC_handler, nullptr};
        ASSERT_EQ(K3DRegisterKeywords(&record_, names, handlers), 1);
        vResetStageLimits();
    }
    // The mirror image of SetUp: this class clears its own state first, and then the base takes
    // down the registry and the record.
    void TearDown() override {
        vResetStageLimits();
        MacroProgram::TearDown();
    }
    // A field matrix of rows x columns with `sections` Z sections of 0.5 um,
    // the ZXI range, and `channels` channel groups.
    static std::string matrix(int rows, int columns, int sections, const char* zxi, int channels) {
        // The line starts with rows, columns, the horizontal spacing 400, the vertical spacing 300
        // and the pattern 1. The number of sections, the 0.5 step and the ZXI range follow later,
        // and the channel count comes just before the channel groups.
        std::string line = "MATRIX_SCAN " + std::to_string(rows) + "," + std::to_string(columns) +
                           ",400,300,1,0,0,0,0.1,1,20,5," + std::to_string(sections) + ",0.5," +
                           zxi + ",0,0,0," + std::to_string(channels);
        // Adds five fields for each channel, starting with the channel's index, so the number of
        // groups always matches the count written before them.
        for (int c = 0; c < channels; ++c) line += "," + std::to_string(c) + ",1,0,0.05,0";
        return line + "\n";
    }
};

TEST_F(PlateScanCounts, MatrixScanCountsEveryFieldChannelAndSection) {
    set_points({1, 2, 3});
    struct Case {
        const char* name;
        std::string macro;
        int planned, z, waves, times;
    };
    // The first case is 3 points x 6 fields x 2 channels x 4 sections = 144. With a ZXI range the
    // sections drop out, which leaves 36 pictures and one Z section. In the third case the outer
    // DO 5 becomes 5 time points, while the loop over the points adds pictures but no time points.
    const Case cases[] = {
        {"2 x 3 fields, 2 channels, 4 sections over 3 points",
         "OPF2 all\nDO PointList\n" + matrix(2, 3, 4, "-1", 2) + "ENDDO\nCLF2\n", 144, 4, 2, 1},
        // A ZXI range makes one picture per channel.
        {"ZXI range", "OPF2 all\nDO PointList\n" + matrix(2, 3, 4, "25", 2) + "ENDDO\nCLF2\n", 36,
         1, 2, 1},
        {"time points around the plate",
         "OPF2 all\nDO 5\nDO PointList\n" + matrix(1, 2, 1, "-1", 3) + "ENDDO\nENDDO\nCLF2\n",
         5 * 3 * 2 * 3, 1, 3, 5},
        {"one field", "OPF2 all\nDO PointList\n" + matrix(1, 1, 2, "-1", 1) + "ENDDO\nCLF2\n", 6, 2,
         1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        ASSERT_EQ(parse(c.macro), 1) << (sink.empty() ? "" : sink.back());
        const MacroRunState& s = *psMacroRunState();
        EXPECT_EQ(s.planned_pictures, c.planned);
        EXPECT_EQ(*giTotalPics, c.planned);
        EXPECT_EQ(*giNumZSecs, c.z);
        EXPECT_EQ(*giNumWaves, c.waves);
        EXPECT_EQ(*giNumTimes, c.times);
        EXPECT_STREQ(reinterpret_cast<const char*>(cMacroLoopType), "WZT");
        EXPECT_EQ(s.has_matrix_scan, 1);
    }
    // The last case was a single field, so rows and columns are 1 here. The reference follows the
    // run state, so the next parse shows up through it as 2 and 3.
    const MacroRunState& s = *psMacroRunState();
    EXPECT_EQ(s.matrix_rows, 1);
    EXPECT_EQ(s.matrix_columns, 1);
    ASSERT_EQ(parse("OPF2 all\nDO PointList\n" + matrix(2, 3, 4, "-1", 2) + "ENDDO\nCLF2\n"), 1);
    EXPECT_EQ(s.matrix_rows, 2);
    EXPECT_EQ(s.matrix_columns, 3);
    EXPECT_FLOAT_EQ(s.matrix_hspacing, 400);
    EXPECT_FLOAT_EQ(s.matrix_vspacing, 300);
    EXPECT_EQ(s.matrix_pattern, 1);
    // 2 x 3 fields for one visit; the three points do not multiply it, although they do multiply
    // the planned pictures.
    EXPECT_EQ(s.matrix_panel_count, 6);
    EXPECT_FLOAT_EQ(*gfMacro_ZStep, 0.5f);
    EXPECT_EQ(iGetMacroNumPanels(), 6);
}

// No points are set, so both macros are refused. Only the wording depends on the stage's travel:
// the wider X and Y limits of the first case bring in the text about plate scans.
TEST_F(PlateScanCounts, PointVisitWithoutPointsNamesPlateScansOnAPlateStage) {
    const struct {
        const char* limits;
        const char* message;
    } cases[] = {
        {"-49600,65000,-45000,45000,-500,500",
         "A Point Visit or Plate Scan experiment\nis requested but no points are defined"},
        {"-30000,30000,-20000,20000,-500,500",
         "A Point Visit experiment is requested\nbut no points are defined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limits);
        // The limits are reset before the reply changes, so that the check works with the limits
        // of this case and not those of the one before.
        vResetStageLimits();
        g_limits = c.limits;
        sink.clear();
        EXPECT_EQ(parse("OPF2 all\nCCD\nWRT\nCLF\n"), 0);
        ASSERT_FALSE(sink.empty());
        EXPECT_EQ(sink.back(), c.message);
    }
}

}  // namespace
