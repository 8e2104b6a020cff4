// The camera record lookup, the CCD window of each ROI type, element <->
// chip coordinates, bad-element mapping and the bad-element list file.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "camera/cam_info.h"
#include "camera/lvcam.h"
#include "camera_fixture.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/session.h"

namespace {

using camera_test::OneCamera;
using Geometry = OneCamera;

// Checks how image size, binning, skip and ROI type turn into a window on the chip, and how points
// and bad elements are mapped through it. The window tests call setup and read the result back
// from the fixture's camera record, info_; the conversion tests must do so first, because elements
// only have meaning for the window set last. Chip columns and rows count from 1, elements from 0.
// The list file tests use no camera record: they work in a temporary folder, where lists are
// written to the current directory and read from the config folder below CT_BASE.
TEST_F(Geometry, CameraNumberOutsideTheCountIsRefusedWithTheCallersName) {
    // The address 0x1 is a marker that is never dereferenced; finding it unchanged shows that a
    // refused number stores nothing through the pointer.
    CamInfo* untouched = reinterpret_cast<CamInfo*>(0x1);
    for (int number : {0, -3, 2}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(LVCamCheckCamera(number, &untouched, "Caller"), 1);
        EXPECT_EQ(
            testing::internal::GetCapturedStderr(),
            "Caller: camera number is " + std::to_string(number) + ", but must be >0 and <1,\n");
        EXPECT_EQ(untouched, reinterpret_cast<CamInfo*>(0x1));
    }
    CamInfo* record = nullptr;
    EXPECT_EQ(LVCamCheckCamera(1, &record, "Caller"), 0);
    EXPECT_EQ(record, &info_);
    // A closed camera's slot: the pointer is stored (NULL) and the result is 1.
    giNumberLVCams = 2;
    // Number 2 was refused by the range check above; with the count raised it passes that check
    // and fails on the empty slot instead.
    EXPECT_EQ(LVCamCheckCamera(2, &record, "Caller"), 1);
    EXPECT_EQ(record, nullptr);

    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamGetCamInfo(1, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "LVCamGetCamInfo: invalid pointer.\n");
    CamInfo copy{};
    EXPECT_EQ(LVCamGetCamInfo(1, &copy), 0);
    EXPECT_EQ(copy.max_rows, 2040);
}

TEST_F(Geometry, CentredWindowOnTheChip) {
    // The window starts half its width before the centre, 1025 - 256 = 769, and the end is
    // inclusive, 769 + 512 - 1 = 1280. Rows follow in the same way from 1021.
    ASSERT_EQ(setup(512, 512, 1, 1, 0, 0, CENTRAL_CCD_ROI), 0) << errors_;
    EXPECT_EQ(info_.centre_x, 1025);
    EXPECT_EQ(info_.centre_y, 1021);
    EXPECT_EQ(info_.origin_x, 769);
    EXPECT_EQ(info_.origin_y, 765);
    EXPECT_EQ(info_.end_x, 1280);
    EXPECT_EQ(info_.end_y, 1276);
    EXPECT_EQ(info_.read_width, 512);
    EXPECT_EQ(info_.read_height, 512);
    EXPECT_EQ(info_.window_width, 512);
}

// The skip is asked for in chip pixels and kept in whole binned ones: 9 at bin 4 gives 9 / 4 = 2
// binned, or 8 chip pixels. It widens the readout to 256 + 2 = 258 columns and the window to 258 x
// 4 = 1032.
struct SkipCase {
    int roi, bin, skip;
    int skip_binned, skip_ccd, read_width, window_width;
};

TEST_F(Geometry, SkipsInBinnedAndChipPixels) {
    // The raise to one binned pixel concerns a nonzero skip; the centred windows set up elsewhere
    // with skip 0 keep their plain size.
    const SkipCase cases[] = {
        {CENTRAL_CCD_ROI, 2, 3, 1, 2, 257, 514},
        {CENTRAL_CCD_ROI, 2, 1, 1, 2, 257, 514},  // raised to one binned pixel
        {CORNER_CCD_ROI, 2, 1, 0, 0, 256, 512},   // stays 0 outside the centred type
        {CORNER_CCD_ROI, 4, 9, 2, 8, 258, 1032},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE("roi " + std::to_string(c.roi) + " bin " + std::to_string(c.bin) + " skip " +
                     std::to_string(c.skip));
        ASSERT_EQ(setup(256, 256, c.bin, c.bin, c.skip, c.skip, c.roi), 0) << errors_;
        EXPECT_EQ(info_.skip_x_binned, c.skip_binned);
        EXPECT_EQ(info_.skip_y_binned, c.skip_binned);
        EXPECT_EQ(info_.skip_x_ccd, c.skip_ccd);
        EXPECT_EQ(info_.skip_y_ccd, c.skip_ccd);
        EXPECT_EQ(info_.read_width, c.read_width);
        EXPECT_EQ(info_.window_width, c.window_width);
    }
    // The corner type's window runs from chip column 1.
    EXPECT_EQ(info_.origin_x, 1);
    // The record still holds the table's last row, so the end is 1 + 1032 - 1; a row appended to
    // the table would change these numbers.
    EXPECT_EQ(info_.end_x, 1032);
    EXPECT_EQ(info_.centre_x, 516);
}

TEST_F(Geometry, WindowThatDoesNotFitLeavesTheRecordAsItWas) {
    ASSERT_EQ(setup(512, 512, 1, 1, 0, 0, CENTRAL_CCD_ROI), 0);
    // Set before the snapshot, so that the comparison covers the fixed origin too and the fixed
    // type has a place to start from.
    ASSERT_EQ(LVCamSetConstOrigin(1, 100, 100), 0);
    const CamInfo before = info_;
    struct Case {
        int nx, ny, bin, roi;
    };
    // From origin 100 a window 2048 wide would end at column 2147, and 1100 pixels at bin 2 need
    // 2200 columns. In the overflow cases 4 x 1073741825 = 4294967300, which cut to 32 bits is 4
    // and would seem to fit.
    for (Case c :
         {Case{2048, 2040, 1, FIXED_CCD_ROI}, Case{4096, 512, 1, CENTRAL_CCD_ROI},
          Case{1100, 1100, 2, CORNER_CCD_ROI},
          // Sizes whose window leaves an int: 4 x (2^30 + 1) is no 4.
          Case{1073741825, 512, 4, CORNER_CCD_ROI}, Case{512, 1073741825, 4, CENTRAL_CCD_ROI}}) {
        EXPECT_EQ(setup(c.nx, c.ny, c.bin, c.bin, 0, 0, c.roi), LVCAM_WINDOW_DOES_NOT_FIT);
        EXPECT_EQ(errors_,
                  "LVCamSetupCCDCoords: inappropriate combination of image size and binning.\n");
        // Comparing the whole record also catches a change in a field that no single expectation
        // names.
        EXPECT_EQ(std::memcmp(&before, &info_, sizeof info_), 0) << c.nx << " roi " << c.roi;
    }
    // The fixed origin places a window that fits.
    ASSERT_EQ(setup(100, 50, 2, 2, 0, 0, FIXED_CCD_ROI), 0) << errors_;
    // 100 pixels at bin 2 cover 200 columns, 100 to 299, and 50 rows cover 100, ending at 199.
    EXPECT_EQ(info_.origin_x, 100);
    EXPECT_EQ(info_.end_x, 299);
    EXPECT_EQ(info_.end_y, 199);
}

TEST_F(Geometry, BadBinningAndUnknownRoiType) {
    // This window is 1024 chip pixels wide and starts at 1025 - 512 = 513, the origin that must
    // survive the refused call.
    ASSERT_EQ(setup(512, 512, 2, 2, 0, 0, CENTRAL_CCD_ROI), 0);
    EXPECT_EQ(setup(512, 512, 0, 3, 0, 0, CENTRAL_CCD_ROI), 1);
    EXPECT_EQ(errors_, "LVCamSetupCCDCoords: bin size must be greater than 0.\n");
    // One bad factor resets both: the 3 given for y is positive but becomes 1 as well.
    EXPECT_EQ(info_.bin_x, 1);
    EXPECT_EQ(info_.bin_y, 1);
    EXPECT_EQ(info_.origin_x, 513);  // nothing else changed

    ASSERT_EQ(setup(512, 512, 1, 1, 0, 0, CENTRAL_CCD_ROI), 0);
    // An unknown type is reported on stderr but returns 0, so the return value alone does not
    // reveal it. The type is stored, while size and origin stay those of the window before.
    EXPECT_EQ(setup(64, 64, 1, 1, 0, 0, 7), 0);
    EXPECT_EQ(errors_, "Invalid CCD ROI type.\n");
    EXPECT_EQ(info_.roi_type, 7);
    EXPECT_EQ(info_.nx, 512);
    EXPECT_EQ(info_.origin_x, 769);
}

TEST_F(Geometry, FixedOriginMustLieOnTheUsableChip) {
    testing::internal::CaptureStderr();
    // Columns count from 1, so 0 is off the chip; 2038 is the last column accepted and 2039 the
    // first refused.
    EXPECT_EQ(LVCamSetConstOrigin(1, 0, 10), 1);
    EXPECT_EQ(LVCamSetConstOrigin(1, 2039, 10), 1);  // beyond the usable columns
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamSetConstOrigin: invalid origin.\n"
              "LVCamSetConstOrigin: invalid origin.\n");
    EXPECT_EQ(LVCamSetConstOrigin(1, 2038, 2030), 0);
    EXPECT_EQ(info_.fixed_origin_x, 2038);
    EXPECT_EQ(info_.fixed_origin_y, 2030);
}

