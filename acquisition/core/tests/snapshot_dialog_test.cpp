// The snapshot dialog built in-process on an Xvfb of its own: the name's
// version counter, a snapshot of three channels read back from its file,
// frame averaging, the ZXI scan line and its short-exposure warning, and
// the refusals that leave no file behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/image_files.h"
#include "dialog_rig.hpp"
#include "imwin/imfile.h"
#include "core/macro_run_state.h"

namespace {

using namespace dialog_rig;

// Each row gives a name before and after one increment. Trailing digits count up in place and keep
// their zero padding, so a_07 becomes a_08, and a full run of nines grows by a digit, so a_99
// becomes a_100. The count covers at most the last three digits: in a1999 the 999 turns into 1000
// behind an untouched 1, giving a11000. A name without digits stays as it is.
TEST(SnapshotNameCounter, CountsOnWithAThreeDigitCarry) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {{"img_099", "img_100"}, {"img_999", "img_1000"}, {"a_07", "a_08"},
                 {"a_19", "a_20"},       {"a9", "a10"},           {"a_199", "a_200"},
                 {"a_99", "a_100"},      {"a999", "a1000"},       {"a1999", "a11000"},
                 {"cells", "cells"}};
    for (const auto& c : cases) {
        // The increment edits the buffer in place and may lengthen the name by a character, so
        // each row gets a writable copy of full size rather than the literal.
        char name[FILE_NAME_SIZE];
        std::snprintf(name, sizeof name, "%s", c.before);
        vIncrementFileNameNumber(name);
        EXPECT_STREQ(name, c.after) << c.before;
    }
}

class SnapshotDialog : public formkit_test::FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        ct_test::write_file(env_.base() + "/config/system.ctrc", "");
    }
    // Hides the base version so that the dialog hook is installed inside the function handed on,
    // right before the test body, and the messages read back with texts() are captured from its
    // first step.
    void in_child(const std::function<void()>& body) {
        FormTest::in_child([&body] {
            WMSetDialogHook(sink().c_str());
            body();
        });
    }
};

// Throws with the widget's name when the lookup gives null, so a misspelt or absent field fails
// there and callers can use the result unchecked.
Widget field(const char* name) {
    Widget w = wSnapshotDialogWidget(name);
    if (!w) throw ChildFailure{std::string("no widget ") + name};
    return w;
}

std::string data_folder() {
    return std::string(getenv("HOME")) + "/data";
}

// The rig plus a data folder, a camera command that leaves an unsaved
// image and the dialog shown.
void open_dialog() {
    publish();
    mkdir(data_folder().c_str(), 0755);
    IWSetConfig("LV_DATA", data_folder().c_str());
    // Only CCD and AVG set the unsaved flag. A SCANZXI2 command leaves it alone, so a ZXI scan
    // produces no image to save here.
    on_command() = [](const std::string& k, const std::string&) {
        if (k == "CCD" || k == "AVG") iUnsavedImages = 1;
    };
    K3DShowSnapshotDialog();
    drain();
    CHECK_EQ(iSnapshotDialogShown(), 1);
}

// Sets all five slots, not just the wanted ones, so the outcome doesn't depend on earlier calls: 3
// turns slots 1 to 3 on and 4 and 5 off, and 0 turns every slot off.
void use_slots(int count) {
    for (int k = 1; k <= 5; k++) {
        const std::string slot = "Slot " + std::to_string(k);
        toggle(field(slot.c_str()), k <= count);
    }
}

TEST_F(SnapshotDialog, TypedNamesTakeVersionDigits) {
    in_child([] {
        open_dialog();
        // A longer name without digits gets 01, a one-character name gets _01, and a name already
        // ending in a digit is kept. The stored name and the text in the field must agree.
        const struct {
            const char* typed;
            const char* shown;
        } cases[] = {{"cells", "cells01"}, {"x", "x_01"}, {"run7", "run7"}};
        for (const auto& c : cases) {
            enter(field("Image File Name"), c.typed);
            CHECK_EQ(std::string(cSnapshotImageName()), std::string(c.shown));
            CHECK_EQ(text_of(field("Image File Name")), std::string(c.shown));
        }
    });
}

