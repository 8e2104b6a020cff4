#pragma once
// A launched session under its own X server for ChainForge: small image
// files, the dialog records, a request-queue key of the test's own, and the
// program's window driven in this process.
#include "monitor_session.hpp"
// clang-format off
#include <Xm/List.h>
#include <Xm/Xm.h>
// clang-format on
#include <sys/msg.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "chainforge.hpp"
#include "ct_test/ctuser_base.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "xt_pump.hpp"

namespace chainforge_test {

using namespace std::chrono_literals;

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A 4 x 4 x 1 image file of unsigned 16-bit pixels.
inline void write_image(const std::string& path, int stream = 40) {
    ASSERT_EQ(IMOpen(stream, path.c_str(), "new"), 0) << path;
    ASSERT_EQ(IMCrHdr3(stream, 4, 4, 1, 1, 1, 1, 0, 6), 0);
    const float wave = 528;
    ASSERT_EQ(IMAlWav(stream, 1, &wave), 0);
    ASSERT_EQ(IMWrHdr2(stream, 1), 0);
    std::vector<uint16_t> plane(16, 7);
    ASSERT_EQ(IMPosnZWTP(stream, 0, 0, 0, 0), 0);
    ASSERT_EQ(IMWrSec(stream, plane.data()), 0);
    ASSERT_EQ(IMWrHdr(stream, "test", 0, 0, 7, 7), 0);
    IMClose(stream);
}

class ChainForgeSession : public monitor_test::MonitorSession {
  protected:
    void SetUp() override {
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        sink_ = env_.file("dialogs.txt");
        key_ = ct_test::unique_queue_key(0);
        env_.dir().setenv(chainforge::kQueueKeySetting, std::to_string(key_));
        env_.dir().setenv("LV_DATA", env_.home());
        registry_ = "/tmp/.Celestor_PIDS_" + env_.user();
    }
    void TearDown() override {
        if (int id = msgget(key_, 0); id >= 0) msgctl(id, IPC_RMID, nullptr);
        std::remove(registry_.c_str());
        MonitorSession::TearDown();
    }

    // Starts the window here with the dialog hook on.
    void start(std::vector<std::string> args) {
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        args.insert(args.begin(), "ChainForge");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(chainforge::Start(int(args.size()), argv.data()), chainforge::kRunLoop);
    }

    // Handles X events and timers until `cond` holds, at most `timeout`.
    bool pump_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 20s) {
        return formkit_test::pump_until(WMRetAppContext(), cond, timeout);
    }

    std::vector<std::string> texts(const char* kind) {
        return formkit::read_dialog_texts(sink_, kind);
    }

    // The items the list on the screen shows.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        XmStringTable items = nullptr;
        int count = 0;
        XtVaGetValues(chainforge::FileListWidget(), XmNitems, &items, XmNitemCount, &count,
                      nullptr);
        for (int i = 0; i < count; ++i) {
            char* text = nullptr;
            XmStringGetLtoR(items[i], const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text);
            out.push_back(text ? text : "");
            XtFree(text);
        }
        return out;
    }

    std::string sink_, registry_;
    key_t key_ = 0;
};

}  // namespace chainforge_test
