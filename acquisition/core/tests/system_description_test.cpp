// Reading the system description into the program record, the active file
// name, the published pointers and the pixel size.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/session.h"
#include "imwin/session_core.h"
#include "runutils/ct_run_utils.h"

namespace {

// A zeroed record read from `text`; freed with the fixture.
class SystemDescription : public ::testing::Test {
  protected:
    // Each call makes a new record but rewrites the same file, so a test can read several texts in
    // turn. The record joins records_ before the read, so it is released even when the read fails;
    // a failed read only marks the test and still returns the record.
    CCDStruct* read(const std::string& text) {
        const std::string path = dir_.file("Scanora3D.SYS");
        ct_test::write_file(path, text);
        auto* r = static_cast<CCDStruct*>(std::calloc(1, sizeof(CCDStruct)));
        records_.push_back(r);
        EXPECT_EQ(iReadSystemDescription(r, path.c_str()), 1);
        return r;
    }
    void TearDown() override {
        for (CCDStruct* r : records_) {
            // vFreeSystemDescription takes no argument and works on the global ccdstruct, so each
            // record is made the current one in turn.
            ccdstruct = r;
            vFreeSystemDescription();
        }
    }
    ct_test::WorkDir dir_{"sd"};
    std::vector<CCDStruct*> records_;
};

std::vector<std::string> names(char** list, int count) {
    std::vector<std::string> out;
    // A null entry is replaced because a std::string cannot be built from a null pointer. The
    // count is trusted as given and must not pass the length of the list.
    for (int i = 0; i < count; ++i) out.push_back(list[i] ? list[i] : "(null)");
    return out;
}

using Strings = std::vector<std::string>;

TEST_F(SystemDescription, EmptyFileGivesTheDefaults) {
    CCDStruct* r = read("");
    // Camera slots without a name hold "-" rather than null, so all six can be compared as text.
    // Only the first slot gets a usable default.
    EXPECT_EQ(names(r->gcCamNames, 6), (Strings{"network", "-", "-", "-", "-", "-"}));
    EXPECT_EQ(names(r->gcCCDNames, 6), (Strings{"CCD", "-", "-", "-", "-", "-"}));
    EXPECT_EQ(r->giImageMultiple, 4);
    EXPECT_FLOAT_EQ(r->gfScopeMagConfig, 1.0f);
    EXPECT_EQ(r->giNumLenses, 1);
    EXPECT_EQ(names(r->gcLensNames, 1), (Strings{"Lens1"}));
    EXPECT_EQ(r->giLensIDs[0], 0);
    // A focus window that is not given is -1, while a lens ID that is not given is 0.
    EXPECT_FLOAT_EQ(r->gfFocusWindows[0], -1.0f);
    EXPECT_STREQ(r->gcPCType, "emulator");
    EXPECT_EQ(r->giPCPort, 0);
    EXPECT_EQ(r->giPCPortSpeed, 9600);
    EXPECT_EQ(r->iNumExShutters, 0);
    // A shutter count of 0 leaves the name list null, so the count must be looked at before the
    // list is indexed.
    EXPECT_EQ(r->cExSysNames, nullptr);
    EXPECT_EQ(r->iNumEmShutters, 0);
    EXPECT_EQ(r->havezmotor, 0);
    EXPECT_EQ(r->havexymotor, 0);
    EXPECT_EQ(r->iPhotoSensorType, 0);
    EXPECT_FLOAT_EQ(r->gfPhotoSensorValue, 0.0f);
}

TEST_F(SystemDescription, ValuesOfAFullFile) {
    CCDStruct* r = read(
        "# microscope one\n"
        "CCD_Cam_Name: lvcam1 extra\n"
        "CCD_Type:\tinterline\n"
        "CCD_Image_Multiple: 0\n"
        "CCD_X_Overscan: 8\n"
        "CCD_Y_Overscan: 2\n"
        "CCD_Chip_Orientation: 10\n"
        "MS_Mag_Factor: 1.6\n"
        "MS_Number_Lenses: 3\n"
        "MS_Lens_Names: 10x 40x\n"
        "MS_Pixel_Sizes_1: 0.645 0.16 x\n"
        "MS_Pixel_Sizes_2: 1.3\n"
        "MS_Lens_ID_Numbers: 11 abc 33\n"
        "MS_Lens_FocusAssistWindows: 5.5 q\n"
        "ZFocus_Installed: YES\n"
        "XY_Stage_Installed: yes please\n"
        "PC_Type: network\n"
        "PC_Port: 19300 115200\n");
    // Only the first word after the key is taken: "extra" does not become the name of camera 2.
    EXPECT_EQ(names(r->gcCamNames, 2), (Strings{"lvcam1", "-"}));
    EXPECT_EQ(names(r->gcCCDNames, 1), (Strings{"interline"}));
    EXPECT_EQ(r->giImageMultiple, 1);  // below 1 becomes 1
    EXPECT_EQ(r->giSkipX, 8);
    EXPECT_EQ(r->giSkipY, 2);
    EXPECT_EQ(r->iFlipRotate, 10);
    EXPECT_FLOAT_EQ(r->gfScopeMagConfig, 1.6f);
    ASSERT_EQ(r->giNumLenses, 3);
    // Two names were given for three lenses, so the third is built from its position, counted from
    // 1.
    EXPECT_EQ(names(r->gcLensNames, 3), (Strings{"10x", "40x", "Lens3"}));
    // The sizes lie in one flat array with one row of lenses per camera. With 3 lenses the index
    // is (camera - 1) * 3 + (lens - 1), so camera 2, lens 1 is p[3]. The row length follows the
    // lens count of the file.
    const float* p = r->gfPixSizes;
    EXPECT_FLOAT_EQ(p[0], 0.645f);
    EXPECT_FLOAT_EQ(p[1], 0.16f);
    EXPECT_FLOAT_EQ(p[2], 0.0f);  // unreadable
    EXPECT_FLOAT_EQ(p[3], 1.3f);  // camera 2, lens 1
    EXPECT_FLOAT_EQ(p[4], 0.0f);
    EXPECT_EQ(r->giLensIDs[0], 11);
    // The unreadable "abc" takes 0 but keeps its place, so 33 still belongs to the third lens.
    EXPECT_EQ(r->giLensIDs[1], 0);
    EXPECT_EQ(r->giLensIDs[2], 33);
    EXPECT_FLOAT_EQ(r->gfFocusWindows[0], 5.5f);
    EXPECT_FLOAT_EQ(r->gfFocusWindows[1], -1.0f);
    EXPECT_FLOAT_EQ(r->gfFocusWindows[2], -1.0f);
    // An installed Z motor gives 2 and an installed XY stage gives 1, so the two flags cannot be
    // compared with the same number. The case of "yes" and the words after it make no difference.
    EXPECT_EQ(r->havezmotor, 2);
    EXPECT_EQ(r->havexymotor, 1);
    EXPECT_STREQ(r->gcPCType, "network");
    EXPECT_EQ(r->giPCPort, 19300);
    EXPECT_EQ(r->giPCPortSpeed, 115200);
}

TEST_F(SystemDescription, NumbersThatAreNotFiniteTakeTheirDefaultsWithALine) {
    struct Case {
        const char* mag;
        float magnification;
        // True when a message is expected. Words that are not finite, including 1e999, which
        // overflows, are reported; 0 and -2 are finite but not positive and become 1.0 without a
        // line.
        bool named;
    } cases[] = {
        {"nan", 1.0f, true}, {"inf", 1.0f, true}, {"-inf", 1.0f, true}, {"1e999", 1.0f, true},
        {"0", 1.0f, false},  {"-2", 1.0f, false}, {"2.5", 2.5f, false},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        CCDStruct* r = read(std::string("MS_Mag_Factor: ") + c.mag +
                            "\nMS_Number_Lenses: 3\n"
                            "MS_Pixel_Sizes_1: nan 0.16 inf\n"
                            "MS_Lens_FocusAssistWindows: inf 4.5 nan\n");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FLOAT_EQ(r->gfScopeMagConfig, c.magnification) << c.mag;
        // The message quotes the word as it stands in the file, so 1e999 must appear as "1e999"
        // and not as "inf".
        EXPECT_EQ(err.find(std::string("MS_Mag_Factor: ") + c.mag + " is not a finite number.\n") !=
                      std::string::npos,
                  c.named)
            << c.mag << "\n"
            << err;
        // Each bad word takes the default of its own list, 0 for a pixel size and -1 for a focus
        // window, and the good value in the middle keeps its index.
        EXPECT_FLOAT_EQ(r->gfPixSizes[0], 0.0f);
        EXPECT_FLOAT_EQ(r->gfPixSizes[1], 0.16f);
        EXPECT_FLOAT_EQ(r->gfPixSizes[2], 0.0f);
        EXPECT_FLOAT_EQ(r->gfFocusWindows[0], -1.0f);
        EXPECT_FLOAT_EQ(r->gfFocusWindows[1], 4.5f);
        EXPECT_FLOAT_EQ(r->gfFocusWindows[2], -1.0f);
        EXPECT_NE(err.find("MS_Pixel_Sizes_1: nan is not a finite number.\n"), std::string::npos)
            << err;
        EXPECT_NE(err.find("MS_Lens_FocusAssistWindows: inf is not a finite number.\n"),
                  std::string::npos)
            << err;
    }
}

TEST_F(SystemDescription, ListCountsPastTheLimitTakeTheDefaultWithALine) {
    testing::internal::CaptureStderr();
    CCDStruct* r = read(
        "MS_Number_Lenses: 2000000000\n"
        "Number_Illumination_Shutters: 2147483647\n"
        "Number_Camera_Shutters: 256\n");
    const std::string err = testing::internal::GetCapturedStderr();
    // A count past the limit is not cut to 256 but falls back to 1, so 2000000000 lenses leave a
    // single one with its made-up name.
    EXPECT_EQ(r->giNumLenses, 1);
    EXPECT_EQ(names(r->gcLensNames, 1), (Strings{"Lens1"}));
    // This fallback differs from that of an absent key, which gives no shutters at all.
    EXPECT_EQ(r->iNumExShutters, 1);
    EXPECT_EQ(names(r->cExSysNames, 1), (Strings{"EX1"}));
    EXPECT_EQ(r->iNumEmShutters, 256);  // the limit itself is kept
    // Index 255 is the last of 256 entries, and the made-up names count from 1.
    EXPECT_STREQ(r->cEmSysNames[255], "CCD256");
    EXPECT_NE(err.find("MS_Number_Lenses: 2000000000 is more than 256; 1 is used.\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Number_Illumination_Shutters: 2147483647 is more than 256; 1 is used.\n"),
              std::string::npos)
        << err;
}

TEST_F(SystemDescription, PlainPixelSizesKeyServesCameraOneOnly) {
    CCDStruct* r = read("MS_Number_Lenses: 2\nMS_Pixel_Sizes: 6.45 3.2\n");
    EXPECT_FLOAT_EQ(r->gfPixSizes[0], 6.45f);
    EXPECT_FLOAT_EQ(r->gfPixSizes[1], 3.2f);
    // Two lenses for six cameras make 12 entries. Entries 2 to 11 belong to cameras 2 to 6, which
    // the key without a number does not reach.
    for (int i = 2; i < 12; ++i) EXPECT_FLOAT_EQ(r->gfPixSizes[i], 0.0f) << i;
}

struct TransportCase {
    const char* name;
    const char* text;
    const char* type;
    int port;
    int speed;
};

// GoogleTest finds this overload by the argument's type and prints the case name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const TransportCase& c, std::ostream* os) {
    *os << c.name;
}

