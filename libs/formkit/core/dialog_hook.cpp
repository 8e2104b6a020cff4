// The dialog hook: message dialogs written to a sink file and answered from
// a script.

#include "core/dialog_hook.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>

#include "formkit/dialog_hook.h"

namespace formkit {
namespace {

// Keeps one process-wide hook that appends each dialog to a sink file as a line of kind, tab and
// escaped text, and hands out scripted answers in the order they were queued. The state sits in
// one object behind a mutex; helpers that are handed the Hook rely on their caller to hold it.
// Only dialog_hooked reads the environment, so a record made before it or WMSetDialogHook has run
// is dropped. The readers turn a sink file back into kinds and texts.
struct Hook {
    std::mutex lock;
    bool checked_env = false;
    bool active = false;
    std::string sink;
    std::deque<std::string> answers;
    bool warning_last = false;  // the last record is a warning's, details may follow
    std::string unanswered;     // the last prompt that found no answer
};

Hook& hook() {
    static Hook h;
    return h;
}

// Keeps a record on one line with one separating tab; the backslash is doubled so that unescape
// can tell a real line break from a typed backslash followed by n.
std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // A lone backslash at the end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        // Any other escaped character stands for itself, which also turns a doubled backslash into
        // one.
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

bool can_open(const std::string& path) {
    // Append mode creates a missing file and leaves earlier records in place.
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return false;
    std::fclose(f);
    return true;
}

int load_answers(Hook& h, const char* path) {
    std::ifstream in(path);
    if (!in) return -1;
    int n = 0;
    for (std::string line; std::getline(in, line); n++) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An empty line is an answer too and counts in the result; lines go behind answers already
        // queued.
        h.answers.push_back(line);
    }
    return n;
}

// Caller holds the lock.
void check_env(Hook& h) {
    if (h.checked_env) return;
    // Set before the tests, so a missing or unopenable sink is not tried again.
    h.checked_env = true;
    const char* sink = std::getenv("WM_DIALOG_SINK");
    if (!sink || !*sink || !can_open(sink)) return;
    h.active = true;
    h.sink = sink;
    if (const char* answers = std::getenv("WM_DIALOG_ANSWERS"); answers && *answers)
        load_answers(h, answers);
}

}  // namespace

bool dialog_hooked() {
    Hook& h = hook();
    std::lock_guard<std::mutex> g(h.lock);
    check_env(h);
    return h.active;
}

namespace {

// Caller holds the lock.
void write_record(Hook& h, const char* kind, const std::string& text) {
    if (!h.active) return;
    // A DETAILS record resets the flag as well, so a warning takes one details record at most.
    h.warning_last = std::strcmp(kind, "WARNING") == 0;
    FILE* f = std::fopen(h.sink.c_str(), "a");
    if (!f) return;
    std::fprintf(f, "%s\t%s\n", kind, escape(text).c_str());
    std::fclose(f);
}

}  // namespace

void dialog_record(const char* kind, const std::string& text) {
    Hook& h = hook();
    std::lock_guard<std::mutex> g(h.lock);
    write_record(h, kind, text);
}

void dialog_record_details(const std::string& text) {
    Hook& h = hook();
    std::lock_guard<std::mutex> g(h.lock);
    if (h.warning_last) write_record(h, "DETAILS", text);
}

void dialog_no_warning() {
    Hook& h = hook();
    std::lock_guard<std::mutex> g(h.lock);
    h.warning_last = false;
}

bool dialog_answer(std::string* answer) {
    Hook& h = hook();
    std::lock_guard<std::mutex> g(h.lock);
    if (h.answers.empty()) return false;
    *answer = h.answers.front();
    h.answers.pop_front();
    h.unanswered.clear();
    return true;
}

bool dialog_prompt_repeats(const std::string& key) {
    Hook& h = hook();
    std::lock_guard<std::mutex> g(h.lock);
    // After an answer, keys A, A give false then true; A, B, A give false each time, since only
    // the latest key is kept.
    const bool repeats = h.unanswered == key;
    h.unanswered = key;
    return repeats;
}

std::vector<std::pair<std::string, std::string>> read_dialog_records(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> records;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // The first tab is the separator, as escape leaves none in the text; a line without one
        // becomes a kind with empty text.
        size_t tab = line.find('\t');
        if (tab == std::string::npos)
            records.emplace_back(line, "");
        else
            records.emplace_back(line.substr(0, tab), unescape(line.substr(tab + 1)));
    }
    return records;
}

std::vector<std::string> read_dialog_texts(const std::string& path, const std::string& kind) {
    std::vector<std::string> texts;
    for (const auto& [k, text] : read_dialog_records(path))
        if (k == kind) texts.push_back(text);
    return texts;
}

}  // namespace formkit

using namespace formkit;

extern "C" {

int WMSetDialogHook(const char* sink_path) {
    Hook& h = hook();
    std::lock_guard<std::mutex> g(h.lock);
    // An explicit call, even a failed one, keeps the environment from being read later.
    h.checked_env = true;
    // Answers queued earlier are lost here, so a script has to be queued after the sink is set.
    h.answers.clear();
    h.active = false;
    h.warning_last = false;
    h.unanswered.clear();
    h.sink.clear();
    if (!sink_path || !can_open(sink_path)) return 0;
    h.active = true;
    h.sink = sink_path;
    return 1;
}

int WMDialogHookActive(void) {
    return dialog_hooked() ? 1 : 0;
}

void WMPushDialogAnswer(int answer) {
    Hook& h = hook();
    std::lock_guard<std::mutex> g(h.lock);
    h.answers.push_back(std::to_string(answer));
}

void WMPushDialogString(const char* text) {
    Hook& h = hook();
    std::lock_guard<std::mutex> g(h.lock);
    h.answers.push_back(text ? text : "");
}

int WMLoadDialogAnswers(const char* path) {
    if (!path) return -1;
    Hook& h = hook();
    std::lock_guard<std::mutex> g(h.lock);
    return load_answers(h, path);
}

void WMClearDialogAnswers(void) {
    Hook& h = hook();
    std::lock_guard<std::mutex> g(h.lock);
    h.answers.clear();
}

int WMDialogAnswersLeft(void) {
    Hook& h = hook();
    std::lock_guard<std::mutex> g(h.lock);
    return int(h.answers.size());
}

}  // extern "C"
