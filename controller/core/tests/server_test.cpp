// The command server over a real loopback connection: the chunk ring keeps
// order across its restart, confirmed messages, abort bytes and marks.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "ct_platform/timing.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/net.h"
#include "net_client.hpp"

namespace {

// Drives the command server from both ends inside one process: each fixture test calls the NET and
// COM functions directly as the server side and reads or writes raw bytes on client_ as the remote
// side. Large transfers need a second thread that drains the socket while the test thread is still
// queuing. Incoming bytes may not have arrived at the first poll, so checks on them repeat until a
// result shows. The server's state is global, so TearDown closes it and clears the port before the
// next test. The last test uses no connection and runs the idle logic on a test clock.
class CommandServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before the server opens, so that paths mapped to the controller root land in this
        // test's own directory.
        dir_.setenv("mc770_lv", dir_.path());
        client_ = net_test::open_server_and_connect();
        ASSERT_GE(client_, 0);
    }
    void TearDown() override {
        testing::internal::CaptureStdout();
        NET_iClose(0);
        testing::internal::GetCapturedStdout();
        // client_ is -1 when SetUp never connected or the test has already closed the descriptor,
        // so it is not closed twice.
        if (client_ >= 0) close(client_);
        g_controller.networkPort = 0;
    }
    ct_test::WorkDir dir_{"srv"};
    int client_ = -1;
};

TEST_F(CommandServer, RingOfFourThousandChunksArrivesInOrder) {
    const int chunks = 4000, size = 1000;
    std::vector<char> data(static_cast<size_t>(chunks) * size);
    // Chunk c starts with the low byte of c * 1031, so neighbouring chunks start 7 apart (0, 7, 14
    // and so on) and a swapped pair changes the data. The pattern repeats after 256 chunks.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i / size) * 31 + i);
    std::string got;
    // The reader has to run beside the writes: 4,000,000 bytes are queued, and the ring can only
    // empty while the client takes data.
    std::thread reader(
        [&] { got = ct_test::read_bytes(client_, data.size(), std::chrono::seconds(30)); });
    // The last argument is 1 only for chunk 3999, which marks the end that NET_iWaitForLastChunk
    // waits for.
    for (int c = 0; c < chunks; ++c)
        ASSERT_EQ(
            NET_iWriteChunk(data.data() + static_cast<size_t>(c) * size, size, c == chunks - 1), 0);
    EXPECT_EQ(NET_iWaitForLastChunk(), 0);
    reader.join();
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == std::string(data.begin(), data.end()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(NET_iWaitForLastChunk(), 1);  // nothing queued any more
    EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid buffer number"),
              std::string::npos);
}

TEST_F(CommandServer, PlainSendsWaitBehindQueuedChunks) {
    std::string image(3u << 20, 'i');
    std::string got;
    // One byte more than the image, to take in the end mark as well.
    std::thread reader(
        [&] { got = ct_test::read_bytes(client_, image.size() + 1, std::chrono::seconds(30)); });
    ASSERT_EQ(NET_iWriteChunk(image.data(), static_cast<int>(image.size()), 1), 0);
    EXPECT_EQ(COM_iSendEndMark(), 1);
    reader.join();
    ASSERT_EQ(got.size(), image.size() + 1);
    // The mark was sent while the image could still be queued; finding it last shows that it did
    // not overtake the image.
    EXPECT_EQ(got.back(), 'E');
    NET_iWaitForLastChunk();
}

TEST_F(CommandServer, LostClientIsReportedAsFailure) {
    close(client_);
    client_ = -1;
    std::vector<char> chunk(65536, 'z');
    testing::internal::CaptureStderr();
    // The system may still accept data for a while after the peer has closed, so a single write
    // proves nothing. The loop goes on until either queuing or the wait for the sent chunk reports
    // 1.
    bool failed = ct_test::wait_until([&] {
        int write = NET_iWriteChunk(chunk.data(), static_cast<int>(chunk.size()), 1);
        return write == 1 || NET_iWaitForLastChunk() == 1;
    });
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failed);
    EXPECT_EQ(NET_iSendMessageConfirmed(0, 4, "late"), 1);
}

TEST_F(CommandServer, ConfirmedMessageAndMarks) {
    EXPECT_EQ(COM_iQueueEvent(502, 1, "Filter wheel fault", 1), 0);
    EXPECT_EQ(ct_test::read_frame(client_), "!!502,1,Filter wheel fault\\");
    // The senders return the number of bytes written: 2 for the two start marks, 10 for the
    // progress text below.
    EXPECT_EQ(COM_iSendStartMarks(), 2);
    EXPECT_EQ(ct_test::read_bytes(client_, 2), "\\S");
    EXPECT_EQ(COM_iSendProgress(3, "half"), 10);
    EXPECT_EQ(ct_test::read_bytes(client_, 10), "PC,3,half;");
}

