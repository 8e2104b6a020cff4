/*
 * Declares the C calls with which a program drives up to 15 motor channels, numbered from 1.
 * qs_init opens the link and records each channel's EPROM version; many later calls look the
 * channel up in that record and send nothing for one that gave no version. As a rule a qs_read_
 * call returns a status and puts the value through its pointer, while the matching qs_get_ call
 * returns the value itself and keeps one number, such as -1 or 65535, for failure. qs_exit closes
 * the link and drops the channel count, so those checks refuse every channel until the next
 * qs_init.
 */
#pragma once
// The stage-motor controller library: one flat interface, two builds
// (qs32usb over USB, qs32_rs232 over a serial port). One library state per
// process; call qs_setcomm (serial) and qs_setdebugcomm before qs_init,
// qs_init before any command and qs_exit last.

#include <cstdint>

extern "C" {

// Filled by qs_read_cnfgdata for the channel named in the channel field, which the caller sets
// first; the other fields are cleared before anything is asked. The position field holds the whole
// part of the reading, and unitIndex is 0 for a unit text that is not recognised.
struct QsChannelConfig {
    int32_t channel;
    int32_t parked;
    int32_t reserved1;
    int32_t reserved2;
    int32_t position;
    int32_t unitIndex;
    int32_t motorSteps;
    int32_t microsteps;
    double gain;
    double resolution;
};

// start and end
int qs_init(void);
int qs_exit(void);
int qs_setcomm(int port, int baud);
int qs_setdebugcomm(int on);
int qs_read_initialized(int* flag);
int qs_write_initialized(int flag);
int qs_get_version(void);
int qs_get_dll_version(void);
double qs_get_firmware_ver(void);
int qs_read_dll_version(int* version);
int qs_get_initialized(void);
int qs_read_eprom_version(int channel, int* code);
int qs_get_eprom_version(int channel);
int qs_read_eprom_version2(int channel, double* version);
double qs_get_eprom_version2(int channel);
// Answers 1 for yes and 0 for no, for an unusable channel or for an unknown kind; only kind 1
// writes to value.
int qs_get_capability(int channel, int kind, double* value);

// motion
int qs_move_absolute(int channel, double position);
int qs_move_relative(int channel, double distance);
int qs_home(int channel);
int qs_reset(int channel);
// Takes -1 for the channels in turn, as do qs_home, qs_reset and qs_unpark; qs_stop with -1 sends
// a single line without a channel.
int qs_park(int channel);
int qs_unpark(int channel);
int qs_stop(int channel);
int qs_get_motor_busy(int channel, int* busy);
int qs_read_position(int channel, double* position);
double qs_get_position(int channel);
int qs_write_position(int channel, double position);
int qs_read_status(int channel, int* status);

// settings and encoders
int qs_write_absleft(int channel, double limit);
int qs_write_absright(int channel, double limit);
int qs_read_absleft(int channel, double* limit);
int qs_read_absright(int channel, double* limit);
double qs_get_absleft(int channel);
double qs_get_absright(int channel);
int qs_write_vel(int channel, int index, double velocity);
int qs_read_vel(int channel, int index, double* velocity);
int qs_write_accel(int channel, int index, double acceleration);
int qs_read_accel(int channel, int index, double* acceleration);
int qs_write_bvel(int channel, double velocity);
int qs_read_bvel(int channel, double* velocity);
int qs_write_motor_steps(int channel, int steps);
int qs_read_motor_steps(int channel, int* steps);
int qs_determine_motor_steps(int channel, int* steps);
int qs_write_microsteps(int channel, int n);
int qs_read_microsteps(int channel, int* n);
int qs_get_microsteps(int channel);
int qs_get_motor_steps(int channel);
int qs_write_holding_current(int channel, int code);
int qs_write_holding_current2(int channel, double value);
int qs_read_holding_current(int channel, int* code);
int qs_write_stepping_current(int channel, int code);
int qs_write_stepping_current2(int channel, double value);
int qs_read_stepping_current(int channel, int* code);
int qs_write_system_gain(int channel, double gain);
int qs_write_lmc(int channel, int value);
int qs_read_lmc(int channel, int* value);
int qs_write_lock(int channel, int value);
int qs_write_units(int channel, const char* text);
// The text buffer must have room for 10 bytes, the terminating NUL included.
int qs_read_units(int channel, char* text);
// Returns the address of one static buffer as an integer, or 0 on failure; the next successful
// call overwrites the text.
intptr_t qs_get_units(int channel);
int qs_enable_limit_switches(int channel, int mask);
int qs_enable_backporch(int channel, int on);
int qs_enable_ext_backporch(int channel, int on);
int qs_write_ext_backporch(int channel, int value);
int qs_enable_encoder(int channel, int on);
int qs_write_encoder_counts(int channel, int counts);
int qs_read_encoder_counts(int channel, int* counts);
int qs_get_encoder_counts(int channel);
int qs_reset_encoder(int channel);
int qs_determine_encoder_counts(int channel, int* counts);
int qs__determine_encoder_counts_nowait(int channel);
int qs__read_encoder_counts_nowait(int channel, int* counts);

// outputs, inputs and raw access
int qs_write_power(int output, double value);
int qs_read_qstep_ii_dio(int channel, int* word);
int qs_get_qstep_ii_dio(int channel);
int qs_enable_shutter_mode(int channel, int n, double x);
int qs_disable_shutter_mode(int channel, int value);
int qs_read_z8_reg(int channel, int reg, int* value);
// The capacity goes in as the room in values and comes back as the number of entries received when
// that is smaller; a capacity of 0 is refused.
int qs_read_rtlog(int channel, int count, double* values, unsigned* capacity);
// On success *reply points into the library's own reply buffer, so copy the text before the next
// call that talks to the controller.
int qs_send_command(const char* text, char** reply);
int qs_read_cnfgdata(QsChannelConfig* config);
int qs_get_system_gain(int channel);
int qs_get_system_resolution(int channel);
// Prints the caller's current value in its message and leaves it unchanged, so *gain must be
// initialised unless gain is null.
int qs_read_system_gain(int channel, double* gain);
int qs_read_system_resolution(int channel, double* resolution);

// kept from the older interface (nothing is sent)
double qs_get_accel(int channel, int index);
double qs_get_bvel(int channel);
double qs_get_vel(int channel, int index);
int qs_get_base_address(void);
int qs_read_base_address(int* address);
int qs_setbase(int address);
int qs_write_base_address(int address);
int qs_get_holding_current(int channel);
int qs_get_limit_switches_enabled(int channel);
int qs_get_lmc(int channel);
int qs_get_lock(int channel);
int qs_get_motor_address(int channel);
int qs_get_status(int channel);
int qs_get_stepping_current(int channel);
int qs_initialized(int channel);
int qs_stage_initialized(int channel);
int qs_release_reset_interlock(int channel);
int qs_read_encoder_enabled(int channel, int* on);
int qs_read_ext_backporch_enabled(int channel, int* on);
int qs_read_ext_backporch(int channel, int* value);
int qs_read_backporch_enabled(int channel, int* on);
int qs_read_motor_current_enabled(int channel, int* on);
int qs_read_joysticks(int channel, int* value);
int qs_get_encoder_enabled(int channel);
int qs_get_ext_backporch_enabled(int channel);
int qs_get_ext_backporch(int channel);
int qs_get_backporch_enabled(int channel);
int qs_get_motor_current_enabled(int channel);
int qs_get_joysticks(int channel);
int qs_read_limit_switches_enabled(int channel, int* on);
int qs_read_lock(int channel, int* value);
int qs_write_cnfgdata(const QsChannelConfig* config);
void qs_clear_emergency(int channel);
int qs_enable_motor_current(int channel, int on);
int readZ8(int a, int b, int* value);
int setstrobes(int value);
int writZp(int value);
int writaxis(int value);

}  // extern "C"
