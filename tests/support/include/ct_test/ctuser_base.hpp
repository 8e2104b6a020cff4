#pragma once
// A temporary install base for runs as the unprivileged user `ctuser`: a
// 0755 folder under /tmp holding `base` (CT_BASE, the install layout, into
// which stage programs and libraries are copied) and `home` (owned by
// ctuser, mode 0700), with a USER/LOGNAME of its own. Children started
// through it switch to ctuser (when the test runs as root) and get HOME,
// USER, LOGNAME, CT_BASE and LV_BASE of this base, XDG_RUNTIME_DIR unset,
// plus what `setenv` added. The tree is removed on destruction.

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ct_test {

class CtuserBase {
  public:
    explicit CtuserBase(const std::string& tag = "cu");
    ~CtuserBase();
    CtuserBase(const CtuserBase&) = delete;
    CtuserBase& operator=(const CtuserBase&) = delete;

    // False when the folders could not be made or ctuser is missing.
    bool ok() const { return ok_; }
    const std::string& root() const { return root_; }
    const std::string& base() const { return base_; }
    const std::string& home() const { return home_; }
    const std::string& login() const { return login_; }
    std::string file(const std::string& name) const { return home_ + "/" + name; }
    std::string program(const std::string& name) const { return base_ + "/bin/x86_64/" + name; }
    // The uid and gid the children run as.
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Copies the stage's bin/x86_64/<name> (CT_STAGE) into the base; false
    // when it is missing.
    bool stage_program(const std::string& name);
    // Copies any file into the base's bin/x86_64 as `as`, mode 0755.
    bool install_program(const std::string& source, const std::string& as);
    // Copies the stage's lib/x86_64 into the base (programs find their
    // libraries there through their relative run path).
    bool stage_libraries();
    // Hands a file or folder made by the test to ctuser.
    void give(const std::string& path) const;

    // An environment variable of the children.
    void setenv(const std::string& name, const std::string& value) { extra_[name] = value; }
    // In a child that already runs as ctuser: sets the environment and
    // enters the home folder.
    void apply() const;

    // Runs `fn` as ctuser with this environment in a forked child; its
    // return value, or -1 when the child failed.
    int run(const std::function<int()>& fn) const;
    // Starts argv[0] as ctuser in the background, standard output and error
    // appended to `log`; ended with SIGTERM when the test process ends. The
    // pid, or -1.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& log) const;

  private:
    bool ok_ = false;
    std::string root_, base_, home_, login_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::map<std::string, std::string> extra_;
};

// Runs `fn` in a forked child as the named user (switching only when root;
// an unprivileged process runs it as itself). The child's exit status, or
// -1 (also when the user does not exist).
int run_as_user(const std::string& user, const std::function<int()>& fn);

// A System V key of this test process for `slot` (0..63), distinct between
// processes running at the same time and free of any queue when returned.
int unique_queue_key(int slot);

// Ends a child started by `spawn`: SIGTERM, then SIGKILL after `grace`
// milliseconds; its wait status, or -1.
int stop_child(pid_t pid, int grace_ms = 5000);

}  // namespace ct_test