TEST_F(CommandServer, ClientAbortByteStopsAndSendsTheMarker) {
    // Q is no known request and only draws a warning; the X behind it is still found and aborts.
    ASSERT_TRUE(ct_test::send_all(client_, "QX"));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ct_test::wait_until([&] { return COM_iCheckAbort() == 1; }));
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("Aborting current operation with code X...\n"),
        std::string::npos);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Warning: unrecognized character (Q) received.\n"),
              std::string::npos);
    EXPECT_EQ(ct_test::read_bytes(client_, 8), std::string("\xFF\xFF\x01\x01\xFE\xFE\x02\x02", 8));
}

// The "\" and line ends closing a command belong to it, also when they come
// late; the abort checks of the running command see only what follows.
TEST_F(CommandServer, CommandTerminatorIsNotAStrayByte) {
    // In the first two rows the terminator, whether it comes with the command or after it, is
    // swallowed silently. In the third the command has already had its backslash and line end, so
    // the second backslash is a stray byte and is warned about before X aborts.
    const struct {
        const char* command;
        const char* later;
        bool warned;
    } cases[] = {
        {"EX,1;\\", "X", false},
        {"EX,1;", "\\\r\nX", false},
        {"EX,1;\\\n", "\\X", true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ct_test::send_all(client_, c.command));
        int received = 0;
        // The command must be reported as received before the later bytes go out, otherwise both
        // parts could be read together and the late case would not be tested.
        ASSERT_TRUE(ct_test::wait_until([&] {
            NET_iPoll(&received);
            return received == 1;
        }));
        ASSERT_TRUE(ct_test::send_all(client_, c.later));
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(ct_test::wait_until([&] { return COM_iCheckAbort() == 1; })) << c.later;
        testing::internal::GetCapturedStdout();
        bool warned = testing::internal::GetCapturedStderr().find(
                          "Warning: unrecognized character (\\) received.\n") != std::string::npos;
        EXPECT_EQ(warned, c.warned) << c.command;
        // Reading the abort marker also empties the stream for the next row.
        EXPECT_EQ(ct_test::read_bytes(client_, 8),
                  std::string("\xFF\xFF\x01\x01\xFE\xFE\x02\x02", 8));
    }
}

TEST_F(CommandServer, AdjustmentRequestCarriesItsNumbers) {
    // The digit after the letter is the first number and the remaining digits are the second:
    // A2150 gives 2 and 150.
    ASSERT_TRUE(ct_test::send_all(client_, "A2150"));
    char letter = 0;
    int first = 0, second = 0;
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return COM_iCheckAbortOrAdjust(&letter, &first, &second) == 1; }));
    EXPECT_EQ(letter, 'A');
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 150);
}

TEST_F(CommandServer, StatusPollDiscardsWhatWaits) {
    // Both commands go out in one send, so EX is already waiting behind the status poll when that
    // is handled.
    ASSERT_TRUE(ct_test::send_all(client_, "?;\\EX,1;\\"));
    int received = 0;
    ASSERT_TRUE(ct_test::wait_until([&] {
        COM_iPollAndParse(COM_PORT_NETWORK, &received);
        return received == 1;
    }));
    ct_test::read_frame(client_);
    received = 0;
    // Twenty further polls give a surviving EX command the chance to show up; received has to stay
    // 0.
    for (int i = 0; i < 20 && !received; ++i) COM_iPollAndParse(COM_PORT_NETWORK, &received);
    EXPECT_EQ(received, 0);
}

TEST(ServiceIdle, IdleCommandThenActivity) {
    ct::timing::set_test_clock(1000000);
    UTL_vResetService();
    g_idleMode = 0;
    // The clock stands at 1,000,000 ms, so the last activity is stamped as 1000 s.
    g_lastActivitySeconds = UTL_dElapsedSeconds(0);
    UTL_vServiceDevices();
    EXPECT_EQ(g_idleMode, 0);
    testing::internal::CaptureStdout();
    UTL_vIdleCommand();
    testing::internal::GetCapturedStdout();
    ct::timing::advance_test_clock(10);
    UTL_vServiceDevices();
    EXPECT_EQ(g_idleMode, 1);
    // This stamp is later than the idle command, so the service pass 5.1 s on leaves idle mode
    // again.
    g_lastActivitySeconds = UTL_dElapsedSeconds(0);  // a camera exposure
    ct::timing::advance_test_clock(5100);
    UTL_vServiceDevices();
    EXPECT_EQ(g_idleMode, 0);
    // The test clock is global; left set, it would freeze time for the tests that follow.
    ct::timing::clear_test_clock();
}

}  // namespace
