#pragma once
// The fixture of the link's unit tests: a private HOME, a fresh link, the
// message sinks recorded instead of shown, and a small program record that
// names the transport.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controller_client/pctalk.h"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace link_test {

struct RecordingUi {
    std::vector<std::string> errors, warnings, posts, infos, questions, statuses, logs;
    std::vector<std::string> host_prompts;  // the prompt's preset texts
    std::vector<int> post_seconds;
    int answer = 1;     // the question's answer (1 = the button)
    int shutdowns = 0;  // shutdown sequences run
    std::function<void()> on_show_info;
    bool errors_to_stderr = false;

    void clear() {
        errors.clear();
        warnings.clear();
        posts.clear();
        infos.clear();
        questions.clear();
        statuses.clear();
        logs.clear();
        host_prompts.clear();
        post_seconds.clear();
    }
    static std::string joined(const std::vector<std::string>& list) {
        std::string out;
        for (size_t i = 0; i < list.size(); i++) out += (i ? "|" : "") + list[i];
        return out;
    }
};

RecordingUi& ui();

inline bool wait_for(const std::function<bool()>& condition) {
    return ct_test::wait_until(condition, std::chrono::seconds(10));
}

class LinkFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    ct_test::WorkDir& work() { return work_; }
    // Names the transport and port in the program record.
    void set_transport(const std::string& word, int port);
    void set_speed(int speed);
    // A network link to 127.0.0.1:port without the start-up handshake.
    void connect_to(int port);
    // Error dialogs also go to standard error (for death tests).
    void errors_to_stderr() { ui().errors_to_stderr = true; }

  private:
    ct_test::WorkDir work_{"lnk"};
};

// Hidden refresh keywords (and RECORD, SAVEDEF) that record their dispatch.
void register_refresh_recorder();
int refresh_keyword_count();
const std::vector<std::string>& refreshes();

// Fields of the test's program record.
char* response();
float& x();
float& y();
float& z();
float& photosensor();
void set_shutters(int illumination, int camera);  // first illumination shutter active
// Frees the shutter lists the loader made for the record (init_shutter_lists)
// and leaves the record without any.
void free_shutter_lists();
std::vector<int> illumination_active();
std::vector<int> camera_active();
void set_ep_filters(int count);
int active_nd();
int active_ex();
int active_em();
int active_ep();
void set_macro_running(int running);
// Emission filter-wheel sets and the active one.
void set_em_sets(const std::vector<std::string>& names, int active);

}  // namespace link_test