TEST_F(Geometry, ElementsAndChipPoints) {
    ASSERT_EQ(setup(512, 512, 1, 1, 0, 0, CENTRAL_CCD_ROI), 0);
    testing::internal::CaptureStdout();
    // The last element is row 511, column 511 of the image, so its chip point is 769 + 511 = 1280,
    // 765 + 511 = 1276.
    int element = 512 * 512 - 1;
    int point[2] = {0, 0};
    EXPECT_EQ(LVCamElementToXY(1, &element, point, 0), 0);
    EXPECT_EQ(point[0], 1280);
    EXPECT_EQ(point[1], 1276);
    // One past the last element fails and sets the point to 1, 1 instead of leaving the earlier
    // one. It prints no XY line; the captured output holds only that of the successful call.
    element = 512 * 512;
    EXPECT_EQ(LVCamElementToXY(1, &element, point, 0), 1);
    EXPECT_EQ(point[0], 1);
    EXPECT_EQ(point[1], 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "XY=1280,1276\n");

    // One column right of the window is off the image.
    int right[2] = {1281, 1000};
    // The start value of 77 shows that a failed lookup stores 0. As 0 is also a valid element, a
    // caller has to look at the return value.
    element = 77;
    EXPECT_EQ(LVCamElementToXY(1, &element, right, 1), 1);
    EXPECT_EQ(element, 0);
    // Column 770 - 769 = 1 and row 767 - 765 = 2 give element 2 x 512 + 1.
    int inside[2] = {770, 767};
    EXPECT_EQ(LVCamElementToXY(1, &element, inside, 1), 0);
    EXPECT_EQ(element, 1 + 2 * 512);
    // Another direction changes nothing.
    element = 5;
    EXPECT_EQ(LVCamElementToXY(1, &element, inside, 2), 0);
    EXPECT_EQ(element, 5);
    EXPECT_EQ(inside[0], 770);

    // Binned with a skip: an element and its chip point convert both ways.
    ASSERT_EQ(setup(256, 256, 2, 2, 4, 4, CENTRAL_CCD_ROI), 0);
    testing::internal::CaptureStdout();
    // The first element, the end of the first row, an inner one and the last: enough to expose a
    // mistake in the row wrap or the skip offset.
    for (int e : {0, 255, 256 * 3 + 7, 256 * 256 - 1}) {
        int p[2];
        int there = e, back = -1;
        ASSERT_EQ(LVCamElementToXY(1, &there, p, 0), 0);
        ASSERT_EQ(LVCamElementToXY(1, &back, p, 1), 0);
        EXPECT_EQ(back, e);
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(Geometry, BadElementsMapAsWholeTriplesOnTheImage) {
    ASSERT_EQ(setup(512, 512, 1, 1, 0, 0, CENTRAL_CCD_ROI), 0);
    // The image's first chip column and row are 769, 765.
    const int coords[] = {
        770,  765,  769,  765,  771,  765,   // on the image
        769,  800,  768,  800,  770,  800,   // a neighbour one column left of the window
        1280, 1276, 1279, 1276, 1280, 1275,  // last element
    };
    int indices[9];
    // -7 cannot be an index, so it marks the slots that the mapping has not written.
    std::fill(std::begin(indices), std::end(indices), -7);
    int count = -1;
    // A triple is three x, y points, each mapped to (y - 765) x 512 + (x - 769). Column 768 is
    // outside the window, so the second triple is dropped whole, and the third one's indices
    // follow directly after the first's. The count is in triples, not indices.
    EXPECT_EQ(iMapBadPixelsToCCD(1, &count, 3, indices, coords), 0);
    ASSERT_EQ(count, 2);
    const int expected[] = {1, 0, 2, 512 * 512 - 1, 512 * 512 - 2, 511 * 512 + 511 - 512};
    for (int k = 0; k < 6; k++) EXPECT_EQ(indices[k], expected[k]) << k;
    EXPECT_EQ(indices[6], -7);  // nothing stored past the mapped triples
}

// The current directory belongs to the whole process, so SetUp saves it and TearDown has to
// restore it for the tests that follow.
class BadElementFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
        ASSERT_EQ(mkdir(work_.file("config").c_str(), 0755), 0);
        IWSetConfig("CT_BASE", work_.path().c_str());
    }
    void TearDown() override { EXPECT_EQ(chdir(cwd_), 0); }
    ct_test::WorkDir work_{"pix"};
    char cwd_[4096];
};

