// Image files of the acquisition program: naming and opening, section
// writing with extended-header values, closing with the final header, and
// the shared helpers beside them.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "controller_client/chamber.h"
#include "core/acq_helpers.h"
#include "core/acquisition_helpers.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "app/main_keywords.h"
#include "ct_test/file_size_limit.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"

namespace {

// Collects what the user-interface hooks are called with. It sits at file scope because the hooks
// are plain function pointers, whose lambdas cannot capture the fixture. confirm_answer 1 is Yes
// and 0 is No.
struct Seen {
    std::vector<std::string> errors, warnings, infos, logs, confirms;
    int confirm_answer = 1;
};
Seen seen;

// Gives each case an empty file table, a fresh keyword registry, a published record of 4 x 4
// pixels and a data folder of its own. Cases then drive the code through CCDSendCommand() or the
// file functions directly, put an image up with acquire() and read a closed file back with
// values().
class ImageFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        seen = Seen{};
        vResetKeywordRegistry();
        vSetKeywordErrorSink([](const char*) {});
        vResetImageFilesForTests();
        ImageFilesUi ui{};
        ui.confirm = [](const char* t) {
            seen.confirms.push_back(t);
            return seen.confirm_answer;
        };
        ui.error = [](const char* t) { seen.errors.push_back(t); };
        ui.warning = [](const char* t) { seen.warnings.push_back(t); };
        ui.info = [](const char* t, int) { seen.infos.push_back(t); };
        ui.log = [](const char* t) { seen.logs.push_back(t); };
        ui.ask_name = [](char*, char*) { return 0; };  // the dialog answers Cancel
        vSetImageFilesUi(&ui);
        vSetImageViewerProgram("");

        mkdir(data_.c_str(), 0755);
        IWSetConfig("LV_DATA", data_.c_str());
        IWSetConfig("K3D_DATA", data_.c_str());
        // Unsigned by default. The configuration is process-wide, so the signed case's setting
        // must not reach the next one.
        IWSetConfigBoolean("K3D_SAVE_SIGNED_16BIT", 0);

        record_.nx = record_.ny = 4;
        record_.giCamNum = 1;
        record_.giActiveBinning = 1;
        record_.gfExposure = 0.25f;
        // The record borrows these buffers, so the vectors must not grow while it is published.
        // Cases pick entries by index from 0: emission 1 is 525 nm and 2 is 600 nm, neutral
        // density 1 is 0.3, excitation 1 is 475 nm.
        nem_ = {435, 525, 600};
        nd_ = {0.0f, 0.3f};
        ex_ = {390, 475};
        record_.nemfilter = int32_t(nem_.size());
        record_.emwavelength = nem_.data();
        record_.nndfilter = int32_t(nd_.size());
        record_.ndindex = nd_.data();
        record_.nexfilter = int32_t(ex_.size());
        record_.exwavelength = ex_.data();
        ASSERT_EQ(iPublishProgramRecord(&record_), 0);
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        pixels_.assign(16, 100);
        gwLastPic = pixels_.data();
        *gfMin = 100;
        *gfMax = 100;
        *gfMean = 100;
    }
    void TearDown() override {
        // Files are dropped while the hooks, the registry and the record are still in place; then
        // the pointers into the fixture are taken back before its members are destroyed.
        vResetImageFilesForTests();
        gwLastPic = nullptr;
        vSetImageFilesUi(nullptr);
        vResetKeywordRegistry();
        vUnpublishProgramRecord();  // record_ goes with the fixture
    }

    // Puts one acquired image up for saving.
    void acquire(uint16_t value, int em = 1) {
        // A flat frame makes minimum, maximum and mean equal to value, which the cases then expect
        // in the header. Reassigning the vector can move its buffer, so gwLastPic is set again.
        pixels_.assign(16, value);
        gwLastPic = pixels_.data();
        *gfMin = *gfMax = *gfMean = value;
        *actemfilter = em;
        iUnsavedImages = 1;
    }

    // Extended-header values of one section of a closed file (codes below
    // 1000 are reals, 1000 and up integers).
    static std::vector<double> values(const std::string& path, int section,
                                      std::initializer_list<int> codes) {
        // An empty result means that the file could not be opened or the section has no readable
        // extended header. Cases that expect numbers fail on it, and one case expects exactly
        // this.
        std::vector<double> out;
        const int stream = 77;
        if (IMOpen(stream, path.c_str(), "ro") != 0) return out;
        int ints[8] = {};
        float floats[32] = {};
        const int rc = IMRtExHdr(stream, section, ints, floats);
        IMClose(stream);
        if (rc != 0) return out;
        // Code 4 reads floats[4] and code 1002 reads ints[2]. The arrays limit the codes to 0 to
        // 31 and 1000 to 1007.
        for (int code : codes) out.push_back(code >= 1000 ? ints[code - 1000] : floats[code]);
        return out;
    }

    // Declaration order matters: data_ is built from dir_, and members are initialised from top to
    // bottom.
    ct_test::WorkDir dir_{"imf"};
    std::string data_ = dir_.file("data");
    CCDStruct record_{};
    std::vector<int32_t> nem_, ex_;
    std::vector<float> nd_;
    std::vector<uint16_t> pixels_;
};

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A bare name lands in the data folder, while a name with a leading slash or ./ is used as a path.
// Each gets the ending _K3D.lv.
TEST_F(ImageFiles, NamesGoIntoTheDataFolderUnlessTheyArePaths) {
    mkdir(dir_.file("abs").c_str(), 0755);
    const std::string absolute = dir_.file("abs/x");
    // The ./x case is resolved against the working directory, so the process moves into the work
    // folder first.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    struct Case {
        std::string argument, expected_path;
    };
    const Case cases[] = {{"cells", data_ + "/cells_K3D.lv"},
                          {absolute, absolute + "_K3D.lv"},
                          {"./x", "./x_K3D.lv"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(CCDSendCommand(("OPF " + c.argument).c_str(), 1), 1);
        FileInfo* file = psFindFileInfo(FILE_ID_CURRENT);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(std::string(file->path), c.expected_path);
        EXPECT_TRUE(exists(c.expected_path));
        EXPECT_EQ(std::string(gcFileNameGlobal), c.expected_path);
        EXPECT_GE(file->stream, FILE_FIRST_SLOT + 1);
        vReleaseFileInfo(file, 1);
    }
    EXPECT_TRUE(exists(dir_.file("x_K3D.lv")));
    // The next name is the file's stem, numbered ("_" after one character).
    EXPECT_STREQ(cNextImageFileName, "x_");
    ASSERT_EQ(CCDSendCommand("OPF cells", 1), 1);
    EXPECT_STREQ(cNextImageFileName, "cells01");
}

