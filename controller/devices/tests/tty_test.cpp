// The serial port layer on a pty: terminated reads, counts, time-outs,
// reopening, line rates and a failed set-up that leaves the port free.

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <string>

#include "ct_platform/serial.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/tty.h"

namespace {

// Fixture that joins the port layer to a pseudo-terminal. The code under test opens the slave end
// by its path as port 1, while the test plays the device at the other end of the line through the
// master descriptor.
class Tty : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[128];
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        // The variable's number is one above the port index: port 1 goes with MC770_COM2, as port
        // 5 goes with MC770_COM6 in the last test.
        dir_.setenv("MC770_COM2", name);
        TTY_iInitPortTable();
    }
    void TearDown() override {
        // The read cases end with port 1 still open, and opening an open port gives 200, so the
        // table is reset between tests.
        TTY_iInitPortTable();
        close(slave_);
        close(master_);
    }
    void peer_sends(const std::string& bytes) {
        // The length comes from size(), so an empty string is a valid call: write returns 0, which
        // equals the size, and the silent read case passes this check.
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    int open_port(long baud = 9600) { return TTY_iOpenPort(1, baud, 8, TTY_PARITY_NONE, 1, 0); }
    ct_test::WorkDir dir_{"tty", false};
    int master_ = -1, slave_ = -1;
};

// One read: the peer's reply, the count limit given to TTY_iRead, and the expected code, stored
// length and stderr text. The codes used are 0 for terminated, 102 for time-out, 107 for count
// reached and 111 for overrun.
struct ReadCase {
    const char* name;
    std::string reply;
    int maximum;
    int result;
    int bytes;  // bytes stored in the buffer
    const char* message;
};

// GoogleTest finds this overload by argument type and shows the case name in failure messages
// instead of a raw byte dump.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class TtyRead : public Tty, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TtyRead, EndsAsTheReplyAndCountSay) {
    const ReadCase& c = GetParam();
    ASSERT_EQ(open_port(), 0);
    const unsigned char crlf[] = {'\r', '\n'};
    ASSERT_EQ(TTY_iSetPortRXTerminator(1, crlf, 2), 0);
    // The reply is already waiting when the read starts, so only the cases that expect 102 sit out
    // the 300 ms.
    peer_sends(c.reply);
    unsigned char buffer[128] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(TTY_iRead(1, buffer, c.maximum, 300), c.result);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), c.bytes), c.reply.substr(0, c.bytes));
    // The buffer starts zeroed and is larger than any maximum used, so a non-zero byte here means
    // the read stored more than the case allows.
    EXPECT_EQ(buffer[c.bytes], 0);
    EXPECT_EQ(err, c.message);
}

