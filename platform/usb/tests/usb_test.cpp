// The USB device layer against a peer listening on its socket.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ct_platform/usb.hpp"
#include "ct_test/work_dir.hpp"

namespace {

const char* kIdentity = "{10E0AD08-7F56-4ED1-B9E7-3749879FECE5}";

class UsbDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.setenv("MC770_USB_DIR", dir_.path());
        std::string error;
        listener_ = ct::usb::listen_device(kIdentity, 0, &error);
        ASSERT_GE(listener_, 0) << error;
        device_ = ct::usb::open(kIdentity, 0, &error);
        ASSERT_NE(device_, nullptr) << error;
        peer_ = accept(listener_, nullptr, nullptr);
        ASSERT_GE(peer_, 0);
    }
    void TearDown() override {
        ct::usb::close(device_);
        if (peer_ >= 0) close(peer_);
        if (listener_ >= 0) close(listener_);
    }
    ct_test::WorkDir dir_{"usb"};
    int listener_ = -1;
    int peer_ = -1;
    ct::usb::Device* device_ = nullptr;
};

TEST_F(UsbDevice, TransfersKeepTheirBoundaries) {
    int err = 0;
    ASSERT_EQ(ct::usb::write(device_, "rreg(3)\r", 8, &err), 8);
    char buffer[64];
    ct::usb::Status status;
    ASSERT_EQ(ct::usb::receive_packet(peer_, buffer, sizeof buffer, 1000, &status, &err), 8);
    EXPECT_EQ(std::string(buffer, 8), "rreg(3)\r");
    ASSERT_EQ(ct::usb::send_packet(peer_, "~12", 3, &err), 3);
    ASSERT_EQ(ct::usb::send_packet(peer_, "~0", 2, &err), 2);
    EXPECT_EQ(ct::usb::read(device_, buffer, sizeof buffer, 1000, &status, &err), 3);
    EXPECT_EQ(std::string(buffer, 3), "~12");
    EXPECT_EQ(ct::usb::read(device_, buffer, sizeof buffer, 1000, &status, &err), 2);
}

TEST_F(UsbDevice, EmptyTransferReadsBackAsZeroBytes) {
    int err = 0;
    ASSERT_EQ(ct::usb::send_packet(peer_, "", 0, &err), 0);
    char buffer[16];
    ct::usb::Status status = ct::usb::Status::failed;
    EXPECT_EQ(ct::usb::read(device_, buffer, sizeof buffer, 1000, &status, &err), 0);
    EXPECT_EQ(status, ct::usb::Status::ok);
}

TEST_F(UsbDevice, ClosedPeerIsEndOfFile) {
    close(peer_);
    peer_ = -1;
    char buffer[16];
    ct::usb::Status status = ct::usb::Status::ok;
    int err = 0;
    EXPECT_EQ(ct::usb::read(device_, buffer, sizeof buffer, 1000, &status, &err), -1);
    EXPECT_EQ(status, ct::usb::Status::end_of_file);
    EXPECT_EQ(ct::usb::write(device_, "x", 1, &err), -1);
}

TEST_F(UsbDevice, SilentPeerTimesOut) {
    char buffer[16];
    ct::usb::Status status = ct::usb::Status::ok;
    int err = 0;
    EXPECT_EQ(ct::usb::read(device_, buffer, sizeof buffer, 20, &status, &err), -1);
    EXPECT_EQ(status, ct::usb::Status::timed_out);
}

TEST(UsbOpen, NoSocketMeansNoDevice) {
    ct_test::WorkDir dir("usbn");
    dir.setenv("MC770_USB_DIR", dir.path());
    std::string error;
    EXPECT_EQ(ct::usb::open(kIdentity, 0, &error), nullptr);
    EXPECT_NE(error.find("no device at " + dir.path()), std::string::npos) << error;
    dir.unsetenv("MC770_USB_DIR");
    EXPECT_EQ(ct::usb::open(kIdentity, 0, &error), nullptr);
    EXPECT_NE(error.find("MC770_USB_DIR"), std::string::npos) << error;
}

TEST(UsbOpen, PathTooLongForSocketAddressIsRefused) {
    ct_test::WorkDir dir("usbl");
    std::string long_dir = dir.path() + "/" + std::string(80, 'd');
    dir.setenv("MC770_USB_DIR", long_dir);
    std::string path = ct::usb::socket_path(kIdentity, 0);
    ASSERT_GT(path.size(), 107u);
    std::string error;
    EXPECT_EQ(ct::usb::open(kIdentity, 0, &error), nullptr);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(std::to_string(path.size()) + " bytes"), std::string::npos) << error;
    EXPECT_LT(ct::usb::listen_device(kIdentity, 0, &error), 0);
}

}  // namespace
