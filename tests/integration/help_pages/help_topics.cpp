/*
 * Collects the help topics named in a source tree and checks whether a topic leads to a readable
 * page. scan_tree loads the sources with comments blanked, then scan_calls takes literal topics
 * straight from the help calls and compares other arguments with the kForwarders table. Table
 * entries met this way gather in a shared set, and a second pass searches the sources for the
 * topics behind them. An argument that holds no literal, is not null and matches no entry ends in
 * Scan::untraced. page_fault stands apart and judges one topic at a time.
 */
#include "help_topics.hpp"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "page.hpp"

namespace help_topics {

namespace {

namespace fs = std::filesystem;

// A help call whose topic is not written at the call: where its topics come
// from. `callers` (a pattern whose first group is a topic) is matched in the
// sources under `caller_dir`; without it the topics arrive through the form
// library's own calls, which the scan reads where the programs make them.
struct Forwarder {
    // Compared for equality with Source::rel, so it is written relative to the scanned root.
    const char* file;
    // Compared after trimmed() has run, so it has single blanks even where the call spans several
    // lines.
    const char* argument;  // the call's topic argument as written
    // A prefix of the relative path; "" admits the whole tree. It must not be null where `callers`
    // is set, because scan_tree builds a std::string from it.
    const char* caller_dir;
    const char* callers;
    const char* unless;  // a file matching this is left out of `callers`
};

const Forwarder kForwarders[] = {
    // The form library's plumbing between its help calls.
    {"libs/formkit/core/buttons.cpp", "topic", nullptr, nullptr, nullptr},
    {"libs/formkit/core/buttons.cpp", "copy", nullptr, nullptr, nullptr},
    {"libs/formkit/core/help.cpp", "static_cast<const char*>(topic)", nullptr, nullptr, nullptr},
    {"libs/formkit/core/lists.cpp", "w, client, call", nullptr, nullptr, nullptr},
    {"libs/formkit/core/twins.cpp", "topic", nullptr, nullptr, nullptr},
    {"libs/services/procdlg/twins.cpp", "text", nullptr, nullptr, nullptr},
    // A processing dialog's topic is its help tag, else its menu title.
    {"libs/services/procdlg/dialog.cpp", "region->helpTag", "",
     R"re(IPSetMenuTitle\(\s*"([^"]*)")re", R"re(IPSetHelpTag\s*\()re"},
    {"acquisition/experiment/src/action_dialogs.cpp", "help_topic", "acquisition/experiment/",
     R"re(finish_action_dialog\(\s*"([^"]*)")re", nullptr},
    {"apps/desktop/framereel/src/framereel.cpp", "HELP_NAME_STR", "apps/desktop/framereel/",
     R"re(HELP_NAME_STR\s*=\s*"([^"]*)")re", nullptr},
    {"apps/desktop/printerdesk/src/printerdesk.cpp", "HELP_NAME_STR", "apps/desktop/printerdesk/",
     R"re(HELP_NAME_STR\s*=\s*"([^"]*)")re", nullptr},
    {"apps/kinetics/common/tool_window.cpp", "help", "apps/kinetics/",
     R"re(add_status_and_buttons\([^;]*?"([^"]*)"\s*\))re", nullptr},
    {"apps/localization/common/views/histogram_window.cpp", "const_cast<char*>(l.help)",
     "apps/localization/common/views/", R"re(static const Look \w+\{\s*"[^"]*"\s*,\s*"([^"]*)")re",
     nullptr},
    {"apps/regions/pixelprobe/src/window.cpp", "static_cast<const char*>(topic)",
     "apps/regions/pixelprobe/", R"re(graph_window\(\s*"[^"]*"\s*,\s*"([^"]*)")re", nullptr},
    {"engines/otf/yqp/tbkiomenu_x86_64.cpp", "g.help", "engines/otf/",
     R"re(tbkiomenu\(\s*"[^"]*"\s*,\s*"[^"]*"\s*,\s*"([^"]*)")re", nullptr},
    {"engines/otf/yqp/tbkiomenu_x86_64.cpp", "g.help", "engines/otf/",
     R"re(importmenu::Spec \w+\{\s*"[^"]*"\s*,\s*"([^"]*)")re", nullptr},
};

const char* const kHelpCalls[] = {"WMAddHelpButton", "wmaddhelpbutton_", "WMPresentHelp",
                                  "IPSetHelpTag",    "ipsethelptag_",    "WMHelpCB"};

// A file that cannot be opened gives an empty string, not an error.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The source with its comments blanked (newlines kept), literals untouched.
std::string without_comments(const std::string& s) {
    // Blanking in a copy of equal length keeps offsets and line numbers those of the file, which
    // line_of relies on.
    std::string out = s;
    for (size_t i = 0; i < s.size(); i++) {
        // Literals are stepped over whole, so a // inside a string does not start a comment. A
        // backslash skips the character after it, so an escaped quote does not end the literal.
        if (s[i] == '"' || s[i] == '\'') {
            const char q = s[i];
            for (i++; i < s.size() && s[i] != q; i++)
                if (s[i] == '\\') i++;
        } else if (s.compare(i, 2, "//") == 0) {
            for (; i < s.size() && s[i] != '\n'; i++) out[i] = ' ';
        } else if (s.compare(i, 2, "/*") == 0) {
            const size_t end = s.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? s.size() : end + 2;
            for (; i < stop; i++)
                if (s[i] != '\n') out[i] = ' ';
            // The loop stops one past the comment and the outer i++ would step over that
            // character, which may be a quote that opens a literal.
            i--;
        }
    }
    return out;
}

// The string literals in a piece of source (escapes as written).
std::vector<std::string> literals(const std::string& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size(); i++) {
        // Character literals are skipped so that '"' does not open a string.
        if (s[i] == '\'') {
            for (i++; i < s.size() && s[i] != '\''; i++)
                if (s[i] == '\\') i++;
        } else if (s[i] == '"') {
            std::string text;
            for (i++; i < s.size() && s[i] != '"'; i++) {
                // Drops the backslash and keeps the character after it, so an escaped quote
                // becomes part of the text.
                if (s[i] == '\\' && i + 1 < s.size()) i++;
                text += s[i];
            }
            out.push_back(text);
        }
    }
    return out;
}

// The end of the bracketed text opened at `open` (the index of its '('), or
// of an argument list's current argument when `argument_only`.
size_t closing(const std::string& s, size_t open, bool argument_only) {
    // With `open` at a '(' the depth goes to 1 and the matching ')' brings it back to 0. With
    // `argument_only` the scan starts inside the list at depth 0, so a comma at that depth ends
    // the argument, or the list's own ')' does by taking the depth to -1. Commas in nested
    // brackets are passed over. Unclosed text gives s.size().
    int depth = 0;
    for (size_t i = open; i < s.size(); i++) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            for (i++; i < s.size() && s[i] != c; i++)
                if (s[i] == '\\') i++;
        } else if (c == '(' || c == '{' || c == '[') {
            depth++;
        } else if (c == ')' || c == '}' || c == ']') {
            if (--depth <= 0 && !argument_only) return i;
            if (depth < 0) return i;
        } else if (c == ',' && argument_only && depth == 0) {
            return i;
        }
    }
    return s.size();
}

// Also folds each inner run of whitespace into one blank, so "w,\n    client, call" becomes "w,
// client, call" and can equal a table entry.
std::string trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) b++;
    std::string out;
    for (char c : s.substr(b)) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

bool identifier_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The identifier just before `at`, blanks skipped.
std::string word_before(const std::string& s, size_t at) {
    // Gives "" when something other than an identifier comes first, as after ';' or '{'.
    size_t e = at;
    while (e > 0 && std::isspace(static_cast<unsigned char>(s[e - 1]))) e--;
    size_t b = e;
    while (b > 0 && identifier_char(s[b - 1])) b--;
    return s.substr(b, e - b);
}

bool is_null(const std::string& e) {
    return e == "nullptr" || e == "NULL" || e == "0";
}

struct Source {
    std::string rel;   // relative to the root
    std::string text;  // comments blanked
};

int line_of(const std::string& s, size_t at) {
    int line = 1;
    for (size_t i = 0; i < at && i < s.size(); i++) line += s[i] == '\n';
    return line;
}

void scan_calls(const Source& src, Scan& scan, std::set<const Forwarder*>& used) {
    const std::string& s = src.text;
    for (const char* name : kHelpCalls) {
        const std::string n = name;
        for (size_t at = s.find(n); at != std::string::npos; at = s.find(n, at + n.size())) {
            // Accepts whole identifiers only; a help call's name inside a longer name is passed
            // over.
            if ((at > 0 && identifier_char(s[at - 1])) ||
                (at + n.size() < s.size() && identifier_char(s[at + n.size()])))
                continue;
            size_t p = at + n.size();
            while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) p++;
            std::string argument;
            if (p < s.size() && s[p] == '(') {
                // A declaration or definition, not a call.
                const std::string before = word_before(s, at);
                // A word in front is read as a return type, as in "void WMPresentHelp(", except
                // for the two keywords that can precede a call.
                if (!before.empty() && before != "return" && before != "else") continue;
                // Leaves out both brackets: with '(' at 10 and ')' at 20, it takes the 9
                // characters from 11 to 19.
                argument = s.substr(p + 1, closing(s, p, false) - p - 1);
            } else if (n == "WMHelpCB" && p < s.size() && s[p] == ',') {
                // Given as a callback: its client data is the topic.
                argument = s.substr(p + 1, closing(s, p + 1, true) - p - 1);
            } else {
                continue;
            }
            const std::string arg = trimmed(argument);
            const std::vector<std::string> found = literals(arg);
            // Each literal in the argument list counts, whichever parameter it fills, so a choice
            // such as c ? "A" : "B" gives both topics.
            for (const std::string& t : found) scan.topics[t].insert(src.rel);
            if (!found.empty() || is_null(arg)) continue;
            bool traced = false;
            for (const Forwarder& f : kForwarders)
                if (src.rel == f.file && arg == f.argument) {
                    traced = true;
                    // The loop goes on after a match because entries may share file and argument,
                    // as the two for "g.help" do, and each has its own `callers` pattern.
                    used.insert(&f);
                }
            if (!traced)
                scan.untraced.push_back(src.rel + ":" + std::to_string(line_of(s, at)) + ": " + n +
                                        " with " + arg);
        }
    }
}

}  // namespace

Scan scan_tree(const std::string& root) {
    std::vector<Source> sources;
    const fs::path base(root);
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string leaf = it->path().filename().string();
        if (it->is_directory()) {
            // Matches by directory name at any depth; "build" is a prefix, so "build-debug" is
            // left out too.
            if (leaf == "tests" || leaf == "fuzz" || leaf.rfind("build", 0) == 0 || leaf[0] == '.')
                it.disable_recursion_pending();
            continue;
        }
        const std::string ext = it->path().extension().string();
        if (ext != ".cpp" && ext != ".c" && ext != ".h" && ext != ".hpp") continue;
        sources.push_back(
            {fs::relative(it->path(), base).string(), without_comments(read_all(it->path()))});
    }
    Scan scan;
    std::set<const Forwarder*> used;
    // This pass must finish over all sources first: `used` is complete only then, and a
    // forwarder's callers may be in files read before or after it.
    for (const Source& src : sources) scan_calls(src, scan, used);
    for (const Forwarder* f : used) {
        if (!f->callers) continue;
        // Kept in a named object because the sregex_iterator below refers to it while it runs.
        const std::regex callers(f->callers);
        const std::string dir = f->caller_dir;
        for (const Source& src : sources) {
            if (src.rel.compare(0, dir.size(), dir) != 0) continue;
            // One match of `unless` drops the whole file, not just the call near it.
            if (f->unless && std::regex_search(src.text, std::regex(f->unless))) continue;
            for (std::sregex_iterator m(src.text.begin(), src.text.end(), callers), end; m != end;
                 ++m)
                scan.topics[(*m)[1].str()].insert(src.rel);
        }
    }
    return scan;
}

std::string page_fault(const std::string& help_dir, const std::string& topic) {
    // "Viewer  Line  graph" gives the name "Viewer" and the section "Line graph"; without a blank,
    // the whole topic is the name.
    const size_t blank = topic.find(' ');
    const std::string name = topic.substr(0, blank);
    const std::string section = blank == std::string::npos ? "" : trimmed(topic.substr(blank + 1));
    std::string path = help_dir + "/" + name + ".htm";
    struct stat st;
    // Turns ".htm" into ".html", so the shorter name wins when both pages exist.
    if (::stat(path.c_str(), &st) != 0) path += "l";
    if (::stat(path.c_str(), &st) != 0) return "no page " + name + ".htm or " + name + ".html";
    show_help::Page page;
    std::string error;
    if (!show_help::load_page(path, help_dir, &page, &error)) return error;
    if (!section.empty() && page.anchor_offset(section) == std::string::npos)
        return path + " has no section #" + section;
    return "";
}

}  // namespace help_topics