// The first base brings read() and the release of records. It already derives from Test, so only
// the parameter interface is added.
class Transport : public SystemDescription, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(Transport, WordAndPort) {
    const TransportCase& c = GetParam();
    CCDStruct* r = read(c.text);
    EXPECT_STREQ(r->gcPCType, c.type);
    EXPECT_EQ(r->giPCPort, c.port);
    EXPECT_EQ(r->giPCPortSpeed, c.speed);
}

// "Real" in any case, also with an ending as in "rEAL_time", is stored as "serial", and a missing
// or blank type as "emulator". The port falls back to 0 and the speed to 9600 independently of the
// type. The last argument turns the case names into test names, so they must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Transport,
    ::testing::Values(
        TransportCase{"RealIsSerial", "PC_Type: Real\nPC_Port: 2\n", "serial", 2, 9600},
        TransportCase{"RealAnyCase", "PC_Type: rEAL_time\n", "serial", 0, 9600},
        TransportCase{"NoKeyIsEmulator", "PC_Port: 3 19200\n", "emulator", 3, 19200},
        TransportCase{"EmptyValueIsEmulator", "PC_Type:   \nPC_Port:\n", "emulator", 0, 9600},
        TransportCase{"NetworkTwoNumbers", "PC_Type: network\nPC_Port: 19299 38400\n", "network",
                      19299, 38400},
        TransportCase{"UnreadablePort", "PC_Type: network\nPC_Port: abc\n", "network", 0, 9600}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemDescription, FirstOccurrenceWinsAndCommentLinesAreUnseen) {
    CCDStruct* r = read(
        "#PC_Type: serial\n"
        "!CCD_X_Overscan: 7\n"
        "\n"
        "PC_Type: network\n"
        "PC_Type: serial\n"
        "CCD_X_Overscan: 3\n"
        "CCD_X_Overscan: 5\n"
        "  #CCD_Y_Overscan: 9\n");
    EXPECT_STREQ(r->gcPCType, "network");
    // The first occurrence counts, so 3 beats the later 5. The 7 further up would have won if "!"
    // did not also start a comment line.
    EXPECT_EQ(r->giSkipX, 3);
    // Only a comment mark in the first column makes a comment line.
    EXPECT_EQ(r->giSkipY, 9);
}

