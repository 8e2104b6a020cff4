// lvconfig run on scripted standard input against a temporary root: the
// start, the backup, the locations, and the motor-system and I/O-controller
// questions.

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ct_test/controller_launcher.hpp"
#include "ct_test/ctuser_base.hpp"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "lvconfig_run.hpp"
#include "mc770/cfg.h"

namespace {

using lvconfig_test::field;
using lvconfig_test::later;
using lvconfig_test::middle;
using lvconfig_test::Outcome;
using lvconfig_test::program;
using lvconfig_test::Root;

// Shared starting INI. [MIC] comes last on purpose: a test can append bare lines and have them
// fall in that section, as the I/O controller cases do with Port Address. Both models are 0, so an
// empty answer to either question keeps 0, and the timeout of 3600.0 is one that lvconfig leaves
// alone.
const char* const kIni =
    "[Microscope Configuration]\n"
    "Inactivity Timeout = 3600.0\n"
    "Quietstep System = 0\n"
    "\n"
    "[MIC]\n"
    "Chassis Model = 0\n";

// The tail of the script for runs with I/O controller 0 and an arc lamp. A test that picks another
// controller or source has to call later() with those values, because the set of questions changes
// with them and one line too many or too few shifts the answers that follow.
const std::string kLater = later();

// The script is empty here, which at the confirmation question would end in status 1. Status 0
// therefore shows that -h finishes before any question is asked, and the exact comparison rules
// out further output.
TEST(LvconfigProgram, HelpPrintsItsTwoLines) {
    Root root(kIni);
    Outcome r = root.run("", {"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "\nLumenvale IC 5.40 (build 28310) Configuration Options:\n\n"
              "  -d X    Configure the software in directory X (default=/)\n");
}

TEST(LvconfigProgram, AnythingButYesEndsWithTheFileUntouched) {
    // Only a lower-case y counts as consent, so "Y" is refused like "n". The empty string stands
    // for input that ends before any answer; the closing message is not checked for it.
    for (const char* answer : {"n\n", "Y\n", "\n", ""}) {
        SCOPED_TRACE(answer);
        Root root(kIni);
        Outcome r = root.run(answer);
        EXPECT_EQ(r.status, 1);
        // Comparing the position with 0 requires the heading to be the very first output. It also
        // has to name the INI under this root, so the user sees which file is at stake before
        // agreeing.
        EXPECT_EQ(r.out.find("\nLumenvale Controller Configuration. Version 5.40 (28310/00060)"
                             "\n=================================================================="
                             "=\n\n   Configuration changes will be applied to\n   " +
                             root.ini() + "\n\n"),
                  0u)
            << r.out;
        EXPECT_NE(r.out.find("\nAre you sure that you want to continue (y/n) [n]? "),
                  std::string::npos);
        EXPECT_EQ(r.out.find("Creating archive"), std::string::npos);
        if (*answer) {
            EXPECT_NE(r.out.find("\nNothing was changed: " + root.ini() + " is as it was.\n"),
                      std::string::npos)
                << r.out;
        }
        EXPECT_EQ(root.text(), kIni);
    }
}

// The fixture carries two old headings, [Shutter Configuration Information] and [Camera 1]. After
// the run their keys must be readable under [Shutter Configuration] and [Camera] with their values
// kept, while the backup must still hold the text from before the repair.
TEST(LvconfigProgram, BacksUpRepairsHeadingsAndFinishes) {
    const std::string before = std::string(kIni) +
                               "\n[Shutter Configuration Information]\nShutter Count = 1\n"
                               "\n[Camera 1]\nCamera Type = 5\n";
    Root root(before);
    root.work().setenv("mc770_lv", root.path());
    // The backup is named for the minute of the run: either side of it.
    std::string early = CFG_sBackupName(root.ini().c_str(), "lvcfg");
    // The three lines in front of kLater are the consent, the motor system and the I/O controller;
    // the two empty ones keep the 0 already in the file.
    Outcome r = root.run("y\n\n\n" + kLater);
    std::string late = CFG_sBackupName(root.ini().c_str(), "lvcfg");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string backup = ct_test::read_file(early);
    if (backup.empty()) backup = ct_test::read_file(late);
    EXPECT_EQ(backup, before) << early;
    EXPECT_NE(r.out.find("\nCorrecting Shutter Configuration Information section heading...\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\nCorrecting Camera 1 section heading...\n"), std::string::npos);
    // A heading is announced only when it was corrected: the fixture has no laser section, so no
    // such line may appear.
    EXPECT_EQ(r.out.find("Correcting Laser"), std::string::npos);
    EXPECT_EQ(field(root.ini(), "Shutter Configuration", "Shutter Count"), "1");
    EXPECT_EQ(field(root.ini(), "Camera", "Camera Type"), "5");
    EXPECT_NE(r.out.find("\nFinished.  Restart the Lumenvale Instrument Controller to affect "
                         "changes.\n\nPress any key to continue."),
              std::string::npos);
}

TEST(LvconfigProgram, MotorSystemCases) {
    // One run of the motor-system questions: the lines the file starts with, the scripted answers,
    // and the type, port and timeout expected afterwards. "<missing>" is what field() returns for
    // a key it cannot read, so it asserts that the key is absent.
    struct Case {
        const char* name;
        const char* qs_lines;  // [Microscope Configuration] lines besides the fixture's
        const char* answers;   // after "y", before the MIC answer
        const char* system;
        const char* port;
        const char* timeout;
        const char* shown;  // a text the run must show
    };
    // Types 0, 102 and 103 are accepted. A stored 101 is raised to 102 before the question, so two
    // empty answers keep 102 and port 2, but a typed 101 is refused. With no port stored the
    // prompt shows [0], which lies outside 1 to 6, so the empty answer is refused and the 3 after
    // it is taken. A timeout of 5 is replaced by 14400.0 without a question.
    const Case cases[] = {
        {"upgrade from 101", "Quietstep System = 101\nQuietstep Comm Port = 2\n", "\n\n", "102",
         "2", "3600.0",
         "\nUpgrading configuration from Quietstep type 101 to type 102.\n\n\nQuietstep Type:\n"
         "      0.   Emulator\n    102.   Serial\n    103.   USB\nSelection [102]? "},
        {"serial port missing refuses the empty answer", "Quietstep System = 102\n", "\n\n3\n",
         "102", "3", "3600.0",
         "\nSerial Quietstep Communication Port:\n     1. COM1\n     2. COM2\n     3. COM3\n"
         "     4. COM4\n     5. COM5\n     6. COM6\nSelection (factory: 1) [0]: Invalid answer. "
         "Try again.\n\nSerial Quietstep Communication Port:\n"},
        {"port outside 1-6", "Quietstep System = 0\n", "102\n7\n6\n", "102", "6", "3600.0",
         "Selection (factory: 1) [0]: Invalid answer. Try again.\n"},
        {"usb keeps the serial keys away", "Quietstep System = 0\n", "103\n", "103", "<missing>",
         "3600.0", "Selection [0]? "},
        {"refused type", "Quietstep System = 0\n", "101\nabc\n0\n", "0", "<missing>", "3600.0",
         "Selection [0]? Invalid answer. Try again.\n\nQuietstep Type:\n      0.   Emulator\n"
         "    102.   Serial\n    103.   USB\nSelection [0]? Unrecognized answer. Try again.\n"},
        {"short timeout", "Quietstep System = 0\nInactivity Timeout = 5\n", "\n", "0", "<missing>",
         "14400.0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ini = std::string("[Microscope Configuration]\n") + c.qs_lines;
        // The short-timeout case brings its own Inactivity Timeout line. Adding the usual one as
        // well would leave the key in the section twice and make the expected value unclear.
        if (!std::string(c.qs_lines).starts_with("Quietstep System = 0\nInactivity"))
            ini += "Inactivity Timeout = 3600.0\n";
        ini += "\n[MIC]\nChassis Model = 0\n";
        Root root(ini);
        // The single newline between the case's answers and kLater answers the I/O controller
        // question and keeps model 0, which is the model kLater is built for.
        Outcome r = root.run(std::string("y\n") + c.answers + "\n" + kLater);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(field(root.ini(), "Microscope Configuration", "Quietstep System"), c.system);
        EXPECT_EQ(field(root.ini(), "Microscope Configuration", "Quietstep Comm Port"), c.port);
        // Baud and predelay belong to the serial type alone: 102 must leave 57600 and 20000 in the
        // file, while 0 and 103 must leave neither key.
        bool serial = std::string(c.system) == "102";
        EXPECT_EQ(field(root.ini(), "Microscope Configuration", "Quietstep Comm Baud"),
                  serial ? "57600" : "<missing>");
        EXPECT_EQ(field(root.ini(), "Microscope Configuration", "Quietstep Comm Predelay"),
                  serial ? "20000" : "<missing>");
        EXPECT_EQ(field(root.ini(), "Microscope Configuration", "Inactivity Timeout"), c.timeout);
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    }
}

// Covers an absent key, where the short-timeout case above covers a value that is too small. Both
// end at 14400.0.
TEST(LvconfigProgram, MissingTimeoutIsWrittenAsTheFactoryValue) {
    Root root("[Microscope Configuration]\nQuietstep System = 0\n\n[MIC]\nChassis Model = 0\n");
    Outcome r = root.run("y\n\n\n" + kLater);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field(root.ini(), "Microscope Configuration", "Inactivity Timeout"), "14400.0");
}

TEST(LvconfigProgram, IoControllerCases) {
    // One I/O controller choice. The model "7" is a marker and not an expected value: it selects
    // the case with two refused answers, whose file must end with model 0. The mic value shapes
    // the rest of the script and has to agree with the model finally accepted.
    struct Case {
        const char* answers;
        const char* model;
        const char* port;
        int mic;
    };
    // The file starts with port 632. Models 1, 2 and 3 must replace it with 888, while 0 and 4
    // must remove the key. In the last case "5" and "x" are both refused and the empty line then
    // keeps 0.
    const Case cases[] = {
        {"4\n", "4", "<missing>", 4}, {"2\n", "2", "888", 2},
        {"1\n", "1", "888", 1},       {"3\n", "3", "888", 3},
        {"0\n", "0", "<missing>", 0}, {"5\nx\n\n", "7", "<missing>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers);
        std::string model = std::string(c.model) == "7" ? "0" : c.model;
        Root root(std::string(kIni) + "Port Address = 632\n");
        // Models 3 and 4 are followed by the illumination source question, so they need one more
        // empty line, which accepts the arc lamp. Without it the first line of later() would be
        // used up there and the remaining answers would slip by one question.
        Outcome r =
            root.run(std::string("y\n\n") + c.answers + (c.mic >= 3 ? "\n" : "") + later(c.mic));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(field(root.ini(), "MIC", "Chassis Model"), model);
        EXPECT_EQ(field(root.ini(), "MIC", "Port Address"), c.port);
        if (std::string(c.model) == "7") {
            EXPECT_NE(r.out.find("Selection [0]? Unrecognized answer. Try again.\n\n"
                                 "Microscope Instrument Controller (MIC) Types:\n    0. None.\n"
                                 "    1. Stand-alone MIC (Halvora and K/X).\n    2. IC/MIC.\n"
                                 "    3. IC/MIC with TTL.\n    4. IC/MIC with USBIO.\n"
                                 "Selection [0]? Unrecognized answer. Try again.\n"),
                      std::string::npos)
                << r.out;
        }
    }
}

TEST(LvconfigProgram, StandEyepiecePhotosensorAndKeypadCases) {
    // One path through the stand, eyepiece wheel, photosensor and keypad questions. The answers
    // are split in two because the camera-to-mirror questions lie between them; middle() supplies
    // that part for the case's controller.
    struct Case {
        const char* name;
        const char* extra;    // [Microscope Configuration] lines
        const char* answers;  // from the I/O controller to the eyepiece wheel
        int mic;
        const char* after;  // photosensor and keypad answers
        const char* wheel;  // eyepiece "Motor Type"
        const char* photosensor;
        const char* keypad;
        const char* joystick;
        const char* shown;
    };
    // The wheel question depends on earlier answers. Stand 1 gives 14001 and stand 3 gives 14002
    // with no wheel answer in the script. Type 14004 is refused without a controller, and the
    // empty line after it keeps 14000. The photosensor is answered only where mic is 0; otherwise
    // it follows the controller, 4 for models 1 and 2 and 5 for model 4.
    const Case cases[] = {
        {"model 5156 without a controller", "Lumenvale Model = 5156\n", "0\n\n14004\n\n", 0,
         "\n3\n", "14000", "0", "0", "3",
         "Selection [5]? \nEyepiece Filter Wheel Types: \n    14000. No position sensor\n"
         "    14001. Olympus IMT2 style position sensor (old)\n"
         "    14002. Zeiss Axiovert style position sensor (old)\n"
         "NOTE: the MIC position sensor is not available because a MIC model was not "
         "configured.\nSelection [14000]? \nEyepiece Filter Wheel Types: \n"},
        {"USB controller with a MIC sensor", "", "4\n\n\n14003\n", 4, "4\n", "14003", "5", "4", "4",
         "Selection [2]? \nEyepiece Filter Wheel Types: "},
        {"IMT2 on a parallel controller, keypad none adds the key", "", "2\n1\n", 2, "0\n4\n",
         "14001", "4", "0", "4",
         "Updating eyepiece filter wheel information for an IMT2...\n\nNumber of cameras"},
        {"Axiovert, keypad none replaces the key", "Keypad Type = 4\n", "1\n3\n", 1, "0\n\n",
         "14002", "4", "0", "0",
         "Updating eyepiece filter wheel information for an Axiovert 100...\n"},
        {"refused photosensor", "Photosensor Type = 4\n", "0\n\n\n", 0, "3\n\n\n", "14000", "4",
         "4", "4",
         "Selection [4]? Invalid photosensor type. Try again.\n\nPhotosensor Types: \n"
         "    0. None\n    4. TBK MIC (LV4)\n    5. TBK USB MIC\nSelection [4]? "},
        {"refused microscope type", "Lumenvale Model = 0\n", "0\n6\n2\n\n", 0, "\n\n", "14000", "0",
         "4", "4", "Selection [2]? Invalid answer. Try again.\n\nMicroscope Types: \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra lines must come before the [MIC] heading, since they are keys of [Microscope
        // Configuration].
        Root root(std::string("[Microscope Configuration]\nQuietstep System = 0\n") + c.extra +
                  "\n[MIC]\nChassis Model = 0\n");
        Outcome r = root.run(std::string("y\n\n") + c.answers + middle(c.mic) + c.after);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string ini = root.ini();
        // 14000 is the wheel without a position sensor. It must be written with motor number 0, an
        // unknown position and a wheel count of 0. A wheel with a sensor, such as 14003, gets
        // motor number 6, a known position and a count of 1.
        bool sensed = std::string(c.wheel) != "14000";
        EXPECT_EQ(field(ini, "Eyepiece Filter Wheel", "Motor Type"), c.wheel);
        EXPECT_EQ(field(ini, "Eyepiece Filter Wheel", "Motor Number"), sensed ? "6" : "0");
        EXPECT_EQ(field(ini, "Eyepiece Filter Wheel", "Position Known"), sensed ? "true" : "false");
        EXPECT_EQ(field(ini, "Eyepiece Filter Wheel", "Motion Source"), "manual");
        EXPECT_EQ(field(ini, "Eyepiece Filter Wheel", "Velocity Table"), "1.0 8.0 0.0 0.0");
        EXPECT_EQ(field(ini, "Eyepiece Filter Wheel", "Acceleration Table"), "4.0 8.0 0.0 0.0");
        EXPECT_EQ(field(ini, "Filter Wheel Configuration", "Number of EP Filter Wheels"),
                  sensed ? "1" : "0");
        EXPECT_EQ(field(ini, "Microscope Configuration", "Photosensor Type"), c.photosensor);
        EXPECT_EQ(field(ini, "Microscope Configuration", "Keypad Type"), c.keypad);
        EXPECT_EQ(field(ini, "Joystick Configuration", "Type"), c.joystick);
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    }
}

TEST(LvconfigProgram, SerialSystemInstallsTheSerialLibrary) {
    // One motor-system choice and what it does to libqs32.so. The two builds are stood in for by
    // short texts, so reading the file back tells which one is in place.
    struct Case {
        const char* name;
        const char* answers;
        bool serial_build_present;
        const char* loaded;  // libqs32.so afterwards
        bool reported;
    };
    // Only type 102 with the serial build present may change the library. When that build is
    // absent the old library must survive and the failure must be reported on standard error.
    const Case cases[] = {
        {"serial", "102\n3\n", true, "serial build\n", false},
        {"serial without the serial build", "102\n3\n", false, "usb build\n", true},
        {"usb", "103\n", true, "usb build\n", false},
        {"emulator", "0\n", true, "usb build\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Root root(kIni);
        // Root creates just the config folder, so the library folders have to be made here before
        // the files can be written.
        std::string lib = root.path() + "/lib";
        mkdir(lib.c_str(), 0755);
        mkdir((lib + "/x86_64").c_str(), 0755);
        ct_test::write_file(lib + "/x86_64/libqs32.so", "usb build\n");
        if (c.serial_build_present)
            ct_test::write_file(lib + "/x86_64/libqs32_rs232.so", "serial build\n");
        Outcome r = root.run(std::string("y\n") + c.answers + "\n" + kLater);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(ct_test::read_file(lib + "/x86_64/libqs32.so"), c.loaded);
        // The comparison works both ways: the message must appear in the case that expects it and
        // must be absent from the others, so a needless report also fails the test.
        EXPECT_EQ(r.err.find("Unable to install the serial stage-motor library (" + lib +
                             "/x86_64/libqs32_rs232.so: No such file or directory).\n") !=
                      std::string::npos,
                  c.reported)
            << r.err;
        if (std::string(c.loaded) == "serial build\n") {
            // Matching content is not enough: the installed library must also have mode 0755.
            struct stat st;
            ASSERT_EQ(stat((lib + "/x86_64/libqs32.so").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0755u);
        }
        // The run goes on to the port question either way.
        EXPECT_EQ(field(root.ini(), "MIC", "Chassis Model"), "0");
    }
}

TEST(LvconfigProgram, ReadOnlyLibraryFolderIsReportedAndTheRunCompletes) {
    ct_test::CtuserBase base("lvcfg");
    ASSERT_TRUE(base.ok());
    ASSERT_TRUE(base.stage_program("lvconfig"));
    const std::string config = base.base() + "/config";
    const std::string lib = base.base() + "/lib/x86_64";
    mkdir(config.c_str(), 0755);
    // Clears whatever staging put in the library folder, so that it holds just the two marker
    // files written below.
    ct_test::remove_tree(lib);
    mkdir((base.base() + "/lib").c_str(), 0755);
    mkdir(lib.c_str(), 0755);
    ct_test::write_file(config + "/mc770_lv.ini", kIni);
    ct_test::write_file(lib + "/libqs32.so", "usb build\n");
    ct_test::write_file(lib + "/libqs32_rs232.so", "serial build\n");
    // The program needs to write the INI and to create the dated backup beside it, so both the
    // folder and the file are handed over. The library folder is deliberately left out, which is
    // what makes the installation fail with "Permission denied".
    base.give(config);
    base.give(config + "/mc770_lv.ini");
    const std::string answers = base.file("answers"), out = base.file("out");
    // Consent, serial type, port 2, controller 4 and an empty line for the illumination source.
    // later() gets 4 as well, so the controller's extra questions are answered.
    ct_test::write_file(answers, "y\n102\n2\n4\n\n" + later(4));
    base.setenv("mc770_lv", base.base());
    const std::string prog = base.program("lvconfig");
    // The callback takes the place of the shell redirection in Root::run. Both output streams go
    // to one file because the library message and the closing text are looked for together. execl
    // returns only on failure, so 101 means the program did not start, and 100 means a file could
    // not be opened.
    int status = base.run([&] {
        int in = open(answers.c_str(), O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0) return 100;
        dup2(in, 0);
        dup2(o, 1);
        dup2(o, 2);
        execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
        return 101;
    });
    const std::string text = ct_test::read_file(out);
    ASSERT_EQ(status, 0) << text;
    EXPECT_NE(text.find("Unable to install the serial stage-motor library (" + lib +
                        "/libqs32.so: Permission denied).\n"),
              std::string::npos)
        << text;
    // The failed installation must leave the old library whole, and the answers given after it
    // must still reach the file.
    EXPECT_EQ(ct_test::read_file(lib + "/libqs32.so"), "usb build\n");
    EXPECT_EQ(field(config + "/mc770_lv.ini", "Microscope Configuration", "Quietstep Comm Port"),
              "2");
    EXPECT_EQ(field(config + "/mc770_lv.ini", "MIC", "Chassis Model"), "4");
    EXPECT_NE(text.find("\nFinished."), std::string::npos);
}

TEST(LvconfigProgram, IlluminationSourceCases) {
    // One illumination choice. Source is 100 for the arc lamp, 101 for solid state and 200 for
    // both; ssi is the light engine type. Both are passed to later() and have to match what the
    // answers select, because the lamp, wheel and Alexa questions depend on them.
    struct Case {
        const char* name;
        const char* extra;    // sections besides the fixture's
        const char* answers;  // from the I/O controller to the stand
        int mic, source, ssi;
        const char* type;
        const char* channel;
        const char* ttl;
        const char* shown;
    };
    // The offered source comes from the file: a light engine alone gives 101, and one together
    // with lamps gives 200. In the last case the answers after controller 3 read: source 101, an
    // empty type refused because none is stored, type 5, channel 7 refused, channel 4, and an
    // empty TTL port giving 0. On the USB controller the stored TTL port 1 becomes 0 without an
    // answer.
    const Case cases[] = {
        {"parallel controller: arc lamp without a question", "", "2\n", 2, 100, 0, "0", "<missing>",
         "<missing>", "Selection [0]? \nMicroscope Types: \n"},
        {"USB controller, no light engine yet", "", "4\n\n", 4, 100, 0, "0", "<missing>",
         "<missing>",
         "\nIllumination Source Type:\n    100. Arc Lamp.\n    101. Solid State Illumination.\n"
         "    200. Dual Source (Arc Lamp and SSI).\nSelection [100]? "},
        {"TTL controller with a light engine only", "[Solid State Illumination]\nType = 6\n",
         "3\n\n\n\n1\n", 3, 101, 6, "6", "3", "1",
         "Selection [101]? \nSolid State Illumination Type:\n NOTE: Wavelength/channel "
         "information of the SSI device will be.\n       stored in the excitation filter "
         "sections (sequentially if needed.)\n     1. Lumencor Aura Live Cell (1 prong power)\n"},
        {"dual source on USB", "[Solid State Illumination]\nType = 3\nTTL Port = 1\n", "4\n\n\n2\n",
         4, 200, 3, "3", "2", "0", "Selection [200]? "},
        {"refused type and port", "", "3\n101\n\n5\n7\n4\n\n", 3, 101, 5, "5", "4", "0",
         "Selection [0]? Invalid answer. Try again.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ini =
            std::string("[Microscope Configuration]\nQuietstep System = 0\n") +
            (std::string(c.name) == "dual source on USB" ? "Number of Lamps = 2\n" : "") +
            "\n[MIC]\nChassis Model = 0\n\n" + c.extra;
        Root root(ini);
        Outcome r = root.run(std::string("y\n\n") + c.answers + later(c.mic, c.source, c.ssi));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(field(root.ini(), "Solid State Illumination", "Type"), c.type);
        EXPECT_EQ(field(root.ini(), "Solid State Illumination", "Control Channel"), c.channel);
        EXPECT_EQ(field(root.ini(), "Solid State Illumination", "TTL Port"), c.ttl);
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    }
}

TEST(LvconfigProgram, ControllerLoadsTheWrittenFile) {
    // The wizard updates a wheel's motion keys but never adds them: the
    // file it starts from has them, as every controller's file does.
    Root root(std::string(kIni) +
              "\n[Emission Filter Wheel]\nMotion Source = motorized\nPosition Known = false\n");
    // Stand 5 with wheel type 14001 gives one eyepiece wheel, and that count is what the
    // controller must report on its console below. The last three zeros answer the questions after
    // the mirror turret.
    Outcome r = root.run("y\n0\n0\n5\n14001\n" + middle(0) + "0\n0\n0\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The controller's own INI comes from the launcher: hand it the wizard's
    // [Microscope Configuration] lines and the other sections as written.
    const std::string text = root.text();
    const std::string head = "[Microscope Configuration]\n";
    ASSERT_EQ(text.find(head), 0u);
    // The position found is that of the newline before the next heading. The keys stop just short
    // of it and the sections start one character later, at the bracket. The fixture has [MIC]
    // after the first section, so a next heading exists.
    size_t next = text.find("\n[", head.size());
    ct_test::ControllerOptions options;
    options.microscope_keys = text.substr(head.size(), next - head.size());
    options.ini_sections = text.substr(next + 1);
    options.args = {"-v"};
    ct_test::ControllerLauncher controller(root.work().file("ctl"));
    ASSERT_TRUE(controller.start(options)) << controller.error() << controller.errors();
    EXPECT_EQ(controller.errors().find("CONFIG ERROR"), std::string::npos) << controller.errors();
    EXPECT_NE(controller.console().find("Number of EP filter wheels=1\n"), std::string::npos)
        << controller.console();
    EXPECT_EQ(controller.console().find("CONFIG ERROR"), std::string::npos) << controller.console();
}

// Reads the pty master until `text` has been shown (bounded).
bool await_text(int master, std::string* seen, const std::string& text) {
    // Each attempt drains what the terminal holds and then searches all the text gathered so far,
    // so a prompt split over two reads is still found. The master must be non-blocking: read then
    // fails when nothing is waiting, and the loop ends. Text after the match stays in seen for the
    // next call, so prompts have to be awaited in the order they appear.
    return ct_test::wait_until([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] != '\r') seen->push_back(buf[i]);  // the terminal's line ends
        size_t at = seen->find(text);
        if (at == std::string::npos) return false;
        seen->erase(0, at + text.size());  // a repeated prompt waits for its own showing
        return true;
    });
}

TEST(LvconfigProgram, AnswersAndTheLastKeyAtATerminal) {
    Root root(kIni);
    root.work().setenv("mc770_lv", root.path());
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    // await_text relies on this: with a blocking master its read loop would hang at the first
    // pause and its time limit would never be tested.
    fcntl(master, F_SETFL, O_NONBLOCK);
    const std::string prog = program();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A new session has no controlling terminal, so the slave opened next can become the
        // program's own, as it would be for a user at a console.
        setsid();
        int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0) _exit(100);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and buffered output copied
        // from the test process, which must not run twice.
        _exit(101);
    }
    std::string seen;
    // Each answer is typed once its question is shown: keys typed ahead are dropped.
    const std::pair<const char*, const char*> steps[] = {
        {"(y/n) [n]? ", "y\n"},
        {"USB\nSelection [0]? ", "103\n"},
        {"with USBIO.\nSelection [0]? ", "4\n"},
        {"Dual Source (Arc Lamp and SSI).\nSelection [100]? ", "\n"},
        {"IX71\nSelection [2]? ", "\n"},
        {"7 position MIC sensor\nSelection [14000]? ", "14004\n"},
        {"attached to the controller [0]? ", "1\n"},
        {"\"EDGE_sCMOS\"\nSelection [0]? ", "\n"},
        {"    1. Fast\nSelection [0]? ", "\n"},
        {"Microtiter Stage\nSelection? ", "0\n"},
        {"Q6 Chassis (USB)\nSelection [0]? ", "\n"},
        {"(formerly TBKFI)\nSelection [0]? ", "\n"},
        {"    2. Fast\nSelection [2]? ", "\n"},
        {"Multiplex hardware installed\nSelection [0]? ", "\n"},
        {"Oly bulb illumination\nSelection [103]? ", "\n"},
        {"Emission shutter installed\nSelection [0]? ", "\n"},
        {"Controlled Lamps [0]:\nSelection [0]? ", "\n"},
        {"10 Position IX71\nSelection [0]? ", "1\n"},
        {"Compact).\nSelection [0]? ", "\n"},
        {"Compact).\nSelection [0]? ", "\n"},
        {"available? (y/n) [n]: ", "\n"},
        {"tables? (y/n) [n]: ", "\n"},
        {"Remove mirror info\nSelection [3]? ", "\n"},
        {"(TARN)\nSelection [4]? ", "\n"},
        {"Press any key to continue.", "x"},
    };
    for (const auto& [prompt, keys] : steps) {
        ASSERT_TRUE(await_text(master, &seen, prompt)) << seen;
        ASSERT_EQ(write(master, keys, std::strlen(keys)), static_cast<ssize_t>(std::strlen(keys)));
    }
    // wait_child returns the raw wait status, so a normal exit has to be established before the
    // exit code is read.
    int status = ct_test::wait_child(pid, std::chrono::seconds(20));
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << seen;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(field(root.ini(), "Microscope Configuration", "Quietstep System"), "103");
    EXPECT_EQ(field(root.ini(), "Eyepiece Filter Wheel", "Motor Type"), "14004");
}

TEST(LvconfigProgram, OverlongAnswerDoesNotAnswerTheNextQuestion) {
    Root root(kIni);
    // "1030000" is taken as 103000 (refused); the rest of its line is dropped,
    // so "103" answers the repeated question and "2" the I/O controller.
    Outcome r = root.run("y\n1030000\n103\n2\n" + later(2));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(field(root.ini(), "Microscope Configuration", "Quietstep System"), "103");
    EXPECT_EQ(field(root.ini(), "MIC", "Chassis Model"), "2");
}

TEST(LvconfigProgram, EndOfInputLeavesTheGroupsDoneSoFar) {
    Root root(kIni);
    // The input stops at the I/O controller question. The motor type is already in the file by
    // then, so answers are saved group by group and not at the end; the run still counts as
    // incomplete, with status 1 and no closing message.
    Outcome r = root.run("y\n103\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(field(root.ini(), "Microscope Configuration", "Quietstep System"), "103");
    EXPECT_EQ(field(root.ini(), "MIC", "Chassis Model"), "0");
    EXPECT_EQ(r.out.find("Finished."), std::string::npos);
}

TEST(LvconfigProgram, FolderArgumentOverridesTheVariable) {
    Root root(kIni);
    // A second installation under <work>/alt/mc770_lv, chosen with -d.
    std::string alt = root.work().file("alt");
    mkdir(alt.c_str(), 0755);
    mkdir((alt + "/mc770_lv").c_str(), 0755);
    mkdir((alt + "/mc770_lv/config").c_str(), 0755);
    std::string alt_ini = alt + "/mc770_lv/config/mc770_lv.ini";
    ct_test::write_file(alt_ini, kIni);
    std::string early = CFG_sBackupName(alt_ini.c_str(), "lvcfg");
    // Root::run still points the variable at the root, so both locations are given and the
    // argument has to win. With -d the program looks for mc770_lv/config/mc770_lv.ini below the
    // folder named.
    Outcome r = root.run("y\n103\n2\n" + later(2), {"-d", alt});
    std::string late = CFG_sBackupName(alt_ini.c_str(), "lvcfg");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("   " + alt_ini + "\n"), std::string::npos);
    EXPECT_EQ(field(alt_ini, "Microscope Configuration", "Quietstep System"), "103");
    EXPECT_EQ(root.text(), kIni);
    // The dated backup lies beside the file it holds, not under the root
    // that the variable names.
    std::string backup = ct_test::read_file(early);
    if (backup.empty()) backup = ct_test::read_file(late);
    EXPECT_EQ(backup, kIni) << early;
    // The prefix ends in an underscore, so it matches dated backups but not mc770_lv.ini itself.
    // This check has to come before the second run, which works on the root.
    if (DIR* d = opendir((root.path() + "/config").c_str())) {
        while (dirent* e = readdir(d))
            EXPECT_EQ(std::string(e->d_name).rfind("mc770_lv_", 0), std::string::npos) << e->d_name;
        closedir(d);
    }

    // The same root without -d: now the variable decides, and serial port 4 and controller 4 must
    // arrive in the root's file.
    Outcome v = root.run("y\n102\n4\n4\n\n" + later(4));
    ASSERT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(field(root.ini(), "Microscope Configuration", "Quietstep Comm Port"), "4");
    EXPECT_EQ(field(root.ini(), "MIC", "Chassis Model"), "4");
}

TEST(LvconfigProgram, MissingFileIsNotCreated) {
    Root root(kIni);
    std::string other = root.work().file("none");
    // The folder does not exist, yet the script is complete and the run ends with status 0. The
    // warning on standard error is the sign that there was no file to configure, and the run must
    // not leave a new one behind.
    Outcome r = root.run("y\n\n\n" + kLater, {"-d", other});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Configuration Warning. Unable to find file:\n"), std::string::npos)
        << r.err;
    struct stat st;
    EXPECT_NE(stat((other + "/mc770_lv/config/mc770_lv.ini").c_str(), &st), 0);
}

}  // namespace
