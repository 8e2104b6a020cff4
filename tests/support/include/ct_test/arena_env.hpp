#pragma once
// Isolation of one test's session arena: a private work folder (HOME, USER,
// LOGNAME) plus an IPC user id of its own (CT_IPC_UID, so its System V keys
// and id file never meet another test's), a temporary CT_BASE that links the
// build's stage, XDG_RUNTIME_DIR unset, and removal of every segment,
// semaphore and file of that identity before and after the test, also when it
// fails.

#include <string>

#include "ct_test/work_dir.hpp"

namespace ct_test {

class ArenaEnv {
  public:
    // Heap sizes that keep tests small.
    static constexpr size_t kSmallHeap = 4u << 20;     // for SMCreateArena
    static constexpr size_t kSessionHeap = 32u << 20;  // for the session core

    explicit ArenaEnv(const std::string& tag = "ar");
    ~ArenaEnv();
    ArenaEnv(const ArenaEnv&) = delete;
    ArenaEnv& operator=(const ArenaEnv&) = delete;

    WorkDir& dir() { return dir_; }
    const std::string& home() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    const std::string& user() const { return dir_.user(); }
    // The CT_IPC_UID of this test and the System V key of one of its ids.
    unsigned ipc_uid() const { return uid_; }
    int key(int id) const;
    // The temporary install base (CT_BASE); its config/ is a real folder.
    const std::string& base() const { return base_; }
    // The arena id file of this identity.
    std::string id_file() const;
    // Runs the stage's session_launcher with one command ("start", "stop",
    // "status"), its output appended to `log`; its exit status, or -1.
    int session_launcher(const std::string& command, const std::string& log) const;

    // Removes every segment, semaphore and file of this identity.
    void cleanup() const;

  private:
    WorkDir dir_;
    unsigned uid_ = 0;
    std::string base_;
};

// True when a System V shared-memory segment or semaphore set has the key.
bool shm_key_exists(int key);
bool sem_key_exists(int key);

}  // namespace ct_test
