// Starting, attaching to and stopping the connector, log-in, browsing and
// creating against the companion serving a fixture tree.

#include <signal.h>
#include <fcntl.h>
#include <sys/msg.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>

#include "../internal.hpp"
#include "vaultex_fixture.hpp"

using namespace vaultex_test;

namespace {

std::string ctime_of(time_t t) {
    char buffer[64];
    ctime_r(&t, buffer);
    std::string s = buffer;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

time_t mtime_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtime;
}

std::vector<std::string> names_of(VAULTEX_AccessItem* list, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.emplace_back(list[i].name ? list[i].name : "(null)");
    return out;
}

void free_list(VAULTEX_AccessItem* list) {
    if (!list) return;
    for (VAULTEX_AccessItem* i = list; i->name || i->date || i->detail; ++i) {
        std::free(i->name);
        std::free(i->date);
        std::free(i->detail);
    }
    std::free(list);
}

bool contains(const void* data, size_t size, const std::string& needle) {
    // An empty file's bytes may have no address at all.
    if (size == 0) return needle.empty();
    return memmem(data, size, needle.data(), needle.size()) != nullptr;
}

TEST_F(Vaultex, StartPublishesKeysAndStopLeavesNoQueueAndNoChild) {
    start();
    long pid = connector_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid_t(pid), 0), 0);
    int q = queue_of_session();
    ASSERT_GE(q, 0);
    msqid_ds info{};
    ASSERT_EQ(msgctl(q, IPC_STAT, &info), 0);
    EXPECT_EQ(info.msg_perm.mode & 0777, 0600u) << "the queue is private to the user";
    EXPECT_EQ(info.msg_perm.uid, geteuid());
    EXPECT_STREQ(IWGetConfig("^VAULTEX_ACCESS_VERBOSE"), "False");
    std::string args = ct_test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_EQ(args, std::string("VAULTEX_Connector\0--msgQKey=", 28) +
                        IWGetConfig("^VAULTEX_MSG_QKEY") + std::string("\0\0", 2))
        << "verbose off passes an empty third argument";

    EXPECT_EQ(VAULTEX_AccessStopConnector(), 0);
    EXPECT_LT(msgget(key_t(std::atol(IWGetConfig("^VAULTEX_MSG_QKEY"))), 0), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(kill(pid_t(pid), 0), 0) << "the connector was reaped";
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(Vaultex, EachStartGetsItsOwnKey) {
    start();
    std::string first = IWGetConfig("^VAULTEX_MSG_QKEY");
    ASSERT_EQ(VAULTEX_AccessStopConnector(), 0);
    start();
    EXPECT_NE(first, IWGetConfig("^VAULTEX_MSG_QKEY"));
}

TEST_F(Vaultex, AttachRefusesMissingOrDeadConnector) {
    EXPECT_EQ(VAULTEX_AccessAttachToSession(), -1);
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    IWSetConfigInt("^VAULTEX_CONNECTOR_PID", gone);
    IWSetConfig("^VAULTEX_MSG_QKEY", "12345");
    EXPECT_EQ(VAULTEX_AccessAttachToSession(), -1);
    // A process that only attached does not stop anything.
    EXPECT_EQ(VAULTEX_AccessStopConnector(), 0);
}

TEST_F(Vaultex, SecondProcessAttachesLogsInAndCreatesADataset) {
    start();
    int rc = as_other_program([&] {
        if (VAULTEX_AccessAttachToSession() != 0) return 10;
        if (VAULTEX_AccessConnect(nullptr, "localhost", kUser, "wrong") != -1) return 11;
        std::string error = VAULTEX_AccessGetLastErrorMessage();
        if (error.rfind("Connection with the database failed.\nMake sure the Host, User Name, and "
                        "Password are correct.",
                        0) != 0)
            return 12;
        if (VAULTEX_AccessConnected(nullptr, nullptr, nullptr) != 0) return 13;
        if (VAULTEX_AccessConnect(nullptr, "localhost", kUser, kPassword) != 0) return 14;
        char* credential = nullptr;
        if (VAULTEX_AccessConnected(nullptr, nullptr, &credential) != 1) return 15;
        bool own = credential && std::string(credential) == kPassword;
        std::free(credential);
        if (!own) return 16;
        VAULTEX_AccessContext* c = VAULTEX_AccessGetContext();
        VAULTEX_AccessSelectProject(c, "P");
        if (VAULTEX_AccessCreateDataset(c, "Fresh") != 0) return 17;
        if (!c->dataset || std::string(c->dataset) != "Fresh" || c->image) return 18;
        VAULTEX_AccessFreeContext(c);
        return 0;
    });
    EXPECT_EQ(rc, 0) << "step of the second process that failed";
    EXPECT_TRUE(std::filesystem::is_directory(root_ + "/projects/P/Fresh"));

    // The log-in is the session's; the credential stayed in that process.
    char *host = nullptr, *user = nullptr, *credential = reinterpret_cast<char*>(1);
    ASSERT_EQ(VAULTEX_AccessConnected(&host, &user, &credential), 1);
    EXPECT_STREQ(host, "localhost");
    EXPECT_STREQ(user, kUser);
    EXPECT_EQ(credential, nullptr);
    std::free(host);
    std::free(user);
}

TEST_F(Vaultex, ListsCarryTheFilesTimesAsLocalDates) {
    start();
    login();
    VAULTEX_AccessContext* c = VAULTEX_AccessGetContext();
    int n = 0;
    VAULTEX_AccessItem* list = nullptr;
    ASSERT_EQ(VAULTEX_AccessGetProjects(c, &n, &list), 0) << VAULTEX_AccessGetLastErrorMessage();
    EXPECT_EQ(names_of(list, n), (std::vector<std::string>{"P", "Q"}));
    EXPECT_EQ(list[0].date, ctime_of(mtime_of(root_ + "/projects/P")));
    EXPECT_EQ(list[n].name, nullptr);
    free_list(list);

    VAULTEX_AccessSelectProject(c, "P");
    ASSERT_EQ(VAULTEX_AccessGetDatasets(c, &n, &list), 0) << VAULTEX_AccessGetLastErrorMessage();
    EXPECT_EQ(names_of(list, n), (std::vector<std::string>{"D", "Empty"}));
    free_list(list);

    VAULTEX_AccessSelectDataset(c, "D");
    ASSERT_EQ(VAULTEX_AccessGetImages(c, 0, &n, &list), 0) << VAULTEX_AccessGetLastErrorMessage();
    ASSERT_EQ(names_of(list, n), (std::vector<std::string>{"big.dv", "img.dv"}));
    EXPECT_EQ(list[1].date, ctime_of(mtime_of(image_)));
    EXPECT_EQ(std::atoll(list[1].detail), std::filesystem::file_size(image_));
    free_list(list);

    VAULTEX_AccessSelectDataset(c, "Empty");
    ASSERT_EQ(VAULTEX_AccessGetImages(c, 0, &n, &list), 0);
    EXPECT_EQ(n, 0);
    free_list(list);

    VAULTEX_AccessSelectCategoryGroup(c, "G");
    VAULTEX_AccessSelectCategory(c, "C");
    ASSERT_EQ(VAULTEX_AccessGetImages(c, 1, &n, &list), 0) << VAULTEX_AccessGetLastErrorMessage();
    EXPECT_EQ(names_of(list, n), (std::vector<std::string>{"img.dv"}));
    free_list(list);

    char* current = VAULTEX_AccessGetCurrentCategoryGroup(c);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(std::string(current).rfind("G^", 0), 0u);
    std::free(current);
    VAULTEX_AccessFreeContext(c);
}

TEST_F(Vaultex, NamesThatAreNoSinglePathComponentAreRefused) {
    start();
    login();
    for (const char* name : {"..", ".", "a/b", "../../etc"}) {
        VAULTEX_AccessContext* c = VAULTEX_AccessGetContext();
        VAULTEX_AccessSelectProject(c, name);
        int n = 0;
        VAULTEX_AccessItem* list = nullptr;
        EXPECT_EQ(VAULTEX_AccessGetDatasets(c, &n, &list), -1) << name;
        EXPECT_NE(std::string(VAULTEX_AccessGetLastErrorMessage()).find("RESPONSE_ERROR"),
                  std::string::npos);
        EXPECT_EQ(VAULTEX_AccessCreateProject(c, name), -1) << name;
        VAULTEX_AccessFreeContext(c);
    }
    EXPECT_FALSE(std::filesystem::exists(root_ + "/b"));
}

TEST_F(Vaultex, NothingButLogInIsServedBeforeLogIn) {
    start();
    int n = 0;
    VAULTEX_AccessItem* list = nullptr;
    EXPECT_EQ(VAULTEX_AccessGetProjects(nullptr, &n, &list), -1);
    EXPECT_NE(std::string(VAULTEX_AccessGetLastErrorMessage())
                  .find("Failed to get a list of Projects.\n\nVAULTEX_AccessGetProjects: Expected "
                        "response of type RESPONSE_ITEM_LIST\nGot type: RESPONSE_ERROR"),
              std::string::npos)
        << VAULTEX_AccessGetLastErrorMessage();
}

TEST_F(Vaultex, PasswordLivesNeitherInTheArenaNorUnderHome) {
    start();
    login();
    VAULTEX_AccessContext* c = VAULTEX_AccessGetContext();
    int n = 0;
    VAULTEX_AccessItem* list = nullptr;
    ASSERT_EQ(VAULTEX_AccessGetProjects(c, &n, &list), 0);
    free_list(list);
    VAULTEX_AccessFreeContext(c);
    EXPECT_EQ(IWGetConfig("^VAULTEX_ConnectedPassword"), nullptr);
    IWSaveUserConfig();

    auto* base = static_cast<const unsigned char*>(IW_arena_ptr.address);
    ASSERT_NE(base, nullptr);
    size_t total = reinterpret_cast<const ArenaSegmentHeader*>(base)->totalBytes;
    EXPECT_FALSE(contains(base, total, kPassword)) << "the arena holds the password";
    for (auto& entry : std::filesystem::recursive_directory_iterator(env_.home())) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        std::vector<unsigned char> bytes = read_bytes(entry.path());
        EXPECT_FALSE(contains(bytes.data(), bytes.size(), kPassword)) << entry.path();
    }
}

