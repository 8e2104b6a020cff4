// The camera's e-/ADU factor: its settings key, the analysis of a
// photon-transfer file from a numpy generator, storing and reading the
// factor and the photon conversion over a quantum-efficiency table.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "camera/camera_module.h"
#include "core/ccd_record.h"
#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "link_fixture.hpp"
#include "ct_test/source_path.hpp"

namespace {

// The folder of this source file, from which measurement() finds its generator script whatever the
// working directory is.
std::string here() {
    std::string file = ct_test::source_path(__FILE__);
    return file.substr(0, file.rfind('/'));
}

// Letters become capitals, and a space, dot or slash becomes an underscore, so X 1.0/b turns into
// X_1_0_B. Empty names keep their separators, which gives the three underscores in a row of the
// last case.
TEST(CameraElectronsPerADU, KeyIsCanonical) {
    struct Case {
        const char* camera;
        const char* chip;
        int gain, speed;
        const char* key;
    } cases[] = {{"Cam a", "X 1.0/b", 1, 0, "K3D_CAMERA_CAM_A_X_1_0_B_GAIN_1_SPD_0"},
                 {"Evolve", "512", 2, 3, "K3D_CAMERA_EVOLVE_512_GAIN_2_SPD_3"},
                 {"", "", 1, 1, "K3D_CAMERA___GAIN_1_SPD_1"}};
    for (const Case& c : cases) {
        char key[256];
        vCameraElectronsPerADUKey(c.camera, c.chip, c.gain, c.speed, key, sizeof key);
        EXPECT_STREQ(key, c.key) << c.camera << " / " << c.chip;
    }
}

TEST(CameraElectronsPerADU, LevelsFromTheNdFilters) {
    // In these three calls the result is the first argument less the second: 6 - 4 = 2, 6 - 0 = 6
    // and 6 - 5 = 1.
    EXPECT_EQ(iGainMeasureLevels(6, 4), 2);  // the dark series and ND 4
    EXPECT_EQ(iGainMeasureLevels(6, 0), 6);
    EXPECT_EQ(iGainMeasureLevels(6, 5), 1);  // too few to measure
}

// Needs no controller: one hand-filled camera record stands in the camera table, and the functions
// under test find the current camera's names, gain and speed there.
class GainMeasure : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        vK3DCamReset();
        sink_ = work().path() + "/dialogs";
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        // Zeroing first gives every field not set below a defined value.
        std::memset(&camera_, 0, sizeof camera_);
        std::snprintf(camera_.type_name, sizeof camera_.type_name, "Cam a");
        std::snprintf(camera_.chip_name, sizeof camera_.chip_name, "X 1.0/b");
        camera_.gain_index = 1;
        camera_.speed_index = 0;
        // The table borrows a member of the fixture, so the entry is good only while the test
        // runs. It is set after vK3DCamReset(), so the reset cannot disturb it.
        gsCam[0] = &camera_;
        ccdstruct->giCamNum = 1;
    }
    void TearDown() override {
        WMSetDialogHook(nullptr);
        // The factor a test stored, unset again for the next.
        IWSetConfig(kGainKey, "");
        vK3DCamReset();
        LinkFixture::TearDown();
    }
    // Must match the names, gain and speed given to camera_ in SetUp; if those change, TearDown
    // would clear the wrong key.
    static constexpr const char* kGainKey = "K3D_CAMERA_CAM_A_X_1_0_B_GAIN_1_SPD_0";
    // Reads the whole dialog file, so the warnings of all calls made so far in a test are
    // returned, oldest first.
    std::vector<std::string> warnings() const {
        return formkit::read_dialog_texts(sink_, "WARNING");
    }
    // A measurement file of `per_level` x `levels` images of 64 x 48 from
    // the generator.
    std::string measurement(int per_level, int levels, double e_per_adu) {
        // Runs the generator into a raw file of 16-bit pixels, then copies that into an image file
        // with the images of a level along z and the levels along t. The path is the same on each
        // call, so a file has to be analysed before the next is made.
        const int width = 64, height = 48;
        const std::string raw = work().path() + "/series.raw";
        const std::string log = work().path() + "/numpy.log";
        EXPECT_EQ(ct_test::run_program(
                      {"/usr/bin/python3", here() + "/calibration/gain_series.py", raw,
                       std::to_string(per_level), std::to_string(levels),
                       std::to_string(width * height), std::to_string(e_per_adu), "3.0", "100"},
                      log),
                  0)
            << ct_test::read_file(log);
        // For 2 images at 6 levels this is 64 x 48 x 12 = 36864 pixels, or 73728 bytes to read.
        std::vector<uint16_t> pixels(size_t(width * height * per_level * levels));
        std::ifstream(raw, std::ios::binary)
            .read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size() * 2));
        const std::string path = work().path() + "/measure.lv";
        int stream = 0;
        EXPECT_EQ(IMOpen2(&stream, path.c_str(), "new"), 0);
        EXPECT_EQ(IMCrHdr2(stream, width, height, per_level, 1, levels, 0, 6), 0);
        for (int t = 0; t < levels; t++)
            for (int z = 0; z < per_level; z++) {
                IMPosnZWT(stream, z, 0, t);
                // The raw series holds the images of one level together. With two per level, t = 1
                // and z = 1 is image 3, at pixel 3 x 3072 = 9216; the offset counts pixels, not
                // bytes.
                IMWrSec(stream, pixels.data() + size_t((t * per_level + z) * width * height));
            }
        IMWrHdr2(stream, 1);
        // Closed before the path is returned, since the analysis opens the file again by name.
        IMClose(stream);
        return path;
    }

    std::string sink_;
    CamInfo camera_;
};

