#pragma once
// The motorized six-position turret: a motor driven through one power
// output of the stage-motor controller, its position sensors wired to the
// channel's limit inputs (status bits 0x02, 0x04, and 0x20 at position 0).

#include <string>

class TurretMotor {
  public:
    TurretMotor();

    // Finds position 0; 0 when the sensor confirms it, 1 otherwise or after
    // the 15 s time-out.
    int initialize();
    // Homing with the controller's HOME command (firmware below 6.0).
    int home();
    // Steps the shorter way round to `position` (0-5).
    int moveTo(int position);
    // Steps n positions (sign: direction); 0, or 1 after the 10 s time-out.
    int step(int n);
    int stepOnIndex(int n);
    int position() const { return position_; }
    int setLimitMask(int mask);
    // The channel's status word (0 when the read fails).
    int readStatus();
    // Drives the motor: +1, -1, or 0 to stop.
    void drive(int direction);

    std::string name;
    int channel = 0;
    int positions = 6;
    bool indexStepping = false;

  private:
    // Reads the status until (word & mask) == want; false after the
    // time-out (reported, drive stopped).
    bool waitFor(int mask, int want, unsigned long start, unsigned long limit_ms);
    int position_ = -1;
    int lastStatus_ = 0;
};

extern "C" {
// Drives a turret motor: direction +1 or -1 powers it, 0 stops it. 0.
int QS_iWritePower(TurretMotor* motor, int direction);
}