TEST_F(SystemDescription, ShutterListsAndActiveFlags) {
    CCDStruct* r = read(
        "Number_Illumination_Shutters: 3\n"
        "Illumination_Shutter_Names: Epi Trans\n"
        "Number_Camera_Shutters: 2\n");
    ASSERT_EQ(r->iNumExShutters, 3);
    EXPECT_EQ(names(r->cExSysNames, 3), (Strings{"Epi", "Trans", "EX3"}));
    // With a names line the first illumination shutter starts active and the others do not.
    EXPECT_EQ(r->iExShutterActive[0], 1);
    EXPECT_EQ(r->iExShutterActive[1], 0);
    EXPECT_EQ(r->iExShutterActive[2], 0);
    ASSERT_EQ(r->iNumEmShutters, 2);
    EXPECT_EQ(names(r->cEmSysNames, 2), (Strings{"CCD1", "CCD2"}));
    EXPECT_EQ(r->iEmShutterActive[0], 0);  // no names line: none active
    EXPECT_EQ(r->iEmShutterActive[1], 0);

    CCDStruct* unreadable = read("Number_Camera_Shutters: many\n");
    EXPECT_EQ(unreadable->iNumEmShutters, 1);  // present but unreadable
    EXPECT_EQ(names(unreadable->cEmSysNames, 1), (Strings{"CCD1"}));
}