TEST_F(GainMeasure, AnalysisRecoversTheGeneratorsFactor) {
    float factor = 0;
    // The temporary string from measurement() lives until the end of the full expression, so its
    // c_str() stays valid throughout the analysis.
    ASSERT_EQ(iAnalyzeGainMeasureImage(measurement(2, 6, 2.0).c_str(), &factor), 0);
    // The generated noise makes the result an estimate; both checks allow 3 percent, 0.06 of 2.0
    // and 0.015 of 0.5.
    EXPECT_NEAR(factor, 2.0, 0.06);
    ASSERT_EQ(iAnalyzeGainMeasureImage(measurement(4, 3, 0.5).c_str(), &factor), 0);
    EXPECT_NEAR(factor, 0.5, 0.015);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(GainMeasure, AnalysisRefusesFilesItCannotUse) {
    float factor = 0;
    // One image per level is refused even with four levels present, and a missing file is refused
    // with its path in the warning.
    EXPECT_EQ(iAnalyzeGainMeasureImage(measurement(1, 4, 2.0).c_str(), &factor), -1);
    const std::string missing = work().path() + "/missing.lv";
    EXPECT_EQ(iAnalyzeGainMeasureImage(missing.c_str(), &factor), -1);
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Gain Measurement: Two images per level are required.",
                              "Failed to open Gain Measurement image file:\n  " + missing}));
}

TEST_F(GainMeasure, FactorIsStoredWithFourDecimalsOrRefused) {
    const char* key = "K3D_CAMERA_CAM_A_X_1_0_B_GAIN_1_SPD_0";
    // An unset factor reads as -1, which no stored factor can be as negative ones are refused; the
    // photon conversion then falls back to 1.
    EXPECT_EQ(fGetCameraElectronsPerADU("Cam a", "X 1.0/b", 1, 0), -1.0f);
    EXPECT_EQ(fGetCameraQuantumConversion(525), 1.0f);  // not measured
    EXPECT_EQ(iStoreCameraElectronsPerADU(60.0f), -1);
    EXPECT_EQ(iStoreCameraElectronsPerADU(-0.5f), -1);
    // A refused value must leave no trace in the settings, only its warning.
    EXPECT_EQ(IWGetConfig(key), nullptr);
    EXPECT_EQ(warnings().size(), 2u);
    EXPECT_EQ(warnings()[0],
              "Camera e- / ADU measurement failed.\nPlease validate that the suggested\nprotocol "
              "was properly followed.");

    ASSERT_EQ(iStoreCameraElectronsPerADU(0.8f), 0);
    ASSERT_NE(IWGetConfig(key), nullptr);
    EXPECT_STREQ(IWGetConfig(key), "0.8000");
    const char* folder = IWGetUserConfigDirectory();
    ASSERT_NE(folder, nullptr);
    // The factor must reach the user's settings file as well as the settings in memory, or it
    // would be lost when the program ends.
    const std::string saved = ct_test::read_file(std::string(folder) + "/user.ctrc");
    EXPECT_NE(saved.find(key), std::string::npos) << saved;
    EXPECT_NE(saved.find("0.8000"), std::string::npos) << saved;
    EXPECT_FLOAT_EQ(fGetCameraElectronsPerADU("Cam a", "X 1.0/b", 1, 0), 0.8f);
}

TEST_F(GainMeasure, QuantumConversionDividesByTheTablesEfficiency) {
    // An emulated camera reads the Evolve table of the install base.
    std::snprintf(camera_.type_name, sizeof camera_.type_name, "Emulator");
    const std::string base = work().path() + "/base";
    ASSERT_EQ(system(("mkdir -p " + base + "/config").c_str()), 0);
    IWSetConfig("CT_BASE", base.c_str());
    char key[256];
    // The key contains the type name, so after the renaming the factor has to be stored under a
    // new key.
    vCameraElectronsPerADUKey("Emulator", "X 1.0/b", 1, 0, key, sizeof key);
    IWSetConfigFloat(key, 4, 2.0f);
    testing::internal::CaptureStderr();
    EXPECT_FLOAT_EQ(fGetCameraQuantumConversion(525), 2.0f);  // no table yet
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "QE table for camera Emulator / X 1.0/b doesn't exist.\n"),
              std::string::npos);
    // The temporary stream closes at the end of the statement, so the table is complete before the
    // next call. That call must find it although the one before found none: 2.0 / 0.8 = 2.5.
    std::ofstream(base + "/config/Evolve_QE_table.txt") << "500 0.75\n525 0.8\n550 0.9\n";
    EXPECT_FLOAT_EQ(fGetCameraQuantumConversion(525), 2.5f);
    EXPECT_FLOAT_EQ(fGetCameraQuantumConversion(550), 2.0f / 0.9f);
    EXPECT_FLOAT_EQ(fGetCameraQuantumConversion(600), 2.0f);  // not in the table
    // An efficiency that is not a finite number divides by 1.0, with a line.
    std::ofstream(base + "/config/Evolve_QE_table.txt") << "450 inf\n475 nan\n500 -inf\n";
    // Dividing by these entries would give 0 for the infinite ones and nan for the other.
    // Capturing anew for each wavelength makes sure that every bad row prints its own line.
    for (const int nm : {450, 475, 500}) {
        testing::internal::CaptureStderr();
        EXPECT_FLOAT_EQ(fGetCameraQuantumConversion(float(nm)), 2.0f) << nm;
        EXPECT_NE(testing::internal::GetCapturedStderr().find(
                      "QE table for camera Emulator / X 1.0/b has no usable efficiency at " +
                      std::to_string(nm) + " nm.\n"),
                  std::string::npos)
            << nm;
    }
}

}  // namespace
