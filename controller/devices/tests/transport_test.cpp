// The USB transport's exchange against a peer on the device socket: plain
// replies, binary blocks and their failures.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "ct_platform/usb.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/usbctl.h"

namespace {

// The test plays the device: it listens, lets the code under test connect, then accepts that
// connection as peer_. This works in one thread because a connection can wait in the listen queue
// until it is accepted.
class Transport : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both the listener and the open look for the socket in this directory, so it has to be
        // set before either.
        dir_.setenv("MC770_USB_DIR", dir_.path());
        std::string error;
        listener_ = ct::usb::listen_device(kUsbIoBoardIdentity, 0, &error);
        ASSERT_GE(listener_, 0) << error;
        device_ = USBCTL_iOpenDevice(kUsbIoBoardIdentity, 0);
        ASSERT_NE(device_, nullptr);
        peer_ = accept(listener_, nullptr, nullptr);
        ASSERT_GE(peer_, 0);
    }
    void TearDown() override {
        USBCTL_vCloseDevice(device_);
        // A test that closes the peer itself sets peer_ to -1. Closing the number a second time
        // could hit a descriptor opened since.
        if (peer_ >= 0) close(peer_);
        close(listener_);
    }
    // Queues the peer's packets (they wait in the socket until read).
    void peer_sends(const std::vector<std::string>& packets) {
        // Each string becomes a packet of its own. Because they are queued before the exchange
        // starts, most tests need no second thread.
        int err = 0;
        for (const auto& p : packets)
            ASSERT_GE(ct::usb::send_packet(peer_, p.data(), p.size(), &err), 0);
    }
    ct_test::WorkDir dir_{"usbx"};
    int listener_ = -1, peer_ = -1;
    UsbCtlDevice* device_ = nullptr;
};

TEST_F(Transport, PlainReplyCarriesNoWords) {
    peer_sends({"~12,3456.0"});
    std::string reply;
    std::vector<std::uint16_t> data;
    // The result is the number of binary words, so a plain reply gives 0 even though text was
    // received.
    EXPECT_EQ(USBCTL_iExchangeBinary(device_, "rpdi()\r", &reply, &data), 0);
    EXPECT_EQ(reply, "~12,3456.0");
    char buffer[64];
    ct::usb::Status status;
    int err;
    // 7 is the length of the command with its carriage return, which shows that it reaches the
    // device unchanged.
    EXPECT_EQ(ct::usb::receive_packet(peer_, buffer, sizeof buffer, 1000, &status, &err), 7);
    EXPECT_EQ(std::string(buffer, 7), "rpdi()\r");
}

// The packets the peer queues and what the exchange makes of them: the word count or -1. An empty
// message means that nothing may be printed.
struct BlockCase {
    const char* name;
    std::vector<std::string> packets;
    int result;
    std::vector<std::uint16_t> words;
    const char* message;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class TransportBlock : public Transport, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(TransportBlock, AnnouncedBlockIsReadOrRefused) {
    const BlockCase& c = GetParam();
    peer_sends(c.packets);
    std::string reply;
    std::vector<std::uint16_t> data;
    testing::internal::CaptureStderr();
    EXPECT_EQ(USBCTL_iExchangeBinary(device_, "rsweep()\r", &reply, &data), c.result);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(data, c.words);
    if (*c.message)
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    else
        EXPECT_EQ(err, "");
}

// "~{3}" announces three words, so 6 bytes must follow, low byte first: 02 01 becomes 0x102. The
// byte strings carry an explicit length because they contain zeros, which would end them early.
// With 4 bytes the whole block is dropped, not just its last word. The huge count is refused by
// its size alone; no data packet is queued for it.
INSTANTIATE_TEST_SUITE_P(
    Table, TransportBlock,
    ::testing::Values(BlockCase{"CountZero", {"~{0}"}, 0, {}, ""},
                      BlockCase{"ThreeWords",
                                {"~{3}", std::string("\x01\x00\x02\x01\xff\xff", 6)},
                                3,
                                {1, 0x102, 0xffff},
                                ""},
                      BlockCase{"ShortBlock",
                                {"~{3}", std::string("\x01\x00\x02\x01", 4)},
                                -1,
                                {},
                                "Missing data in response to rsweep()\r command.\nExpected 6 "
                                "bytes. Received 4 bytes.\n"},
                      BlockCase{"CountBeyondAnyBlock",
                                {"~{2147483647}"},
                                -1,
                                {},
                                "Data block of 2147483647 words announced in response to "
                                "rsweep()\r is too large (max 524288).\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transport, ClosedPeerFailsTheExchange) {
    // Closed before the exchange, so the send itself already fails.
    close(peer_);
    peer_ = -1;
    // Starts with old text to show that a failed exchange empties the reply and does not leave an
    // earlier answer behind.
    std::string reply = "old";
    std::vector<std::uint16_t> data;
    testing::internal::CaptureStderr();
    EXPECT_EQ(USBCTL_iExchangeBinary(device_, "rreg(3)\r", &reply, &data), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to send USB command: rreg(3)"), std::string::npos) << err;
    EXPECT_EQ(reply, "");
}

TEST_F(Transport, PeerThatClosesAfterTheCommandIsAReadFailure) {
    // The thread takes the command before closing, so the send succeeds and the failure falls on
    // the read. Closing earlier could make it a send failure, the case tested above.
    std::thread peer([&] {
        char buffer[64];
        ct::usb::Status status;
        int err;
        ct::usb::receive_packet(peer_, buffer, sizeof buffer, 5000, &status, &err);
        close(peer_);
    });
    std::string reply;
    std::vector<std::uint16_t> data;
    testing::internal::CaptureStderr();
    EXPECT_EQ(USBCTL_iExchangeBinary(device_, "rreg(3)\r", &reply, &data), -1);
    // The thread uses peer_ by reference, so it must have ended before the value is changed.
    peer.join();
    peer_ = -1;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to send command rreg(3)\r.\nUSB read error = "), std::string::npos)
        << err;
}

TEST(TransportOpen, NoDeviceNamesThePathFailure) {
    ct_test::WorkDir dir("usbo");
    // The 100 added characters make the path longer than a Unix socket address can hold, 108 bytes
    // on Linux. The open therefore fails while building the path, and both levels report it.
    dir.setenv("MC770_USB_DIR", dir.path() + "/" + std::string(100, 'x'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(USBCTL_iOpenDevice(kUsbIoBoardIdentity, 0), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("USBCTL_iGetDevicePath: USB device socket path "), std::string::npos) << err;
    EXPECT_NE(err.find("USBCTL_iOpenDevice: unable to get requested device path.\n"),
              std::string::npos);
}

}  // namespace