TEST_F(SnapshotDialog, ThreeChannelsMakeAFileOfThreeWaves) {
    in_child([] {
        open_dialog();
        enter(field("Image File Name"), "cells");
        use_slots(3);
        // Slot 1 shows the current channel, slots 2 and 3 the next filters.
        CHECK_EQ(text_of(field("Slot 1:channel")), std::string("DAPI"));
        CHECK_EQ(text_of(field("Slot 2:channel")), std::string("FITC"));
        CHECK_EQ(text_of(field("Slot 3:channel")), std::string("TRITC"));
        toggle(field("Show Image"), false);
        press(field("Do It"));
        // The typed name cells was already turned into cells01 on entry, and the save adds the
        // suffix.
        const std::string path = data_folder() + "/cells01_snapshot_K3D.lv";
        CHECK_EQ(texts("POSTINFO").back(), "Saved image file:\n" + path);
        CHECK_EQ(count_sent("CCD"), 3);
        // A successful snapshot moves the counter on, so the next one gets a fresh file name.
        CHECK_EQ(std::string(cSnapshotImageName()), std::string("cells02"));
        CHECK_EQ(iGetCurrentAcqMode(), 0);

        // Reopens the saved file read-only, so the checks below cover what reached the disk and
        // not the dialog's own state.
        CHECK_EQ(IMOpen(40, path.c_str(), "ro"), 0);
        int count = 0;
        float waves[10] = {};
        IMRtWav(40, &count, waves);
        CHECK_EQ(count, 3);
        CHECK_EQ(int(waves[0]), 460);
        CHECK_EQ(int(waves[1]), 520);
        CHECK_EQ(int(waves[2]), 590);
        char titles[10 * IM_TITLE_BYTES] = {};
        int lines = 0;
        IMRtLab(40, titles, &lines);
        CHECK(lines >= 1);
        // The string ends at the first zero byte, so this compares the first label alone and would
        // fail on trailing blanks.
        CHECK_EQ(std::string(titles), std::string("Scanora3D Snapshot Image"));
        IMClose(40);
    });
}

TEST_F(SnapshotDialog, FrameAveragingDispatchesAvgPerChannel) {
    in_child([] {
        open_dialog();
        for (int i = 0; i < 3; i++) sAcqMode[i]->framesToAverage = 3;
        ccdstruct->iFramesToAvg = 3;
        // An absolute name saves beside itself.
        const std::string name = std::string(getenv("HOME")) + "/avg";
        // The typed path ends in avg and gets 01 like any other name, so the file lands in the
        // home folder, not in the data folder.
        enter(field("Image File Name"), name.c_str());
        use_slots(2);
        press(field("Do It"));
        // One AVG command goes out per enabled slot, carrying the frame count, and it replaces the
        // plain CCD command.
        CHECK_EQ(count_sent("AVG 3"), 2);
        CHECK_EQ(count_sent("CCD"), 0);
        struct stat st;
        CHECK(stat((name + "01_snapshot_K3D.lv").c_str(), &st) == 0);
    });
}

TEST_F(SnapshotDialog, ZxiWarnsOfShortExposuresAndSendsOneScan) {
    in_child([] {
        open_dialog();
        enter(field("Image File Name"), "deep");
        CHECK(!XtIsSensitive(field("Thickness")));
        toggle(field("Do ZXI Scan"), true);
        CHECK(XtIsSensitive(field("Thickness")));
        CHECK(texts("WARNING").empty());  // 5 um is not above the limit
        enter(field("Thickness"), "6");
        const std::vector<std::string> w = texts("WARNING");
        CHECK_EQ(w.size(), size_t(1));
        // \xb5 is the micro sign as a single Latin-1 byte. The escape ends there because m is no
        // hex digit.
        CHECK(w[0].find("short exposure (0.100 secs) and a long Z scan (6.0 \xb5m)") !=
              std::string::npos);
        press(field("Do It"));
        // The thickness of 6 and the exposure of 0.100 from the warning both reappear in the
        // command: the warning informs but doesn't stop the scan.
        CHECK(sent("SCANZXI2 1,6.0000,1,8.0000,1,0,0,0,0.100,1,3,1"));
        // Nothing was saved into the scan's file: none is left.
        struct stat st;
        CHECK(stat((data_folder() + "/deep01_snapshot_K3D.lv").c_str(), &st) != 0);
        CHECK_EQ(std::string(cSnapshotImageName()), std::string("deep02"));
    });
}