TEST_F(ImageFiles, TitleAfterTheNameIsStoredInTheHeader) {
    ASSERT_EQ(CCDSendCommand("OPF cells \"first run\"", 1), 1);
    FileInfo* file = psFindFileInfo(FILE_ID_CURRENT);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->title, "first run");
}

// At most the last three digits count as the number. cells19 gives cells20, and cells999 grows to
// cells1000, but in cells9999 only 999 is raised to 1000 behind the untouched first 9, giving
// cells91000. A name without digits, or an empty one, is left as it is.
TEST(ImageFileNumbering, TrailingNumberCarriesThroughThreeDigits) {
    const std::pair<const char*, const char*> cases[] = {
        {"cells07", "cells08"},      {"cells19", "cells20"},  {"cells9", "cells10"},
        {"cells199", "cells200"},    {"cells99", "cells100"}, {"cells999", "cells1000"},
        {"cells9999", "cells91000"}, {"cells", "cells"},      {"", ""}};
    for (const auto& [before, after] : cases) {
        char name[FILE_NAME_SIZE];
        std::strcpy(name, before);
        vIncrementFileNameNumber(name);
        EXPECT_STREQ(name, after) << before;
    }
}

// 0 accepts the name, 1 reports white space, 2 a forbidden character such as *, and 3 an empty or
// null name.
TEST(ImageFileNames, CharacterCheck) {
    EXPECT_EQ(iCheckFileNameChars("/data/cells-1_K3D.lv"), 0);
    EXPECT_EQ(iCheckFileNameChars("two words"), 1);
    EXPECT_EQ(iCheckFileNameChars("a\tb"), 1);
    EXPECT_EQ(iCheckFileNameChars("cells*"), 2);
    EXPECT_EQ(iCheckFileNameChars(""), 3);
    EXPECT_EQ(iCheckFileNameChars(nullptr), 3);
}

// Answering No must leave no trace: the command returns 0 and sets cmd_status to -1, the old
// content stays and no file entry is left behind.
TEST_F(ImageFiles, ExistingFileAnsweredNoStaysAndFails) {
    const std::string path = data_ + "/cells_K3D.lv";
    ct_test::write_file(path, "keep me");
    seen.confirm_answer = 0;
    EXPECT_EQ(CCDSendCommand("OPF cells", 1), 0);
    EXPECT_EQ(*cmd_status, -1);
    ASSERT_EQ(seen.confirms.size(), 1u);
    EXPECT_EQ(seen.confirms[0], "Overwrite existing file (" + path + ")?");
    EXPECT_EQ(ct_test::read_file(path), "keep me");
    EXPECT_EQ(psFindFileInfo(FILE_ID_CURRENT), nullptr);

    // Yes replaces it.
    seen.confirm_answer = 1;
    EXPECT_EQ(CCDSendCommand("OPF cells", 1), 1);
    EXPECT_NE(ct_test::read_file(path), "keep me");
}

