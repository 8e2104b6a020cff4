/*
 * Gives one test its own IPC identity and install base, and removes what is left under that
 * identity. The constructor clears inherited settings, searches for a user id whose System V keys
 * are all free, exports it, builds a base folder from the stage and then cleans up. The destructor
 * runs the same cleanup. The keys probed, handed out and removed all come from one mapping of user
 * id and object id, so the three stay in step.
 */
#include "ct_test/arena_env.hpp"

#include <fcntl.h>
#include <glob.h>
#include <semaphore.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "ct_test/process.hpp"

namespace ct_test {
namespace {

// Ids of the per-user objects: focus and lock semaphores, control and data
// segment.
constexpr int kIds[] = {67, 68, 70, 78};

// Settings and switches that the environment could otherwise leak into a test.
constexpr const char* kCleared[] = {
    "XDG_RUNTIME_DIR", "CT_SHMSTADDR",    "DEBUG_HY",       "DEBUG_SHM",      "CT_SHM_DEBUG",
    "CT_BASE",         "GMBASE",          "LV_BASE",        "CT_TMP",         "GM_TMP",
    "LV_TMP",          "QEN_SHMDIR",      "CT_SIZE",        "GM_SIZE",        "LV_SIZE",
    "QEN_SIZE",        "LV_USE_SHM_FILE", "CT_WORKING_SET", "CT_WORKING_UNIT"};

// Takes the largest multiplier from 1000 down whose unsigned, wrapping sum fits a non-negative
// int. Uid 1234567 with id 67 gives 1234567067 at once; uid 3000000 overflows the sign bit until
// 715, giving 2145000067.
int key_for(unsigned uid, int id) {
    for (uint32_t mult = 1000; mult > 0; --mult) {
        uint32_t sum = uid * mult + static_cast<uint32_t>(id);
        if (static_cast<int32_t>(sum) >= 0) return static_cast<int>(sum);
    }
    return id;
}

void remove_matching(const std::string& pattern) {
    glob_t g{};
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i) unlink(g.gl_pathv[i]);
    globfree(&g);
}

}  // namespace

// Size 0 and no IPC_CREAT make this a pure lookup, so probing leaves no segment behind.
bool shm_key_exists(int key) {
    return shmget(key, 0, 0) >= 0;
}
bool sem_key_exists(int key) {
    return semget(key, 0, 0) >= 0;
}

ArenaEnv::ArenaEnv(const std::string& tag) : dir_(tag) {
    for (const char* name : kCleared) dir_.unsetenv(name);
    // A user id of its own, derived from the pid and moved on while any of
    // its keys is taken.
    uid_ = 1000000u + static_cast<unsigned>(getpid()) % 1000000u;
    // Steps by a prime, so no candidate repeats within the 1000 tries. 1999000 moves on to
    // 1006919, still inside the band from 1000000 to 1999999.
    for (int tries = 0; tries < 1000; ++tries) {
        bool taken = false;
        for (int id : kIds)
            taken = taken || shm_key_exists(key_for(uid_, id)) || sem_key_exists(key_for(uid_, id));
        if (!taken) break;
        uid_ = 1000000u + (uid_ - 1000000u + 7919u) % 1000000u;
    }
    dir_.setenv("CT_IPC_UID", std::to_string(uid_));

    base_ = dir_.file("base");
    std::error_code ec;
    std::filesystem::create_directories(base_ + "/config", ec);
    if (const char* stage = std::getenv("CT_STAGE")) {
        namespace fs = std::filesystem;
        // Needs CT_STAGE; without it the base holds only an empty config folder and
        // session_launcher() finds no program to run.
        for (const char* sub : {"bin", "lib", "help"})
            if (fs::exists(fs::path(stage) / sub))
                fs::create_directory_symlink(fs::path(stage) / sub, base_ + "/" + sub, ec);
        // Copies, not links: tests write their own settings files here.
        fs::copy(fs::path(stage) / "config", base_ + "/config",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    }
    dir_.setenv("CT_BASE", base_);
    cleanup();
}

ArenaEnv::~ArenaEnv() {
    cleanup();
}

int ArenaEnv::key(int id) const {
    return key_for(uid_, id);
}

std::string ArenaEnv::id_file() const {
    return "/tmp/" + dir_.user() + ".tbk_shmid";
}

int ArenaEnv::session_launcher(const std::string& command, const std::string& log) const {
    return run_program({base_ + "/bin/x86_64/session_launcher", command}, log);
}

void ArenaEnv::cleanup() const {
    // An empty name would turn the patterns below into ones that match other users' files.
    if (dir_.user().empty()) return;
    for (int id : kIds) {
        int shm = shmget(key(id), 0, 0);
        // The segment itself lasts until the last attached process detaches.
        if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
        int sem = semget(key(id), 0, 0);
        if (sem >= 0) semctl(sem, 0, IPC_RMID);
    }
    unlink(id_file().c_str());
    remove_matching(id_file() + ".*");
    sem_unlink(("/IWConfigSem_" + dir_.user()).c_str());
    unlink(("/tmp/IMWIN.SHM_" + dir_.user()).c_str());
    remove_matching("/tmp/CT_TMPBUF_WIN*_" + dir_.user() + "*");
    remove_matching("/var/tmp/CT_TMPBUF_WIN*_" + dir_.user() + "*");
}

}  // namespace ct_test
