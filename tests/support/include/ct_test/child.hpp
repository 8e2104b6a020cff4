#pragma once
// Checks that run in a forked child: libraries that keep process-wide state
// (X connections, an attached session) are driven there, and the first
// failed CT_CHECK comes back to the test through a pipe.

#include <chrono>
#include <functional>
#include <sstream>
#include <string>

namespace ct_test {

struct ChildFailure {
    std::string what;
};

// Runs `body` in a child process; the test fails with the child's first
// failed check, an exception, or an exit other than 0 within `timeout`.
void expect_child_passes(const std::function<void()>& body,
                         std::chrono::seconds timeout = std::chrono::seconds(60));

// Runs `body` in a child process with the test's own assertions: every
// failure it records there is the test's too, at the same place (a fatal
// one ends the body there as it would here). A child that dies, or
// outlasts `timeout` (scaled), fails the test.
void run_in_child(const std::function<void()>& body,
                  std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace ct_test

#define CT_CHECK(cond)                                                                           \
    do {                                                                                         \
        if (!(cond))                                                                             \
            throw ::ct_test::ChildFailure{std::string(__FILE__ ":") + std::to_string(__LINE__) + \
                                          ": " #cond};                                           \
    } while (0)

#define CT_CHECK_EQ(a, b)                                                                        \
    do {                                                                                         \
        auto va_ = (a);                                                                          \
        auto vb_ = (b);                                                                          \
        if (!(va_ == vb_)) {                                                                     \
            std::ostringstream os_;                                                              \
            os_ << __FILE__ << ":" << __LINE__ << ": " #a " == " #b " (" << va_ << " vs " << vb_ \
                << ")";                                                                          \
            throw ::ct_test::ChildFailure{os_.str()};                                            \
        }                                                                                        \
    } while (0)