// A folder in the new file's place cannot be replaced by an image file.
TEST_F(ImageFiles, FileThatCannotBeCreatedFailsWithItsOwnReason) {
    const std::string path = data_ + "/cells_K3D.lv";
    // A folder at the path makes creation fail even though the user agrees to overwrite, which
    // separates this failure from a refusal.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    ImageFilesUi ui{};
    ui.confirm = [](const char*) { return 1; };
    ui.error = [](const char* t) { seen.errors.push_back(t); };
    ui.ask_name = [](char*, char*) {
        seen.infos.push_back("asked");
        return 0;
    };
    vSetImageFilesUi(&ui);
    EXPECT_EQ(CCDSendCommand("OPF cells", 1), 0);
    EXPECT_EQ(*cmd_status, -1);
    ASSERT_EQ(seen.errors.size(), 1u);
    // rfind with position 0 tests for a prefix, since the error number after it is not fixed.
    EXPECT_EQ(seen.errors[0].rfind("Unable to open " + path + " (err=", 0), 0u) << seen.errors[0];
    // Not sent back to the name dialog as if the table were full.
    EXPECT_TRUE(seen.infos.empty());
    EXPECT_EQ(psFindFileInfo(FILE_ID_CURRENT), nullptr);
}

TEST_F(ImageFiles, NoNameAsksAndCancelFails) {
    EXPECT_EQ(CCDSendCommand("OPF", 1), 0);
    EXPECT_EQ(*cmd_status, -1);
    EXPECT_EQ(psFindFileInfo(FILE_ID_CURRENT), nullptr);
}

// A new file takes the order of the macro's loops: Z first where its loop
// type says so, else channels first.
TEST_F(ImageFiles, NewFileTakesTheMacrosLoopOrder) {
    // Upper and lower case are treated alike, and an empty loop type falls to channels first.
    const std::pair<const char*, int> cases[] = {{"ZWT", FILE_SEQUENCE_ZWT},
                                                 {"zwt", FILE_SEQUENCE_ZWT},
                                                 {"WZT", FILE_SEQUENCE_WZT},
                                                 {"", FILE_SEQUENCE_WZT}};
    for (const auto& [type, sequence] : cases) {
        SCOPED_TRACE(type);
        std::memset(cMacroLoopType, 0, sizeof *cMacroLoopType);
        std::memcpy(cMacroLoopType, type, std::strlen(type));
        ASSERT_EQ(CCDSendCommand("OPF cells", 1), 1);
        FileInfo* file = psFindFileInfo(FILE_ID_CURRENT);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->sequence, sequence);
        // The order must be in the file's own header too, not just in the FileInfo; -1 would show
        // a call that stored nothing.
        int order = -1;
        EXPECT_EQ(IMRtImageSequence(file->stream, &order), 0);
        EXPECT_EQ(order, sequence);
        vReleaseFileInfo(file, 1);
    }
}

// Sections are numbered with the fastest axis first. With 2 planes and 3 channels, WZT gives w = n
// % 3, z = n / 3 % 2 and t = n / 6; ZWT gives z = n % 2, w = n / 2 % 3 and the same t. Section 4
// is therefore plane 1, channel 1 in the first order and plane 0, channel 2 in the second.
TEST_F(ImageFiles, SectionPositionFollowsTheSequence) {
    struct Case {
        int sequence;
        std::vector<std::array<int, 3>> zwt;
    };
    // Two planes, three channels, two time points.
    const Case cases[] = {
        {FILE_SEQUENCE_WZT,
         {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {0, 0, 1}}},
        {FILE_SEQUENCE_ZWT,
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}, {1, 2, 0}, {0, 0, 1}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence);
        const std::string path = dir_.file("seq" + std::to_string(c.sequence) + ".lv");
        FileInfo* file = psCreateFileInfo(5, path.c_str(), "new", 2, 3, 2, c.sequence);
        ASSERT_NE(file, nullptr);
        IMAlExHdrType(file->stream, 4, 1, 12);
        for (size_t n = 0; n < c.zwt.size(); ++n) {
            acquire(uint16_t(10 + n));
            ASSERT_EQ(iSaveImageToFile(file, 0), 0);
            // After a save, z, w and t tell where that section went, not where the next one goes.
            EXPECT_EQ(file->z, c.zwt[n][0]) << n;
            EXPECT_EQ(file->w, c.zwt[n][1]) << n;
            EXPECT_EQ(file->t, c.zwt[n][2]) << n;
        }
        // Full dimensions are given at closing although only 7 of the 12 sections were written.
        const int dims[4] = {2, 3, 2, 1};
        ASSERT_EQ(iCloseImageFile(file, 0, dims, 0), 0);
        for (size_t n = 0; n < c.zwt.size(); ++n) {
            const std::vector<double> zwt = values(path, int(n), {1002, 1003, 1004});
            ASSERT_EQ(zwt.size(), 3u);
            EXPECT_EQ(zwt, (std::vector<double>{double(c.zwt[n][0]), double(c.zwt[n][1]),
                                                double(c.zwt[n][2])}))
                << n;
        }
    }
}

