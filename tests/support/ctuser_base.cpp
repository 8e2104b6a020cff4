// The temporary install base of runs as ctuser.

#include "ct_test/ctuser_base.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ct_test/unprivileged.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace fs = std::filesystem;

namespace ct_test {
namespace {

// Switches a forked child to `user` when running as root; false on failure.
bool become(const std::string& user) {
    // Without root there is nothing to switch, and the child goes on as the current user. As root,
    // the groups and the group id must change first, since setuid() gives up the right to change
    // them.
    if (geteuid() != 0) return true;
    struct passwd* pw = getpwnam(user.c_str());
    if (!pw) return false;
    return setgroups(0, nullptr) == 0 && setgid(pw->pw_gid) == 0 && setuid(pw->pw_uid) == 0;
}

// A hard link where one can be made and others may already read and run
// the file (a link passes closed folders above the stage), else a copy.
bool copy_file(const std::string& from, const std::string& to, fs::perms mode) {
    std::error_code ec;
    struct stat st;
    // Removed first because the target may be a hard link from an earlier call, and copying onto
    // it would overwrite the stage's own file.
    fs::remove(to, ec);
    // All six read and execute bits are needed: 0755 qualifies for a link, 0750 does not and is
    // copied.
    if (stat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0555) == 0555 &&
        link(from.c_str(), to.c_str()) == 0)
        return true;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    fs::permissions(to, mode, ec);
    return !ec;
}

}  // namespace

// Every early return leaves ok_ unset, so it is true only when all folders exist and the user is
// known. Run as root, the base is meant for ctuser; otherwise for the current user.
CtuserBase::CtuserBase(const std::string& tag) {
    if (geteuid() == 0) {
        struct passwd* pw = getpwnam("ctuser");
        if (!pw) return;
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
    } else {
        uid_ = getuid();
        gid_ = getgid();
    }
    root_ = make_shared_folder(tag);
    if (root_.empty()) return;
    base_ = root_ + "/base";
    home_ = root_ + "/home";
    // The last six characters of the folder's name give each base its own login name, by which the
    // destructor finds the files to remove.
    login_ = "cu" + root_.substr(root_.size() - 6);
    std::error_code ec;
    for (const char* sub : {"/bin/x86_64", "/lib/x86_64", "/config", "/help"}) {
        fs::create_directories(base_ + sub, ec);
        if (ec) return;
    }
    // Set explicitly because the umask may have narrowed the modes, and ctuser must be able to
    // pass through each level.
    for (const char* sub : {"", "/bin", "/bin/x86_64", "/lib", "/lib/x86_64", "/config", "/help"})
        chmod((base_ + sub).c_str(), 0755);
    if (mkdir(home_.c_str(), 0700) != 0) return;
    give(home_);
    ok_ = true;
}

CtuserBase::~CtuserBase() {
    if (!root_.empty()) remove_tree(root_);
    if (!login_.empty()) remove_login_files(login_);
}

bool CtuserBase::stage_program(const std::string& name) {
    const char* stage = std::getenv("CT_STAGE");
    if (!stage) return false;
    return install_program(std::string(stage) + "/bin/x86_64/" + name, name);
}

bool CtuserBase::install_program(const std::string& source, const std::string& as) {
    return copy_file(source, program(as), fs::perms(0755));
}

// Links are recreated as links and regular files go through copy_file(), so a versioned library
// name keeps pointing to its neighbour in the new folder.
bool CtuserBase::stage_libraries() {
    const char* stage = std::getenv("CT_STAGE");
    if (!stage) return false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(std::string(stage) + "/lib/x86_64", ec)) {
        std::string target = base_ + "/lib/x86_64/" + entry.path().filename().string();
        if (entry.is_symlink()) {
            fs::copy_symlink(entry.path(), target, ec);
        } else if (entry.is_regular_file()) {
            if (!copy_file(entry.path(), target, fs::perms(0755))) return false;
        }
    }
    return !ec;
}

// Does nothing unless run as root, where new files would otherwise belong to root and not to the
// user of the base.
void CtuserBase::give(const std::string& path) const {
    if (geteuid() == 0 && chown(path.c_str(), uid_, gid_) != 0)
        std::perror(("chown " + path).c_str());
}

// Changes the environment and working folder of the calling process, so run() and spawn() call it
// just before the user's code or program.
void CtuserBase::apply() const {
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("USER", login_.c_str(), 1);
    ::setenv("LOGNAME", login_.c_str(), 1);
    ::setenv("CT_BASE", base_.c_str(), 1);
    ::setenv("LV_BASE", base_.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    // Applied last, so an extra setting can override those above.
    for (const auto& [name, value] : extra_) ::setenv(name.c_str(), value.c_str(), 1);
    if (chdir(home_.c_str()) != 0) std::perror(home_.c_str());
}

int CtuserBase::run(const std::function<int()>& fn) const {
    return run_unprivileged([&] {
        apply();
        return fn();
    });
}

// Returns the child's id without waiting; the caller has to reap it, for instance with
// stop_child(). A failed switch of user shows as exit status 121, a failed exec as 127.
pid_t CtuserBase::spawn(const std::vector<std::string>& argv, const std::string& log) const {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!become("ctuser")) _exit(121);
        // Set after the switch: a change of credentials clears it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no signal would ever come, so the changed
        // parent id is checked by hand.
        if (getppid() != parent) _exit(1);
        apply();
        // Opened after the switch, so a new log belongs to the user, who needs write access to its
        // folder. Without a log the program keeps the inherited output.
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Returns the low eight bits of the function's result, so 256 comes back as 0. -1 stands for an
// unknown user, a failed fork or a child that did not exit normally within the 30 seconds.
int run_as_user(const std::string& user, const std::function<int()>& fn) {
    if (geteuid() == 0 && !getpwnam(user.c_str())) return -1;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!become(user)) _exit(121);
        int rc = fn();
        std::fflush(nullptr);
        _exit(rc & 0xff);
    }
    int status = wait_child(pid, std::chrono::seconds(30));
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int unique_queue_key(int slot) {
    // A band of 64 keys per live process id (pids stay below 2^22), moved
    // on while the key is taken.
    unsigned band = static_cast<unsigned>(getpid()) % 4194304u;
    for (int tries = 0; tries < 1000; ++tries) {
        // Pid 1000 with slot 3 gives 268435456 + 64000 + 3 = 268499459. The highest band ends at
        // 0x1fffffff, so the key stays a positive int. Slots wrap at 64.
        int key = static_cast<int>(0x10000000u + band * 64u + static_cast<unsigned>(slot & 63));
        // Without IPC_CREAT this only looks the key up; the caller creates the queue.
        if (msgget(key, 0) < 0) return key;
        band = (band + 7919u) % 4194304u;
    }
    return static_cast<int>(0x10000000u + static_cast<unsigned>(slot & 63));
}

// Refuses ids of 0 and below, which kill() would take as a process group or as every process.
int stop_child(pid_t pid, int grace_ms) {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int status = wait_child(pid, std::chrono::milliseconds(grace_ms));
    return status;
}

}  // namespace ct_test
