// lvconfig's camera, stage, light-source, shutter, filter and mirror-turret
// questions, each run on scripted standard input against a temporary root.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ct_test/work_dir.hpp"
#include "lvconfig_run.hpp"

namespace {

using lvconfig_test::field;
using lvconfig_test::Outcome;
using lvconfig_test::Root;

// With these values a bare Enter keeps the emulator and no MIC. The missing model number makes
// stand 2 the default, and chassis 0 means that the photosensor is asked for. The motion test
// searches for the text 3600.0, so it must stay in here.
const char* const kBase =
    "[Microscope Configuration]\n"
    "Inactivity Timeout = 3600.0\n"
    "Quietstep System = 0\n"
    "\n"
    "[MIC]\n"
    "Chassis Model = 0\n";

// One run's answers, group by group, each at the default of the minimal file
// above (no I/O controller, arc lamp). Tests replace the groups they probe.
struct Answers {
    // Enough for the emulator and the USB type. The serial type 102 also asks for a port and would
    // need a second line.
    std::string motor = "\n";
    std::string mic = "\n";
    std::string source;                 // asked only with I/O controllers 3 and 4
    // Stands 1 and 3 fix the eyepiece wheel themselves, so choosing one of them leaves a single
    // line here.
    std::string stand = "\n\n";         // stand, eyepiece wheel
    std::string cameras = "1\n\n";      // count, type (and control model with MIC 4)
    std::string stage = "0\n";          // type and gains
    std::string lasers = "\n";          // chassis and lasers
    // Enter picks the traditional illuminator, which ends the group. The automated one asks
    // further questions and needs more lines.
    std::string illuminator = "\n";     // type, focus hold, path, concentrator, CVF
    // Four lines hold only while the multiplex question is asked. A light engine or a laser path
    // with PK drops it, and those tests pass three or fewer.
    std::string shutters = "\n\n\n\n";  // arc type, multiplex, trans light, emission
    std::string lamps = "\n";
    std::string wheels = "1\n\n\n";  // emission, excitation, neutral density
    std::string sets = "\n\n";       // options, user set, overwrite, high speed
    std::string mirror = "\n";
    // Three lines fit a run without a MIC. MIC types 1 to 4 settle the photosensor without asking,
    // so tests that select one shorten this to two.
    std::string end = "\n\n\n";  // photosensor, keypad, joystick