// The ZXI scan saves into the current file's ID: with a current file open
// the snapshot is refused and that file keeps what it holds.
TEST_F(SnapshotDialog, ZxiIsRefusedWhileACurrentFileIsOpen) {
    in_child([] {
        open_dialog();
        const std::string current = data_folder() + "/run_K3D.lv";
        FileInfo* open = psCreateFileInfo(FILE_ID_CURRENT, current.c_str(), "new", 1, 1, 1, 1);
        CHECK(open != nullptr);
        enter(field("Image File Name"), "deep");
        toggle(field("Do ZXI Scan"), true);
        // Drops the commands sent during setup, so the loop below judges only what the press
        // sends.
        commands().clear();
        press(field("Do It"));
        // rfind with position 0 matches only at the start of the line, making this a prefix test.
        for (const std::string& line : commands()) CHECK(line.rfind("SCANZXI2", 0) != 0);
        CHECK_EQ(texts("WARNING").back(),
                 "A ZXI Snapshot cannot be taken while the image file\n" + current + "\nis open.");
        // The same entry must still be registered, neither released nor replaced by one for the
        // snapshot.
        CHECK(psFindFileInfo(FILE_ID_CURRENT) == open);
        CHECK_EQ(open->imageNumber, -1);
        struct stat st;
        CHECK(stat((data_folder() + "/deep01_snapshot_K3D.lv").c_str(), &st) != 0);
        // A refusal doesn't use up a number, whereas a completed scan would have moved the name to
        // deep02.
        CHECK_EQ(std::string(cSnapshotImageName()), std::string("deep01"));
        vReleaseFileInfo(open, 1);
    });
}

TEST_F(SnapshotDialog, RefusalsLeaveNoFileAndTheNameAsItWas) {
    in_child([] {
        open_dialog();
        const std::string existing = data_folder() + "/old01_snapshot_K3D.lv";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // any snapshot is tried.
        std::ofstream(existing) << "kept";
        const std::string long_name(250, 'n');
        struct Case {
            std::string name;
            int slots;
            bool zxi_running;
            int answer;  // to the overwrite question, -1 none asked
            std::string text;
        };
        const Case cases[] = {
            {"", 1, false, -1, "You must supply an Image File Name."},
            {"my cells01", 1, false, -1, "The file name must not contain spaces."},
            {"odd%01", 1, false, -1, "The file name can't contain strange characters."},
            {"none01", 0, false, -1, "You must specify at least one channel"},
            {"old01", 1, false, 0, ""},
            {"zxi01", 1, true, -1,
             "An ZXI Snapshot cannot be taken during\na running or paused experiment."},
            {long_name, 1, false, -1, "The file name is too long."},
        };
        for (const Case& c : cases) {
            // Writes the stored name directly, because entering it in the field would add version
            // digits and the empty or digitless names would never reach the checks behind the
            // button.
            std::snprintf(const_cast<char*>(cSnapshotImageName()), FILE_NAME_SIZE, "%s",
                          c.name.c_str());
            use_slots(c.slots);
            toggle(field("Do ZXI Scan"), c.zxi_running);
            psMacroRunState()->running = c.zxi_running ? 1 : 0;
            // The overwrite question comes up during the press, so its answer has to be queued
            // beforehand.
            if (c.answer >= 0) WMPushDialogAnswer(c.answer);
            commands().clear();
            press(field("Do It"));
            // Cleared at once, so the running state affects only its own row.
            psMacroRunState()->running = 0;
            CHECK_EQ(std::string(cSnapshotImageName()), c.name);
            CHECK(!sent("CCD"));
            // The overwrite row has no text of its own, and the last warning would still be that
            // of an earlier row.
            if (!c.text.empty()) CHECK_EQ(texts("WARNING").back(), c.text);
            struct stat st;
            // old01 is exempt because its file existed beforehand; its content is compared after
            // the loop instead.
            CHECK(stat((data_folder() + "/" + c.name + "_snapshot_K3D.lv").c_str(), &st) != 0 ||
                  c.name == "old01");
        }
        CHECK_EQ(ct_test::read_file(existing), std::string("kept"));
    });
}

}  // namespace
