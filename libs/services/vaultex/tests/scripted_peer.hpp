#pragma once
// A scripted connector for the client's message discipline: a forked process
// that owns a private queue published as the session's, answers each request
// with the next reply of its script and reports what it received through a
// pipe. It speaks the queue protocol but knows no server.

#include <fcntl.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "ct_test/wait.hpp"
#include "imwin/imwin.h"
#include "vaultex/vaultex_access.h"

namespace vaultex_test {

struct Scripted {
    int code;          // reply code; -1: send nothing for this request
    std::string text;  // reply text; with `block` the text goes in an arena block
    bool block = false;
    bool unasked = false;  // sent to the last client without a request first
};

// What the peer took off the queue.
struct Received {
    long type;
    int code;
    long bytes;  // size of the message body (code and text)
    int text_length;
};

class ScriptedPeer {
  public:
    explicit ScriptedPeer(std::vector<Scripted> script) {
        for (int tries = 0; tries < 100 && queue_ < 0; ++tries) {
            key_ = key_t((getpid() * 7919L + tries * 104729L) & 0x3fffffff) + 1;
            queue_ = msgget(key_, IPC_CREAT | IPC_EXCL | 0600);
        }
        if (pipe(report_) != 0) return;
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(report_[0]);
            serve(script);
            _exit(0);
        }
        close(report_[1]);
        fcntl(report_[0], F_SETFL, O_NONBLOCK);
        IWSetConfig("^VAULTEX_MSG_QKEY", std::to_string(long(key_)).c_str());
        IWSetConfig("^VAULTEX_CONNECTOR_PID", std::to_string(long(pid_)).c_str());
    }

    ~ScriptedPeer() {
        stop();
        if (queue_ >= 0) msgctl(queue_, IPC_RMID, nullptr);
        close(report_[0]);
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // The requests received so far.
    std::vector<Received> received() {
        Received r;
        while (read(report_[0], &r, sizeof r) == ssize_t(sizeof r)) log_.push_back(r);
        return log_;
    }

    int queue() const { return queue_; }
    pid_t pid() const { return pid_; }

  private:
    void serve(const std::vector<Scripted>& script) {
        long client = 0;
        for (const Scripted& step : script) {
            VAULTEX_AccessMessage m{};
            if (step.unasked) {
                m.type = client;
            } else {
                ssize_t n = msgrcv(queue_, &m, VAULTEX_RECEIVE_BYTES, 0, 0);
                if (n < 0) return;
                Received r{m.type, m.code, long(n), int(strnlen(m.text, sizeof m.text))};
                if (write(report_[1], &r, sizeof r) != ssize_t(sizeof r)) return;
                if (m.type != VAULTEX_OOB_TYPE) client = m.type;
            }
            if (m.type == VAULTEX_OOB_TYPE || step.code < 0) continue;
            std::string text = step.text;
            if (step.block) {
                void* b = IWAlcSHM(1, step.text.size() + 1);
                std::memcpy(b, step.text.c_str(), step.text.size() + 1);
                text = std::to_string(long(reinterpret_cast<uintptr_t>(b)));
            }
            // Become the last receiver (type 1 is no client's), reply, and
            // wait until the client was the last receiver: it took the reply.
            VAULTEX_AccessMessage mark{};
            mark.type = 1;
            msgsnd(queue_, &mark, 5, 0);
            msgrcv(queue_, &mark, VAULTEX_RECEIVE_BYTES, 1, 0);
            VAULTEX_AccessMessage out{};
            out.type = m.type;
            out.code = step.code;
            std::strncpy(out.text, text.c_str(), VAULTEX_MAX_TEXT);
            msgsnd(queue_, &out, 4 + std::strlen(out.text) + 1, 0);
            ct_test::wait_until(
                [&] {
                    msqid_ds info{};
                    return msgctl(queue_, IPC_STAT, &info) != 0 || long(info.msg_lrpid) == m.type;
                },
                std::chrono::seconds(30));
        }
        pause();
    }

    key_t key_ = 0;
    int queue_ = -1;
    int report_[2] = {-1, -1};
    pid_t pid_ = -1;
    std::vector<Received> log_;
};

}  // namespace vaultex_test