TEST_F(BadElementFile, WrittenListReadsBackFromTheConfigFolder) {
    const int list[] = {100, 200, 99, 200, 101, 200, 5, 6, 5, 5, 5, 7};
    ASSERT_EQ(LVCamWriteBadPixList(2, 2, list), 0);
    EXPECT_EQ(ct_test::read_file(work_.file("ccd_element_2.pix")),
              "         1     100   200      99   200     101   200\n"
              "         2       5     6       5     5       5     7\n");
    // The writer uses the current directory and the reader the config folder, so the list must be
    // moved before it can be read back.
    ASSERT_EQ(rename(work_.file("ccd_element_2.pix").c_str(),
                     work_.file("config/ccd_element_2.pix").c_str()),
              0);
    int count = 0;
    int* read = nullptr;
    ASSERT_EQ(LVCamReadBadPixList(2, &count, &read), 0);
    ASSERT_EQ(count, 2);
    for (int k = 0; k < 12; k++) EXPECT_EQ(read[k], list[k]) << k;
    std::free(read);

    // A damaged line ends the list there.
    ct_test::write_file(work_.file("config/ccd_element_2.pix"),
                        "1 1 2 3 4 5 6\n2 7 8 x 9 9 9\n3 1 1 1 1 1 1\n");
    ASSERT_EQ(LVCamReadBadPixList(2, &count, &read), 0);
    // The x stops the reading at the second line, so the well-formed third line is not counted
    // either, and the call still returns 0.
    EXPECT_EQ(count, 1);
    std::free(read);
}

