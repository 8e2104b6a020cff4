#pragma once
// Counting dialog texts in a sink that lasts for the whole test process, as
// the kinetics windows' in-process tests keep one program for all tests.
#include <gtest/gtest.h>

#include <string>

#include "formkit/dialog_hook.h"

namespace fraptest {

// Records of that kind and text in the sink from record `first` on.
inline size_t count_in_sink(const std::string& sink, const char* kind, const std::string& text,
                            size_t first = 0) {
    const auto records = formkit::read_dialog_records(sink);
    size_t n = 0;
    for (size_t i = first; i < records.size(); ++i)
        n += records[i].first == kind && records[i].second == text;
    return n;
}

// A test that counts only the dialogs written since it began; `Sink` is the
// process's sink path.
template <const std::string& Sink>
class OwnDialogs : public testing::Test {
  protected:
    void SetUp() override { first_ = formkit::read_dialog_records(Sink).size(); }
    size_t count_of(const char* kind, const std::string& text) const {
        return count_in_sink(Sink, kind, text, first_);
    }
    size_t first_ = 0;
};

}  // namespace fraptest
