// The camera's defect lists: converting a client list from image to
// camera coordinates, adding and removing pixels in the working list,
// writing it into the simulated camera, hand-edited lines, backups and the
// factory list.

#include <dirent.h>

#include "pco_fixture.hpp"

namespace {

using pco_edge::BadPixelEntry;
using pco_test::PcoCamera;

class DefectLists : public PcoCamera {
  protected:
    std::string data(const char* name) const { return root_.file(std::string("data/") + name); }
    std::vector<std::pair<int, int>> file_list(const char* name, int list) const {
        std::vector<BadPixelEntry> entries(4096);
        int count = 0;
        if (pco_edge::iReadBadPixelListFromFile(list, data(name), entries.data(), &count, 4096) !=
            0)
            return {{-1, -1}};
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < count; ++i)
            out.push_back({entries[static_cast<size_t>(i)].x, entries[static_cast<size_t>(i)].y});
        return out;
    }
    std::vector<std::pair<int, int>> camera_list(int list) const {
        std::vector<PcoBadPixel> entries(4096 + 64);
        int count = 0;
        EXPECT_EQ(pco_edge::camera(1).PCO_ReadBadPixelList(list, entries.data(), &count, 4096 + 64),
                  0u);
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < count; ++i)
            out.push_back({entries[static_cast<size_t>(i)].x, entries[static_cast<size_t>(i)].y});
        return out;
    }
    // A client list of image pixels with the image size last.
    void client(const std::vector<std::pair<int, int>>& pixels, int width = 2560,
                int height = 2160) {
        std::string text = "#client\n";
        char line[64];
        for (const auto& p : pixels) {
            std::snprintf(line, sizeof line, "%5d;%5d;%5d\n", p.first, p.second, 10);
            text += line;
        }
        std::snprintf(line, sizeof line, "%5d;%5d;%5d\n", width, height, 10);
        ct_test::write_file(data("bad_pixel_client_list.txt"), text + line);
    }
    std::string run(int mode, int expected = 0) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(LVCamDrvUpdateBadPixelList(1, mode), expected);
        return testing::internal::GetCapturedStdout();
    }
};

using Pairs = std::vector<std::pair<int, int>>;

TEST_F(DefectLists, ClientPixelsAreMirroredIntoTheCameraHalves) {
    open();
    ct_test::write_file(data("bad_pixel_list.txt"),
                        "#pco.edge defective pixel list\n    5;    5;    1\n    6;    6;    0\n");
    client({{1, 1}, {2559, 2159}});
    run(1);
    EXPECT_EQ(file_list("bad_pixel_converted_list.txt", 1), (Pairs{{2559, 0}}));
    EXPECT_EQ(file_list("bad_pixel_converted_list.txt", 0), (Pairs{{1, 1078}}));
    // Sorted by row, then column, and written into the camera.
    EXPECT_EQ(file_list("bad_pixel_list.txt", 1), (Pairs{{2559, 0}, {5, 5}}));
    EXPECT_EQ(camera_list(1), (Pairs{{2559, 0}, {5, 5}}));
    EXPECT_EQ(camera_list(0), (Pairs{{6, 6}, {1, 1078}}));
    // Adding the same pixel again leaves one entry.
    run(1);
    EXPECT_EQ(file_list("bad_pixel_list.txt", 1), (Pairs{{2559, 0}, {5, 5}}));
    // Removing it takes it out of the file and the camera.
    client({{1, 1}});
    run(2);
    EXPECT_EQ(file_list("bad_pixel_list.txt", 1), (Pairs{{5, 5}}));
    EXPECT_EQ(camera_list(1), (Pairs{{5, 5}}));
}

TEST_F(DefectLists, ThePixelsOfA42AreShiftedBy16) {
    open({"--model", "4.2"});
    ct_test::write_file(data("bad_pixel_list.txt"), "    5;    5;    1\n");
    client({{1, 1}}, 2040, 2048);
    // List 0 stays empty: the camera's lists are not cleared, list 1 is written.
    EXPECT_NE(run(1).find("No bad pixels found on the list!"), std::string::npos);
    EXPECT_EQ(file_list("bad_pixel_converted_list.txt", 1), (Pairs{{2039 + 16, 0}}));
}