TEST_F(ImageFiles, SectionCarriesStageExposureAndChannelValues) {
    ASSERT_EQ(CCDSendCommand("OPF vals", 1), 1);
    *zcoord = 12.5f;
    *xcoord = -3.0f;
    *actndfilter = 1;
    *actexfilter = 1;
    *gfPhotoSensorValue = 7.0f;
    *giIntensityOffset = 100;
    acquire(321, 2);
    ASSERT_EQ(CCDSendCommand("WRTF", 1), 1);
    FileInfo* file = psFindFileInfo(FILE_ID_CURRENT);
    ASSERT_NE(file, nullptr);
    // Copied now, because CLF drops the entry that file points to.
    const std::string path = file->path;
    ASSERT_EQ(CCDSendCommand("CLF", 1), 1);
    // Codes in order: sensor value, x, z, minimum, maximum, mean, exposure, neutral density,
    // excitation and emission wavelength, then the 1.0 at code 12, intensity offset and chamber
    // temperature. The filter indices 1, 1 and 2 come out as the table values 0.3, 475 and 600.
    const std::vector<double> v = values(path, 0, {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16});
    // 0.3f must stay a float literal: the header values are floats, and 0.3 as a double would not
    // compare equal.
    const std::vector<double> expected = {7.0,  -3.0, 12.5, 321, 321, 321, 0.25f,
                                          0.3f, 475,  600,  1.0, 100, 0};
    EXPECT_EQ(v, expected);
    // The first section's time is the experiment's start.
    EXPECT_EQ(values(path, 0, {1}), std::vector<double>{0.0});
}

// Code 13 holds the conversion factor. It is 1.0 outside a run, and with running and
// has_dorvin_scan set it becomes the 2.5 configured for this camera, gain and speed.
TEST_F(ImageFiles, SectionCarriesThePhotonConversionOfALocalizationRun) {
    CamInfo camera{};
    std::snprintf(camera.type_name, sizeof camera.type_name, "Cam a");
    std::snprintf(camera.chip_name, sizeof camera.chip_name, "X 1.0/b");
    camera.gain_index = camera.speed_index = 1;
    gsCam[0] = &camera;
    *giCamNum = 1;
    // The key is made of the type and chip names in capitals, with blanks, dots and slashes turned
    // into underscores, followed by the gain and speed index: "Cam a" and "X 1.0/b" give
    // CAM_A_X_1_0_B.
    IWSetConfigFloat("K3D_CAMERA_CAM_A_X_1_0_B_GAIN_1_SPD_1", 4, 2.5f);
    ASSERT_EQ(CCDSendCommand("OPF loc", 1), 1);
    acquire(100);
    ASSERT_EQ(CCDSendCommand("WRTF", 1), 1);  // no experiment: 1.0
    psMacroRunState()->running = 1;
    psMacroRunState()->has_dorvin_scan = 1;
    ASSERT_EQ(CCDSendCommand("WRTF", 1), 1);  // electrons per count (no QE table)
    psMacroRunState()->running = 0;
    psMacroRunState()->has_dorvin_scan = 0;
    const std::string path = psFindFileInfo(FILE_ID_CURRENT)->path;
    ASSERT_EQ(CCDSendCommand("CLF", 1), 1);
    // camera is a local of this case, so the global pointer must not outlive it.
    gsCam[0] = nullptr;
    EXPECT_EQ(values(path, 0, {13}), std::vector<double>{1.0});
    EXPECT_EQ(values(path, 1, {13}), std::vector<double>{2.5});
}

TEST_F(ImageFiles, SectionCarriesTheLastChamberTemperature) {
    // The chamber's unit on a pty held by the test: one reply of 25.0.
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    vResetWeatherStation();
    IWSetConfig("K3D_WS_SERIAL_DEVICE", name);
    ASSERT_EQ(K3DWeatherStationOpen(0), 0);
    unsigned char reply[7] = {0xF7, 0x03, 0x02, 0x00, 0xFA};
    // The checksum covers the first five bytes and follows them low byte first, as Modbus RTU
    // sends it.
    const uint16_t crc = usModbusCRC(reply, 5);
    reply[5] = crc & 0xFF;
    reply[6] = crc >> 8;
    // The reply is queued before anything asks for it: this thread is busy inside the read later
    // on and could not answer then.
    ASSERT_EQ(write(master, reply, sizeof reply), ssize_t(sizeof reply));
    tcdrain(master);
    EXPECT_EQ(K3DWeatherStationGetTemperature(nullptr), 1);
    // A closed line keeps the value read.
    K3DWeatherStationClose();
    close(slave);
    close(master);

    // The line is already closed here, so section 0 can only get its 25.0 from the value kept;
    // section 1 is written after the reset.
    ASSERT_EQ(CCDSendCommand("OPF chamber", 1), 1);
    acquire(200);
    ASSERT_EQ(CCDSendCommand("WRTF", 1), 1);
    vResetWeatherStation();  // no value read: 0 in the header
    acquire(201);
    ASSERT_EQ(CCDSendCommand("WRTF", 1), 1);
    FileInfo* file = psFindFileInfo(FILE_ID_CURRENT);
    ASSERT_NE(file, nullptr);
    const std::string path = file->path;
    ASSERT_EQ(CCDSendCommand("CLF", 1), 1);
    IWSetConfig("K3D_WS_SERIAL_DEVICE", "");
    EXPECT_EQ(values(path, 0, {15, 16, 17, 18, 19, 20}),
              (std::vector<double>{0, 25.0, 0, 0, 0, 0}));
    EXPECT_EQ(values(path, 1, {16, 17, 18, 19}), (std::vector<double>{0, 0, 0, 0}));
}

