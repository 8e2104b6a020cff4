// The emulator's localization test image in the home folder: its sections in
// turn when it has the camera's size, nothing otherwise.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "dorvin_test_image.hpp"
#include "imwin/imfile.h"

namespace {

// Writes HOME/Dorvintest.lv: `sections` planes of width x height, plane s
// filled with 1000 * (s + 1) + pixel index.
void write_test_image(const std::string& home, int width, int height, int sections, int mode = 6) {
    const std::string path = home + "/Dorvintest.lv";
    int stream = 0;
    ASSERT_EQ(IMOpen2(&stream, path.c_str(), "new"), 0);
    ASSERT_EQ(IMCrHdr2(stream, width, height, sections, 1, 1, 0, mode), 0);
    IMAlCon(stream, 1);
    std::vector<float> plane(size_t(width * height));
    for (int s = 0; s < sections; s++) {
        for (size_t i = 0; i < plane.size(); i++) plane[i] = float(1000 * (s + 1) + int(i));
        ASSERT_EQ(IMPosn(stream, s, 0), 0);
        ASSERT_EQ(IMWrSec(stream, plane.data()), 0);
    }
    ASSERT_EQ(IMWrHdr2(stream, 1), 0);
    IMClose(stream);
}

TEST(DorvinTestImage, SectionsComeInTurnAndStartOverAfterTheLast) {
    ct_test::WorkDir home("dvt");
    for (int mode : {6, 2}) {
        SCOPED_TRACE(mode);
        ASSERT_NO_FATAL_FAILURE(write_test_image(home.path(), 8, 6, 3, mode));
        dorvin_test::TestImage image;
        ASSERT_TRUE(image.open(8, 6));
        for (int turn = 0; turn < 7; turn++) {
            const uint16_t* frame = image.next();
            ASSERT_NE(frame, nullptr) << turn;
            const int base = 1000 * (turn % 3 + 1);
            EXPECT_EQ(frame[0], base) << turn;
            EXPECT_EQ(frame[47], base + 47) << turn;
        }
    }
}

TEST(DorvinTestImage, AFileThatDoesNotFitTheCameraIsIgnored) {
    ct_test::WorkDir home("dvt");
    dorvin_test::TestImage image;
    EXPECT_FALSE(image.open(8, 6)) << "no file";
    EXPECT_EQ(image.next(), nullptr);

    ASSERT_NO_FATAL_FAILURE(write_test_image(home.path(), 8, 6, 2));
    EXPECT_FALSE(image.open(6, 8)) << "width and height swapped";
    EXPECT_FALSE(image.open(8, 5)) << "another height";
    EXPECT_EQ(image.next(), nullptr);

    // A file cut short of the sections its header names.
    const std::string path = home.file("Dorvintest.lv");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(truncate(path.c_str(), st.st_size - 2), 0);
    EXPECT_FALSE(image.open(8, 6)) << "cut short";

    // Not an image file at all.
    ct_test::write_file(path, std::string(2000, 'x'));
    EXPECT_FALSE(image.open(8, 6)) << "not an image";

    // The same object opens a fitting file afterwards and holds no stream
    // from the refused ones.
    ASSERT_NO_FATAL_FAILURE(write_test_image(home.path(), 8, 6, 2));
    EXPECT_TRUE(image.open(8, 6));
    image.close();
    EXPECT_EQ(image.next(), nullptr);
    int stream = 0;
    ASSERT_EQ(IMOpen2(&stream, path.c_str(), "ro"), 0);
    EXPECT_EQ(stream, IM_MAX_STREAMS) << "a refused or closed test image kept its stream";
    IMClose(stream);
}

}  // namespace