// The limits are traced with 62 letters plus CR LF, 64 bytes in all: a maximum of 64 gives 111
// although the terminator arrived, and 65 gives 0. After "+\r\r\n" the read does not count as
// terminated, so it ends by time-out at 64 or by count at 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, TtyRead,
    ::testing::Values(
        ReadCase{"PlusCrLfIsTerminated", "+\r\n", 64, 0, 3, ""},
        ReadCase{"DoubleCarriageReturnTimesOut", "+\r\r\n", 64, 102, 4,
                 "TTY_iRead: no response within 300 msecs.\n"},
        ReadCase{"DoubleCarriageReturnEndsByCount", "+\r\r\n", 4, 107, 4,
                 "TTY_iRead: no termination within 4 bytes.\n"},
        ReadCase{"TerminatorAsLastAllowedByteOverruns", std::string(62, 'a') + "\r\n", 64, 111, 64,
                 "TTY_iRead: receive buffer overrun.\n"},
        ReadCase{"TerminatorWithinTheCountSucceeds", std::string(62, 'a') + "\r\n", 65, 0, 64, ""},
        ReadCase{"SilenceTimesOut", "", 64, 102, 0, "TTY_iRead: no response within 300 msecs.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tty, TimeOutPurgesPendingInput) {
    ASSERT_EQ(open_port(), 0);
    const unsigned char term[] = {'#'};
    ASSERT_EQ(TTY_iSetPortRXTerminator(1, term, 1), 0);
    unsigned char buffer[8];
    testing::internal::CaptureStderr();
    // A count of 2 ends the read with bytes still waiting; they are dropped.
    peer_sends("abcdef");
    EXPECT_EQ(TTY_iRead(1, buffer, 2, 300), 107);
    peer_sends("x#");
    EXPECT_EQ(TTY_iRead(1, buffer, 8, 300), 0);
    testing::internal::GetCapturedStderr();
    // Had "cdef" stayed queued after the first read, the buffer would begin with "cd" here.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "x#");
}

TEST_F(Tty, ReopeningAnOpenPortIsRefused) {
    ASSERT_EQ(open_port(), 0);
    testing::internal::CaptureStderr();
    // An open port is refused with the same code and message as an index outside the table;
    // closing it makes the index usable again.
    EXPECT_EQ(open_port(), 200);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TTY_iOpenPort: invalid port (1)\n");
    EXPECT_EQ(TTY_iClosePort(1), 0);
    EXPECT_EQ(open_port(), 0);
}

TEST_F(Tty, BaudZeroKeepsTheRateAndUnusualRatesAreUsed) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(open_port(250000), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TTY_iOpenPort: warning - unusual baud rate (250000).\n");
    EXPECT_EQ(ct::serial::current_baud(TTY_iPortDescriptor(1)), 250000);
    ASSERT_EQ(TTY_iClosePort(1), 0);
    ASSERT_EQ(open_port(0), 0);
    // The pty keeps its line settings across the close, so 250000 can still be read back. A rate
    // of 0 or -5 leaves it alone, whereas a default rate would show up as a different number.
    EXPECT_EQ(ct::serial::current_baud(TTY_iPortDescriptor(1)), 250000);
    ASSERT_EQ(TTY_iClosePort(1), 0);
    ASSERT_EQ(open_port(-5), 0);
    EXPECT_EQ(ct::serial::current_baud(TTY_iPortDescriptor(1)), 250000);
}

TEST_F(Tty, FailedSetUpLeavesThePortFreeForARetry) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(TTY_iOpenPort(1, 9600, 8, 9, 1, 0), 206);
    // Getting 207 rather than 200 proves that the parity failure before it did not leave the port
    // marked open.
    EXPECT_EQ(TTY_iOpenPort(1, 9600, 8, TTY_PARITY_NONE, 3, 0), 207);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "TTY_iOpenPort: 9 is an unsupported parity flag.\n"
              "TTY_iOpenPort: 3 stop bits is not supported.\n");
    EXPECT_EQ(open_port(), 0);
}

TEST_F(Tty, SendWritesTheBytesAndRefusesBadInput) {
    ASSERT_EQ(open_port(), 0);
    const unsigned char bytes[] = {0x4F, 0x7B, 0x50};
    EXPECT_EQ(TTY_iSend(1, bytes, 3, 0), 0);
    unsigned char in[8];
    ASSERT_EQ(read(master_, in, sizeof in), 3);
    EXPECT_EQ(in[1], 0x7B);
    testing::internal::CaptureStderr();
    EXPECT_EQ(TTY_iSend(1, nullptr, 3, 0), 208);
    EXPECT_EQ(TTY_iSend(1, bytes, 0, 0), 104);
    EXPECT_EQ(TTY_iSend(4, bytes, 3, 0), 200);
    EXPECT_EQ(TTY_iRead(7, in, 3, 10), 200);
    EXPECT_EQ(TTY_iClosePort(4), 200);
    // The null-command message has no newline, so the next message follows it on the same line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TTY_iSend: invalid command string!"
              "TTY_iSend: write failure error 0 on \"\".\n"
              "TTY_iSend: invalid port (4)\n"
              "TTY_iRead: invalid port (7)\n"
              "TTY_iClosePort: invalid port (4)\n");
}

TEST(TtyTable, MissingDeviceAndPortOutsideTheTableFail) {
    // The table is ready once any test initialised it; a port that does not
    // exist fails to open.
    TTY_iInitPortTable();
    ct_test::WorkDir dir("ttyn", false);
    dir.setenv("MC770_COM6", dir.file("nothing"));
    testing::internal::CaptureStderr();
    // Index 5 is inside the table, so the open reaches the missing path and fails with 201 and
    // errno 2 (ENOENT). Index 6 is refused with 200 as an invalid port.
    EXPECT_EQ(TTY_iOpenPort(5, 9600, 8, TTY_PARITY_NONE, 1, 0), 201);
    EXPECT_EQ(TTY_iOpenPort(6, 9600, 8, TTY_PARITY_NONE, 1, 0), 200);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("TTY_iOpenPort: could not create tty port 5, err=2.\n"), std::string::npos)
        << err;
}

}  // namespace