TEST_F(ImageFiles, SignedFileCapsValuesAt32767) {
    IWSetConfigBoolean("K3D_SAVE_SIGNED_16BIT", 1);
    // The source reports a 14-bit camera, yet 40000 below is still capped at 32767 and not at
    // 16383.
    vSetImageFileCameraSource([](ImageFileCamera* c) {
        c->bits = 14;
        c->max_value = 16383;
        return 0;
    });
    ASSERT_EQ(CCDSendCommand("OPF signed", 1), 1);
    FileInfo* file = psFindFileInfo(FILE_ID_CURRENT);
    ASSERT_NE(file, nullptr);
    const std::string path = file->path;
    acquire(40000);
    pixels_[3] = 5;
    *gfMin = 5;
    ASSERT_EQ(CCDSendCommand("WRT", 1), 1);
    ASSERT_EQ(CCDSendCommand("CLF", 1), 1);
    vSetImageFileCameraSource(nullptr);

    const int stream = 78;
    ASSERT_EQ(IMOpen(stream, path.c_str(), "ro"), 0);
    int mode = 0;
    IMRtMode(stream, &mode);
    EXPECT_EQ(mode, 1);
    std::vector<int16_t> back(16, 0);
    ASSERT_EQ(IMRdSec(stream, back.data()), 0);
    IMClose(stream);
    EXPECT_EQ(back[0], 32767);
    EXPECT_EQ(back[3], 5);
    // The maximum in the extended header is capped along with the pixels, from 40000 to 32767.
    EXPECT_EQ(values(path, 0, {6}), std::vector<double>{32767});
}

// Both channels use emission filter 1, so both would be 525 nm. The second comes out one higher,
// as 526, which keeps the two entries of the wavelength list apart.
TEST_F(ImageFiles, ChannelsSharingAnEmissionFilterGetDistinctWavelengths) {
    const std::string path = dir_.file("two.lv");
    FileInfo* file = psCreateFileInfo(6, path.c_str(), "new", 1, 2, 1, FILE_SEQUENCE_WZT);
    ASSERT_NE(file, nullptr);
    acquire(50, 1);
    ASSERT_EQ(iSaveImageToFile(file, 0), 0);
    acquire(60, 1);
    ASSERT_EQ(iSaveImageToFile(file, 0), 0);
    const int dims[4] = {1, 2, 1, 1};
    ASSERT_EQ(iCloseImageFile(file, 0, dims, 0), 0);
    const int stream = 79;
    ASSERT_EQ(IMOpen(stream, path.c_str(), "ro"), 0);
    int count = 0;
    float waves[12] = {};
    IMRtWav(stream, &count, waves);
    int nz = 0, nw = 0, nt = 0, sequence = -1;
    IMRtZWT(stream, &nz, &nw, &nt, &sequence);
    IMClose(stream);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(waves[0], 525.0f);
    EXPECT_EQ(waves[1], 526.0f);
    EXPECT_EQ((std::array<int, 4>{nz, nw, nt, sequence}), (std::array<int, 4>{1, 2, 1, 1}));
}

// A file closed with no section written is deleted together with its entry, logged by path and
// reported in one information message.
TEST_F(ImageFiles, CloseWithoutSectionsRemovesTheFile) {
    ASSERT_EQ(CCDSendCommand("OPF empty", 1), 1);
    const std::string path = data_ + "/empty_K3D.lv";
    ASSERT_TRUE(exists(path));
    CCDSendCommand("CLF", 1);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(psFindFileInfo(FILE_ID_CURRENT), nullptr);
    EXPECT_NE(std::find(seen.logs.begin(), seen.logs.end(),
                        "Scanora3D: Removing invalid image file " + path),
              seen.logs.end());
    ASSERT_EQ(seen.infos.size(), 1u);
    EXPECT_EQ(seen.infos[0],
              "No image frames were saved, so the\ninvalid image files were removed.");
}

