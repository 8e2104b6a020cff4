// The photosensor without I/O-controller hardware (none, simulated,
// unrecognised) and the laser answers of a chassis without lasers.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mc770/laser.h"
#include "mc770/motor.h"
#include "mc770/ps.h"

namespace {

// Checks the answers of the photosensor and laser calls when no such hardware is present. The
// sensor test writes each type into the global hardware record, reads repeatedly, and then expects
// the same return codes for sampling, triggers, reset and open whatever the type. The laser test
// needs no set-up and also checks the messages on stderr.
struct SensorCase {
    int type;
    bool random;     // PS_iReadValue gives 0..32767 integers
    double reading;  // otherwise
    double channel;  // PS_dReadChannel when not random
};

TEST(Photosensor, ReadingsByType) {
    const SensorCase cases[] = {
        {0, false, 1.0, 0.0},
        {7, false, 1.0, 0.0},  // unrecognised counts as none
        {100, true, 0, 0},
    };
    for (const SensorCase& c : cases) {
        IN_Hardware.photosensorType = c.type;
        // One reading could fall in range by luck, so the random type is sampled 50 times.
        for (int i = 0; i < 50; ++i) {
            // Starts at -1, which neither branch accepts, so a call that returns 0 without storing
            // a reading fails.
            double value = -1;
            EXPECT_EQ(PS_iReadValue(&value), 0);
            double channel = PS_dReadChannel(1);
            if (c.random) {
                EXPECT_GE(value, 0.0);
                EXPECT_LE(value, 32767.0);
                EXPECT_EQ(value, std::floor(value));
                EXPECT_GE(channel, 0.0);
                EXPECT_LE(channel, 32767.0);
            } else {
                EXPECT_EQ(value, c.reading) << c.type;
                EXPECT_EQ(channel, c.channel) << c.type;
            }
        }
        EXPECT_EQ(PS_iStartSampling(1), -1) << c.type;
        EXPECT_EQ(PS_iEndSampling(), -1) << c.type;
        EXPECT_EQ(PS_iStopSampling(), 0) << c.type;
        EXPECT_EQ(PS_iEnableTriggers(1), 0) << c.type;
        EXPECT_EQ(PS_iReset(), 0) << c.type;
        EXPECT_EQ(PS_iOpen(), 0) << c.type;
    }
    // Back to type 0, since the record is global and would carry the simulated type 100 into later
    // tests.
    IN_Hardware.photosensorType = 0;
}

TEST(Laser, ChassisWithoutLasers) {
    EXPECT_EQ(LASER_iGetNumLasers(), 0);
    EXPECT_EQ(LASER_iIsKbw2Chassis(), 0);
    // The capture spans both calls, so one string holds both messages.
    testing::internal::CaptureStderr();
    EXPECT_EQ(LASER_iLaserReady(0), 0);
    EXPECT_EQ(LASER_iSetActiveLaser(-1), -1);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("LASER_iLaserReady: invalid laser ID 0.\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("LASER_iSetActiveLaser: The current system configuration does not "
                          "support lasers.\n"),
              std::string::npos)
        << errors;
}

}  // namespace