    // The groups must be joined in the order in which Wizard::run() asks them, after the "y" that
    // start() needs. One line too many or too few shifts every later answer into the wrong
    // question. camera_values() has no entry because it reads no answer.
    std::string str() const {
        return "y\n" + motor + mic + source + stand + cameras + stage + lasers + illuminator +
               shutters + lamps + wheels + sets + mirror + end;
    }
};

// Uses EXPECT because a fatal ASSERT needs a void function and this one returns the outcome. Both
// output streams are printed on failure, which helps to see the question where the answers went
// out of step.
Outcome run_ok(Root& root, const Answers& a) {
    Outcome r = root.run(a.str());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r;
}

// Looks at standard output only, where the prompts go. Warnings on standard error are checked
// through r.err directly. Typed answers are not echoed, so a prompt and the reply to it appear
// side by side in the expected texts.
bool shows(const Outcome& r, const std::string& text) {
    return r.out.find(text) != std::string::npos;
}

// ---- motion controller ----

TEST(LvconfigMotion, InactivityTimeoutThatIsNotAUsableNumberIsWrittenAsTheDefault) {
    // "5" is a valid number below the limit of 10, so it is replaced silently. The other replaced
    // values are not finite, "1e999" because it is too large for a double, and those must also be
    // named on standard error.
    struct Case {
        const char* given;
        const char* written;
        bool warned;
    } cases[] = {
        {"3600.0", "3600.0", false}, {"5", "14400.0", false},   {"nan", "14400.0", true},
        {"inf", "14400.0", true},    {"-inf", "14400.0", true}, {"1e999", "14400.0", true},
    };
    for (const Case& c : cases) {
        std::string ini = kBase;
        // 6 is the length of "3600.0". If that text left kBase, find would return npos and replace
        // would throw.
        ini.replace(ini.find("3600.0"), 6, c.given);
        Root root(ini);
        const Outcome r = run_ok(root, Answers{});
        EXPECT_EQ(field(root.ini(), "Microscope Configuration", "Inactivity Timeout"), c.written)
            << c.given;
        // A value that is not finite is unreadable and named by the reader.
        EXPECT_EQ(r.err.find("   - field=Inactivity Timeout\n") != std::string::npos, c.warned)
            << c.given << "\n"
            << r.err;
    }
}

// ---- cameras and PVCAM.INI ----

class CameraRoot : public Root {
  public:
    // The base constructor has to run first, as it creates the directory that path() names. An
    // empty pvcam argument still creates the file, only with nothing in it.
    explicit CameraRoot(const std::string& ini, const std::string& pvcam = "")
        : Root(std::string(kBase) + ini) {
        mkdir((path() + "/bin").c_str(), 0755);
        // this-> is required because the parameter pvcam hides the member function of the same
        // name.
        ct_test::write_file(this->pvcam(), pvcam);
    }
    // Must match the place that compute_locations() derives, bin/PVCAM.INI below the product root.
    std::string pvcam() const { return path() + "/bin/PVCAM.INI"; }
};

TEST(LvconfigCameras, EmccdCameraIsRefusedFirstOfTwo) {
    CameraRoot root("\n[Camera]\nBuffer Size Mb = 4\n");
    // After the count of 2, type 108 is turned down and 100 is typed instead. The 2 that follows
    // picks its PCIe card and Enter takes port 0. For type 15, Enter takes the default card and 1
    // is the port.
    Answers a;
    // Evolve_512 first: refused; Cascade_512 (PCIe, port 0), then a
    // CoolSNAP_HQ2 (PCI, port 1).
    a.cameras = "2\n108\n100\n2\n\n15\n\n1\n";
    Outcome r = run_ok(root, a);
    // The refusal is followed at once by the menu for camera 1 again, which shows that the refused
    // entry did not use up the first camera's place.
    EXPECT_TRUE(shows(r,
                      "Selection [0]? An EMCCD camera can not be the first camera in a dual "
                      "camera system. Try again.\n\nCamera 1 Type:\n"))
        << r.out;
    const std::string ini = root.ini();
    // One camera of type 100 fills two sections, [Camera] and [Camera 2], so the second physical
    // camera lands in [Camera 3]. The two sections differ in their transform, 0 and 2.
    EXPECT_EQ(field(ini, "Camera", "Camera Type"), "100");
    EXPECT_EQ(field(ini, "Camera 2", "Camera Type"), "100");
    EXPECT_EQ(field(ini, "Camera 3", "Camera Type"), "15");
    EXPECT_EQ(field(ini, "Camera", "Readout Transform"), "0");
    EXPECT_EQ(field(ini, "Camera 2", "Readout Transform"), "2");
    EXPECT_EQ(field(ini, "Camera 3", "Temperature"), "-25.00");
    // A buffer below 8 Mb becomes 8 in every section of every camera.
    EXPECT_TRUE(shows(r,
                      "Invalid camera buffer size 4 (max allowed=1024). Using boundary "
                      "condition.\n"));
    for (const char* section : {"Camera", "Camera 2", "Camera 3"})
        EXPECT_EQ(field(ini, section, "Buffer Size Mb"), "8") << section;
    // The driver file counts physical cameras, not INI sections: [Camera_2] here describes the
    // camera that the configuration file holds in [Camera 3].
    EXPECT_EQ(field(root.pvcam(), "Camera_1", "Name"), "Cascade_512");
    EXPECT_EQ(field(root.pvcam(), "Camera_1", "Driver"), "pmpcie.sys");
    EXPECT_EQ(field(root.pvcam(), "Camera_1", "Port"), "0");
    EXPECT_EQ(field(root.pvcam(), "Camera_2", "Name"), "CoolSNAP_HQ2");
    EXPECT_EQ(field(root.pvcam(), "Camera_2", "Driver"), "pmwdm2k.sys");
    EXPECT_EQ(field(root.pvcam(), "Camera_2", "Port"), "1");
    // The model number carries the first camera's type.
    EXPECT_EQ(field(ini, "Microscope Configuration", "Lumenvale Model"), "21000");
}

TEST(LvconfigCameras, RepeatedPortIsRefusedAndTheOtherOffered) {
    CameraRoot root("");
    // Both cameras take the default card and ask for port 0. The second is refused, and the last
    // Enter accepts the port offered instead.
    Answers a;
    a.cameras = "2\n15\n\n0\n11\n\n0\n\n";
    Outcome r = run_ok(root, a);
    // The default moves from 0 to 1 after the refusal, so Enter is then enough to get a free port.
    EXPECT_TRUE(shows(r,
                      "\nWhich port is this camera on? [0]: Invalid camera port entry, port 0 "
                      "has already been configured!\n\nWhich port is this camera on? [1]: "))
        << r.out;
    EXPECT_EQ(field(root.pvcam(), "Camera_1", "Port"), "0");
    EXPECT_EQ(field(root.pvcam(), "Camera_2", "Port"), "1");
}

// The stored sections stand for two cameras, since the type 100 pair is a single one. That is why
// the prompt offers 2 although three sections exist.
TEST(LvconfigCameras, SurplusSectionsAndPvcamSectionsGo) {
    // Three sections of two cameras before; one CoolSNAP_HQ2 after.
    CameraRoot root(
        "\n[Camera]\nCamera Type = 100\nBuffer Size Mb = 2048\n"
        "\n[Camera 2]\nCamera Type = 100\n\n[Camera 3]\nCamera Type = 11\n",
        "[Camera_1]\nName = Cascade_512\nPort = 0\n\n[Camera_2]\nName = CoolSNAP_HQ\nPort = 1\n");
    Answers a;
    // The lines are the count, type 15, its card and its port, the last two at their defaults.
    a.cameras = "1\n15\n\n\n";
    Outcome r = run_ok(root, a);
    EXPECT_TRUE(shows(r, "\nNumber of cameras physically attached to the controller [2]? "))
        << r.out;
    EXPECT_TRUE(shows(r,
                      "Invalid camera buffer size 2048 (max allowed=1024). Using boundary "
                      "condition.\n"));
    const std::string text = root.text();
    // The raw text is searched for the heading because field() looks up a key, and a section that
    // was left behind empty would look just as missing.
    EXPECT_EQ(text.find("[Camera 2]"), std::string::npos) << text;
    EXPECT_EQ(text.find("[Camera 3]"), std::string::npos) << text;
    // The upper limit of the buffer rule: 2048 is brought down to 1024. The lower limit is covered
    // by the two-camera test above.
    EXPECT_EQ(field(root.ini(), "Camera", "Buffer Size Mb"), "1024");
    EXPECT_EQ(field(root.ini(), "Camera", "Camera Type"), "15");
    const std::string pvcam = ct_test::read_file(root.pvcam());
    EXPECT_EQ(pvcam.find("[Camera_2]"), std::string::npos) << pvcam;
    EXPECT_EQ(field(root.pvcam(), "Camera_1", "Name"), "CoolSNAP_HQ2");
}

TEST(LvconfigCameras, TypeCases) {
    struct Case {
        const char* name;
        const char* answers;      // count, types and their PVCAM questions
        const char* pvcam_after;  // "" for an emptied file, else a section that must exist
        // Two values joined by a space. "<missing>" in second place means that the camera uses one
        // section only, as type 200 does; types 107, 108 and 109 fill two.
        const char* transforms;   // Readout Transform of [Camera] and [Camera 2]
        const char* buffer;       // [Camera] "Buffer Size Mb"
    };
    // The number of Enters follows the questions of each type. Type 200 has none, 108 and 109 ask
    // only for the port, and 107 asks for the card as well.
    const Case cases[] = {
        {"lone EDGE_sCMOS empties the driver file", "1\n200\n", "", "2 <missing>", "32"},
        {"Evolve_512 needs no card question", "1\n108\n\n", "Camera_1", "5 6", "32"},
        {"Evolve_512_DELTA", "1\n109\n\n", "Camera_1", "5 6", "32"},
        {"QuantEM", "1\n107\n\n\n", "Camera_1", "0 0", "32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The driver file starts with two sections, so that both emptying it and dropping just the
        // second one leave a visible change.
        CameraRoot root("", "[Camera_1]\nName = Quantix\n\n[Camera_2]\nName = Quantix\n");
        Answers a;
        a.cameras = c.answers;
        Outcome r = run_ok(root, a);
        const std::string pvcam = ct_test::read_file(root.pvcam());
        // An empty expectation means the whole file must be blank, not only that the section is
        // gone.
        if (*c.pvcam_after == '\0')
            EXPECT_EQ(pvcam, "");
        else
            EXPECT_NE(pvcam.find(std::string("[") + c.pvcam_after + "]"), std::string::npos);
        EXPECT_EQ(field(root.ini(), "Camera", "Readout Transform") + " " +
                      field(root.ini(), "Camera 2", "Readout Transform"),
                  c.transforms);
        EXPECT_EQ(field(root.ini(), "Camera", "Buffer Size Mb"), c.buffer);
        // Only the first Evolve_512 case contains "108". Its driver is settled by the type, so the
        // card question must not appear.
        if (std::string(c.answers).find("108") != std::string::npos) {
            EXPECT_EQ(field(root.pvcam(), "Camera_1", "Driver"), "pm1394wdf.sys");
            EXPECT_FALSE(shows(r, "Camera controller card interface type"));
        }
    }
}

// The run must still end with status 0, because run_ok checks it: an unchangeable driver file is
// reported but does not stop the wizard.
TEST(LvconfigCameras, DriverFileIsNeverWrittenThroughALink) {
    // Without a PVCAM camera the file would be emptied; with one its second
    // section would go. Either way a link there leaves its target as it was.
    for (const char* answers : {"1\n200\n", "1\n108\n\n"}) {
        SCOPED_TRACE(answers);
        CameraRoot root("");
        const std::string target = root.path() + "/elsewhere.ini";
        const std::string kept = "[Camera_1]\nName = Quantix\n\n[Camera_2]\nName = Quantix\n";
        ct_test::write_file(target, kept);
        // The constructor has already created a plain file here and symlink fails on an existing
        // path, so it has to go first. ASSERT stops the test at this point, since without the link
        // an untouched target would prove nothing.
        ASSERT_EQ(unlink(root.pvcam().c_str()), 0);
        ASSERT_EQ(symlink(target.c_str(), root.pvcam().c_str()), 0);
        Answers a;
        a.cameras = answers;
        Outcome r = run_ok(root, a);
        EXPECT_EQ(ct_test::read_file(target), kept);
        // Only type 200 tries to empty the file, so the message is expected for that case alone.
        // The other case is judged by the unchanged target.
        if (std::string(answers) == "1\n200\n") {
            EXPECT_NE(r.err.find("Unable to empty " + root.pvcam() + ": "), std::string::npos)
                << r.err;
        }
    }
}

// The control model is asked for only with MIC type 4. Type 2 gets model 0 without a question, and
// without a MIC neither key is written.
TEST(LvconfigCameras, ControlModelFollowsTheIoController) {
    struct Case {
        const char* mic;
        const char* source;
        const char* model_answer;
        const char* model;
        const char* trigger;
    };
    const Case cases[] = {
        {"4\n", "\n", "1\n", "1", "2 2 -2 -2"},
        {"4\n", "\n", "\n", "0", "2 2 2 2"},
        {"2\n", "", "", "0", "2 2 2 -1"},
        {"0\n", "", "", "<missing>", "<missing>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mic);
        CameraRoot root("");
        Answers a;
        a.mic = c.mic;
        a.source = c.source;
        // model_answer is empty when the question is not asked, so no stray line slips into the
        // stage group.
        a.cameras = std::string("1\n\n") + c.model_answer;
        // A configured MIC removes the photosensor question, so the closing group needs one Enter
        // less.
        if (std::string(c.mic) != "0\n") a.end = "\n\n";
        run_ok(root, a);
        EXPECT_EQ(field(root.ini(), "Microscope Configuration", "Camera Control Model"), c.model);
        EXPECT_EQ(field(root.ini(), "MIC", "Camera Trigger Control"), c.trigger);
    }
}

// ---- stage ----

TEST(LvconfigStage, TiltStageGainOutOfRangeIsAskedAgain) {
    Root root(kBase);
    Answers a;
    // Type 6, then a Z gain of 200 that lies below the range of 240 to 290, then Enter for the Z
    // gain, the Z offset and the X and Y gains.
    a.stage = "6\n200\n\n\n\n\n";
    Outcome r = run_ok(root, a);
    // After the refusal the prompt offers 265.00 again: the rejected 200 must not become the new
    // default.
    EXPECT_TRUE(shows(r,
                      "\nStage Z Gain (factory: 265.0) [265.00]: Invalid entry. Provide a "
                      "value between 240.00 and 290.00.\n\nStage Z Gain (factory: 265.0) "
                      "[265.00]: \nStage Z Offset (factory: 750.0) [750.00]: "))
        << r.out;
    const std::string ini = root.ini();
    EXPECT_EQ(field(ini, "Stage Configuration", "Stage Type"), "6");
    EXPECT_EQ(field(ini, "Z Axis Motor", "Distance Per Revolution"), "265.00");
    EXPECT_EQ(field(ini, "Z Axis Motor", "Home Position Offset"), "750.00");
    EXPECT_EQ(field(ini, "Z Axis Motor", "Full Travel"), "1000");
    // X and Y have the same distance with opposite signs, so a loop that wrote one value for both
    // axes would fail here.
    EXPECT_EQ(field(ini, "X Axis Motor", "Distance Per Revolution"), "500.00");
    EXPECT_EQ(field(ini, "Y Axis Motor", "Distance Per Revolution"), "-500.00");
    EXPECT_EQ(field(ini, "Y Axis Motor", "Initialization Direction"), "+1");
    EXPECT_EQ(field(ini, "X Axis Motor", "Motor Number"), "7");  // the emulator's channels
    // The number is made up of the stand and camera and ends in the stage type: stand 2 comes
    // first and stage 6 last. With camera type 100 and no stage, the test for two cameras gets
    // 21000.
    EXPECT_EQ(field(ini, "Microscope Configuration", "Lumenvale Model"), "206");
}

TEST(LvconfigStage, TypeCases) {
    struct Case {
        const char* name;
        const char* ini;  // sections besides the base file
        const char* answers;
        const char* shown;  // "" for none
        // True when the stage type worked out from the motor sections disagrees with the one in
        // the model number.
        bool inconsistent;  // the message on standard error
        const char* type;   // "Stage Type" written
        const char* x_min;  // [X Axis Motor] "Minimum Position"
        const char* z_min;
    };
    // Without a stored "Stage Type" the default is derived from the motor counts and the Z gain:
    // 0.26795 with one X and one Z motor gives 4, while 0.4 without an X motor gives 1, which is
    // shown but refused. A stored 9 is above the highest type and is offered as 6. Type 8 asks one
    // question more, whether to use the factory X/Y limits; Enter keeps the stored -7.
    const Case cases[] = {
        {"type 0 writes no axes", "", "0\n", "Microtiter Stage\nSelection? ", false, "<missing>",
         "<missing>", "<missing>"},
        {"derived type 4 agrees with the model number",
         "\n[Stage Configuration]\nNumber of X Motors = 1\nNumber of Z Motors = 1\n"
         "\n[Z Axis Motor]\nMotor Gain = 0.26795\n"
         "\n[X Axis Motor]\nMinimum Position = -7\n",
         "\n134\n3120\n\n\n", "Microtiter Stage\nSelection [4]? ", false, "4", "-12500", "-2000"},
        {"derived type 1 is shown but refused",
         "\n[Stage Configuration]\nNumber of Z Motors = 1\n\n[Z Axis Motor]\nMotor Gain = 0.4\n",
         "\n0\n", "Selection [1]? Invalid answer. Try again.\n", true, "<missing>", "<missing>",
         "<missing>"},
        {"microtiter keeps its X/Y limits without the factory answer",
         "\n[X Axis Motor]\nMinimum Position = -7\n", "8\n\n\n\n\n\n",
         "\nUse factory X/Y motor configuration (y/n)? [n]: ", false, "8", "-7", "-783"},
        {"microtiter with the factory X/Y limits", "", "8\n\n\n\n\ny\n", "", false, "8", "-53000",
         "-783"},
        {"stage type above 8 becomes 6", "\n[Stage Configuration]\nStage Type = 9\n", "\n\n\n\n\n",
         "Selection [6]? ", false, "6", "-12500", "-500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ini = std::string(kBase) + c.ini;
        // This case needs a model number inside [Microscope Configuration], so the whole base is
        // replaced instead of adding to its end. 224 ends in 4 and so agrees with the derived
        // type.
        if (std::string(c.name).starts_with("derived type 4"))
            ini =
                "[Microscope Configuration]\nQuietstep System = 0\nLumenvale Model = 224\n"
                "\n[MIC]\nChassis Model = 0\n" +
                std::string(c.ini);
        Root root(ini);
        Answers a;
        a.stage = c.answers;
        Outcome r = run_ok(root, a);
        if (*c.shown) {
            EXPECT_TRUE(shows(r, c.shown)) << r.out;
        }
        // Comparing the two booleans also fails when the message shows up in a case that should be
        // quiet.
        EXPECT_EQ(r.err.find("Inconsistent stage types within INI file.\n") != std::string::npos,
                  c.inconsistent)
            << r.err;
        EXPECT_EQ(field(root.ini(), "Stage Configuration", "Stage Type"), c.type);
        EXPECT_EQ(field(root.ini(), "X Axis Motor", "Minimum Position"), c.x_min);
        EXPECT_EQ(field(root.ini(), "Z Axis Motor", "Minimum Position"), c.z_min);
        // Choosing type 0 writes no "Stage Type" key and no axis section. The model number still
        // gets updated, with 0 as its last digit.
        if (std::string(c.type) == "<missing>") {
            EXPECT_EQ(root.text().find("[Y Axis Motor]"), std::string::npos);
            EXPECT_EQ(field(root.ini(), "Microscope Configuration", "Lumenvale Model"), "200");
        }
    }
}

// The same motor values as in the derived type 4 case, but the model number ends in 6. The
// mismatch is reported and the motor sections still win, so 4 is offered.
TEST(LvconfigStage, InconsistentModelNumberStillOffersTheDerivedType) {
    Root root(
        "[Microscope Configuration]\nQuietstep System = 0\nLumenvale Model = 226\n"
        "\n[MIC]\nChassis Model = 0\n"
        "\n[Stage Configuration]\nNumber of X Motors = 1\nNumber of Z Motors = 1\n"
        "\n[Z Axis Motor]\nMotor Gain = 0.26795\n");
    Answers a;
    a.stage = "0\n";
    Outcome r = run_ok(root, a);
    EXPECT_NE(r.err.find("Inconsistent stage types within INI file.\n"), std::string::npos);
    EXPECT_TRUE(shows(r, "Microtiter Stage\nSelection [4]? ")) << r.out;
}

// ---- illuminator, focus hold and mirror turret ----

TEST(LvconfigIlluminator, FocusHoldAndTirfCases) {
    // The answers for one case must fit together across groups: a laser path needs a laser, and a
    // path with PK removes the multiplex question, so those cases give three shutter lines instead
    // of four.
    struct Case {
        const char* name;
        const char* stage;
        const char* lasers;
        const char* illuminator;
        const char* shutters;
        // The type written is not the one typed. Answering 1 for the automated illuminator ends as
        // 2 with focus hold, 3 for the TIRF path and 4 for TIRF with PK.
        const char* fi_type;
        const char* tilt;       // [Coordinate Conversion 1] "Tilt Range"
        // In a laser case "<missing>" means that the wizard leaves the key alone, and the check
        // then expects the starting value of 4000.
        const char* tirf_max;   // [Tirf Motor] "Maximum Position"
        const char* half_wave;  // [Tirf Half Wave 1 Motor] "Homing Position"
    };
    // The laser answers are chassis 2, one laser, type 4 and its default channel. In the
    // illuminator answers, 1 then 1 turns focus hold on, and 1 then 0 leads to the path, 3 or 4.
    // The last two PK cases differ only in the factory offsets, accepted with 1 or declined with
    // n.
    const Case cases[] = {
        {"traditional illuminator removes the conversion", "0\n", "\n", "\n", "\n\n\n\n", "0",
         "<missing>", "<missing>", "<missing>"},
        {"focus hold on a microtiter stage", "8\n\n\n\n\n\n", "\n", "1\n1\n\n", "\n\n\n\n", "2",
         "-22.110000", "<missing>", "<missing>"},
        {"focus hold on a tilt stage removes the conversion", "6\n\n\n\n\n", "\n", "1\n1\n\n",
         "\n\n\n\n", "2", "<missing>", "<missing>", "<missing>"},
        {"TIRF with PK, 1 taken as yes", "0\n", "2\n1\n4\n\n", "1\n0\n4\n13\n1\n\n", "\n\n\n", "4",
         "<missing>", "5500", "320"},
        {"TIRF only, aligned motors kept", "0\n", "2\n1\n4\n\n", "1\n0\n3\n\n\n\n", "\n\n\n\n", "3",
         "<missing>", "<missing>", "<missing>"},
        {"TIRF with PK without factory offsets: aligned kept, missing filled", "0\n", "2\n1\n4\n\n",
         "1\n0\n4\n13\nn\n\n", "\n\n\n", "4", "<missing>", "<missing>", "320"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting values differ from anything that the wizard writes, so a Tilt Range of 5 or
        // a Maximum Position of 4000 found afterwards shows that a section was left as it was.
        Root root(std::string(kBase) +
                  "\n[Coordinate Conversion 1]\nTransform Type = 2\nTilt Range = 5\n"
                  "\n[Tirf Motor]\nMaximum Position = 4000\n");
        Answers a;
        a.stage = c.stage;
        a.lasers = c.lasers;
        a.illuminator = c.illuminator;
        a.shutters = c.shutters;
        Outcome r = run_ok(root, a);
        const std::string ini = root.ini();
        EXPECT_EQ(field(ini, "Fluorescence Illuminator", "Type"), c.fi_type);
        EXPECT_EQ(field(ini, "Coordinate Conversion 1", "Tilt Range"), c.tilt);
        // The conversion is kept only for focus hold on the microtiter stage. There the old
        // transform type 2 must also be replaced by 0; in all other cases the whole section has to
        // go.
        if (std::string(c.tilt) == "<missing>")
            EXPECT_EQ(root.text().find("[Coordinate Conversion 1]"), std::string::npos);
        else
            EXPECT_EQ(field(ini, "Coordinate Conversion 1", "Transform Type"), "0");
        // The traditional illuminator ends its group early, so neither the CVF question nor a
        // field stop section may appear, and the checks below do not apply.
        if (std::string(c.fi_type) == "0") {
            EXPECT_FALSE(shows(r, "Broadband CVF Motor be disabled"));
            EXPECT_EQ(root.text().find("[Field Stop Motor]"), std::string::npos);
            continue;
        }
        EXPECT_EQ(field(ini, "Field Stop Motor", "Minimum Position"), "-91");
        EXPECT_EQ(field(ini, "Broadband CVF Motor", "Motor Number"), "9");
        // Focus hold has no laser path, so its case ends here, with motor number -1 for the
        // concentrator.
        if (std::string(c.fi_type) == "2") {
            EXPECT_EQ(field(ini, "Steadyline Auto Focus", "Type"), "1");
            EXPECT_EQ(field(ini, "Steadyline Auto Focus", "Window Fraction"), "0.28");
            EXPECT_EQ(field(ini, "Beam Concentrator", "Motor Number"), "-1");
            continue;
        }
        // A laser path asks the TIRF questions.
        EXPECT_EQ(field(ini, "Tirf Motor", "Maximum Position"),
                  std::string(c.tirf_max) == "<missing>" ? "4000" : c.tirf_max);
        // Path 4 writes 320 even when the factory offsets are declined, because the key was
        // missing from the file. Path 3 does not write this motor at all.
        EXPECT_EQ(field(ini, "Tirf Half Wave 1 Motor", "Homing Position"), c.half_wave);
        EXPECT_EQ(field(ini, "Laser Configuration", "Number of Expander Positions"), "1");
    }
}

TEST(LvconfigMirrorTurret, PartNumbersAndNumbering) {
    // The stored motor number 14 makes the Quietstep turret the offered choice, so the first Enter
    // below accepts option 2.
    Root root(std::string(kBase) + "\n[Mirror Turret Motor]\nMotor Number = 14\n");
    Answers a;
    // Quietstep turret, overwrite, three mirrors: a known part in lower case,
    // an unknown one declined then accepted, and a known one.
    a.mirror = "\ny\n3\n83-605312-002\nXYZ\n\nXYZ\ny\n83-604120-000\n";
    Outcome r = run_ok(root, a);
    EXPECT_TRUE(shows(r, "Quietstep Control\n     3. Remove mirror info\nSelection [2]? "));
    // Enter counts as no, and the part number of the same mirror is asked again. Mirror 2
    // therefore takes four answers: XYZ, Enter, XYZ and y.
    EXPECT_TRUE(shows(r,
                      "\nMirror Number 2: \nEnter part#: Unrecognized part number, do you "
                      "want to use it with defaults? [n] Enter part#: Unrecognized"))
        << r.out;
    const std::string ini = root.ini();
    EXPECT_EQ(field(ini, "Mirror Turret Motor", "Number of Filters"), "3");
    EXPECT_EQ(field(ini, "Mirror Turret Motor", "Axis Name"), "MIRROR");
    // Keys count from 1 but the record begins with a position counted from 0. The part was typed
    // in this spelling, and the names and bands come from the wizard's own table.
    EXPECT_EQ(field(ini, "Mirror Turret Motor", "Mirror1"),
              "0   D-F-T-C    83-605312-002  381-412:464-492:531-565:619-646  "
              "420-456:500-523:573-611:654-700");
    // An unknown part that was accepted keeps the number as typed and gets placeholder names where
    // a known one has its bands.
    EXPECT_EQ(field(ini, "Mirror Turret Motor", "Mirror2"),
              "1   Name        XYZ   ReflectionBands         TransmissionBands");
    EXPECT_EQ(field(ini, "Mirror Turret Motor", "Mirror3"),
              "2   CFP/YFP     83-604120-000   415-445:490-510                 455-485:520-550");
}

// A motorized Olympus unit outranks a turret motor: with both stored, option 1 is the default. The
// Quietstep motor number becomes 0 in all three cases.
TEST(LvconfigMirrorTurret, TypeCases) {
    struct Case {
        const char* ini;
        const char* answers;
        const char* shown_default;
        const char* motorized;  // [Olympus Control Unit] "Motorized Mirror Unit"
        const char* motor;      // [Mirror Turret Motor] "Motor Number"
        const char* filters;
    };
    // Enter in the first two cases keeps the stored choice and does not touch the filter count,
    // which stays missing or 4. Option 3 in the last case removes the mirror information and
    // writes a count of 0.
    const Case cases[] = {
        {"\n[Olympus Control Unit]\nMotorized Mirror Unit = 1\n\n[Mirror Turret Motor]\n"
         "Motor Number = 14\n",
         "\n\n\n", "Selection [1]? ", "1", "0", "<missing>"},
        {"\n[Olympus Control Unit]\nMotorized Mirror Unit = 0\n\n[Mirror Turret Motor]\n"
         "Motor Number = 0\nNumber of Filters = 4\n",
         "\n\n", "Selection [0]? ", "0", "0", "4"},
        {"\n[Olympus Control Unit]\nMotorized Mirror Unit = 1\n\n[Mirror Turret Motor]\n"
         "Motor Number = 14\nNumber of Filters = 4\n",
         "3\n", "Selection [1]? ", "0", "0", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers);
        Root root(std::string(kBase) + c.ini);
        Answers a;
        a.mirror = c.answers;
        Outcome r = run_ok(root, a);
        // Joining the last menu line and the prompt makes sure that the default belongs to this
        // menu and not to another one with the same wording.
        EXPECT_TRUE(shows(r, std::string("Remove mirror info\n") + c.shown_default)) << r.out;
        EXPECT_EQ(field(root.ini(), "Olympus Control Unit", "Motorized Mirror Unit"), c.motorized);
        EXPECT_EQ(field(root.ini(), "Mirror Turret Motor", "Motor Number"), c.motor);
        EXPECT_EQ(field(root.ini(), "Mirror Turret Motor", "Number of Filters"), c.filters);
    }
}

// ---- light sources, lasers, shutters and lamps ----

TEST(LvconfigLight, DualSourceShutterSections) {
    // kBase can't be used here because the lamp count must stand inside [Microscope
    // Configuration]. One lamp, a stored engine type and MIC type 4 together make 200 the default
    // source.
    Root root(
        "[Microscope Configuration]\nQuietstep System = 0\nNumber of Lamps = 1\n"
        "\n[MIC]\nChassis Model = 0\n\n[Solid State Illumination]\nType = 6\n");
    Answers a;
    a.mic = "4\n";
    a.source = "\n\n\n";  // dual source (the default), type 6, port 3
    a.cameras = "1\n\n\n";
    a.shutters = "\n\n\n";  // no multiplex question with a light engine
    a.sets = "\n\n";        // Alexa option, overwrite
    a.end = "\n\n";
    Outcome r = run_ok(root, a);
    EXPECT_FALSE(shows(r, "Multiplex hardware installed"));
    const std::string ini = root.ini();
    // With both sources the arc lamp takes shutter 1 and the engine shutter 2, which moves the
    // transmitted light to 3. Each has its own controller type, 4 and 2.
    EXPECT_EQ(field(ini, "Illumination Shutter 1", "Light Source Type"), "100");
    EXPECT_EQ(field(ini, "Illumination Shutter 1", "Controller Type"), "4");
    EXPECT_EQ(field(ini, "Illumination Shutter 2", "Light Source Type"), "101");
    EXPECT_EQ(field(ini, "Illumination Shutter 2", "Controller Type"), "2");
    EXPECT_EQ(field(ini, "Illumination Shutter 3", "Shutter Name"), "TRANS");
    EXPECT_EQ(field(ini, "Shutter Configuration", "Number of Illumination Shutters"), "3");
    // Base 3 for a dual source with a seven-channel engine: two extra sets.
    EXPECT_EQ(field(ini, "Filter Wheel Configuration", "Number of Extra EX Filter Sets"), "2");
    // 13 is the first lamp channel under the emulator. It shows that the arc lamp is still set up
    // when an engine is present.
    EXPECT_EQ(field(ini, "Lamp 1", "Quietstep Channel"), "13");
}

TEST(LvconfigLight, LaserCases) {
    struct Case {
        const char* name;
        const char* ini;
        // Holds the answers of two groups in one string, the MIC type first and the source after
        // it, and is split again in the loop.
        const char* mic;
        const char* cameras;
        const char* lasers;
        const char* shown;
        const char* channel;    // [Laser 1] "Channel"
        const char* triggers;   // [Laser Configuration] "Input Triggers"
        const char* expanders;  // [Laser Configuration] "Number of Expander Positions"
    };
    // In the second case Enter takes a count of 0, which is refused, and 1 follows. In the third,
    // the stored type 8 is shown as the default but is not in the menu, so Enter is refused and 6
    // is typed, while the stored channel 2 is kept.
    const Case cases[] = {
        {"Q6 with two cameras and the fast model", "", "4\n\n", "2\n\n\n1\n", "3\n1\n6\n\n",
         "\nLaser Number 1: \n    6. Coherent Cube 405-50E, 405 nm\n    7. Coherent Sapphire "
         "488 LP 50 mW, 488 nm\n    9. Coherent Sapphire 561 LP, 561 nm\n   10. ",
         "1", "3", "1"},
        {"type 4 on a KBW chassis offers channel 3", "", "\n", "1\n\n", "2\n\n1\n4\n\n",
         "Number of Lasers (1-3) [0]? Invalid number of lasers. Try again.\n", "3", "<missing>",
         "4"},
        {"type 8 is shown as the default only",
         "\n[Laser Configuration]\nChassis Type = 3\nNumber Of Lasers = 1\n"
         "\n[Laser 1]\nType = 8\nChannel = 2\n",
         "\n", "1\n\n", "\n\n\n6\n\n", "Selection [8]? \nLaser Number 1: \n", "2", "1", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Root root(std::string(kBase) + c.ini);
        Answers a;
        // Everything up to and including the first line end is the MIC answer. "4\n\n" splits into
        // "4\n" and "\n"; a lone "\n" leaves the source empty, as it is not asked for then.
        a.mic = std::string(c.mic).substr(0, std::string(c.mic).find('\n') + 1);
        a.source = std::string(c.mic).substr(a.mic.size());
        a.cameras = c.cameras;
        a.lasers = c.lasers;
        if (a.mic == "4\n") a.end = "\n\n";
        Outcome r = run_ok(root, a);
        EXPECT_TRUE(shows(r, c.shown)) << r.out;
        const std::string ini = root.ini();
        EXPECT_EQ(field(ini, "Laser 1", "Channel"), c.channel);
        EXPECT_EQ(field(ini, "Laser Configuration", "Input Triggers"), c.triggers);
        EXPECT_EQ(field(ini, "Laser Configuration", "Number of Expander Positions"), c.expanders);
        // The trailing point belongs to the stored text, and the comparison is by characters, so
        // "1800" or "1800.0" would fail.
        EXPECT_EQ(field(ini, "Laser 1", "Max Dormant Time"), "1800.");
        // The laser shutter follows the transmitted light (and multiplex question).
        EXPECT_EQ(field(ini, "Illumination Shutter 3", "Shutter Name"), "LASER");
        EXPECT_EQ(field(ini, "Illumination Shutter 3", "Light Source Type"), "104");
    }
}

TEST(LvconfigLight, LaserPathWithPhotoKineticsSkipsTheMultiplexQuestion) {
    Root root(kBase);
    Answers a;
    a.lasers = "2\n1\n4\n\n";
    a.illuminator = "1\n0\n4\n\n\n\n";  // automated, no focus hold, TIRF with PK
    // Arc type, transmitted light and emission only. A fourth line would be read by the lamp
    // question.
    a.shutters = "\n\n\n";
    Outcome r = run_ok(root, a);
    EXPECT_FALSE(shows(r, "Multiplex hardware installed"));
    const std::string ini = root.ini();
    // Without the multiplex hardware no section stands between the transmitted light and the
    // laser, so LASER becomes 3 and PK 4, and the count is 4.
    EXPECT_EQ(field(ini, "Illumination Shutter 3", "Shutter Name"), "LASER");
    EXPECT_EQ(field(ini, "Illumination Shutter 3", "Channel"), "4");
    EXPECT_EQ(field(ini, "Illumination Shutter 4", "Shutter Name"), "PK");
    EXPECT_EQ(field(ini, "Illumination Shutter 4", "Channel"), "1");
    EXPECT_EQ(field(ini, "Shutter Configuration", "Number of Illumination Shutters"), "4");
}

TEST(LvconfigLight, MultiplexCases) {
    // The stored name is in lower case on purpose: the wizard must still recognise it and offer
    // the hardware as installed. The laser section behind it shows whether later sections move up.
    const std::string with_ex2 = std::string(kBase) +
                                 "\n[Illumination Shutter 3]\nShutter Name = ex2\n"
                                 "\n[Illumination Shutter 4]\nShutter Name = LASER\nChannel = 4\n"
                                 "\n[Emission Shutter 1]\nShutter Name = EM\n";
    {
        SCOPED_TRACE("declined: EX2 removed, section 4 renumbered");
        Root root(with_ex2);
        Answers a;
        // Enter for the arc shutter, 0 for no multiplex hardware, Enter for the light and 0 for no
        // emission shutter.
        a.shutters = "\n0\n\n0\n";
        Outcome r = run_ok(root, a);
        EXPECT_TRUE(shows(r,
                          "Multiplex hardware present\n    1. Multiplex hardware installed\n"
                          "Selection [1]? Removing EX2 section...\n"))
            << r.out;
        EXPECT_TRUE(shows(r, "    1. Emission shutter installed\nSelection [1]? "));
        const std::string text = root.text();
        EXPECT_EQ(field(root.ini(), "Illumination Shutter 3", "Shutter Name"), "LASER");
        // Channel 4 was stored only in section 4, so finding it here shows that the section moved
        // with its contents and was not written afresh.
        EXPECT_EQ(field(root.ini(), "Illumination Shutter 3", "Channel"), "4");
        EXPECT_EQ(text.find("[Illumination Shutter 4]"), std::string::npos) << text;
        EXPECT_EQ(text.find("[Emission Shutter 1]"), std::string::npos) << text;
        // Only the arc lamp and the transmitted light are counted. The laser section that moved up
        // is not, as this run sets up no laser.
        EXPECT_EQ(field(root.ini(), "Shutter Configuration", "Number of Illumination Shutters"),
                  "2");
    }
    {
        SCOPED_TRACE("installed");
        Root root(with_ex2);
        Answers a;
        a.shutters = "\n\n\n\n";
        a.sets = "\n";  // no live-cell question with multiplex hardware
        run_ok(root, a);
        // The section is rewritten even when the hardware was there already: the name turns from
        // "ex2" into "EX2" and the timing is filled in.
        EXPECT_EQ(field(root.ini(), "Illumination Shutter 3", "Shutter Name"), "EX2");
        EXPECT_EQ(field(root.ini(), "Illumination Shutter 3", "Open Time"), "5");
        EXPECT_EQ(field(root.ini(), "Shutter Configuration", "Number of Illumination Shutters"),
                  "3");
        EXPECT_EQ(field(root.ini(), "Shutter Configuration", "Number of Emission Shutters"), "1");
        EXPECT_EQ(field(root.ini(), "Filter Wheel Configuration", "Number of Extra EX Filter Sets"),
                  "3");
    }
}

TEST(LvconfigLight, ParallelControllerShutterValues) {
    Root root(std::string(kBase) + "\n[Illumination Shutter 1]\nOpening Current = 3\n");
    Answers a;
    a.mic = "2\n";
    // Three answers only, because the multiplex question is not asked in this setup either.
    a.shutters = "1\n102\n1\n";  // standard arc shutter, LED light, emission shutter
    a.end = "\n\n";
    run_ok(root, a);
    const std::string ini = root.ini();
    EXPECT_EQ(field(ini, "Illumination Shutter 1", "Controller Type"), "1");
    EXPECT_EQ(field(ini, "Illumination Shutter 1", "Open Time"), "25");
    EXPECT_EQ(field(ini, "Illumination Shutter 1", "Holding Current"), "0.00");
    // A stored opening current must be removed, not just left out, since the file held 3 before
    // the run.
    EXPECT_EQ(field(ini, "Illumination Shutter 1", "Opening Current"), "<missing>");
    EXPECT_EQ(field(ini, "Illumination Shutter 2", "Light Source Type"), "102");
    EXPECT_EQ(field(ini, "Illumination Shutter 2", "Open Time"), "0");
    // The LED choice, light type 102, brings the intensity limits of the controller and an open
    // time of 0, against 25 for the arc shutter.
    EXPECT_EQ(field(ini, "MIC", "Minimum Intensity"), "133");
    EXPECT_EQ(field(ini, "MIC", "Maximum Intensity"), "196");
    EXPECT_EQ(field(ini, "Emission Shutter 1", "Holding Current"), "0.00");
    EXPECT_EQ(field(ini, "Emission Shutter 1", "Light Source Type"), "110");
    EXPECT_EQ(field(ini, "Shutter Configuration", "Number of Emission Shutters"), "1");
}

TEST(LvconfigLight, LampCountAboveTwoIsRefused) {
    Root root(std::string(kBase) + "\n[Lamp]\nName = old\n");
    Answers a;
    // 3 is refused and the question comes back, so 2 is the answer that counts.
    a.lamps = "3\n2\n";
    Outcome r = run_ok(root, a);
    EXPECT_TRUE(shows(r,
                      "\nNumber Quietstep Controlled Lamps [0]:\nSelection [0]? MC770 "
                      "currently only supports up to two quietstep controlled lamps. Try "
                      "again.\n"))
        << r.out;
    const std::string ini = root.ini();
    EXPECT_EQ(field(ini, "Microscope Configuration", "Number of Lamps"), "2");
    EXPECT_EQ(field(ini, "Lamp 1", "Name"), "Xe Lamp 1");
    // The lamps take consecutive channels, 13 and 14 under the emulator.
    EXPECT_EQ(field(ini, "Lamp 1", "Quietstep Channel"), "13");
    EXPECT_EQ(field(ini, "Lamp 2", "Name"), "Xe Lamp 2");
    EXPECT_EQ(field(ini, "Lamp 2", "Interface"), "Quietstep");
    EXPECT_EQ(field(ini, "Lamp 2", "Quietstep Channel"), "14");
    // The closing bracket matters: the old section without a number must be gone, while [Lamp 1]
    // and [Lamp 2] do not match this text.
    EXPECT_EQ(root.text().find("[Lamp]"), std::string::npos);
}

// ---- filter wheels and filter sets ----

TEST(LvconfigFilters, EmissionWheelDefaultFromTheFile) {
    struct Case {
        const char* keys;  // [Emission Filter Wheel]
        const char* shown;
        const char* motor_type;
        const char* distance;
        const char* gain;  // "Motor Gain" afterwards
    };
    // Full Travel picks the family: 8 gives option 2, 6 gives 4 and 10 gives 1. A Motor Gain of
    // 0.0028 turns 4 into 3, and a Motor Type of 10004 turns 1 into 5. A stored distance of 1.6
    // changes nothing.
    const Case cases[] = {
        {"Full Travel = 6\n", "Selection [4]? ", "10003", "+4.6153845", "<missing>"},
        {"Full Travel = 6\nMotor Gain = 0.0028\n", "Selection [3]? ", "10003", "+1.4", "<missing>"},
        {"Full Travel = 6\nDistance Per Revolution = 1.6\n", "Selection [4]? ", "10003",
         "+4.6153845", "<missing>"},
        {"Full Travel = 10\nMotor Type = 10004\nMotor Gain = 0.02\n", "Selection [5]? ", "10004",
         "10.0", "0.02"},
        {"Full Travel = 10\n", "Selection [1]? ", "10001", "-10.0", "<missing>"},
        {"Full Travel = 8\nMotor Gain = 0.5\n", "Selection [2]? ", "10002", "+1.6", "<missing>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Root root(std::string(kBase) + "\n[Emission Filter Wheel]\n" + c.keys);
        Answers a;
        a.wheels = "\n\n\n";
        Outcome r = run_ok(root, a);
        EXPECT_TRUE(shows(r, std::string("10 Position IX71\n") + c.shown)) << r.out;
        EXPECT_EQ(field(root.ini(), "Emission Filter Wheel", "Motor Type"), c.motor_type);
        // Options 3 and 4 share motor type 10003, so only the distance, +1.4 or +4.6153845, tells
        // them apart.
        EXPECT_EQ(field(root.ini(), "Emission Filter Wheel", "Distance Per Revolution"),
                  c.distance);
        // An old gain is removed for the types that use a distance. Only type 10004 keeps its own.
        EXPECT_EQ(field(root.ini(), "Emission Filter Wheel", "Motor Gain"), c.gain);
        EXPECT_EQ(field(root.ini(), "Emission Filter Wheel", "Motor Number"), "2");
    }
}

TEST(LvconfigFilters, ExcitationAndNeutralDensityWheels) {
    // The stored travel and distance decide the defaults that the two Enters for the excitation
    // and neutral density wheels accept below.
    Root root(std::string(kBase) +
              "\n[Excitation Filter Wheel]\nFull Travel = 10\nDistance Per Revolution = "
              "2.777777778\n\n[Neutral Density Filter Wheel]\nFull Travel = 6\n");
    Answers a;
    // Type 103 is used because it needs no port questions, so one line is enough to get the real
    // numbers.
    a.motor = "103\n";  // real controller channels
    a.wheels = "1\n\n\n";
    a.sets = "\ny\n";  // no live-cell wheels; overwrite the tables
    Outcome r = run_ok(root, a);
    EXPECT_TRUE(shows(r,
                      "\nExcitation Filter Wheel Types:\n    0. None.\n    1. 10 Position.\n"
                      "    2. 6 Position (IX71 Series 5).\n"))
        << r.out;
    const std::string ini = root.ini();
    // Excitation 1, neutral density 2 and emission 3 are the numbers from motor_numbers_for(103).
    // Under the emulator the emission wheel has 2 instead.
    EXPECT_EQ(field(ini, "Excitation Filter Wheel", "Motor Number"), "1");
    EXPECT_EQ(field(ini, "Excitation Filter Wheel", "Base Velocity"), "0.4");
    EXPECT_EQ(field(ini, "Excitation Filter Wheel", "Initialization Direction"), "-1");
    EXPECT_EQ(field(ini, "Neutral Density Filter Wheel", "Motor Number"), "2");
    EXPECT_EQ(field(ini, "Neutral Density Filter Wheel", "Full Travel"), "6");
    EXPECT_EQ(field(ini, "Emission Filter Wheel", "Motor Number"), "3");
    // A 6-position ND wheel holds six of the ten filters of its table.
    EXPECT_EQ(field(ini, "Neutral Density Filter Wheel", "Number of Filters"), "6");
    // The count is cut to the size of the wheel but the value list is not: it still carries all
    // ten entries.
    EXPECT_EQ(field(ini, "Neutral Density Filter Wheel", "Filter Values 1"),
              "0.000 0.300 0.500 1.000 2.000 3.000 4.000 4.000 4.000 4.000");
    // Names, values and positions are parallel lists with six entries each, so the second entry
    // reads DAPI, 360.0, position 1.00.
    EXPECT_EQ(field(ini, "Excitation Filter Wheel", "Filter Names"),
              "BLANK DAPI FITC TRITC CY-5 BLANK2");
    EXPECT_EQ(field(ini, "Excitation Filter Wheel", "Filter Values 1"),
              "0.0 360.0 490.0 555.0 645.0 0.0");
    EXPECT_EQ(field(ini, "Excitation Filter Wheel", "Filter Pos"), "0.00 1.00 2.00 3.00 4.00 5.00");
    EXPECT_EQ(field(ini, "Eyepiece Filter Wheel", "Filter Set Name"), "DAPI-FITC-TRITC-Cy5");
    EXPECT_EQ(field(ini, "Eyepiece Filter Wheel", "MIC ID"), "0");
    EXPECT_EQ(field(ini, "Filter Wheel Configuration", "Number of ND Filter Wheels"), "1");
}

TEST(LvconfigFilters, MotionKeysOfTheWheelsTheControllerNeeds) {
    struct Case {
        const char* keys;  // [Emission Filter Wheel] before the run
        const char* source;
        const char* known;
    };
    // The cases follow the rules of ensure_motion_keys(): missing keys are filled in, known
    // spellings stay as typed and unknown words are replaced. The last case has just one of the
    // keys, which shows that the other is still added.
    const Case cases[] = {
        {"", "motorized", "true"},
        {"Motion Source = Manual\nPosition Known = FALSE\n", "Manual", "FALSE"},
        {"Motion Source = driven\nPosition Known = yes\n", "motorized", "true"},
        {"Motion Source = MOTORIZED\n", "MOTORIZED", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Root root(std::string(kBase) + "\n[Emission Filter Wheel]\n" + c.keys);
        Answers a;
        a.wheels = "1\n1\n0\n";  // emission and excitation wheels, no ND wheel
        run_ok(root, a);
        EXPECT_EQ(field(root.ini(), "Emission Filter Wheel", "Motion Source"), c.source);
        EXPECT_EQ(field(root.ini(), "Emission Filter Wheel", "Position Known"), c.known);
        EXPECT_EQ(field(root.ini(), "Excitation Filter Wheel", "Motion Source"), "motorized");
        // A wheel that is not installed gets no motion key, so the wizard does not make an absent
        // wheel look motorized.
        EXPECT_EQ(field(root.ini(), "Neutral Density Filter Wheel", "Motion Source"), "<missing>");
    }
}

TEST(LvconfigFilters, ExtraSetCounts) {
    // The stored count is not carried over: it only decides whether the question about a user set
    // is asked. The written count is worked out again from the answers.
    struct Case {
        const char* name;
        const char* stored;    // "Number of Extra EX Filter Sets", "" for none
        const char* shutters;  // "\n1\n..." installs multiplex hardware
        const char* sets;
        const char* count;
        bool too_many;
    };
    // Multiplex hardware already gives 3 sets. A user set would make 4, which is above the
    // maximum, so the message appears and 3 is written. Without the hardware the stored 5 becomes
    // 0 or 1.
    const Case cases[] = {
        {"stored 5, no user set", "5", "\n\n\n\n", "\nn\n\n", "0", false},
        {"stored 5, a user set", "5", "\n\n\n\n", "\ny\n\n", "1", false},
        {"live-cell wheels", "", "\n\n\n\n", "y\n\n", "1", false},
        {"multiplex, stored 5, a user set", "5", "\n1\n\n\n", "y\n\n", "3", true},
        {"multiplex, nothing stored", "", "\n1\n\n\n", "\n", "3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "A B" is no list of the wizard's own, so it reveals at the end whether the tables were
        // overwritten.
        std::string ini = std::string(kBase) + "\n[Excitation Filter Wheel]\nFilter Names = A B\n";
        if (*c.stored)
            ini +=
                std::string("\n[Filter Wheel Configuration]\nNumber of Extra EX Filter Sets = ") +
                c.stored + "\n";
        Root root(ini);
        Answers a;
        a.shutters = c.shutters;
        a.sets = c.sets;
        Outcome r = run_ok(root, a);
        EXPECT_EQ(shows(r, "ERROR: Too many filter sets configured using maximum!\n"), c.too_many);
        EXPECT_EQ(shows(r, "\nIs an extra user filter wheel set present? (y/n) [n]: "),
                  *c.stored != '\0')
            << r.out;
        // The excitation, emission and eyepiece counts must stay equal, so all three are compared
        // with the same number.
        for (const char* key : {"Number of Extra EX Filter Sets", "Number of Extra EM Filter Sets",
                                "Number of Extra EP Filter Sets"})
            EXPECT_EQ(field(root.ini(), "Filter Wheel Configuration", key), c.count) << key;
        // The overwrite question was declined: the tables stay as they were.
        EXPECT_EQ(field(root.ini(), "Excitation Filter Wheel", "Filter Names"), "A B");
    }
}

TEST(LvconfigFilters, ExtraSetBaseFollowsTheLightSources) {
    struct Case {
        int source, ssi;
        const char* alexa;  // answer to the Alexa question, null when not asked
        const char* count;  // extra sets written with none stored
    };
    // The count is the base from illumination_source() less one, plus one for the Alexa option.
    // Source 200 with type 6 has base 3, so n gives 2 and y gives 3. Engine types 1 and 4 are not
    // asked about Alexa.
    const Case cases[] = {
        {101, 6, "n", "1"},     {101, 6, "y", "2"}, {101, 3, "n", "1"}, {101, 1, nullptr, "0"},
        {101, 2, "y", "1"},     {200, 6, "n", "2"}, {200, 6, "y", "3"}, {200, 3, "n", "2"},
        {200, 4, nullptr, "1"}, {200, 5, "y", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " type " + std::to_string(c.ssi) + " Alexa " +
                     (c.alexa ? c.alexa : "-"));
        Root root(kBase);
        Answers a;
        a.mic = "4\n";
        // The last Enter takes the default port. MIC type 4 has no TTL question, so three lines
        // are enough.
        a.source = std::to_string(c.source) + "\n" + std::to_string(c.ssi) + "\n\n";
        a.cameras = "1\n\n\n";
        // Only a dual setup still has an arc lamp, and with it come the arc shutter, lamp,
        // excitation wheel and neutral density questions. An engine alone leaves these groups
        // shorter or empty.
        const bool dual = c.source == 200;
        a.shutters = dual ? "\n\n\n" : "\n\n";
        a.lamps = dual ? "\n" : "";
        a.wheels = dual ? "1\n\n\n" : "1\n";
        // A null alexa must add nothing at all, not even an empty line, or the overwrite question
        // would get the wrong answer. The test of the pointer also keeps a null from reaching
        // std::string.
        a.sets = std::string(c.alexa ? c.alexa : "") + (c.alexa ? "\n" : "") + "\n";
        a.end = "\n\n";
        Outcome r = run_ok(root, a);
        EXPECT_EQ(shows(r, "\nShould the Alexa filter set option be configured? (y/n) [n]: "),
                  c.alexa != nullptr);
        EXPECT_EQ(field(root.ini(), "Filter Wheel Configuration", "Number of Extra EX Filter Sets"),
                  c.count);
    }
}

TEST(LvconfigFilters, LightEngineOnlyWheelsAndTables) {
    // No lamp count is stored, so the engine alone becomes the default source; with a lamp the
    // default would be the dual setup.
    Root root(
        "[Microscope Configuration]\nQuietstep System = 0\n\n[MIC]\nChassis Model = 0\n"
        "\n[Solid State Illumination]\nType = 1\n");
    Answers a;
    // MIC type 3 is the one that asks for a TTL port, which makes the source group four lines
    // long.
    a.mic = "3\n";
    a.source = "\n\n\n\n";  // light engine only, type 1, port 3, TTL port 1-7
    a.shutters = "\n\n";    // transmitted light, emission shutter
    // Empty because the lamp question is skipped for an engine alone. The wizard writes a lamp
    // count of 0 by itself.
    a.lamps = "";
    a.wheels = "1\n";   // no excitation or neutral density question
    a.sets = "y\ny\n";  // overwrite, high-speed option
    a.end = "\n\n";
    Outcome r = run_ok(root, a);
    EXPECT_FALSE(shows(r, "Excitation Filter Wheel Types"));
    EXPECT_FALSE(shows(r, "Number Quietstep Controlled Lamps"));
    const std::string ini = root.ini();
    EXPECT_EQ(field(ini, "Microscope Configuration", "Number of Lamps"), "0");
    // The wheels are counted although no motor drives them: both get motor number 0. Their
    // sections still carry the filter tables of the engine.
    EXPECT_EQ(field(ini, "Filter Wheel Configuration", "Number of EX Filter Wheels"), "1");
    EXPECT_EQ(field(ini, "Filter Wheel Configuration", "Number of ND Filter Wheels"), "1");
    EXPECT_EQ(field(ini, "Neutral Density Filter Wheel", "Motor Number"), "0");
    EXPECT_EQ(field(ini, "Neutral Density Filter Wheel", "Home Position Offset"), "0.00");
    EXPECT_EQ(field(ini, "Neutral Density Filter Wheel", "Number of Filters"), "7");
    EXPECT_EQ(field(ini, "Excitation Filter Wheel", "Motor Number"), "0");
    EXPECT_EQ(field(ini, "Excitation Filter Wheel", "Filter Set Name"), "CFP-YFP-mCh");
    EXPECT_EQ(field(ini, "Excitation Filter Wheel", "Light Source Type"), "101");
    EXPECT_EQ(field(ini, "Excitation Filter Wheel", "SSI Protocol"), "1");
    // Positions need not rise or be unique: 2.00 stands twice, so two entries of the set share one
    // position.
    EXPECT_EQ(field(ini, "Excitation Filter Wheel", "Filter Pos"), "3.00 0.00 2.00 1.00 2.00");
    EXPECT_EQ(field(ini, "Emission Filter Wheel", "Number of Filters"), "8");
    // Without an arc lamp the engine moves up to shutter 1 and the transmitted light to 2, one
    // place earlier than in the dual setup.
    EXPECT_EQ(field(ini, "Illumination Shutter 1", "Light Source Type"), "101");
    EXPECT_EQ(field(ini, "Illumination Shutter 2", "Shutter Name"), "TRANS");
}

}  // namespace