TEST_F(DefectLists, SizeOnlyClientListConvertsToNoEntries) {
    open();
    client({});
    EXPECT_EQ(pco_edge::iConvertFromImageToCcdCoordinate(1), 0);
    const std::string text = ct_test::read_file(data("bad_pixel_converted_list.txt"));
    EXPECT_EQ(text.rfind("#pco.edge defective pixel list\n", 0), 0u) << text;
    EXPECT_EQ(text.find(';'), std::string::npos) << text;
    // A size beyond the sensor is refused.
    client({{3, 3}}, 2561, 2160);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pco_edge::iConvertFromImageToCcdCoordinate(1), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid image size read from file."),
              std::string::npos);
}

TEST_F(DefectLists, RemovingTheOnlyEntryEmptiesTheListAndLeavesTheCameraAlone) {
    open();
    ct_test::write_file(data("bad_pixel_list.txt"), "  100;  200;    1\n");
    const Pairs before = camera_list(1);
    // The client pixel (2460, 201) of a full image is camera pixel (100, 200) of list 1.
    client({{2460, 201}});
    const std::string out = run(2, 1);
    EXPECT_EQ(file_list("bad_pixel_list.txt", 1), Pairs{});
    EXPECT_NE(out.find("iWriteBadPixelListToCamera: No bad pixels found on the list!"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("UpdateBadPixelList: Failed to write new bad pixel list to camera!"),
              std::string::npos);
    EXPECT_EQ(camera_list(1), before);
    EXPECT_EQ(camera_list(0), (Pairs{{50, 60}}));
}

TEST_F(DefectLists, HandEditedLinesAreRead) {
    open();
    ct_test::write_file(data("bad_pixel_list.txt"),
                        "#pco.edge defective pixel list\nNote: edited by hand\n0x10; 0x20; 1\n "
                        "7;8\n\n  9; 010; 1   \n");
    EXPECT_EQ(file_list("bad_pixel_list.txt", 1), (Pairs{{16, 32}, {9, 8}}));
    BadPixelEntry entry{};
    int count = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(pco_edge::iReadBadPixelListFromFile(1, data("none.txt"), &entry, &count, 1), 1);
    EXPECT_EQ(count, 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Unable to open"), std::string::npos);
}

TEST_F(DefectLists, FirstBackupBecomesTheFactoryList) {
    open();
    testing::internal::CaptureStdout();
    ASSERT_EQ(LVCamDrvBackupBadPixelList(1), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(file_list("bad_pixel_factory_list.txt", 1), (Pairs{{100, 200}, {300, 400}}));
    EXPECT_EQ(file_list("bad_pixel_factory_list.txt", 0), (Pairs{{50, 60}}));
    const std::string factory = ct_test::read_file(data("bad_pixel_factory_list.txt"));
    // Change the camera's list; the second backup shows it, the factory list does not.
    std::vector<PcoBadPixel> one = {{11, 12}};
    ASSERT_EQ(pco_edge::camera(1).PCO_WriteBadPixelList(1, one.data(), 1), 0u);
    testing::internal::CaptureStdout();
    ASSERT_EQ(LVCamDrvBackupBadPixelList(1), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ct_test::read_file(data("bad_pixel_factory_list.txt")), factory);
    int backups = 0;
    DIR* folder = ::opendir(root_.file("data").c_str());
    while (dirent* e = ::readdir(folder))
        backups += std::string(e->d_name).rfind("bad_pixel_list_", 0) == 0;
    ::closedir(folder);
    EXPECT_GE(backups, 1);
    // Nothing half-written is left behind.
    folder = ::opendir(root_.file("data").c_str());
    while (dirent* e = ::readdir(folder))
        EXPECT_EQ(std::string(e->d_name).find(".txt."), std::string::npos) << e->d_name;
    ::closedir(folder);
}

TEST_F(DefectLists, CorrectionModeAndListInfoComeFromTheCamera) {
    open();
    testing::internal::CaptureStdout();
    EXPECT_EQ(LVCamDrvSetBadPixelCorrectionMode(1, 0x100), 0);
    EXPECT_EQ(LVCamDrvGetBadPixelListInfo(1), 0);
    EXPECT_EQ(LVCamDrvSetBadPixelCorrectionMode(1, 5), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Correction mode: 0\nHot pixel  mode: 256\n"), std::string::npos) << out;
    EXPECT_NE(
        out.find("Warning: Please restart IC when finished to resume normal camera operation!"),
        std::string::npos);
    EXPECT_NE(out.find("     Number of pixels Top: 2    Max allowed: 1024\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("   Total number of pixels: 3\n"), std::string::npos);
    EXPECT_NE(out.find("SetBadPixelCorrectionMode: Invalid entry!"), std::string::npos);
}

}  // namespace