TEST_F(BadElementFile, MissingEmptyRemovedAndUnwritableLists) {
    int count = 9;
    int* read = reinterpret_cast<int*>(0x1);
    // A missing file counts as a camera without bad elements and succeeds with a null list; a file
    // that exists but is empty, as below, is an error.
    EXPECT_EQ(LVCamReadBadPixList(4, &count, &read), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(read, nullptr);
    ct_test::write_file(work_.file("config/ccd_element_4.pix"), "");
    EXPECT_EQ(LVCamReadBadPixList(4, &count, &read), 1);
    EXPECT_EQ(count, 0);

    const int list[] = {1, 1, 2, 2, 3, 3};
    ASSERT_EQ(LVCamWriteBadPixList(4, 1, list), 0);
    // A null list is refused when an entry is promised, but accepted with a count of 0, which
    // removes the file. The list written just before gives that call something to remove.
    EXPECT_EQ(LVCamWriteBadPixList(4, 1, nullptr), 1);
    EXPECT_EQ(LVCamWriteBadPixList(4, 0, nullptr), 0);
    EXPECT_NE(access(work_.file("ccd_element_4.pix").c_str(), F_OK), 0);

    // A list that cannot be written is a failure, not a success.
    ASSERT_EQ(mkdir(work_.file("ccd_element_5.pix").c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    // A directory already has the file's name, so opening it for writing fails whatever rights the
    // test runs with.
    EXPECT_EQ(LVCamWriteBadPixList(5, 1, list), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamWriteBadPixList: unable to open file (ccd_element_5.pix).\n");
}

TEST_F(BadElementFile, AListIsNeverWrittenThroughALink) {
    // A link at the list's name, and one at the name a writer might use
    // beside it: neither file they lead to changes.
    ct_test::write_file(work_.file("kept"), "keep\n");
    ct_test::write_file(work_.file("kept_too"), "keep too\n");
    ASSERT_EQ(symlink(work_.file("kept").c_str(), work_.file("ccd_element_6.pix").c_str()), 0);
    ASSERT_EQ(symlink(work_.file("kept_too").c_str(), work_.file("ccd_element_6.pix.new").c_str()),
              0);
    const int list[] = {1, 1, 2, 2, 3, 3};
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamWriteBadPixList(6, 1, list), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamWriteBadPixList: unable to open file (ccd_element_6.pix).\n");
    EXPECT_EQ(ct_test::read_file(work_.file("kept")), "keep\n");
    EXPECT_EQ(ct_test::read_file(work_.file("kept_too")), "keep too\n");
    // readlink adds no terminating zero; the cleared buffer and the size less one provide it.
    char target[4096] = {};
    ASSERT_GT(readlink(work_.file("ccd_element_6.pix").c_str(), target, sizeof target - 1), 0);
    // The link itself must survive as well, and not be replaced by a regular file.
    EXPECT_EQ(std::string(target), work_.file("kept"));
}

}  // namespace
