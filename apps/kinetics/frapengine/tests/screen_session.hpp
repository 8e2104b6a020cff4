#pragma once
// A kinetics window as a child of a launched session, driven through the
// screen: fields retyped and read back, option menus chosen, dialog texts
// counted.
#include "program_session.hpp"

#include <cstdint>
#include <string>

#include "ct_test/xwd.hpp"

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
    // The colour at an item's corner, where an armed menu entry draws its
    // shadow.
    uint32_t corner(const std::string& id) {
        ct_test::XwdImage image;
        std::string error;
        if (!ct_test::grab_window(xvfb_.display(), std::stoul(id), env_.file("item.xwd"),
                                  env_.file("xwd.log"), &image, &error) ||
            image.rgb.empty())
            return 0xffffffffu;
        return image.rgb[0];
    }
    // Chooses an entry of an option menu: posts it, points at the entry
    // until it shows armed, takes it with Return and waits for the menu to
    // go.
    void choose(const std::string& menu, const std::string& label) {
        const bool armed = ct_test::wait_until(
            [&] {
                click(menu);
                const std::string item = find(label, 2s);
                if (item.empty()) return false;
                const uint32_t plain = corner(item);
                const bool lit = ct_test::wait_until(
                    [&] {
                        xdotool("mousemove --window " + item + " 4 4 mousemove --window " + item +
                                " 6 5");
                        return corner(item) != plain;
                    },
                    2s);
                if (!lit) xdotool("key --clearmodifiers Escape");
                return lit;
            },
            30s);
        ASSERT_TRUE(armed) << label << "\n" << names();
        xdotool("key --clearmodifiers Return");
        ASSERT_TRUE(ct_test::wait_until([&] {
            return xdotool("search --onlyvisible --name '^" + label + "$'").empty();
        })) << label;
    }
    size_t count_of(const char* kind, const std::string& text) {
        size_t n = 0;
        for (const std::string& t : texts(kind)) n += t == text;
        return n;
    }
};

}  // namespace fraptest
