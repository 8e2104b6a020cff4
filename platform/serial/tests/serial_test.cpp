// Serial ports on a pty: the COMn mapping, raw bytes both ways, any rate.

#include <gtest/gtest.h>

#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ct_platform/serial.hpp"

namespace {

struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty() {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
};

TEST(SerialPort, ComNamesFollowTheEnvironment) {
    unsetenv("MC770_COM3");
    EXPECT_EQ(ct::serial::device_path(3), "/dev/ttyS2");
    setenv("MC770_COM3", "/tmp/x", 1);
    EXPECT_EQ(ct::serial::device_path(3), "/tmp/x");
    unsetenv("MC770_COM3");
}

TEST(SerialPort, RawBytesPassAndAnyRateIsTaken) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    int err = 0;
    int fd = ct::serial::open(pty.path, &err);
    ASSERT_GE(fd, 0) << err;
    ct::serial::LineSettings s;
    s.baud = 250000;
    ASSERT_TRUE(ct::serial::apply(fd, s, &err)) << err;
    EXPECT_EQ(ct::serial::current_baud(fd), 250000);
    s.baud = 0;
    ASSERT_TRUE(ct::serial::apply(fd, s, &err));
    EXPECT_EQ(ct::serial::current_baud(fd), 250000);

    const unsigned char out[] = {0x4F, 0x0D, 0x0A, 0x03, 0x7F};
    EXPECT_EQ(ct::serial::write(fd, out, sizeof out, &err), 5);
    unsigned char in[8];
    ASSERT_EQ(::read(pty.master, in, sizeof in), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 5),
              std::string(reinterpret_cast<const char*>(out), 5));

    ASSERT_EQ(::write(pty.master, "\r\n", 2), 2);
    unsigned char b = 0;
    ASSERT_EQ(ct::serial::read_byte(fd, &b, 1000), 1);
    EXPECT_EQ(b, '\r');
    ASSERT_EQ(ct::serial::read_byte(fd, &b, 1000), 1);
    EXPECT_EQ(b, '\n');
    EXPECT_EQ(ct::serial::read_byte(fd, &b, 5), 0);
    EXPECT_TRUE(ct::serial::close(fd, &err));
}

}  // namespace
