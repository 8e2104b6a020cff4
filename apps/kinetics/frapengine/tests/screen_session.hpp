#pragma once
// A kinetics window as a child of a launched session, driven through the
// screen: fields retyped and read back, option menus chosen, dialog texts
// counted, the plot window's header read back.
#include "program_session.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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
    // The header lines of the plot window titled `title`, as its
    // "Graph > Properties..." editor shows them in its first field (joined
    // by "|"). The menu bar's buttons are told apart by position: File,
    // Graph, ... from the left.
    std::vector<std::string> graph_header(const std::string& title) {
        const std::string shell = find(title);
        if (shell.empty()) return {};
        xdotool("windowraise " + shell);
        const std::vector<regions_test::XWin> tree = tree_of(shell);
        if (tree.empty()) return {};
        std::vector<regions_test::XWin> bar;
        for (const regions_test::XWin& w : tree)
            if (w.y - tree[0].y < 12 && w.width < 100 && w.height < 30) bar.push_back(w);
        std::sort(bar.begin(), bar.end(), [](auto& a, auto& b) { return a.x < b.x; });
        if (bar.size() < 2) return {};
        std::string editor;
        ct_test::wait_until(
            [&] {
                xdotool("mousemove --window " + bar[1].id + " 10 10 click 1");
                // The key is lost when sent before the menu holds the
                // keyboard: then the menu goes and the next pass posts it
                // again.
                xdotool("key --clearmodifiers p");
                editor = find("Graph Properties", 2s);
                if (editor.empty()) xdotool("key --clearmodifiers Escape");
                return !editor.empty();
            },
            30s);
        if (editor.empty()) return {};
        std::string field;
        const std::vector<regions_test::XWin> fields = tree_of(editor);
        for (const regions_test::XWin& w : fields) {
            if (w.x - fields[0].x > 20 && w.width > 100 && w.height < 40) {
                field = w.id;
                break;
            }
        }
        if (field.empty()) return {};
        std::vector<std::string> lines;
        const std::string text = output_text(field);
        for (size_t at = 0;;) {
            const size_t bar_at = text.find('|', at);
            lines.push_back(text.substr(at, bar_at == std::string::npos ? bar_at : bar_at - at));
            if (bar_at == std::string::npos) break;
            at = bar_at + 1;
        }
        return lines;
    }
    size_t count_of(const char* kind, const std::string& text) {
        size_t n = 0;
        for (const std::string& t : texts(kind)) n += t == text;
        return n;
    }
};

}  // namespace fraptest