// Closing dimensions become the file's, also beyond the sections written
// (a partial last time point), unless their section count is more than an
// image file can hold.
TEST_F(ImageFiles, ClosingDimensionsBeyondWhatAFileHoldsAreRefused) {
    struct Case {
        const char* dims;
        int nz, nw, nt;
        bool refused;
    };
    // Each case writes 4 sections. 2,1,2 needs exactly those, and 2,2,2 asks for 8, which is still
    // accepted. 1 x 65536 x 32768 is 2147483648, one more than a signed 32-bit integer holds, and
    // 50000 cubed is far beyond it. A refused request leaves 1,1,4, the sections as written.
    const Case cases[] = {{"2,1,2,1", 2, 1, 2, false},
                          {"2,2,2,1", 2, 2, 2, false},
                          {"50000,50000,50000,1", 1, 1, 4, true},
                          {"1,65536,32768,1", 1, 1, 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dims);
        vResetImageFilesForTests();
        ASSERT_EQ(CCDSendCommand("OPF dims", 1), 1);
        for (int i = 0; i < 4; i++) {
            acquire(uint16_t(100 + i));
            ASSERT_EQ(CCDSendCommand("WRT", 1), 1);
        }
        testing::internal::CaptureStderr();
        CCDSendCommand((std::string("CLF_SETHEADER ") + c.dims).c_str(), 1);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("is more than an image file can hold") != std::string::npos,
                  c.refused)
            << errors;
        const std::string path = data_ + "/dims_K3D.lv";
        ASSERT_EQ(IMOpen(77, path.c_str(), "ro"), 0);
        int nz = 0, nw = 0, nt = 0, sequence = 0;
        IMRtZWT(77, &nz, &nw, &nt, &sequence);
        IMClose(77);
        EXPECT_EQ(nz, c.nz);
        EXPECT_EQ(nw, c.nw);
        EXPECT_EQ(nt, c.nt);
        // Without this the next case's OPF would find the old file and ask about overwriting it.
        unlink(path.c_str());
    }
}

TEST_F(ImageFiles, WriteAndCloseRefusals) {
    struct Case {
        const char* line;
        int status;
        const char* message;
    };
    // The status tells writing and closing apart: a failed write gives -1, while closing a file
    // that is not open reports an error but leaves the status at 1. A malformed ID gives -1 for
    // both, and WRTF counts 0 as malformed.
    const Case cases[] = {
        // A refused save fails the command, so that a run stops there.
        {"WRT", -1, "Unable to save the image, because the file is closed."},
        {"WRT 5", -1, "Unable to save images to file 5, because the file is closed."},
        {"WRT abc", -1, "Invalid file ID number, syntax: WRT FILEID"},
        {"WRTF 0", -1, "Invalid file ID number, syntax: WRTF FILEID"},
        {"CLF", 1, "Unable to close the file."},
        {"CLF 7", 1, "Unable to close file 7."},
        {"CLF x", -1, "Invalid file ID number, syntax: CLF FileID"},
        {"CLF_SETHEADER 1,1,1,1", 1, "Unable to close file 9999900."},
    };
    for (const Case& c : cases) {
        seen.errors.clear();
        CCDSendCommand(c.line, 1);
        EXPECT_EQ(*cmd_status, c.status) << c.line;
        ASSERT_EQ(seen.errors.size(), 1u) << c.line;
        EXPECT_EQ(seen.errors[0], c.message) << c.line;
    }
    // The second set's forms without a second set: the same on standard
    // error, even with the current file of OPF open.
    ASSERT_EQ(CCDSendCommand("OPF current", 1), 1);
    acquire(5);
    for (const char* line : {"WRT2", "WRT2F"}) {
        seen.errors.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(CCDSendCommand(line, 1), 0) << line;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(*cmd_status, -1) << line;
        EXPECT_EQ(said, std::string(line) == "WRT2" ? "WRT2: current file number is invalid.\n"
                                                    : "WRT: current file number is invalid.\n");
        EXPECT_TRUE(seen.errors.empty()) << line;
    }
    // Shows that neither form fell back on the file of OPF, which is open and could have taken the
    // section.
    EXPECT_EQ(psFindFileInfo(FILE_ID_CURRENT)->framesSaved, 0);
}

