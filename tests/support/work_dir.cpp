#include "ct_test/work_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

namespace ct_test {

WorkDir::WorkDir(const std::string& tag, bool set_identity, bool become_home) {
    // A bench run's watcher names the folder its work folders go in.
    const char* root = std::getenv("CT_WORK_ROOT");
    std::string templ =
        std::string(root && *root ? root : "/tmp") + "/ct" + tag.substr(0, 8) + ".XXXXXX";
    std::string buf = templ;
    if (!mkdtemp(buf.data())) {
        ADD_FAILURE() << "mkdtemp failed for " << templ;
        return;
    }
    path_ = buf;
    if (become_home) setenv("HOME", path_);
    if (set_identity) {
        // A user name of its own keeps per-user files (id files, semaphores)
        // of parallel tests apart.
        user_ = "ct" + path_.substr(path_.size() - 6);
        setenv("USER", user_);
        setenv("LOGNAME", user_);
    }
}

WorkDir::~WorkDir() {
    for (auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    if (!path_.empty()) remove_tree(path_);
    if (!user_.empty()) remove_login_files(user_);
}

void WorkDir::remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

void WorkDir::setenv(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void WorkDir::unsetenv(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

namespace {
std::vector<std::string>& exit_removals() {
    static auto* paths = new std::vector<std::string>;
    return *paths;
}
pid_t g_removing_pid = 0;
// Only in the process that registered: a forked child's exit (a death
// test's) leaves the roots its parent still uses.
void remove_at_exit() {
    if (getpid() != g_removing_pid) return;
    for (const auto& path : exit_removals()) remove_tree(path);
}
}  // namespace

WorkDir& controller_root(const std::string& tag, bool become_home) {
    // Never destroyed: static objects of the controller may still read the
    // environment while the process ends.
    auto* dir = new WorkDir(tag, false, become_home);
    dir->setenv("mc770_lv", dir->path());
    ::mkdir(dir->file("config").c_str(), 0755);
    static std::once_flag registered;
    std::call_once(registered, [] {
        g_removing_pid = getpid();
        std::atexit(remove_at_exit);
    });
    exit_removals().push_back(dir->path());
    return *dir;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(f) << "cannot write " << path;
    f << text;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void remove_login_files(const std::string& login) {
    if (login.empty() || login.find('/') != std::string::npos) return;
    // The session's program registry, kept from one program to the next
    // until the session shuts down.
    ::unlink(("/tmp/.Celestor_PIDS_" + login).c_str());
}

}  // namespace ct_test
