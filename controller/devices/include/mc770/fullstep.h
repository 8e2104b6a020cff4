#pragma once
// A full-step motor on a stage-motor controller channel (the illuminator's
// motors): user units and steps, soft limits, the LMC overshoot, moves and
// waits, the status word, encoder resets and homing. Motor number 0 is
// emulated inside the object.

#include <stdexcept>
#include <string>

class MoveError : public std::runtime_error {
  public:
    MoveError() : std::runtime_error("Quietstep Move Error") {}
};

struct FullStepMotorConfig {
    std::string name;
    int motorNumber = 0;
    double distancePerRevolution = 200.0;
    int stepsPerRevolution = 200;
    double minimumPosition = 0.0;
    double maximumPosition = 0.0;
    double homingMove = 0.0;
    int encoderCountsPerRevolution = 800;
    double homingPosition = 0.0;
    double lmcValue = 0.0;

    // Fills the record from one section of the controller INI file.
    void read(const std::string& section);
};

class FullStepMotor {
  public:
    FullStepMotor(const std::string& name, const FullStepMotorConfig& config);

    void DumpStatus();
    int enable_encoder(bool on);
    int set_encoder_counts(int counts_per_revolution);
    int reset_encoder();
    int set_limit_switches(int mask);
    int status();
    int limits_hit() { return status() & 0x026; }
    double position() const { return to_position(target_); }
    double step_size() const;
    int set_position(double position);
    void set_lmc_offset(double distance) { lmcOffset_ = to_steps(distance); }
    // The soft limits as set, in units.
    double min_position() const { return to_position(minimumLimit_); }
    double max_position() const { return to_position(maximumLimit_); }
    int set_min_position(double position);
    int set_max_position(double position);
    void move_to(double position);
    void wait_for_move();
    int home_to_hard_stop(const FullStepMotorConfig& config);
    int home_by_single_steps(const FullStepMotorConfig& config);
    int home_to_limit(const FullStepMotorConfig& config, int mask);

    int move_result() const { return moveResult_; }
    int error_mask() const { return errorMask_; }
    void set_error_mask(int mask) { errorMask_ = mask; }

  private:
    int to_steps(double position) const;
    double to_position(int steps) const;
    bool emulated() const { return motorNumber_ == 0; }
    void update_move_state(int status);
    void check();
    int move_steps(int steps);
    void widen_limits(double homing_move);
    // After a homing run towards the hard stop: reports it, zeroes the
    // encoder and takes the homing position. False when an encoder motor
    // never stopped.
    bool settle_at_hard_stop(const FullStepMotorConfig& config, bool enc, bool stopped, int steps);

    std::string name_;
    int motorNumber_;
    double distancePerRevolution_;
    int stepsPerRevolution_;
    int target_ = 0;
    int minimumLimit_ = 0, maximumLimit_ = 0;
    bool moving_ = true;
    int lmcOffset_ = 0;
    bool lmcPending_ = false;
    int errorMask_ = 0;
    int moveResult_ = 0;
    int lastStatus_ = 0;
    double emulatedPosition_ = 0.0;
    double emulatedMaximum_ = 0.0, emulatedMinimum_ = 0.0;
    int emulatedLimitMask_ = 0;
};