TEST_F(ImageFiles, SectionThatCannotBeWrittenFailsTheCommand) {
    ASSERT_EQ(CCDSendCommand("OPF full", 1), 1);
    FileInfo* file = psFindFileInfo(FILE_ID_CURRENT);
    ASSERT_NE(file, nullptr);
    acquire(5);
    ASSERT_EQ(CCDSendCommand("WRTF", 1), 1);
    ASSERT_EQ(file->framesSaved, 1);
    struct stat st {};
    ASSERT_EQ(stat(file->path, &st), 0);
    acquire(6);
    {
        // The limit equals the file's present size, so any growth fails while the existing bytes
        // stay writable. The block ends before CLF, so that closing runs without the limit.
        ct_test::FileSizeLimit limit(size_t(st.st_size));  // a full disk
        ASSERT_TRUE(limit.active());
        testing::internal::CaptureStderr();
        CCDSendCommand("WRTF", 1);
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(*cmd_status, -1);
    EXPECT_EQ(file->framesSaved, 1);
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_EQ(seen.errors[0].rfind("Unable to save image #2 to ", 0), 0u) << seen.errors[0];
    testing::internal::CaptureStderr();
    CCDSendCommand("CLF", 1);
    testing::internal::GetCapturedStderr();
}

TEST_F(ImageFiles, OpenOutsideARunKeepsRoomForNineteenSections) {
    *giTotalPics = 0;
    ASSERT_EQ(CCDSendCommand("OPF room", 1), 1);
    FileInfo* file = psFindFileInfo(FILE_ID_CURRENT);
    ASSERT_NE(file, nullptr);
    const std::string path = file->path;
    // 21 sections go two past the 19 with extended headers. The z coordinate equals the section
    // index, so reading 18.0 from section 18, the nineteenth, shows that the last reserved header
    // is filled correctly.
    for (int n = 0; n < 21; ++n) {
        acquire(uint16_t(n + 1));
        *zcoord = float(n);
        ASSERT_EQ(CCDSendCommand("WRTF", 1), 1) << n;
    }
    ASSERT_EQ(CCDSendCommand("CLF", 1), 1);
    EXPECT_EQ(values(path, 18, {4}), std::vector<double>{18.0});
    // Later sections have no extended header; writing them still succeeded.
    EXPECT_TRUE(values(path, 20, {4}).empty());
}

TEST_F(ImageFiles, ViewerGetsThePathAsOneArgument) {
    const std::string script = dir_.file("viewer.sh");
    const std::string record = dir_.file("viewer.args");
    // The script writes the argument count and then the arguments, one per line. It writes under a
    // temporary name and renames, so that the file is complete as soon as exists() sees it.
    ct_test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + record +
                                    ".tmp && mv " + record + ".tmp " + record + "\n");
    chmod(script.c_str(), 0755);
    vSetImageViewerProgram(script.c_str());
    *giLaunchViewerFlag = 1;
    ASSERT_EQ(CCDSendCommand("OPF seen", 1), 1);
    acquire(9);
    ASSERT_EQ(CCDSendCommand("WRT", 1), 1);
    ASSERT_EQ(CCDSendCommand("CLF", 1), 1);
    ASSERT_TRUE(
        ct_test::wait_until([&] { return exists(record); }, std::chrono::milliseconds(20000)));
    EXPECT_EQ(ct_test::read_file(record), "1\n" + data_ + "/seen_K3D.lv\n");
}

TEST_F(ImageFiles, SecondSetWritesParkedFilesAndClosesThemAll) {
    std::vector<std::string> paths;
    for (int id = 1; id <= 3; ++id) {
        paths.push_back(dir_.file("p" + std::to_string(id) + ".lv"));
        FileInfo* file = psCreateFileInfo(id, paths.back().c_str(), "new", 1, 1, 2, 1);
        ASSERT_NE(file, nullptr);
        // The table holds file IDs, and giCurrentFile is an index into it from 0, so index 0 is
        // file 1.
        giOpenFileTable[id - 1] = id;
        // Every file but the current one is parked.
        if (id != 1) vCloseFileStream(file, 0);
    }
    giNumOpenFiles = 3;
    giCurrentFile = 0;

    acquire(11);
    ASSERT_EQ(CCDSendCommand("WRT2F", 1), 1);
    ASSERT_EQ(CCDSendCommand("NEXTFILE", 1), 1);
    EXPECT_EQ(giCurrentFile, 1);
    // Moving on does not open the stream; the file stays parked until a write needs it.
    EXPECT_EQ(psFindFileInfo(2)->streamOpen, 0);
    acquire(22);
    ASSERT_EQ(CCDSendCommand("WRT2", 1), 1);  // unparks the file to write it
    EXPECT_EQ(psFindFileInfo(2)->streamOpen, 1);
    // Image numbers count from 0, so 0 is the first section written.
    EXPECT_EQ(psFindFileInfo(2)->imageNumber, 0);
    // Only the streams that are open get their header written.
    ASSERT_EQ(CCDSendCommand("WRT_HDRS onlyopen", 1), 1);
    EXPECT_EQ(psFindFileInfo(3)->streamOpen, 0);
    // From index 1 to 2, then back to 0, as the index wraps at giNumOpenFiles.
    CCDSendCommand("NEXTFILE", 1);
    CCDSendCommand("NEXTFILE", 1);
    EXPECT_EQ(giCurrentFile, 0);

    CCDSendCommand("CLF2", 1);
    EXPECT_EQ(giNumOpenFiles, 0);
    EXPECT_EQ(giOpenFileTable[0], 0);
    for (int id = 1; id <= 3; ++id) EXPECT_EQ(psFindFileInfo(id), nullptr) << id;
    // The files that received a section stay, the third one is removed.
    EXPECT_TRUE(exists(paths[0]));
    EXPECT_TRUE(exists(paths[1]));
    EXPECT_FALSE(exists(paths[2]));

    giNumOpenFiles = 0;
    giCurrentFile = 4;
    seen.errors.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(CCDSendCommand("WRT2", 1), 0);  // no current file: refused
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WRT2: current file number is invalid.\n");
    EXPECT_TRUE(seen.errors.empty());
}