struct SensorCase {
    const char* name;
    const char* text;
    int type;
    int use;
    float value;
};

void PrintTo(const SensorCase& c, std::ostream* os) {
    *os << c.name;
}

class PhotoSensor : public SystemDescription, public ::testing::WithParamInterface<SensorCase> {};

TEST_P(PhotoSensor, TypeAndUse) {
    const SensorCase& c = GetParam();
    CCDStruct* r = read(c.text);
    EXPECT_EQ(r->iPhotoSensorType, c.type);
    EXPECT_EQ(r->iUsePhotoSensor, c.use);
    // In these cases the value is 1.0 as soon as the key is present, even after "no"; the 0 of the
    // zeroed record survives only when the key is absent.
    EXPECT_FLOAT_EQ(r->gfPhotoSensorValue, c.value);
}

// Only "yes" with a camera name gives type 3. The photodiode and the photon counter give 0
// although they are marked as installed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhotoSensor,
    ::testing::Values(
        SensorCase{"YesCamera", "PhotoSensor_Installed: yes lvcam\n", 3, 3, 1.0f},
        SensorCase{"NoCamera", "PhotoSensor_Installed: no lvcam\n", 0, 0, 1.0f},
        SensorCase{"Photodiode", "PhotoSensor_Installed: Yes PhotoDiode\n", 0, 0, 1.0f},
        SensorCase{"PhotonCounter", "PhotoSensor_Installed: yes photoncounter\n", 0, 0, 1.0f},
        SensorCase{"Absent", "CCD_Type: x\n", 0, 0, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemDescription, MissingFileIsReported) {
    // This record lives on the stack, so it must stay out of records_, whose entries TearDown
    // hands over to be freed.
    CCDStruct r{};
    testing::internal::CaptureStderr();
    const std::string path = dir_.file("absent.SYS");
    EXPECT_EQ(iReadSystemDescription(&r, path.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to open Scanora3D configuration file:\n   " + path + "\n");
}

// ---- the active file name, with the settings of a private session ----

class ActiveFileName : public ::testing::Test {
  protected:
    std::string name() {
        // The call is given no buffer size, so the caller must provide room for the whole path.
        char buffer[256] = "";
        EXPECT_EQ(iGetActiveSystemFileName(buffer), 0);
        return buffer;
    }
    void last_config(const std::string& text) {
        ct_test::write_file(env_.base() + "/config/LastHardwareConfig", text);
    }
    std::string config() const { return env_.base() + "/config/Scanora3D.SYS"; }
    // The settings set and looked up here belong to this test's base.
    void SetUp() override { imwin::forget_settings(); }
    void TearDown() override { imwin::forget_settings(); }
    ct_test::ArenaEnv env_{"sdn"};
};

TEST_F(ActiveFileName, PlainNameWithoutSettingOrFile) {
    EXPECT_EQ(name(), config());
    // A null buffer is answered with 1, where 0 means success.
    EXPECT_EQ(iGetActiveSystemFileName(nullptr), 1);
}

TEST_F(ActiveFileName, LastHardwareConfigDecides) {
    // While there is no LastHardwareConfig file, the setting alone chooses the numbered name.
    IWSetConfigInt("MICROSCOPE_CFG_ACTIVE", 2);
    EXPECT_EQ(name(), config() + "_2");
    last_config("2\n");
    EXPECT_EQ(name(), config() + "_2");
    last_config("1\n");
    EXPECT_EQ(name(), config() + "_1");
    int active = -1;
    // The number from the file outranks the setting and is also stored in it: the setting was 2,
    // the file says 1, and 1 is read back.
    ASSERT_EQ(IWGetConfigInt("MICROSCOPE_CFG_ACTIVE", &active), 1);
    EXPECT_EQ(active, 1);
    last_config("0\n");
    EXPECT_EQ(name(), config() + "_0");  // 0 still names a numbered file
    last_config("none\n");
    EXPECT_EQ(name(), config());  // no number: ignored; the setting is 0 now
}

// ---- publication and the pixel size ----

TEST_F(SystemDescription, PublishPointsAtTheFieldsAndFreeClearsThem) {
    CCDStruct* r = read("MS_Number_Lenses: 2\nMS_Pixel_Sizes_1: 6.4 3.2\nMS_Pixel_Sizes_2: 8 4\n");
    EXPECT_EQ(iPublishProgramRecord(nullptr), -1);
    ASSERT_EQ(iPublishProgramRecord(r), 0);
    // The globals point into the record and are not copies, so a write through either side is seen
    // by the other.
    EXPECT_EQ(nx, &r->nx);
    EXPECT_EQ(cmd_status, &r->cmd_status);
    EXPECT_EQ(gcPCResponse, r->gcPCResponse);
    EXPECT_EQ(gfPixSizes, r->gfPixSizes);
    EXPECT_STREQ(sAutoDisplayMode.names[2], "Auto Grayscale");
    EXPECT_STREQ(sAutoDisplayMode.names[4], "Point Track");

    // Cameras count from 1 but the active lens counts from 0. Camera 1 with lens 1 and two lenses
    // per row is index 0 * 2 + 1, which holds 3.2; binning 2 and magnification 1 give 6.4.
    r->giCamNum = 1;
    r->giActiveLens = 1;
    r->giActiveBinning = 2;
    r->gfScopeMag = 1.0f;
    EXPECT_FLOAT_EQ(fGetPixelSizeUm(), 6.4f);
    r->giCamNum = 2;
    r->giActiveLens = 0;
    r->gfScopeMag = 1.6f;
    // Camera 2 with lens 0 is index 1 * 2 + 0, which holds 8. The result is binning times size
    // divided by magnification, 2 * 8 / 1.6 = 10.
    EXPECT_FLOAT_EQ(fGetPixelSizeUm(), 2 * 8.0f / 1.6f);

    // The record is freed by the next call, so it is taken off the list first; TearDown would
    // otherwise free it a second time.
    records_.clear();
    vFreeSystemDescription();
    EXPECT_EQ(ccdstruct, nullptr);
    EXPECT_EQ(nx, nullptr);
    EXPECT_EQ(cmd_status, nullptr);
    // Without a published record the size is 0, so a caller that divides by it has to check first.
    EXPECT_FLOAT_EQ(fGetPixelSizeUm(), 0.0f);
}

TEST(ProgramRecord, LoadSetsTheRecordDefaultsAndTheRunningBlock) {
    ct_test::ArenaEnv env("sdl");
    // What earlier tests looked up belongs to their bases.
    CTAcctForgetPaths();
    imwin::forget_settings();
    ct_test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    env.dir().setenv("CT_SIZE", "64");
    ASSERT_EQ(CTAcctCreateEnvironment(), 0) << CTAcctGetLastErrorMessage();
    ASSERT_EQ(env.session_launcher("start", env.file("launcher.log")), 0)
        << ct_test::read_file(env.file("launcher.log"));
    ASSERT_EQ(IWAttach(), 1);
    // The setting must be in place before the load, which copies it into giScrWinDepth as the
    // number 25.
    IWSetConfig("K3D_WIN_DEPTH", "25");
    const std::string path = env.file("Scanora3D.SYS");
    ct_test::write_file(path, "CCD_X_Overscan: 4\n");
    CCDStruct* r = psLoadSystemDescription(path.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->giSkipX, 4);
    // From here on the values come from the load itself: the file holds nothing but the overscan,
    // and iReadSystemDescription alone is not what sets them.
    EXPECT_EQ(r->nx, 512);
    EXPECT_EQ(r->diswid, 21);
    EXPECT_EQ(r->disstream, 85);
    EXPECT_EQ(r->giScrWinDepth, 25);
    EXPECT_EQ(r->actcorf, 32);
    EXPECT_EQ(r->giCamShtrOpenDelay, -1);
    EXPECT_FLOAT_EQ(r->gfTargetMaxIntensity, 3600.0f);
    EXPECT_FLOAT_EQ(r->gfMacro_ZStep, 0.2f);
    // Loading leaves the process ID in a named shared block, and freeing the description removes
    // it, so the same lookup gives null afterwards. Both lookups need the attached session, which
    // is why detaching waits until the end.
    auto* block = static_cast<int32_t*>(IWRtNamedSHMAdd("K3D_RUNNING_PID"));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(*block, getpid());
    vFreeSystemDescription();
    EXPECT_EQ(IWRtNamedSHMAdd("K3D_RUNNING_PID"), nullptr);
    EXPECT_EQ(psLoadSystemDescription(env.file("absent").c_str()), nullptr);
    vFreeSystemDescription();
    IWDetach();
    env.session_launcher("stop", env.file("launcher.log"));
    // The next test has an install base of its own.
    CTAcctForgetPaths();
    imwin::forget_settings();
}

}  // namespace
