// Process utilities: paths, console commands, priorities, clock, fit.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <future>
#include <string>
#include <thread>

#include "ct_platform/console.hpp"
#include "ct_platform/timing.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/controller.h"

namespace {

// Checks the process utilities one by one: path mapping, file commands, priorities, clocks, the
// line fit and key decoding. The tests share no fixture, but several change state of the whole
// process, namely the priority and the test clock, and put it back before they end. Where the
// outcome depends on the machine, such as the right to raise priority or a terminal on standard
// input, the test skips itself.
TEST(ControllerPaths, FixedPrefixMapsToTheRoot) {
    ct_test::WorkDir dir("paths");
    dir.setenv("mc770_lv", "/srv/ctl");
    // The prefix matches in either case and with either slash, but only as a whole directory name:
    // mc770_lvx keeps its drive and just has its backslashes turned.
    EXPECT_EQ(UTL_sMapPath("c:\\mc770_lv\\config\\temp05.tmp"), "/srv/ctl/config/temp05.tmp");
    EXPECT_EQ(UTL_sMapPath("C:/MC770_LV/log/x.log"), "/srv/ctl/log/x.log");
    EXPECT_EQ(UTL_sMapPath("c:\\mc770_lvx\\a"), "c:/mc770_lvx/a");
    EXPECT_EQ(UTL_sMapPath("/tmp/a\\b"), "/tmp/a/b");
}

TEST(ConsoleCommands, CopyMoveDeleteWithoutShell) {
    ct_test::WorkDir dir("cmd");
    ct_test::write_file(dir.file("a b.txt"), "one");
    // The quotes keep the name with a space together as one argument.
    std::string q = "\"" + dir.file("a b.txt") + "\"";
    EXPECT_EQ(UTL_iRunConsoleCommand(("copy " + q + " " + dir.file("c.txt")).c_str()), 0);
    EXPECT_EQ(ct_test::read_file(dir.file("c.txt")), "one");
    EXPECT_EQ(
        UTL_iRunConsoleCommand(("move " + dir.file("c.txt") + " " + dir.file("d.txt")).c_str()), 0);
    EXPECT_FALSE(UTL_iFileExists(dir.file("c.txt").c_str()));
    EXPECT_EQ(UTL_iRunConsoleCommand(("del " + dir.file("d.txt")).c_str()), 0);
    EXPECT_FALSE(UTL_iFileExists(dir.file("d.txt").c_str()));
    // A shell would run the second command; here it is only a file name.
    testing::internal::CaptureStderr();
    // The nonzero result shows that the copy was refused, and the missing file x that touch never
    // ran.
    EXPECT_NE(UTL_iRunConsoleCommand(
                  ("copy " + dir.file("none") + ";touch " + dir.file("x") + " y").c_str()),
              0);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(UTL_iFileExists(dir.file("x").c_str()));
}

TEST(ProcessPriority, HundredThenFiftyEndsNormal) {
    EXPECT_EQ(UTL_iSetProcessPriority(100), 0);
    int cls = 0, thread = 0;
    ct::timing::get_priority_class(&cls);
    ct::timing::get_thread_priority(&thread);
    EXPECT_EQ(cls, ct::timing::kRealtimeClass);
    EXPECT_EQ(thread, 15);
    EXPECT_EQ(UTL_iSetProcessPriority(50), 0);
    ct::timing::get_priority_class(&cls);
    ct::timing::get_thread_priority(&thread);
    EXPECT_EQ(cls, ct::timing::kNormalClass);
    EXPECT_EQ(thread, 0);
    // The remembered level is the one in force before 50 was set, here the realtime class from the
    // call with 100.
    EXPECT_EQ(UTL_iSetProcessPriority(7), 0);  // back to what level 50 replaced
    ct::timing::get_priority_class(&cls);
    EXPECT_EQ(cls, ct::timing::kRealtimeClass);
    // Leaves the process at normal priority for the tests that follow.
    UTL_iSetProcessPriority(50);
}

// The priority class is the process's: a thread running beside the one that
// raises it (as the network sender does during a scan) runs at the class
// too, without the caller's thread priority, and comes back with it.
TEST(ProcessPriority, ClassReachesEveryThread) {
    // started hands over the thread's kernel id; finish keeps the thread alive until its priority
    // has been read for the last time.
    std::promise<pid_t> started;
    std::promise<void> finish;
    std::thread other([&started, done = finish.get_future()] {
        // On Linux the nice value belongs to the single thread, so the kernel's thread id is
        // needed to read it, not the process id.
        started.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
        done.wait();
    });
    const pid_t tid = started.get_future().get();
    const auto nice_of = [](pid_t t) {
        errno = 0;
        return getpriority(PRIO_PROCESS, static_cast<id_t>(t));
    };
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    ASSERT_EQ(UTL_iSetProcessPriority(100), 0);
    // Without the right to raise priority the caller does not reach -15. The result is only noted
    // here, because the other thread must be released and joined before the test may return.
    const bool raised = nice_of(self) == -15;
    const int other_nice = nice_of(tid);
    EXPECT_EQ(UTL_iSetProcessPriority(50), 0);
    const int other_after = nice_of(tid);
    finish.set_value();
    other.join();
    if (!raised) GTEST_SKIP() << "no right to raise the priority here";
    // The class alone gives -10; the caller's own thread priority takes it further, to -15.
    EXPECT_EQ(other_nice, -10);
    EXPECT_EQ(other_after, 0);
    EXPECT_EQ(nice_of(self), 0);
}

TEST(ControllerClock, ElapsedSecondsFollowTheTestClock) {
    ct::timing::set_test_clock(5000);
    EXPECT_DOUBLE_EQ(UTL_dElapsedSeconds(0), 5.0);
    ct::timing::advance_test_clock(1500);
    // The argument is a start time that is subtracted: 6.5 s on the clock less 2.0 gives 4.5.
    EXPECT_DOUBLE_EQ(UTL_dElapsedSeconds(2.0), 4.5);
    ct::timing::clear_test_clock();
}

TEST(ControllerClock, MicrosecondsAgreeWithTheMillisecondClock) {
    ct::timing::set_test_clock(5000);
    EXPECT_EQ(ct::timing::tick_us(), 5000000u);
    ct::timing::clear_test_clock();
    // Read between two millisecond readings, the finer clock lies within them.
    const std::uint64_t before = ct::timing::tick_ms();
    const std::uint64_t us = ct::timing::tick_us();
    const std::uint64_t after = ct::timing::tick_ms();
    EXPECT_GE(us, before * 1000u);
    // The millisecond reading drops its fraction, so a last reading of 7 still allows anything up
    // to 7999 microseconds.
    EXPECT_LT(us, (after + 1) * 1000u);
}

TEST(ControllerClock, SleepingOffTheRestOfATimeEndsOnTheTestClock) {
    ct::timing::set_test_clock(1000000);
    // 0.05 s is not a whole number of milliseconds in binary: the last rest
    // is a fraction of a millisecond.
    const double end = UTL_dElapsedSeconds(0) + 0.05;
    int sleeps = 0;
    // A sleep that rounded the last fraction of a millisecond down to nothing would never move the
    // test clock; the limit of 1000 turns that endless loop into a failed check.
    for (double left; (left = end - UTL_dElapsedSeconds(0)) > 0 && sleeps < 1000; ++sleeps)
        UTL_iSleepSeconds(left < 0.125 ? left : 0.125);
    EXPECT_LE(sleeps, 3);
    EXPECT_GE(UTL_dElapsedSeconds(0), end);
    ct::timing::clear_test_clock();
}

TEST(LinearRegression, FractionalDataFitExactly) {
    const double x[] = {0.25, 0.5, 0.75, 1.0};
    double y[4];
    for (int i = 0; i < 4; ++i) y[i] = 2.0 * x[i] + 0.5;  // x = 0.5 y - 0.25
    double slope = 0, intercept = 0, r = 0;
    // The first array is the abscissa, so the fit gives x from y: y = 1.0 leads back to 0.5 * 1.0
    // - 0.25 = 0.25.
    ASSERT_EQ(UTL_iLinearRegression(y, x, 4, &slope, &intercept, &r), 0);
    EXPECT_NEAR(slope, 0.5, 1e-12);
    EXPECT_NEAR(intercept, -0.25, 1e-12);
    EXPECT_NEAR(r, 1.0, 1e-12);
    // With a constant abscissa no slope can be computed; the fit returns 1 and sets the slope to
    // 0.
    const double flat[] = {1, 1, 1, 1};
    EXPECT_EQ(UTL_iLinearRegression(flat, x, 4, &slope, &intercept, &r), 1);
    EXPECT_EQ(slope, 0.0);
}

TEST(ConsoleKeys, EscapeSequencesBecomeExtendedKeys) {
    // Escape sequences map to codes above 255, which no plain byte can have. A plain letter keeps
    // its value, and a line feed is reported as 13.
    const std::pair<std::string, int> cases[] = {
        {"\033OP", 315},   {"\033OR", 317},  {"\033[A", 328},  {"\033[B", 336},
        {"\033[D", 331},   {"\033[C", 333},  {"\033[H", 327},  {"\033[F", 335},
        {"\033[5~", 329},  {"\033[6~", 337}, {"\033[2~", 338}, {"\033[3~", 339},
        {"\033[21~", 324}, {"\033b", 304},   {"a", 'a'},       {"\n", 13}};
    for (const auto& [bytes, code] : cases) {
        int used = 0;
        EXPECT_EQ(ct::console::decode_key(bytes, &used), code) << code;
        // The count tells the caller how many bytes to drop, so it has to cover the whole
        // sequence.
        EXPECT_EQ(used, static_cast<int>(bytes.size())) << code;
    }
    int used = 0;
    ct::console::decode_key("\033[", &used);
    EXPECT_EQ(used, 0);  // incomplete: wait for more
}

TEST(ConsoleKeys, WithoutOperatorWaitsAnswerEscape) {
    // With a terminal the reads below would wait for somebody to type.
    if (ct::console::has_operator()) GTEST_SKIP() << "standard input is a terminal";
    EXPECT_EQ(UTL_iKeyPressed(), 0);
    EXPECT_EQ(UTL_iGetKey(), 27);
    char line[16] = "x";
    // Starts at 5 so that the 0 checked below must have been written by the call.
    int length = 5;
    EXPECT_EQ(UTL_iGetUserInput(0, line, nullptr, nullptr, &length), 1);
    EXPECT_EQ(length, 0);
}

}  // namespace