TEST_F(Vaultex, DisconnectMarksTheSessionAndForgetsTheCredential) {
    start();
    login();
    EXPECT_EQ(VAULTEX_AccessDisconnect(nullptr), 0);
    EXPECT_EQ(VAULTEX_AccessConnected(nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(IWGetConfig("^VAULTEX_Connected"), "False");
    EXPECT_STREQ(IWGetConfig("^VAULTEX_ConnectedUser"), kUser);
}

TEST_F(Vaultex, KilledConnectorIsReportedAndStopCleansUp) {
    start();
    login();
    long pid = connector_pid();
    int q = queue_of_session();
    ASSERT_EQ(kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(ct_test::wait_until([&] {
        // Dead, but not yet reaped: the client has to see through it.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        return line.find(") Z") != std::string::npos || line.empty();
    }));
    int n = 0;
    VAULTEX_AccessItem* list = nullptr;
    EXPECT_EQ(VAULTEX_AccessGetProjects(nullptr, &n, &list), -1);
    EXPECT_NE(
        std::string(VAULTEX_AccessGetLastErrorMessage()).find("VAULTEX Connector not running"),
        std::string::npos)
        << VAULTEX_AccessGetLastErrorMessage();
    EXPECT_EQ(VAULTEX_AccessGetServerFreeSpaceKb(nullptr), 0.0f);
    EXPECT_EQ(VAULTEX_AccessDisconnect(nullptr), -1);
    EXPECT_STREQ(IWGetConfig("^VAULTEX_Connected"), "False");
    EXPECT_EQ(VAULTEX_AccessStopConnector(), 0);
    msqid_ds info{};
    EXPECT_NE(msgctl(q, IPC_STAT, &info), 0) << "the dead connector's queue was removed";
    EXPECT_NE(kill(pid_t(pid), 0), 0);
}

// Lines of the connector's verbose log that record `request` from `pid`.
int count_requests(const std::string& log, const char* request, long pid) {
    std::string needle = std::string("request ") + request + " from " + std::to_string(pid) + ":";
    int n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
}

TEST_F(Vaultex, AssertionIsBigOnlyAfterAnotherProcessUsedTheConnector) {
    // The connector inherits standard output: point it at a log file.
    std::string log = env_.file("connector.log");
    std::fflush(stdout);
    int saved = dup(1);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);
    VAULTEX_AccessStartConnector(1);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    vaultex::state().verbose = 0;  // this process's own trace stays quiet
    ASSERT_GT(connector_pid(), 0);
    std::string args = ct_test::read_file("/proc/" + std::to_string(connector_pid()) + "/cmdline");
    EXPECT_NE(args.find(std::string("\0-v\0", 4)), std::string::npos) << "verbose on passes -v";
    login();

    auto datasets = [] {
        VAULTEX_AccessContext* c = VAULTEX_AccessGetContext();
        VAULTEX_AccessSelectProject(c, "P");
        int n = 0;
        VAULTEX_AccessItem* list = nullptr;
        int rc = VAULTEX_AccessGetDatasets(c, &n, &list);
        free_list(list);
        VAULTEX_AccessFreeContext(c);
        return rc == 0 && n == 2 ? 0 : 1;
    };
    ASSERT_EQ(datasets(), 0) << VAULTEX_AccessGetLastErrorMessage();
    ASSERT_EQ(datasets(), 0);
    long self = getpid();
    std::string text = ct_test::read_file(log);
    EXPECT_EQ(count_requests(text, "SELECT_PROJECT", self), 2) << text;
    EXPECT_EQ(count_requests(text, "GET_PROJECT_LIST", self), 1) << "only the first is big";
    EXPECT_EQ(count_requests(text, "GET_DATASET_LIST", self), 2);

    ASSERT_EQ(as_other_program([&] {
                  if (VAULTEX_AccessAttachToSession() != 0) return 1;
                  vaultex::state().verbose = 0;
                  return datasets();
              }),
              0);
    ASSERT_EQ(datasets(), 0);
    text = ct_test::read_file(log);
    EXPECT_EQ(count_requests(text, "SELECT_PROJECT", self), 3);
    EXPECT_EQ(count_requests(text, "GET_PROJECT_LIST", self), 2) << "big again after the other";
    EXPECT_EQ(text.find(kPassword), std::string::npos) << "the log shows no credential";
}

TEST_F(Vaultex, ConnectorEndsOnSigquitAndRemovesItsQueue) {
    start();
    long pid = connector_pid();
    int q = queue_of_session();
    ASSERT_GE(q, 0);
    ASSERT_EQ(kill(pid_t(pid), SIGQUIT), 0);
    msqid_ds info{};
    EXPECT_TRUE(ct_test::wait_until([&] { return msgctl(q, IPC_STAT, &info) != 0; }));
    EXPECT_EQ(VAULTEX_AccessStopConnector(), 0);
    EXPECT_NE(kill(pid_t(pid), 0), 0);
}

TEST_F(Vaultex, FreeSpaceComesFromTheServer) {
    start();
    login();
    EXPECT_GT(VAULTEX_AccessGetServerFreeSpaceKb(nullptr), 0.0f);
}

}  // namespace