TEST_F(ImageFiles, ScratchFileTogglesAndCloseAllTakesIt) {
    EXPECT_EQ(iToggleScratchFile(1), 0);  // none open: nothing to do
    seen.confirm_answer = 1;
    ImageFilesUi ui{};
    ui.ask_name = [](char* name, char*) {
        std::strcpy(name, "scratch");
        return 1;
    };
    ui.log = [](const char* t) { seen.logs.push_back(t); };
    ui.info = [](const char* t, int) { seen.infos.push_back(t); };
    vSetImageFilesUi(&ui);
    ASSERT_EQ(iToggleScratchFile(0), 1);
    ASSERT_NE(sGUI_FileInfo, nullptr);
    EXPECT_EQ(sGUI_FileInfo->fileId, FILE_ID_SCRATCH);
    // Opening already prepares the following name: scratch01, with the data folder in front.
    EXPECT_STREQ(cNextImageFileName, (data_ + "/scratch01").c_str());
    acquire(5);
    // One section is saved because a file closed empty would be removed, and the case expects it
    // to exist afterwards.
    ASSERT_EQ(iSaveImageToFile(sGUI_FileInfo, 1), 0);
    ASSERT_NE(psCreateFileInfo(8, dir_.file("other.lv").c_str(), "new", 1, 1, 1, 1), nullptr);

    // Special files only: the scratch file closes, the ordinary one stays.
    EXPECT_EQ(iCloseAllImageFiles(0, 1, 0), 1);
    EXPECT_EQ(sGUI_FileInfo, nullptr);
    EXPECT_EQ(psFindFileInfo(FILE_ID_SCRATCH), nullptr);
    EXPECT_TRUE(exists(data_ + "/scratch_K3D.lv"));
    ASSERT_NE(psFindFileInfo(8), nullptr);
    EXPECT_EQ(iCloseAllImageFiles(1, 0, 1), 1);
    EXPECT_EQ(psFindFileInfo(8), nullptr);
    // The end of a run numbers the next name.
    EXPECT_STREQ(cNextImageFileName, (data_ + "/scratch02").c_str());
}

TEST_F(ImageFiles, FirstOpenFileIsTheLowestSlot) {
    EXPECT_EQ(psFindFirstOpenFileInfo(), nullptr);
    FileInfo* a = psCreateFileInfo(3, dir_.file("a.lv").c_str(), "new", 1, 1, 1, 1);
    FileInfo* b = psCreateFileInfo(4, dir_.file("b.lv").c_str(), "new", 1, 1, 1, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(psFindFirstOpenFileInfo(), a);
    // Found by the last part of its path alone.
    EXPECT_EQ(psFindFileInfoByName("b.lv"), b);
    vReleaseFileInfo(a, 1);
    EXPECT_EQ(psFindFirstOpenFileInfo(), b);
}

TEST(ShutterMask37, ConvertsBothWays) {
    int32_t ex[3] = {1, 0, 1}, em[2] = {0, 1};
    int mask = 0;
    ASSERT_EQ(iShutterMaskConvert(&mask, ex, 3, em, 2, SHUTTER_FLAGS_TO_MASK), 0);
    // 37 is 1 + 4 + 32: excitation flags 0 and 2 give bits 0 and 2, and emission flag 1 gives bit
    // 5.
    EXPECT_EQ(mask, 37);
    // Filled with 9, so that flags that are off must be written as 0 and not merely left alone.
    int32_t ex2[3] = {9, 9, 9}, em2[2] = {9, 9};
    ASSERT_EQ(iShutterMaskConvert(&mask, ex2, 3, em2, 2, SHUTTER_MASK_TO_FLAGS), 0);
    EXPECT_EQ(std::vector<int32_t>(ex2, ex2 + 3), std::vector<int32_t>(ex, ex + 3));
    EXPECT_EQ(std::vector<int32_t>(em2, em2 + 2), std::vector<int32_t>(em, em + 2));
}

long fake_now = 0;
int shown = 0;

// 1000 shows the first warning and 1001 falls inside the three seconds. 1003 shows again: it is 3
// after the last one shown, though only 2 after the suppressed one, so a suppressed warning does
// not restart the wait.
TEST(ThrottledWarning, ShowsAtMostOnceInThreeSeconds) {
    shown = 0;
    vSetThrottledWarningHooksForTests([](const char*) { ++shown; }, [] { return fake_now; });
    fake_now = 1000;
    vShowWarningThrottled("a");
    fake_now = 1001;
    vShowWarningThrottled("b");
    EXPECT_EQ(shown, 1);
    fake_now = 1003;
    vShowWarningThrottled("c");
    EXPECT_EQ(shown, 2);
    vSetThrottledWarningHooksForTests(nullptr, nullptr);
}

}  // namespace
