#pragma once
// A kinetics window as a child of a launched session, driven through the
// screen: fields retyped and read back, option menus chosen, dialog texts
// counted.
#include "program_session.hpp"

#include <cstdint>
#include <string>

namespace fraptest {

using namespace std::chrono_literals;

class ScreenSession : public regions_test::ProgramSession {
  protected:
    explicit ScreenSession(std::string program) : ProgramSession(std::move(program)) {}
    // Replaces the whole text of a field, however long, and enters it.
    void retype(const std::string& field, const std::string& text) {
        const std::string id = find(field);
        ASSERT_FALSE(id.empty()) << field << "\n" << output();
        press(id);
        xdotool("key --clearmodifiers End shift+Home BackSpace");
        if (!text.empty()) xdotool("type --delay 5 '" + text + "'");
        xdotool("key --clearmodifiers Return");
    }
    std::string shown(const std::string& field) { return field_text(find(field)); }
    // Waits until the field shows `text`.
    bool shows(const std::string& field, const std::string& text) {
        return ct_test::wait_until([&] { return shown(field) == text; }, 10s);
    }
    size_t count_of(const char* kind, const std::string& text) {
        size_t n = 0;
        for (const std::string& t : texts(kind)) n += t == text;
        return n;
    }
};

}  // namespace fraptest
