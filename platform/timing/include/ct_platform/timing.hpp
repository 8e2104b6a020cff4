#pragma once
// Clock, sleep and priority services in place of the Windows timing and
// scheduling functions the controller was written against.

#include <cstdint>

namespace ct::timing {

// Milliseconds of a monotonic clock (64-bit, never wraps). When a test clock
// is set, its value is returned instead. With the environment variable
// MC770_TEST_CLOCK naming a file, the clock is the number of milliseconds in
// that file (0 when missing), which a test advances from outside, plus the
// time slept since.
std::uint64_t tick_ms();
// The same clock in microseconds, for timing finer than its millisecond
// steps; a test clock gives its milliseconds x 1000.
std::uint64_t tick_us();

// Sets the test clock to `ms`; tick_ms() then returns it until it is changed
// or cleared.
void set_test_clock(std::uint64_t ms);
void advance_test_clock(std::uint64_t ms);
void clear_test_clock();
bool test_clock_active();

// Sleeps `ms` milliseconds of real time; a test clock moves on by as much.
void sleep_ms(std::uint32_t ms);

// One turn of a busy wait on the clock: nothing on the real clock; a test
// clock moves on by a millisecond, so that a spin waiting for it ends.
void spin_turn();

// The 1 ms timer period request: POSIX timers already have that resolution,
// so both calls only count; they exist so callers keep their pairing.
void begin_timer_period();
void end_timer_period();

// Priority classes and thread priorities, with the values of the original
// system (classes: normal 0x20, high 0x80, real-time 0x100; thread
// priorities -2, 0, 2, 15). The process keeps the values it was given even
// when the operating system refuses a raise for lack of rights: such a
// refusal is not an error. Both return 0, or an errno value on failure.
enum : int { kNormalClass = 0x20, kHighClass = 0x80, kRealtimeClass = 0x100 };
int get_priority_class(int* priority_class);
int get_thread_priority(int* thread_priority);
int set_priority_class(int priority_class);
int set_thread_priority(int thread_priority);

}  // namespace ct::timing
